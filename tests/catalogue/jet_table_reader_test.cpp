// Reading through libmdb in a child process: engine-made files, text
// decoding, page decryption, and damaged files.
#include "catalogue/jet_header.h"
#include "catalogue/jet_table_reader.h"
#include "catalogue_test_support.h"
#include "support/temp_dir.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace km40r;
using km40r::test::JetFixture;
using km40r::test::ReadFile;
using Status = jet::TableContent::Status;

namespace {

std::vector<jet::FieldSpec> idAnd(const std::string& text) {
    return {{"ID", jet::FieldKind::Long}, {text, jet::FieldKind::Text}};
}

} // namespace

TEST(JetTableReader, DecodesCompressedAndUncompressedUnicode) {
    // Text stored by the engine in both forms, in several scripts.
    const auto content = jet::ReadTable(
        ReadFile(JetFixture("jackcess_V2003_testUnicodeCompV2003.mdb")), "Table", idAnd("Unicode"));
    ASSERT_EQ(content.status, Status::Ok) << content.detail;
    ASSERT_EQ(content.rows.size(), 8u);
    const std::vector<std::vector<std::string>> expected = {
        {"1", "only ascii chars"},
        {"2", "ääkkösiä"},
        {"3", "Мир"},
        {"4", "ϰαὶ τ\u1F79τ' ἐγὼ Κ\u1F7Bϰλωπα"},
        {"5", "漢字仮名交じり文"},
        {"6", "3L9\x1D"
              "52\x02_AB(¥\x05!!V"},
        {"7", "ümlaut"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(content.rows[i], expected[i]);
    // The last row holds every character from U+0009 to U+00FF but a few.
    EXPECT_NE(content.rows[7][1].find("0123456789:;<=>?@ABC"), std::string::npos);
    EXPECT_NE(content.rows[7][1].find("ÀÁÂÃÄÅÆÇÈÉ"), std::string::npos);
}

TEST(JetTableReader, ReadsEncryptedPagesAndIgnoresMdbIconv) {
    // MDBICONV would make libmdb return another encoding; the reader clears it.
    ::setenv("MDBICONV", "ISO-8859-1", 1);
    const auto encrypted =
        jet::ReadTable(ReadFile(JetFixture("jackcessencrypt_db-enc.mdb")), "Table1", idAnd("col1"));
    const auto unicode =
        jet::ReadTable(ReadFile(JetFixture("jackcess_V2003_testUnicodeCompV2003.mdb")), "table",
                       idAnd("UNICODE")); // names ignore case
    ::unsetenv("MDBICONV");
    ASSERT_EQ(encrypted.status, Status::Ok) << encrypted.detail;
    EXPECT_EQ(encrypted.rows,
              (std::vector<std::vector<std::string>>{{"1", "hello"}, {"2", "world"}}));
    ASSERT_EQ(unicode.status, Status::Ok) << unicode.detail;
    EXPECT_EQ(unicode.rows[1][1], "ääkkösiä");
}

TEST(JetTableReader, ReportsMissingTableFieldAndType) {
    const std::string file = ReadFile(JetFixture("mdbreader_password_data_V2000_no-password.mdb"));
    EXPECT_EQ(jet::ReadTable(file, "ayar", idAnd("Data")).status, Status::NoTable);
    EXPECT_EQ(jet::ReadTable(file, "MSysObjects", idAnd("Name")).status, Status::Ok);

    const auto noField = jet::ReadTable(file, "Table1", idAnd("grup"));
    EXPECT_EQ(noField.status, Status::NoField);
    EXPECT_EQ(noField.field, "grup");

    const auto wrongType = jet::ReadTable(file, "Table1", {{"Data", jet::FieldKind::Long}});
    EXPECT_EQ(wrongType.status, Status::WrongType);
    EXPECT_EQ(wrongType.field, "Data");
    EXPECT_EQ(wrongType.actualType, "Text");

    const auto rows = jet::ReadTable(file, "Table1", idAnd("Data"));
    EXPECT_EQ(rows.rows,
              (std::vector<std::vector<std::string>>{{"1", "One"}, {"2", "Two"}, {"3", "Three"}}));
}

TEST(JetTableReader, EveryTableOfTheEnginesOwnFilesIsSound) {
    // The page walk that checks a read finds nothing wrong in files the
    // engine wrote: every table of each, system tables included.
    for (const char* name :
         {"jackcess_V2003_testUnicodeCompV2003.mdb", "jackcessencrypt_db-enc.mdb",
          "mdbreader_data_V2003_empty.mdb", "mdbreader_password_data_V2000_no-password.mdb",
          "mdbreader_password_data_V2000_with-password.mdb",
          "mdbreader_password_data_V2003_with-password.mdb"}) {
        const std::string file = ReadFile(JetFixture(name));
        const auto objects = jet::ReadTable(file, "MSysObjects", {{"Name", jet::FieldKind::Text}});
        ASSERT_EQ(objects.status, Status::Ok) << name << ": " << objects.detail;
        int tables = 0;
        for (const auto& row : objects.rows) {
            const auto content = jet::ReadTable(file, row[0], {});
            EXPECT_NE(content.status, Status::Damaged)
                << name << ", " << row[0] << ": " << content.detail;
            tables += content.status == Status::Ok;
        }
        EXPECT_GE(tables, 5) << name;
    }
}

TEST(JetTableReader, LibmdbsPrintingNeverMixesWithTheAnswer) {
    // libmdb prints hex dumps to standard output when it cannot parse a
    // property block. A reader whose standard output carries such text
    // before and after its work still gives its answer.
    km40r::test::TempDir dir;
    const std::string reader = dir.file("noisy-reader");
    km40r::test::WriteFile(reader, "#!/bin/sh\n"
                                   "echo '0000  4b 4b 44 00 01 02  KKD...'\n"
                                   "'" +
                                       jet::ReaderProgram() +
                                       "' \"$@\"\n"
                                       "status=$?\n"
                                       "echo 'Unrecognized format.'\n"
                                       "exit $status\n");
    ASSERT_EQ(::chmod(reader.c_str(), 0700), 0);
    jet::ReadLimits limits;
    limits.reader = reader;
    const auto content = jet::ReadTable(ReadFile(JetFixture("jackcessencrypt_db-enc.mdb")),
                                        "Table1", idAnd("col1"), limits);
    ASSERT_EQ(content.status, Status::Ok) << content.detail;
    EXPECT_EQ(content.rows,
              (std::vector<std::vector<std::string>>{{"1", "hello"}, {"2", "world"}}));

    // The real thing: an engine-made file whose property blocks have lost
    // their signature ("MR2"), which makes libmdb dump each of them in hex.
    std::string file = ReadFile(JetFixture("mdbreader_password_data_V2000_no-password.mdb"));
    int spoilt = 0;
    for (auto at = file.find(std::string("MR2\0", 4)); at != std::string::npos;
         at = file.find(std::string("MR2\0", 4), at + 1), ++spoilt)
        file[at] = 'X';
    ASSERT_GT(spoilt, 5);
    const auto dumped = jet::ReadTable(file, "Table1", idAnd("Data"));
    ASSERT_EQ(dumped.status, Status::Ok) << dumped.detail;
    EXPECT_EQ(dumped.rows,
              (std::vector<std::vector<std::string>>{{"1", "One"}, {"2", "Two"}, {"3", "Three"}}));
}

TEST(JetTableReader, DeadlinePassedKillsTheReader) {
    const std::string file = ReadFile(JetFixture("jackcess_V2003_testUnicodeCompV2003.mdb"));
    jet::ReadLimits limits;
    limits.timeout = std::chrono::milliseconds(0);
    const auto late = jet::ReadTable(file, "Table", idAnd("Unicode"), limits);
    EXPECT_EQ(late.status, Status::Damaged);
    EXPECT_EQ(late.detail, "the reader took too long");

    limits = {};
    limits.maxBytes = 100;
    const auto big = jet::ReadTable(file, "Table", idAnd("Unicode"), limits);
    EXPECT_EQ(big.status, Status::Damaged);
    EXPECT_EQ(big.detail, "the reader sent too much");
}

TEST(JetTableReader, DamagedFilesGiveAnErrorNeverAPartialResult) {
    // A catalogue over many pages, cut short and corrupted in many ways. Each
    // read must come back (the child may crash or loop), and a cut file must
    // never pass for a smaller catalogue.
    km40r::test::TempDir dir;
    km40r::test::WriteDatabase(dir.file("big.kmd"),
                               {km40r::test::CatalogueWith(km40r::test::LargeCatalogue(600))});
    const std::string whole = ReadFile(dir.file("big.kmd"));
    ASSERT_GT(whole.size(), 20 * jet::kPageSize);
    const std::vector<jet::FieldSpec> fields = {{"id", jet::FieldKind::Long},
                                                {"aciklama", jet::FieldKind::Text}};
    ASSERT_EQ(jet::ReadTable(whole, "ayar", fields).rows.size(), 600u);

    for (std::size_t cut = jet::kPageSize; cut < whole.size(); cut += 3 * jet::kPageSize / 2) {
        const auto content = jet::ReadTable(std::string_view(whole).substr(0, cut), "ayar", fields);
        EXPECT_EQ(content.status, Status::Damaged) << "cut at " << cut;
    }

    // Noise over the map page, both table definitions, the catalogue's data
    // page and a data page of "ayar", with a fixed seed.
    unsigned seed = 12345;
    const auto random = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    int damaged = 0;
    for (const std::size_t page : {1u, 2u, 3u, 4u, 7u}) {
        for (int trial = 0; trial < 12; ++trial) {
            std::string bytes = whole;
            for (int k = 0; k < 24; ++k)
                bytes[page * jet::kPageSize + random() % jet::kPageSize] =
                    static_cast<char>(random());
            const auto content = jet::ReadTable(bytes, "ayar", fields);
            if (content.status == Status::Damaged) {
                ++damaged;
            } else if (content.status == Status::Ok) {
                EXPECT_LE(content.rows.size(), 600u);
            }
        }
    }
    EXPECT_GT(damaged, 0);
}

namespace {

// The file's bytes of these tables, written by our writer.
std::string build(const std::vector<jet::Table>& tables,
                  std::vector<jet::Table> deletedTables = {}) {
    jet::WriteOptions options;
    options.creationDate = 45678.5;
    options.deletedTables = std::move(deletedTables);
    return jet::BuildDatabase(tables, options);
}

// Sets flags on the entry of a row in the offset table of a data page, and
// returns the row's start in the page.
std::size_t flagRow(std::string& file, std::size_t page, std::size_t row, unsigned flags) {
    const std::size_t at = page * jet::kPageSize + 14 + 2 * row;
    file[at + 1] = static_cast<char>(file[at + 1] | flags >> 8);
    return static_cast<unsigned char>(file[at]) | (static_cast<unsigned char>(file[at + 1]) & 0x1F)
                                                      << 8;
}

std::vector<std::string> descriptions(const jet::TableContent& content) {
    std::vector<std::string> out;
    for (const auto& row : content.rows)
        out.push_back(row[1]);
    return out;
}

} // namespace

TEST(JetTableReader, DeletedRowsAreLeftOut) {
    // A catalogue edited in the database program: rows deleted at the start,
    // middle and end of its data pages, and a deleted table "ayar" whose
    // row in the system catalogue comes before the live one's.
    const auto source = km40r::test::LargeCatalogue(700);
    jet::Table ayar = km40r::test::CatalogueWith(source);
    std::vector<std::string> live;
    for (std::size_t r = 0; r < source.size(); ++r) {
        ayar.deleted.push_back(r % 7 == 0 || r % 50 == 49 || r == source.size() - 1);
        if (!ayar.deleted.back())
            live.push_back(source[r].aciklama.value_or(""));
    }
    jet::Table old = km40r::test::CatalogueWith({{0, "09", "09", "old", "Text", {}, "Old"}});
    const std::vector<jet::FieldSpec> fields = {{"id", jet::FieldKind::Long},
                                                {"aciklama", jet::FieldKind::Text}};

    const auto content = jet::ReadTable(build({ayar}, {old}), "ayar", fields);
    ASSERT_EQ(content.status, Status::Ok) << content.detail;
    EXPECT_EQ(descriptions(content), live);
    EXPECT_EQ(content.rows.front()[0], "2");
    EXPECT_EQ(content.rows.back()[0], "699");

    // Every row of a table deleted, and the system catalogue's own rows.
    jet::Table none = km40r::test::CatalogueWith({{0, "01", "01", "a", "Text", {}, "G"}});
    none.deleted = {true};
    const auto empty = jet::ReadTable(build({none}, {old, old}), "ayar", fields);
    ASSERT_EQ(empty.status, Status::Ok) << empty.detail;
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(jet::ReadTable(build({}, {old}), "ayar", fields).status, Status::NoTable);
}

TEST(JetTableReader, MovedRowsAreReadOnceAtTheirNewPlace) {
    // Row 0 grew and moved to row 3 of the same page: its place holds a
    // pointer (row, 3-byte page) flagged 0x4000, the row there is flagged
    // deleted. Page 5 is the data page of "ayar" (after its definition).
    jet::Table ayar =
        km40r::test::CatalogueWith({{0, "01", "01", "stub", "Text", {}, "G"},
                                    {0, "01", "02", "second", "Text", {}, "G"},
                                    {0, "01", "03", "third", "Text", {}, "G"},
                                    {1, "01", "01", "first, grown", "Text", {}, "G"}});
    ayar.deleted = {false, false, false, true};
    const std::string plain = build({ayar});
    const std::vector<jet::FieldSpec> fields = {{"id", jet::FieldKind::Long},
                                                {"aciklama", jet::FieldKind::Text}};
    const auto movedTo = [&](std::size_t row, std::size_t page) {
        std::string file = plain;
        const std::size_t at = 5 * jet::kPageSize + flagRow(file, 5, 0, 0x4000);
        file[at] = static_cast<char>(row);
        file[at + 1] = static_cast<char>(page);
        file[at + 2] = file[at + 3] = 0;
        return file;
    };
    const auto moved = jet::ReadTable(movedTo(3, 5), "ayar", fields);
    ASSERT_EQ(moved.status, Status::Ok) << moved.detail;
    EXPECT_EQ(descriptions(moved), (std::vector<std::string>{"second", "third", "first, grown"}));

    // A moved row whose pointer leads to a row or page that does not exist,
    // or to another table's page: the row would be lost.
    const struct {
        std::string file;
        std::string detail;
    } broken[] = {
        {movedTo(9, 5),
         "the table 'ayar': the moved row 0 on page 5 points to no row of its table (row 9 on "
         "page 5)"},
        {movedTo(3, 60),
         "the table 'ayar': the moved row 0 on page 5 points to no row of its table (row 3 on "
         "page 60)"},
        {movedTo(1, 3),
         "the table 'ayar': the moved row 0 on page 5 points to no row of its table (row 1 on "
         "page 3)"},
    };
    for (const auto& b : broken) {
        const auto damaged = jet::ReadTable(b.file, "ayar", fields);
        EXPECT_EQ(damaged.status, Status::Damaged) << descriptions(damaged).size();
        EXPECT_EQ(damaged.detail, b.detail);
    }

    // A row deleted that the table definition still counts: the count is
    // out of date, the rows on the page are what the table holds.
    std::string flagged = plain;
    flagRow(flagged, 5, 1, 0x8000);
    const auto fewer = jet::ReadTable(flagged, "ayar", fields);
    ASSERT_EQ(fewer.status, Status::Ok) << fewer.detail;
    EXPECT_EQ(descriptions(fewer), (std::vector<std::string>{"stub", "third"}));
}

namespace {

// Sets the row count of the table definition on a page.
void stateRowCount(std::string& file, std::size_t definitionPage, std::uint32_t rows) {
    for (int i = 0; i < 4; ++i)
        file[definitionPage * jet::kPageSize + 16 + i] = static_cast<char>(rows >> (8 * i));
}

} // namespace

TEST(JetTableReader, RowsFlaggedDeletedAndMovedAreNotFollowed) {
    // A setting edited in the database program (it grew and moved to row 3),
    // then deleted: its entry is flagged deleted and moved, and its pointer
    // still leads to the row at its last place, which is flagged deleted.
    jet::Table ayar = km40r::test::CatalogueWith({{0, "01", "01", "stub", "Text", {}, "G"},
                                                  {0, "01", "02", "second", "Text", {}, "G"},
                                                  {1, "01", "01", "edited", "Text", {}, "G"}});
    ayar.deleted = {false, false, true};
    std::string file = build({ayar});
    const std::size_t at = 5 * jet::kPageSize + flagRow(file, 5, 0, 0xC000);
    file[at] = 2;
    file[at + 1] = 5;
    file[at + 2] = file[at + 3] = 0;
    stateRowCount(file, 4, 1); // as the engine counts it
    const auto content = jet::ReadTable(
        file, "ayar", {{"id", jet::FieldKind::Long}, {"aciklama", jet::FieldKind::Text}});
    ASSERT_EQ(content.status, Status::Ok) << content.detail;
    EXPECT_EQ(descriptions(content), (std::vector<std::string>{"second"}));
}

TEST(JetTableReader, StatedRowCountIsOnlyAHint) {
    // The engine leaves the row count of a table definition out of date
    // (files it wrote hold 90 rows in a table stated to hold 82): a table
    // opens with the rows on its pages, whatever its definition states, and
    // so does the system catalogue. "ayar" spans several data pages.
    const auto source = km40r::test::LargeCatalogue(300);
    const std::string sound = build({km40r::test::CatalogueWith(source)});
    const std::vector<jet::FieldSpec> fields = {{"id", jet::FieldKind::Long},
                                                {"aciklama", jet::FieldKind::Text}};
    const auto expected = jet::ReadTable(sound, "ayar", fields);
    ASSERT_EQ(expected.status, Status::Ok) << expected.detail;
    ASSERT_EQ(expected.rows.size(), 300u);
    for (const auto& [page, rows] : std::vector<std::pair<std::size_t, std::uint32_t>>{
             {4, 0}, {4, 1}, {4, 299}, {4, 301}, {4, 100000}, {4, 0xFFFFFFFF}, {2, 1}, {2, 40}}) {
        std::string file = sound;
        stateRowCount(file, page, rows);
        const auto content = jet::ReadTable(file, "ayar", fields);
        ASSERT_EQ(content.status, Status::Ok)
            << "page " << page << " stating " << rows << ": " << content.detail;
        EXPECT_EQ(content.rows, expected.rows) << "page " << page << " stating " << rows;
    }
}

TEST(JetTableReader, StructuralDamageIsRefusedSayingWhatWasFound) {
    // Page 4 holds the definition of "ayar", pages 5 and on its data pages;
    // page 1 the usage maps.
    const std::string sound = build({km40r::test::CatalogueWith(km40r::test::LargeCatalogue(300))});
    ASSERT_GT(sound.size(), 8 * jet::kPageSize);
    const std::vector<jet::FieldSpec> fields = {{"id", jet::FieldKind::Long},
                                                {"aciklama", jet::FieldKind::Text}};
    const auto page = [](std::size_t n) { return n * jet::kPageSize; };
    const struct {
        const char* name;
        std::function<void(std::string&)> damage;
        std::string detail;
    } cases[] = {
        {"a data page zeroed",
         [&](std::string& f) { std::fill_n(f.begin() + page(6), jet::kPageSize, '\0'); },
         "the table 'ayar': page 6 is zeroed"},
        {"a data page of another table", [&](std::string& f) { f[page(6) + 4] = 2; },
         "the table 'ayar': page 6, named by the usage map, is not one of its data pages (page "
         "type 0x01, of the table on page 2)"},
        {"a data page that is no data page", [&](std::string& f) { f[page(6)] = 0x02; },
         "the table 'ayar': page 6, named by the usage map, is not one of its data pages (page "
         "type 0x02, of the table on page 4)"},
        {"a row pointer past the page's end", [&](std::string& f) { f[page(5) + 14 + 1] = 0x1F; },
         "the table 'ayar': row 0 on page 5 points outside its page"},
        {"a row pointer into the page's header",
         [&](std::string& f) { f[page(5) + 14 + 2] = 8, f[page(5) + 14 + 3] = 0; },
         "the table 'ayar': row 1 on page 5 points outside its page"},
        {"a page counting more rows than it holds",
         [&](std::string& f) { f[page(6) + 12] = 0x00, f[page(6) + 13] = 0x08; },
         "the table 'ayar': page 6 counts 2048 rows, more than a page holds"},
        {"the file cut after page 6", [&](std::string& f) { f.resize(page(7)); },
         "the table 'ayar': page 7, named by the usage map, is past the end of the file"},
        {"the system catalogue's data page zeroed",
         [&](std::string& f) { std::fill_n(f.begin() + page(3), jet::kPageSize, '\0'); },
         "the system catalogue: page 3 is zeroed"},
    };
    for (const auto& c : cases) {
        std::string file = sound;
        c.damage(file);
        const auto content = jet::ReadTable(file, "ayar", fields);
        EXPECT_EQ(content.status, Status::Damaged) << c.name;
        EXPECT_EQ(content.detail, c.detail) << c.name;
        EXPECT_TRUE(content.rows.empty()) << c.name;
    }
}

namespace {

// A catalogue whose table "ayar" holds `pages` data pages of 150 empty rows
// each (every field NULL but the autonumber), laid out as the writer lays
// out one such page, with the table definition counting them all. Its usage
// map has a type libmdb does not know, so libmdb finds the pages by reading
// every page of the file (and warns about it on stderr).
std::string emptyRows(std::size_t pages) {
    jet::Table ayar = km40r::CatalogueTable();
    ayar.rows.assign(150, std::vector<jet::Value>(ayar.columns.size()));
    std::string file = build({ayar});
    const std::string page = file.substr(5 * jet::kPageSize, jet::kPageSize);
    file.reserve(file.size() + (pages - 1) * jet::kPageSize);
    for (std::size_t p = 1; p < pages; ++p)
        file += page;
    const auto rows = static_cast<std::uint32_t>(150 * pages);
    for (int i = 0; i < 4; ++i)
        file[4 * jet::kPageSize + 16 + i] = static_cast<char>(rows >> (8 * i));
    // The map page's rows: the catalogue's two maps, then those of "ayar".
    const std::size_t mapRow =
        jet::kPageSize + (static_cast<unsigned char>(file[jet::kPageSize + 18]) |
                          static_cast<unsigned char>(file[jet::kPageSize + 19]) << 8);
    file[mapRow] = 0x07;
    return file;
}

const std::vector<jet::FieldSpec> kAyarFields = {{"id", jet::FieldKind::Long},
                                                 {"grup", jet::FieldKind::Text},
                                                 {"aciklama", jet::FieldKind::Text}};

} // namespace

TEST(JetTableReader, RowsAreBounded) {
    // 100 000 rows are taken; one page more is refused, with the default
    // limits, as a damaged file. A smaller limit is kept exactly.
    const std::string file = emptyRows(667); // 100 050 rows
    const auto many = jet::ReadTable(file, "ayar", kAyarFields);
    EXPECT_EQ(many.status, Status::Damaged);
    EXPECT_EQ(many.detail, "more rows than the reader takes");
    EXPECT_TRUE(many.rows.empty());
    const auto most = jet::ReadTable(emptyRows(666), "ayar", kAyarFields);
    ASSERT_EQ(most.status, Status::Ok) << most.detail;
    EXPECT_EQ(most.rows.size(), 99900u);
    EXPECT_EQ(most.rows.back(), (std::vector<std::string>{"150", "", ""}));

    jet::ReadLimits limits;
    limits.maxRows = 300;
    EXPECT_EQ(jet::ReadTable(emptyRows(2), "ayar", kAyarFields, limits).rows.size(), 300u);
    EXPECT_EQ(jet::ReadTable(emptyRows(3), "ayar", kAyarFields, limits).status, Status::Damaged);
    // The system catalogue counts too.
    limits.maxRows = 2;
    EXPECT_EQ(jet::ReadTable(emptyRows(1), "ayar", kAyarFields, limits).detail,
              "the system catalogue cannot be read");
}

TEST(JetTableReader, ReaderMemoryIsBounded) {
    // 3 million empty rows (80 MB) with no bound on the rows: the reader's
    // message outgrows its memory, which ends the reader well before it
    // takes much more than its limit.
    const std::string file = emptyRows(20000);
    jet::ReadLimits limits;
    limits.maxRows = 10'000'000;
    limits.maxMemory = std::size_t{48} << 20;
    const auto start = std::chrono::steady_clock::now();
    const auto content = jet::ReadTable(file, "ayar", kAyarFields, limits);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(content.status, Status::Damaged);
    EXPECT_TRUE(content.rows.empty());
    EXPECT_LT(took, limits.timeout);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(static_cast<std::size_t>(usage.ru_maxrss) * 1024, limits.maxMemory + file.size())
        << "the largest reader's peak resident size";
}

TEST(JetTableReader, ReadsWhileAnotherThreadHoldsALock) {
    // Another thread of the program holds the lock of stderr, which libmdb
    // writes its warnings to: the reader, a process of its own, does not wait
    // for it.
    std::mutex m;
    std::condition_variable cv;
    bool locked = false, done = false;
    std::thread holder([&] {
        ::flockfile(stderr);
        std::unique_lock lock(m);
        locked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
        ::funlockfile(stderr);
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return locked; });
    }
    jet::ReadLimits limits;
    limits.timeout = std::chrono::seconds(5);
    const auto content = jet::ReadTable(emptyRows(2), "ayar", kAyarFields, limits);
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    holder.join();
    ASSERT_EQ(content.status, Status::Ok) << content.detail;
    EXPECT_EQ(content.rows.size(), 300u);
}

TEST(JetTableReader, ReaderProgramIsFound) {
    // From the build folder, the tests find the reader that the build put
    // beside the program; a reader that cannot start is no damaged file, and
    // says where it was looked for.
    const std::string reader = jet::ReaderProgram();
    EXPECT_EQ(reader.substr(reader.rfind('/') + 1), "km40r-jet-reader");
    EXPECT_EQ(::access(reader.c_str(), X_OK), 0) << reader;
    const std::vector<std::string> places = jet::ReaderPlaces();
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places.back(), reader);
    EXPECT_EQ(places.front().substr(places.front().rfind('/')), "/km40r-jet-reader");

    km40r::test::TempDir dir;
    km40r::test::WriteFile(dir.file("km40r-jet-reader"), "not a program");
    const struct {
        std::string reader;
        std::string detail;
    } cases[] = {
        {"/nonexistent/km40r-jet-reader", "missing"},
        {dir.file("km40r-jet-reader"), "Permission denied"},
    };
    for (const auto& c : cases) {
        jet::ReadLimits limits;
        limits.reader = c.reader;
        const auto content = jet::ReadTable(emptyRows(1), "ayar", kAyarFields, limits);
        EXPECT_EQ(content.status, Status::NoReader) << c.reader;
        EXPECT_EQ(content.detail, c.detail);
        EXPECT_EQ(content.field, c.reader);
        EXPECT_EQ(content.readerPlaces, std::vector<std::string>{c.reader});
    }
}
