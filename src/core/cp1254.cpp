/*
 * Converts between code page 1254 bytes and Unicode through one mapping, decode: bytes below 0x80
 * and most of 0xA0..0xFF stand for themselves, and 0x80..0x9F go through kHigh80. The
 * character-to-byte direction is derived from decode, partly through kReverse, so both directions
 * come from the same mapping. The UTF-8 converters work one character at a time.
 */
#include "core/cp1254.h"

#include <array>

namespace km40r {
namespace {

// 0x80..0x9F: the code page's own characters; an undefined byte stands for
// the C1 control character of its own number.
constexpr std::array<char16_t, 32> kHigh80 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x008E, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x009E, 0x0178,
};

constexpr char16_t decode(unsigned char b) {
    if (b < 0x80)
        return b;
    if (b < 0xA0)
        return kHigh80[b - 0x80];
    switch (b) { // 0xA0..0xFF follow Latin-1 but for the six Turkish letters.
    case 0xD0: return 0x011E; // Ğ
    case 0xDD: return 0x0130; // İ
    case 0xDE: return 0x015E; // Ş
    case 0xF0: return 0x011F; // ğ
    case 0xFD: return 0x0131; // ı
    case 0xFE: return 0x015F; // ş
    default: return b;
    }
}

// Built at compile time by decoding each byte from 0x80 up and keeping the characters above
// U+00FF; only the first count entries of extra are filled, in byte order.
struct ReverseTable {
    // Characters above U+00FF that the code page holds, with their bytes.
    std::array<std::pair<char16_t, unsigned char>, 38> extra{};
    std::size_t count = 0;
    constexpr ReverseTable() {
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char16_t u = decode(static_cast<unsigned char>(b));
            if (u > 0xFF)
                extra[count++] = {u, static_cast<unsigned char>(b)};
        }
    }
};
constexpr ReverseTable kReverse;

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // decode never returns above U+FFFF, so the three-byte form is the longest needed; U+011E
        // takes the two-byte form, 0xC4 0x9E.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

char16_t Cp1254ToUnicode(unsigned char byte) { return decode(byte); }

int UnicodeToCp1254(char32_t ch) {
    if (ch < 0x80)
        return static_cast<int>(ch);
    // A character up to U+00FF is its own byte only if that byte decodes back to it: U+00D0 gives
    // -1, since byte 0xD0 decodes to U+011E.
    if (ch <= 0xFF) {
        // Latin-1 range and the C1 controls of the undefined bytes: valid
        // unless its byte holds another character here.
        if (decode(static_cast<unsigned char>(ch)) == ch)
            return static_cast<int>(ch);
        return -1;
    }
    for (std::size_t i = 0; i < kReverse.count; ++i)
        if (kReverse.extra[i].first == ch)
            return kReverse.extra[i].second;
    return -1;
}

std::string Utf8ToCp1254(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int len = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            len = 1, c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            // The lead byte's free bits start the code point and each continuation byte adds six:
            // C4 9E gives 0x04, then (0x04 << 6) | 0x1E = 0x11E, which encodes as 0xD0.
            len = 2, c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            len = 3, c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            len = 4, c = lead & 0x07;
        }
        bool ok = len > 0 && i + len <= utf8.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto cont = static_cast<unsigned char>(utf8[i + k]);
            ok = (cont & 0xC0) == 0x80;
            c = (c << 6) | (cont & 0x3F);
        }
        // A bad lead byte, a sequence cut off by the end or a wrong continuation byte costs one
        // '?' and a single byte, so the following bytes are read afresh.
        if (!ok) {
            out += '?';
            ++i;
            continue;
        }
        const int b = UnicodeToCp1254(c);
        out += b < 0 ? '?' : static_cast<char>(b);
        i += len;
    }
    return out;
}

std::string Cp1254ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
        appendUtf8(out, decode(static_cast<unsigned char>(ch)));
    return out;
}

} // namespace km40r
