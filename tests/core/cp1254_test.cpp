#include "core/cp1254.h"

#include <gtest/gtest.h>

using namespace km40r;

TEST(Cp1254, EveryByteRoundTripsThroughUnicode) {
    int c1 = 0;
    for (int b = 0; b < 256; ++b) {
        const char16_t u = Cp1254ToUnicode(static_cast<unsigned char>(b));
        EXPECT_EQ(UnicodeToCp1254(u), b) << b;
        c1 += u >= 0x80 && u < 0xA0;
    }
    // The undefined bytes stand for the C1 controls of the same number.
    EXPECT_EQ(c1, 7);
    for (const unsigned char b : {0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E})
        EXPECT_EQ(Cp1254ToUnicode(b), char16_t(b)) << int(b);
    const std::string all = [] {
        std::string s(256, '\0');
        for (int b = 0; b < 256; ++b)
            s[b] = static_cast<char>(b);
        return s;
    }();
    EXPECT_EQ(Utf8ToCp1254(Cp1254ToUtf8(all)), all);
}

TEST(Cp1254, TurkishLettersAndSpecials) {
    const std::pair<unsigned char, char16_t> cases[] = {
        {0xD0, u'Ğ'}, {0xDD, u'İ'}, {0xDE, u'Ş'}, {0xF0, u'ğ'}, {0xFD, u'ı'}, {0xFE, u'ş'},
        {0xC7, u'Ç'}, {0xE7, u'ç'}, {0xD6, u'Ö'}, {0xFC, u'ü'}, {0x80, u'€'}, {0x9F, u'Ÿ'},
        {0x8A, u'Š'}, {0x41, u'A'}, {0x00, u'\0'},
    };
    for (const auto& [byte, ch] : cases) {
        EXPECT_EQ(Cp1254ToUnicode(byte), ch) << int(byte);
        EXPECT_EQ(UnicodeToCp1254(ch), byte) << int(byte);
    }
    // Characters that the code page lacks, including Latin-1 letters whose
    // byte holds a Turkish letter here.
    // The other C1 controls have no byte either.
    for (char32_t ch :
         {U'Ð', U'Ý', U'Þ', U'ð', U'ý', U'þ', U'\u0080', U'\u008A', U'\u009F', U'Ж', U'😀'})
        EXPECT_EQ(UnicodeToCp1254(ch), -1);
}

TEST(Cp1254, Utf8Conversions) {
    EXPECT_EQ(Cp1254ToUtf8("KM40R Ayar Program\xFD"), "KM40R Ayar Programı");
    EXPECT_EQ(Utf8ToCp1254("Bağlantı Kesildi"), "Ba\xF0lant\xFD Kesildi");
    EXPECT_EQ(Utf8ToCp1254("Ж😀"), "??");
    EXPECT_EQ(Utf8ToCp1254("a\xC3"), "a?"); // truncated sequence
    EXPECT_EQ(Utf8ToCp1254("\xFF" "b"), "?b");
}
