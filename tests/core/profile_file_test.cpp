/*
 * Checks the profile file. WriteProfile turns a Profile into a leading mark, comment lines for
 * device, catalogue and time, a header and one semicolon-separated row per entry. ReadProfile
 * parses that back, and on malformed input it throws an EProfileError whose message names the
 * line. Texts inside a Profile are in code page 1254, so the helpers convert them to and from
 * UTF-8 at the test's edges.
 */
#include "core/cp1254.h"
#include "core/profile_file.h"

#include <gtest/gtest.h>

using namespace km40r;

namespace {

// Description and value are converted to code page 1254 so they compare equal to what ReadProfile
// stores; the codes are plain digits and stay as given.
ProfileEntry Entry(const char* group, const char* setting, const char* descriptionUtf8,
                   const char* valueUtf8) {
    return {group, setting, Utf8ToCp1254(descriptionUtf8), Utf8ToCp1254(valueUtf8)};
}

// Returns an empty string when the bytes are accepted, so a case that should fail but parses fails
// its comparison.
std::string ReadError(std::string_view bytes) {
    try {
        ReadProfile(bytes);
    } catch (const EProfileError& error) {
        return Cp1254ToUtf8(error.message());
    }
    return "";
}

} // namespace

TEST(DeviceProfileFile, WrittenAsSpreadsheetsReadItAndReadBackAsItWas) {
    Profile profile;
    profile.device = Utf8ToCp1254("Şube 3\r\nKapı");
    profile.catalogue = "km400.kmd";
    profile.time = "2026-12-13T10:15:12";
    profile.entries = {
        Entry("01", "01", "Cihaz adresi (1-247)", "17"),
        Entry("01", "02", "Seri port hızı", "4"),
        Entry("05", "01", "İstasyon adı; kısa", "Çıkış \"B\" kapısı"),
        Entry("05", "02", "Boşluklu değer", " 12 "),
        Entry("05", "03", "Satırlı değer", "a\r\nb"),
        Entry("05", "04", "Boş değer", ""),
    };
    const std::string bytes = WriteProfile(profile);
    // A value is quoted when it holds the separator, a quote, a line break or blanks at its ends,
    // and inner quotes are doubled; an empty value is written as nothing. In the device comment
    // line, each of CR and LF becomes a blank.
    EXPECT_EQ(bytes, "\xEF\xBB\xBF"
                     "# cihaz: Şube 3  Kapı\r\n"
                     "# katalog: km400.kmd\r\n"
                     "# zaman: 2026-12-13T10:15:12\r\n"
                     "grup;ayar;aciklama;deger\r\n"
                     "01;01;Cihaz adresi (1-247);17\r\n"
                     "01;02;Seri port hızı;4\r\n"
                     "05;01;\"İstasyon adı; kısa\";\"Çıkış \"\"B\"\" kapısı\"\r\n"
                     "05;02;Boşluklu değer;\" 12 \"\r\n"
                     "05;03;Satırlı değer;\"a\r\nb\"\r\n"
                     "05;04;Boş değer;\r\n");
    // The device name read back has blanks where the line break was, so the original is changed to
    // match before the whole profiles are compared.
    Profile back = ReadProfile(bytes);
    profile.device = Utf8ToCp1254("Şube 3  Kapı"); // a comment holds one line
    EXPECT_EQ(back, profile);
    // find looks an entry up by group and setting code and returns null for an absent pair such as
    // "09","09".
    ASSERT_NE(back.find("05", "02"), nullptr);
    EXPECT_EQ(back.find("05", "02")->value, " 12 ");
    EXPECT_EQ(back.find("09", "09"), nullptr);
}

TEST(DeviceProfileFile, WhatSpreadsheetsWriteBackIsRead) {
    // Neither input has comment lines, so device, catalogue and time stay empty. The all-empty row
    // and the empty line give no entries, and " 05 " is trimmed to "05".
    const Profile expected{
        "", "", "", {Entry("01", "02", "Seri port hızı", "4"), Entry("05", "01", "Ad", "Çıkış")}};
    // No mark, LF line ends, empty trailing fields, an empty line, blanks
    // around the codes, the header in capitals.
    EXPECT_EQ(ReadProfile("GRUP;Ayar;aciklama;deger;;\n"
                          "01;02;Seri port hızı;4;;\n"
                          ";;;;;\n"
                          "\n"
                          " 05 ;01;Ad;Çıkış;;\n"),
              expected);
    // Saved in code page 1254, as a spreadsheet's "CSV" under Turkish settings.
    EXPECT_EQ(ReadProfile(Utf8ToCp1254("grup;ayar;aciklama;deger\r\n"
                                       "01;02;Seri port hızı;4\r\n"
                                       "05;01;Ad;Çıkış\r\n")),
              expected);
}

TEST(DeviceProfileFile, AFileThatIsNotAProfileIsRefusedNamingTheLine) {
    EXPECT_EQ(ReadError(""), "Profil dosyası okunamadı (satır 1): başlık satırı "
                             "\"grup;ayar;aciklama;deger\" yok");
    EXPECT_EQ(ReadError("# cihaz: x\r\nid;grup;ayar\r\n"),
              "Profil dosyası okunamadı (satır 2): başlık satırı "
              "\"grup;ayar;aciklama;deger\" değil");
    EXPECT_EQ(ReadError("grup;ayar;aciklama;deger\r\n01;01;x;1\r\n01;02\r\n"),
              "Profil dosyası okunamadı (satır 3): 4 alan yerine 2 alan var");
    EXPECT_EQ(ReadError("grup;ayar;aciklama;deger\r\n01;01;\"x\r\n\r\n;1\r\n"),
              "Profil dosyası okunamadı (satır 2): kapanmayan tırnak");
    EXPECT_EQ(ReadError("grup;ayar;aciklama;deger\r\n01;01;\"a\r\nb\";1\r\n;01;x;1\r\n"),
              "Profil dosyası okunamadı (satır 4): grup veya ayar kodu boş");
    EXPECT_EQ(ReadError("grup;ayar;aciklama;deger\r\n01;01;x;1\r\n01;01;y;2\r\n"),
              "Profil dosyası okunamadı (satır 3): ayar iki kez var (01,01)");
}
