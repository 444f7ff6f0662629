// Files from our writer, read by two independent readers: libmdb (through
// our reader) and the npm package mdb-reader (a node script). Both must
// give back exactly what was written; mdb-reader also tells NULL from an
// empty text, and decodes the masked password.
//
// The test set-up (./test) installs mdb-reader into build/node-tools.
#include "catalogue/jet_header.h"
#include "catalogue/jet_table_reader.h"
#include "catalogue_test_support.h"
#include "core/json_text.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace km40r;
using km40r::test::ReadFile;
using km40r::test::SourceRow;
using km40r::test::TempDir;

namespace {

// A text as JSON.stringify writes it.
std::string json(const std::optional<std::string>& s) {
    // Absent values are expected as JSON null, so a NULL column and an empty text ("") stay apart
    // in the comparison.
    return s ? JsonString(*s) : "null";
}

// What the node script must print for a catalogue file.
std::string expectedJson(const std::vector<SourceRow>& rows, const std::string& password) {
    // A file written without a password must report null, not an empty text; any other password
    // must come back decoded exactly as given.
    std::string out = "{\"password\":" + (password.empty() ? std::string("null") : json(password)) +
                      ",\"tables\":[\"ayar\"],\"rows\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const SourceRow& r = rows[i];
        out += i == 0 ? "" : ",";
        // An id of 0 in a source row leaves the number to the autonumber, which counts rows from 1
        // in written order: the third row with id 0 is expected as 3.
        out += "{\"id\":" + std::to_string(r.id == 0 ? i + 1 : r.id);
        out += ",\"grup\":" + json(r.grup) + ",\"ayar\":" + json(r.ayar) +
               ",\"aciklama\":" + json(r.aciklama) + ",\"tur\":" + json(r.tur) +
               ",\"combo\":" + json(r.combo) + ",\"grupaciklama\":" + json(r.grupaciklama) + "}";
    }
    // The script's output is compared whole, trailing newline included.
    return out + "]}\n";
}

} // namespace

TEST(CrossCheck, WrittenFilesReadTheSameByLibmdbAndMdbReader) {
    const std::string modules = KM40R_NODE_MODULES;
    // Checking first makes a missing tool fail with the install hint instead of an obscure node
    // error.
    ASSERT_TRUE(std::filesystem::exists(modules + "/mdb-reader/package.json"))
        << "mdb-reader is not installed in " << modules
        << "; the test set-up in ./test installs it (npm install --prefix build/node-tools)";

    // Rows with quotes, CR LF, tab, backslash, characters outside code page 1254, a row that is
    // NULL in every text, empty texts beside NULLs, and ids with gaps.
    const std::vector<SourceRow> small = {
        {1, "01", "01", "Çıkış ğüşöİ \"tırnak\", virgül\r\nyeni satır\ttab", "Combo",
         "<0:Kapalı>,<1:Açık>", "Genel"},
        {5, "02", "01", "", "Text", std::nullopt, "İletişim"},
        {6, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {7, "9", "x", "Мир 漢字 Ā ĀĀ € ¥ \\", "T", "A", std::string(20, 'z')},
        {8, "01", "02", "a", "", "", ""},
    };
    const auto large = km40r::test::LargeCatalogue(3000);
    // Each size is written both compressed and not, with passwords that are empty, hold ; " and
    // non-ASCII, reach 20 characters, or have one.
    const struct {
        const char* name;
        const std::vector<SourceRow>& rows;
        std::string password; // UTF-8
        bool compress;
    } cases[] = {
        {"small compressed", small, "", true},
        {"small uncompressed", small, "şifre;\"x ĞÜ", false},
        {"large compressed", large, "0123456789abcdefghij", true},
        {"large uncompressed", large, "p", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir.file("c.kmd");
        km40r::test::WriteDatabase(file, {km40r::test::CatalogueWith(c.rows)},
                                   *jet::Utf8ToUcs2(c.password), c.compress);
        // Over 100 pages proves the large catalogue really spans many data pages, so both readers
        // must walk them.
        if (c.rows.size() > 100) { // many data pages
            EXPECT_GT(std::filesystem::file_size(file), 100 * jet::kPageSize);
        }

        const auto node =
            km40r::test::RunProgram({"node", KM40R_MDB_READER_DUMP, modules, file, "ayar"});
        ASSERT_EQ(node.status, 0) << node.err;
        EXPECT_EQ(node.out, expectedJson(c.rows, c.password));

        // The fields follow kCatalogueFields in order, id as Long and the rest as Text, matching
        // the order of the expected row below.
        std::vector<jet::FieldSpec> fields;
        for (const auto f : kCatalogueFields)
            fields.push_back(
                {std::string(f), f == "id" ? jet::FieldKind::Long : jet::FieldKind::Text});
        const auto libmdb = jet::ReadTable(ReadFile(file), "ayar", fields);
        ASSERT_EQ(libmdb.status, jet::TableContent::Status::Ok) << libmdb.detail;
        ASSERT_EQ(libmdb.rows.size(), c.rows.size());
        // libmdb gives NULL as an empty text, hence value_or(""); the rows must also come back in
        // written order.
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const SourceRow& r = c.rows[i];
            const std::vector<std::string> expected = {std::to_string(r.id == 0 ? i + 1 : r.id),
                                                       r.grup.value_or(""),
                                                       r.ayar.value_or(""),
                                                       r.aciklama.value_or(""),
                                                       r.tur.value_or(""),
                                                       r.combo.value_or(""),
                                                       r.grupaciklama.value_or("")};
            ASSERT_EQ(libmdb.rows[i], expected) << "row " << i;
        }
    }
}
