// The command line's view of the catalogue: opening with a given password or
// DB.ini's, finding settings by codes and description, checking list values,
// and the text and JSON listings, on catalogues written by our writer.
#include "catalogue/setting_lookup.h"
#include "catalogue_test_support.h"
#include "core/cp1254.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using namespace km40r;
using km40r::test::CatalogueWith;
using km40r::test::FileExists;
using km40r::test::SourceRow;
using km40r::test::TempDir;
using km40r::test::WriteDatabase;
using km40r::test::WriteFile;

namespace {

// Code page 1254 from the UTF-8 of the source.
std::string cp(const std::string& utf8) {
    // The catalogue API takes and returns code page 1254 bytes, so the tests write literals in
    // UTF-8 and pass every given text through here; results go back through Cp1254ToUtf8 before
    // they are compared.
    return Utf8ToCp1254(utf8);
}

// A small catalogue, written out of order: equal descriptions (02 01 and
// 02 02), equal codes (05 01 twice), a choice without ':', a list without
// choices, Turkish capitals and a text with quotes, a backslash and a tab.
std::vector<SourceRow> SmallCatalogue() {
    // Fields are id, group code, setting code, description, kind, choice list and group
    // description; the ids in the JSON checks below (3, 2, 7, 12) match each row's 1-based place
    // in this list, so reordering it changes those expectations.
    return {
        {0, "09", "02", "Ekran dili", "Combo", "<0:Türkçe>,<1:English>", "Sistem"},
        {0, "01", "02", "Seri port hızı", "Combo", "<0:1200>,<1:2400>,<3:9600>,<4:19200>",
         "Haberleşme"},
        {0, "01", "01", "Cihaz adresi", "Text", {}, "Haberleşme"},
        {0, "01", "03", "Parite", "Combo", "<0:Yok>,<1:Tek>,<2:Çift>", "Haberleşme"},
        {0, "02", "01", "Giriş tipi", "Combo", "0:Kuru kontak, 1:PNP", "Girişler"},
        {0, "02", "02", "Giriş tipi", "Text", {}, "Girişler"},
        {0, "04", "01", "Oran", "Combo", "1:2,2:4,Yok", "Diğer"},
        {0, "04", "02", "Boş liste", "Combo", "", "Diğer"},
        {0, "04", "03", "IŞIK düzeyi", "Text", {}, "Diğer"},
        {0, "05", "01", "İlk", "Text", {}, "Diğer"},
        {0, "05", "01", "İkinci", "Combo", "1:a", "Diğer"},
        {0, "04", "04", "Not \"tırnak\" \\ sekme\there", "Text", {}, "Diğer"},
    };
}

class SettingLookupTest : public testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own file in a fresh temporary folder, written and opened with no
        // password given.
        WriteDatabase(dbPath(), {CatalogueWith(SmallCatalogue())});
        catalogue = SettingCatalogue::open(dbPath());
    }
    std::string dbPath() const { return dir.file("km400.kmd"); }

    // The message of the error a step raises, UTF-8, or "" when it succeeds.
    template <typename Step> static std::string errorOf(Step step) {
        try {
            // Only Error is caught, so any other exception still escapes and fails the test.
            step();
        } catch (const Error& e) {
            // Messages come back in code page 1254 and are converted so they can be compared with
            // UTF-8 literals.
            return Cp1254ToUtf8(e.message());
        }
        return {};
    }

    // Declared before catalogue, so it is built first and destroyed after it.
    TempDir dir;
    SettingCatalogue catalogue;
};

TEST_F(SettingLookupTest, OpensWithTheGivenPasswordOrDbIniBesideTheCatalogue) {
    // A folder name with a Turkish letter and a space checks that DB.ini is found beside a
    // non-ASCII path.
    const std::string folder = dir.file("şifreli katalog");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/km400.kmd";
    const std::string ini = folder + "/DB.ini";
    WriteDatabase(path, {CatalogueWith(SmallCatalogue())}, u"\u015Fifre");
    // Each attempt assigns to the fixture's catalogue, so later checks read whatever the last
    // successful open loaded.
    const auto openError = [&](const std::optional<std::string>& password) {
        return errorOf([&] { catalogue = SettingCatalogue::open(path, password); });
    };

    // No DB.ini: no password, and the file is not created.
    EXPECT_EQ(openError(std::nullopt), "Not a valid password.");
    EXPECT_FALSE(FileExists(ini));
    EXPECT_EQ(CataloguePasswordBeside(path), "");

    WriteFile(ini, "[DB]\r\nsifre=\xFE"
                   "ifre\r\n");
    // The value is read as stored bytes, with no conversion from code page 1254.
    EXPECT_EQ(CataloguePasswordBeside(path), "\xFE"
                                             "ifre");
    EXPECT_EQ(openError(std::nullopt), "");
    EXPECT_EQ(catalogue.settings().size(), 12u);
    // Plain "s" does not stand in for "ş", and an explicit password is used even though DB.ini
    // holds the right one.
    EXPECT_EQ(openError(std::string("sifre")), "Not a valid password.");

    // A given password wins over DB.ini's.
    WriteFile(ini, "[DB]\r\nsifre=yanlis\r\n");
    EXPECT_EQ(openError(std::nullopt), "Not a valid password.");
    EXPECT_EQ(openError(cp("şifre")), "");
    // Though written third, 01 01 comes first: settings() is ordered by group and then setting
    // codes.
    EXPECT_EQ(catalogue.settings().front().aciklama, "Cihaz adresi");

    EXPECT_EQ(errorOf([&] { SettingCatalogue::open(folder + "/yok.kmd"); }),
              "Could not find file '" + folder + "/yok.kmd'.");

    // A file name without a folder finds DB.ini in the current one.
    const auto here = std::filesystem::current_path();
    // The working folder is process-wide, so it is put back right after the check; EXPECT_EQ does
    // not return early, so the restore always runs.
    std::filesystem::current_path(folder);
    EXPECT_EQ(CataloguePasswordBeside("km400.kmd"), "yanlis");
    std::filesystem::current_path(here);
}

// Description lookup ignores surrounding blanks and case, including Turkish İ/i and I/ı, and also
// lets plain "i" match "ı", as in "hizi" against "hızı".
TEST_F(SettingLookupTest, FindsSettingsByCodesAndByDescription) {
    const struct {
        const char* group; // nullptr: by description
        const char* setting;
        const char* description;
        const char* expected; // aciklama of the setting found, UTF-8
    } cases[] = {
        {"01", "02", nullptr, "Seri port hızı"},
        {"09", "02", nullptr, "Ekran dili"},
        {"05", "01", nullptr, "İlk"}, // equal codes: the first row counts
        {nullptr, nullptr, "Parite", "Parite"},
        {nullptr, nullptr, "parite", "Parite"},
        {nullptr, nullptr, " PARİTE\t", "Parite"},
        {nullptr, nullptr, "seri port hizi", "Seri port hızı"},
        {nullptr, nullptr, "ışık DÜZEYİ", "IŞIK düzeyi"},
        {nullptr, nullptr, "İkinci", "İkinci"}, // the second row of 05 01
        {nullptr, nullptr, "Not \"tırnak\" \\ sekme\there", "Not \"tırnak\" \\ sekme\there"},
    };
    for (const auto& c : cases) {
        const CatalogueRecord& found = c.group != nullptr
                                           ? catalogue.find(c.group, c.setting)
                                           : catalogue.findByDescription(cp(c.description));
        // The streamed text names the failing case, either its codes or its description.
        EXPECT_EQ(Cp1254ToUtf8(found.aciklama), c.expected)
            << (c.group != nullptr ? std::string(c.group) + " " + c.setting : c.description);
    }
}

TEST_F(SettingLookupTest, UnknownSettingsNameWhatWasLookedForAndWhatIsNear) {
    // Appended when nothing close is found, whether the group is unknown or no description is
    // near.
    const std::string listHint = "; run \"list\" to see the settings";
    const struct {
        const char* group; // nullptr: by description
        const char* setting;
        const char* description;
        // For known groups the message lists that group's setting codes. Codes are compared as
        // text, so "1" does not match "01". A shared description lists every holder. Near matches
        // are capped at five and kept in catalogue order.
        std::string expected;
    } cases[] = {
        {"01", "09", nullptr, "no setting with the codes 01 09; group 01 has 01, 02, 03"},
        {"05", "02", nullptr, "no setting with the codes 05 02; group 05 has 01"},
        {"07", "01", nullptr, "no setting with the codes 07 01" + listHint},
        {"1", "02", nullptr, "no setting with the codes 1 02" + listHint},
        {nullptr, nullptr, "Giriş tipi",
         "\"Giriş tipi\" describes 2 settings: 02 01 Giriş tipi, 02 02 Giriş tipi; give the "
         "group and setting codes instead"},
        {nullptr, nullptr, "giriş TİPİ",
         "\"giriş TİPİ\" describes 2 settings: 02 01 Giriş tipi, 02 02 Giriş tipi; give the "
         "group and setting codes instead"},
        {nullptr, nullptr, "port", "no setting \"port\"; did you mean 01 02 Seri port hızı?"},
        {nullptr, nullptr, "Parity", "no setting \"Parity\"; did you mean 01 03 Parite?"},
        {nullptr, nullptr, "ekran dilleri",
         "no setting \"ekran dilleri\"; did you mean 09 02 Ekran dili?"},
        // At most five, in the catalogue's order.
        {nullptr, nullptr, "i",
         "no setting \"i\"; did you mean 01 01 Cihaz adresi, 01 02 Seri port hızı, 01 03 "
         "Parite, 02 01 Giriş tipi, 02 02 Giriş tipi?"},
        {nullptr, nullptr, "Sıcaklık", "no setting \"Sıcaklık\"" + listHint},
        {nullptr, nullptr, "", "no setting \"\"" + listHint},
    };
    for (const auto& c : cases) {
        const std::string message = errorOf([&] {
            if (c.group != nullptr)
                catalogue.find(c.group, c.setting);
            else
                catalogue.findByDescription(cp(c.description));
        });
        EXPECT_EQ(message, c.expected);
    }
    // The same failures are ESettingError, which the Error handler in errorOf also caught above.
    EXPECT_THROW(catalogue.find("07", "01"), ESettingError);
    EXPECT_THROW(catalogue.findByDescription("port"), ESettingError);
}

// Precedence traced on 04 01, whose choices are "1:2,2:4,Yok". "2" equals the value of 2:4, so 2
// is sent, not the 1 that the label of 1:2 would give. "4" is only a label, so 2 again. "1:2" is a
// whole choice, so 1. "Yok" has no ':', so nothing is sent.
TEST_F(SettingLookupTest, ValuesOfListSettingsByValueLabelOrWholeChoice) {
    const struct {
        const char* group;
        const char* setting;
        const char* given;
        const char* expected; // the value to send, or the error's message (UTF-8)
    } cases[] = {
        {"01", "02", "3", "3"},
        {"01", "02", "9600", "3"},
        {"01", "02", "3:9600", "3"},
        {"01", "02", " 9600\r\n", "3"},
        {"01", "02", "9601",
         "\"9601\" is not a choice of 01 02 Seri port hızı; the choices are 0:1200, 1:2400, "
         "3:9600, 4:19200"},
        {"01", "02", "<3:9600>",
         "\"<3:9600>\" is not a choice of 01 02 Seri port hızı; the choices are 0:1200, "
         "1:2400, 3:9600, 4:19200"},
        {"01", "03", "Çift", "2"},
        {"01", "03", "ÇİFT", "2"},
        {"01", "03", "tek", "1"},
        {"09", "02", "english", "1"},
        {"02", "01", "PNP", "1"}, // " 1:PNP": blanks around a choice do not count
        {"02", "01", "1:PNP", "1"},
        {"02", "01", "Kuru kontak", "0"},
        // A value wins over a label that looks like another choice's value.
        {"04", "01", "2", "2"},
        {"04", "01", "4", "2"},
        {"04", "01", "1:2", "1"},
        {"04", "01", "Yok", ""}, // a choice without ':' sends nothing, as in the window
        {"04", "01", "3", "\"3\" is not a choice of 04 01 Oran; the choices are 1:2, 2:4, Yok"},
        {"04", "02", "0", "04 02 Boş liste has no choices in the catalogue"},
        // Free text goes as the window sends a typed value.
        {"01", "01", " 17 \r\n", "17"},
        {"01", "01", "a, b:c", "a, b:c"},
        {"05", "01", "x", "x"},
    };
    for (const auto& c : cases) {
        // find is called outside the try, so an unknown code here fails the test rather than
        // becoming the result.
        const CatalogueRecord& setting = catalogue.find(c.group, c.setting);
        std::string result;
        // result holds either the value to send or the ESettingError message, so both kinds of
        // case share one comparison.
        try {
            result = Cp1254ToUtf8(SettingValue(setting, cp(c.given)));
        } catch (const ESettingError& e) {
            result = Cp1254ToUtf8(e.message());
        }
        EXPECT_EQ(result, c.expected) << c.group << " " << c.setting << " " << c.given;
    }
}

TEST_F(SettingLookupTest, ListsSettingsAsTextAndJsonLines) {
    // Listing order follows the codes, with write order kept for the two 05 01 rows. Combo rows
    // add their choices in brackets, without angle brackets, even when the list is empty. The tab
    // in the 04 04 description becomes a space.
    EXPECT_EQ(SettingListText(catalogue.settings()),
              "01 01  Text   Cihaz adresi\n"
              "01 02  Combo  Seri port hızı  [0:1200, 1:2400, 3:9600, 4:19200]\n"
              "01 03  Combo  Parite  [0:Yok, 1:Tek, 2:Çift]\n"
              "02 01  Combo  Giriş tipi  [0:Kuru kontak, 1:PNP]\n"
              "02 02  Text   Giriş tipi\n"
              "04 01  Combo  Oran  [1:2, 2:4, Yok]\n"
              "04 02  Combo  Boş liste  []\n"
              "04 03  Text   IŞIK düzeyi\n"
              "04 04  Text   Not \"tırnak\" \\ sekme here\n"
              "05 01  Text   İlk\n"
              "05 01  Combo  İkinci  [1:a]\n"
              "09 02  Combo  Ekran dili  [0:Türkçe, 1:English]\n");

    // Columns follow the widest code and kind.
    EXPECT_EQ(SettingListText({{"1", "100", "7", "A", "", "", "G"},
                               {"2", "1000", "2", "B", "Combo", "0:x", "G"},
                               {"3", "1000", "20", "C", "Text", "", "G"}}),
              "100  7          A\n"
              "1000 2   Combo  B  [0:x]\n"
              "1000 20  Text   C\n");
    // An empty list yields empty text, not a lone newline.
    EXPECT_EQ(SettingListText({}), "");

    // One JSON object per line, each ending in '\n'. The loop below keeps only text followed by a
    // newline, which is why the last character is checked separately.
    const std::string json = SettingListJson(catalogue.settings());
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = json.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(json.substr(at, end - at));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(json.back(), '\n');
    // Fields come in a fixed order. Text settings get an empty choices array, and the id is
    // carried as a string.
    EXPECT_EQ(lines[0], "{\"id\":\"3\",\"grup\":\"01\",\"ayar\":\"01\",\"aciklama\":\"Cihaz "
                        "adresi\",\"tur\":\"Text\",\"combo\":\"\",\"grupaciklama\":\"Haberleşme\","
                        "\"choices\":[]}");
    // "combo" keeps the raw catalogue text with its angle brackets, while "choices" splits it into
    // the whole text, the value before ':' and the label after it.
    EXPECT_EQ(lines[1],
              "{\"id\":\"2\",\"grup\":\"01\",\"ayar\":\"02\",\"aciklama\":\"Seri port hızı\","
              "\"tur\":\"Combo\",\"combo\":\"<0:1200>,<1:2400>,<3:9600>,<4:19200>\","
              "\"grupaciklama\":\"Haberleşme\",\"choices\":["
              "{\"text\":\"0:1200\",\"value\":\"0\",\"label\":\"1200\"},"
              "{\"text\":\"1:2400\",\"value\":\"1\",\"label\":\"2400\"},"
              "{\"text\":\"3:9600\",\"value\":\"3\",\"label\":\"9600\"},"
              "{\"text\":\"4:19200\",\"value\":\"4\",\"label\":\"19200\"}]}");
    // A choice without ':' has an empty value and the whole text as its label, which matches what
    // SettingValue sends for "Yok".
    EXPECT_EQ(lines[5], "{\"id\":\"7\",\"grup\":\"04\",\"ayar\":\"01\",\"aciklama\":\"Oran\","
                        "\"tur\":\"Combo\",\"combo\":\"1:2,2:4,Yok\",\"grupaciklama\":\"Diğer\","
                        "\"choices\":[{\"text\":\"1:2\",\"value\":\"1\",\"label\":\"2\"},"
                        "{\"text\":\"2:4\",\"value\":\"2\",\"label\":\"4\"},"
                        "{\"text\":\"Yok\",\"value\":\"\",\"label\":\"Yok\"}]}");
    // Quotes, backslash and tab are JSON-escaped, while non-ASCII letters appear as UTF-8.
    EXPECT_EQ(lines[8], "{\"id\":\"12\",\"grup\":\"04\",\"ayar\":\"04\",\"aciklama\":"
                        "\"Not \\\"tırnak\\\" \\\\ sekme\\there\",\"tur\":\"Text\",\"combo\":\"\","
                        "\"grupaciklama\":\"Diğer\",\"choices\":[]}");
    EXPECT_EQ(
        SettingJson({"1", "01", "01", "a\r\nb\x01\x81", "", "", ""}),
        "{\"id\":\"1\",\"grup\":\"01\",\"ayar\":\"01\",\"aciklama\":\"a\\r\\nb\\u0001\xC2\x81\","
        "\"tur\":\"\",\"combo\":\"\",\"grupaciklama\":\"\",\"choices\":[]}");
    // In text, CR and LF each become a space, so "a\r\nb" shows two spaces. The kind column is
    // only as wide as "Text" here, since no Combo row is listed.
    EXPECT_EQ(SettingListText({{"1", "01", "01", "a\r\nb", "Text", "", ""}}),
              "01 01  Text  a  b\n");
}

TEST(SettingLookupSample, TheShippedCatalogue) {
    // The empty password is given explicitly, so any DB.ini beside the sample is not consulted.
    const SettingCatalogue sample = SettingCatalogue::open(KM40R_SAMPLE_CATALOGUE, "");
    const CatalogueRecord& speed = sample.findByDescription(cp("seri port hızı"));
    EXPECT_EQ(speed.grup + " " + speed.ayar, "01 02");
    EXPECT_EQ(SettingValue(speed, "9600"), "3");
    // Labels need not be numeric: the label "UTC-1" maps to the value "-1" to send.
    EXPECT_EQ(SettingValue(sample.find("05", "03"), "UTC-1"), "-1");
    EXPECT_EQ(SettingValue(sample.find("02", "08"), cp("°C")), "2");
    const std::string text = SettingListText(sample.settings());
    // One line per setting, so the sample holds 41 settings.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 41);
    EXPECT_EQ(text.substr(0, text.find('\n')), "01 01  Text   Cihaz adresi (1-247)");
    EXPECT_NE(text.find("\n01 02  Combo  Seri port hızı  [0:1200, 1:2400, 2:4800, 3:9600, "
                        "4:19200, 5:38400, 6:57600, 7:115200]\n"),
              std::string::npos);
}

} // namespace
