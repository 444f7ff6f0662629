#include "catalogue/general_sort_order.h"

#include <array>
#include <cstdint>

namespace km40r {
namespace {

// The weight of a character at the first level: 0 for one that counts for
// nothing, symbols from 1, digits from 0x200, letters from 0x300.
constexpr std::uint16_t kIgnored = 0;
constexpr std::uint16_t kDigit = 0x200;
constexpr std::uint16_t kLetter = 0x300;

// Accent ranks at the second level, numbered as the engine numbers them.
constexpr std::uint8_t kPlain = 0x02;
constexpr std::uint8_t kOrdinal = 0x03; // ª º
constexpr std::uint8_t kDotless = 0x03; // ı
constexpr std::uint8_t kAcute = 0x0E;
constexpr std::uint8_t kGrave = 0x0F;
constexpr std::uint8_t kDotAbove = 0x10; // İ
constexpr std::uint8_t kCircumflex = 0x12;
constexpr std::uint8_t kDiaeresis = 0x13;
constexpr std::uint8_t kCaron = 0x14;
constexpr std::uint8_t kBreve = 0x15;
constexpr std::uint8_t kTilde = 0x19;
constexpr std::uint8_t kRing = 0x1A;
constexpr std::uint8_t kCedilla = 0x1C;
constexpr std::uint8_t kStroke = 0x21;
constexpr std::uint8_t kHook = 0x7B; // ƒ

struct Weight {
    std::uint16_t first = kIgnored;
    std::uint16_t second = kIgnored; // a second base character (Æ: a, e)
    std::uint8_t accent = kPlain;
};

constexpr std::uint16_t letter(char c) {
    return static_cast<std::uint16_t>(kLetter + (c - 'a'));
}

constexpr std::array<Weight, 256> makeWeights() {
    std::array<Weight, 256> w{};
    for (int c = 0x20; c < 0x100; ++c)
        w[c] = {static_cast<std::uint16_t>(1 + c), kIgnored, kPlain};
    for (int c = 0; c < 0x20; ++c)
        w[c] = {};
    for (const int c : {0x27, 0x2D, 0x7F, 0x96, 0x97, 0xAD}) // ' - dashes, soft hyphen
        w[c] = {};
    for (int d = 0; d < 10; ++d)
        w['0' + d] = {static_cast<std::uint16_t>(kDigit + d), kIgnored, kPlain};
    w[0xB9] = {kDigit + 1, kIgnored, kPlain}; // superscript one, two, three
    w[0xB2] = {kDigit + 2, kIgnored, kPlain};
    w[0xB3] = {kDigit + 3, kIgnored, kPlain};
    for (char c = 'a'; c <= 'z'; ++c) {
        w[static_cast<unsigned char>(c)] = {letter(c), kIgnored, kPlain};
        w[static_cast<unsigned char>(c - 'a' + 'A')] = {letter(c), kIgnored, kPlain};
    }
    // Accented letters of code page 1254: the upper case ones at 0xC0..0xDE
    // have their lower case forms 0x20 above.
    struct Accented {
        int upper;
        char base;
        std::uint8_t accent;
    };
    constexpr Accented accented[] = {
        {0xC0, 'a', kGrave},      {0xC1, 'a', kAcute},      {0xC2, 'a', kCircumflex},
        {0xC3, 'a', kTilde},      {0xC4, 'a', kDiaeresis},  {0xC5, 'a', kRing},
        {0xC7, 'c', kCedilla},    {0xC8, 'e', kGrave},      {0xC9, 'e', kAcute},
        {0xCA, 'e', kCircumflex}, {0xCB, 'e', kDiaeresis},  {0xCC, 'i', kGrave},
        {0xCD, 'i', kAcute},      {0xCE, 'i', kCircumflex}, {0xCF, 'i', kDiaeresis},
        {0xD0, 'g', kBreve},      {0xD1, 'n', kTilde},      {0xD2, 'o', kGrave},
        {0xD3, 'o', kAcute},      {0xD4, 'o', kCircumflex}, {0xD5, 'o', kTilde},
        {0xD6, 'o', kDiaeresis},  {0xD8, 'o', kStroke},     {0xD9, 'u', kGrave},
        {0xDA, 'u', kAcute},      {0xDB, 'u', kCircumflex}, {0xDC, 'u', kDiaeresis},
        {0xDE, 's', kCedilla},
    };
    for (const Accented& a : accented) {
        w[a.upper] = {letter(a.base), kIgnored, a.accent};
        w[a.upper + 0x20] = {letter(a.base), kIgnored, a.accent};
    }
    w[0xDD] = {letter('i'), kIgnored, kDotAbove}; // İ
    w[0xFD] = {letter('i'), kIgnored, kDotless};  // ı
    w[0xFF] = {letter('y'), kIgnored, kDiaeresis};
    w[0x9F] = {letter('y'), kIgnored, kDiaeresis}; // Ÿ
    w[0x8A] = {letter('s'), kIgnored, kCaron};     // Š
    w[0x9A] = {letter('s'), kIgnored, kCaron};
    w[0x83] = {letter('f'), kIgnored, kHook};
    w[0xAA] = {letter('a'), kIgnored, kOrdinal};
    w[0xBA] = {letter('o'), kIgnored, kOrdinal};
    w[0xC6] = {letter('a'), letter('e'), kPlain}; // Æ æ
    w[0xE6] = {letter('a'), letter('e'), kPlain};
    w[0x8C] = {letter('o'), letter('e'), kPlain}; // Œ œ
    w[0x9C] = {letter('o'), letter('e'), kPlain};
    w[0xDF] = {letter('s'), letter('s'), kPlain}; // ß
    return w;
}

constexpr std::array<Weight, 256> kWeights = makeWeights();

void appendWeight(std::string& key, std::uint16_t weight) {
    key += static_cast<char>(weight >> 8);
    key += static_cast<char>(weight & 0xFF);
}

} // namespace

std::string GeneralSortKey(std::string_view cp1254) {
    // The first level's weights (two bytes each, never 00 00), an end mark
    // 00 00 that sorts a text before any longer one that it begins, then
    // one accent rank per weight.
    std::string key;
    std::string accents;
    key.reserve(2 * cp1254.size() + 2);
    for (const char c : cp1254) {
        const Weight& w = kWeights[static_cast<unsigned char>(c)];
        if (w.first == kIgnored)
            continue;
        appendWeight(key, w.first);
        accents += static_cast<char>(w.accent);
        if (w.second != kIgnored) {
            appendWeight(key, w.second);
            accents += static_cast<char>(kPlain);
        }
    }
    key.append(2, '\0');
    key += accents;
    return key;
}

int CompareGeneralSortOrder(std::string_view a, std::string_view b) {
    return GeneralSortKey(a).compare(GeneralSortKey(b));
}

} // namespace km40r
