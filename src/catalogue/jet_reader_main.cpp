// km40r-jet-reader: reads one table of a Jet 4 database through libmdb, for
// the catalogue reader (jet_table_reader.h), which starts it for each read.
//
//   km40r-jet-reader ANSWER_FD TABLE MAX_ROWS MAX_MEMORY FIELD...
//
// The database file's bytes come on standard input (a file of their own, not
// a path to open); the answer goes to the open descriptor ANSWER_FD (above
// 2): libmdb prints diagnostics, hex dumps among them, to standard output
// and standard error, which must never mix with the answer; each FIELD is "T" (Text) or "L" (Long
// Integer) followed by the field's name. Before it reads anything, the program limits its own
// address space to MAX_MEMORY bytes beyond the file's size, so that a
// hostile file cannot make libmdb take the machine's memory: an allocation
// past the limit ends the program. It writes one message to ANSWER_FD and
// exits 0: a status byte (TableContent::Status), two texts (a field
// name and a type name, or the reason of a damaged file), and for Ok the
// row count and the rows, each field a text; then the end mark 'Z'. A text
// is a 4-byte little-endian length and its bytes (UTF-8). A table holding
// more than MAX_ROWS rows is reported damaged, and so is a table whose pages
// are damaged (jet_live_rows.h), with what was found. libmdb's own messages
// go to standard output and standard error, which the caller sends to
// /dev/null.
#include "catalogue/jet_header.h"
#include "catalogue/jet_live_rows.h"
#include "catalogue/jet_table_reader.h"

// The library's header opens an extern "C" block and includes glib inside
// it, which does not compile as C++ unless glib comes first.
#include <glib.h>
#include <mdbtools.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace km40r::jet {
namespace {

using Status = TableContent::Status;

// The child's message: one status byte, then fields as 4-byte lengths and
// bytes, then the end mark.
constexpr char kEndMark = 'Z';
constexpr std::string_view kTooManyRows = "more rows than the reader takes";

void putText(std::string& out, std::string_view text) {
    const auto n = static_cast<std::uint32_t>(text.size());
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((n >> (8 * i)) & 0xFF);
    out += text;
}

void writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ::_exit(3);
        done += static_cast<std::size_t>(n);
    }
}

const char* typeName(int type) {
    switch (type) {
    case MDB_BOOL:
        return "Boolean";
    case MDB_BYTE:
        return "Byte";
    case MDB_INT:
        return "Integer";
    case MDB_LONGINT:
        return "Long Integer";
    case MDB_MONEY:
        return "Currency";
    case MDB_FLOAT:
        return "Single";
    case MDB_DOUBLE:
        return "Double";
    case MDB_DATETIME:
        return "Date/Time";
    case MDB_BINARY:
        return "Binary";
    case MDB_TEXT:
        return "Text";
    case MDB_OLE:
        return "OLE Object";
    case MDB_MEMO:
        return "Memo";
    case MDB_REPID:
        return "Replication ID";
    case MDB_NUMERIC:
        return "Decimal";
    default:
        return "Unknown";
    }
}

// Reads every row of a table, calling took() after each, and checks that
// libmdb took exactly the rows its pages hold (jet_live_rows.h); returns
// what was found wrong, or nothing. libmdb skips a row it cannot make sense
// of without a word.
template <class Took>
std::string readRows(MdbTableDef* table, const TableRows& expected, std::uint32_t maxRows,
                     Took took) {
    std::size_t page = 0, row = 0; // the next row expected
    const auto nextExpected = [&] {
        while (page < expected.pages.size() && row >= expected.pages[page].rows.size())
            ++page, row = 0;
        return page < expected.pages.size();
    };
    const auto missing = [&] {
        return "row " + std::to_string(expected.pages[page].rows[row]) + " on page " +
               std::to_string(expected.pages[page].number) + " cannot be read";
    };
    std::uint32_t count = 0;
    mdb_rewind_table(table);
    while (mdb_fetch_row(table)) {
        if (count == maxRows)
            return std::string(kTooManyRows);
        ++count;
        // Where libmdb took the row. When it reads every page, it counts
        // the page after the one it read.
        const std::size_t atPage = table->cur_phys_pg - (expected.scanned ? 1 : 0);
        const std::size_t atRow = table->cur_row - 1;
        if (!nextExpected())
            return "row " + std::to_string(atRow) + " on page " + std::to_string(atPage) +
                   " was read, which the table's pages do not hold";
        if (expected.pages[page].number != atPage || expected.pages[page].rows[row] != atRow)
            return missing();
        ++row;
        took();
    }
    if (nextExpected())
        return missing();
    return {};
}

// The structure of a table's pages, checked; empty when sound.
std::string checkPages(std::string_view file, std::uint32_t definitionPage, std::uint32_t maxRows,
                       TableRows& rows) {
    rows = FindTableRows(file, definitionPage, maxRows);
    if (!rows.fault.empty())
        return rows.fault;
    if (rows.count > maxRows)
        return std::string(kTooManyRows);
    return {};
}

// Checks that every row of the system catalogue can be read: a file cut
// short or damaged there would otherwise look like a database without the
// table. Returns what was found wrong, or nothing.
std::string checkCatalogue(MdbHandle* mdb, std::string_view file, std::uint32_t maxRows) {
    MdbCatalogEntry entry{};
    entry.mdb = mdb;
    entry.object_type = MDB_TABLE;
    entry.table_pg = 2;
    std::strcpy(entry.object_name, "MSysObjects");
    TableRows expected;
    if (std::string fault = checkPages(file, 2, maxRows, expected); !fault.empty())
        return fault;
    MdbTableDef* table = mdb_read_table(&entry);
    if (table == nullptr)
        return "its table definition cannot be read";
    std::string fault = "its columns cannot be read";
    if (mdb_read_columns(table) != nullptr)
        fault = readRows(table, expected, maxRows, [] {});
    mdb_free_tabledef(table);
    return fault;
}

// Reads the table and builds the message.
std::string readTable(std::string& file, std::string_view tableName,
                      const std::vector<FieldSpec>& fields, std::uint32_t maxRows) {
    std::string out;
    const auto fail = [&](Status s, std::string_view field = {}, std::string_view type = {}) {
        out.assign(1, static_cast<char>(s));
        putText(out, field);
        putText(out, type);
        out += kEndMark;
        return out;
    };
    // libmdb reads the bytes rewritten so that exactly the live rows are taken.
    PrepareForLibmdb(file);
    MdbHandle* mdb = mdb_open_buffer(file.data(), file.size(), MDB_NOFLAGS);
    if (mdb == nullptr || !IS_JET4(mdb))
        return fail(Status::Damaged, "the library cannot open the file");
    if (const std::string fault = checkCatalogue(mdb, file, maxRows); !fault.empty())
        return fail(Status::Damaged, fault == kTooManyRows ? "the system catalogue cannot be read"
                                                           : "the system catalogue: " + fault);
    if (mdb_read_catalog(mdb, MDB_TABLE) == nullptr || mdb->num_catalog == 0)
        return fail(Status::Damaged, "the system catalogue cannot be read");
    MdbCatalogEntry* entry = nullptr;
    const std::string wanted(tableName);
    for (unsigned i = 0; i < mdb->num_catalog && entry == nullptr; ++i) {
        auto* e = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (e->object_type == MDB_TABLE && g_ascii_strcasecmp(e->object_name, wanted.c_str()) == 0)
            entry = e;
    }
    if (entry == nullptr)
        return fail(Status::NoTable);
    MdbTableDef* table = mdb_read_table(entry);
    if (table == nullptr || mdb_read_columns(table) == nullptr)
        return fail(Status::Damaged, "the table definition cannot be read");

    const std::size_t bindSize = mdb->bind_size;
    std::vector<std::vector<char>> buffers(fields.size(), std::vector<char>(bindSize + 1));
    std::vector<int> lengths(fields.size());
    for (std::size_t f = 0; f < fields.size(); ++f) {
        int found = -1;
        for (unsigned c = 0; c < table->columns->len && found < 0; ++c) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, c));
            if (g_ascii_strcasecmp(col->name, fields[f].name.c_str()) == 0)
                found = static_cast<int>(c);
        }
        if (found < 0)
            return fail(Status::NoField, fields[f].name);
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, found));
        const int expected = fields[f].kind == FieldKind::Text ? MDB_TEXT : MDB_LONGINT;
        if (col->col_type != expected)
            return fail(Status::WrongType, fields[f].name, typeName(col->col_type));
        if (mdb_bind_column(table, found + 1, buffers[f].data(), &lengths[f]) < 0)
            return fail(Status::Damaged, "a field cannot be bound");
    }

    TableRows expected;
    if (const std::string fault =
            checkPages(file, static_cast<std::uint32_t>(entry->table_pg), maxRows, expected);
        !fault.empty())
        return fail(Status::Damaged,
                    fault == kTooManyRows ? fault : "the table '" + wanted + "': " + fault);
    std::string rows;
    std::uint32_t count = 0;
    const std::string fault = readRows(table, expected, maxRows, [&] {
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const auto n = static_cast<std::size_t>(lengths[f]);
            putText(rows, std::string_view(buffers[f].data(), n <= bindSize ? n : 0));
        }
        ++count;
    });
    if (!fault.empty())
        return fail(Status::Damaged,
                    fault == kTooManyRows ? fault : "the table '" + wanted + "': " + fault);
    out.assign(1, static_cast<char>(Status::Ok));
    putText(out, {});
    putText(out, {});
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((count >> (8 * i)) & 0xFF);
    out += rows;
    out += kEndMark;
    return out;
}

bool parseNumber(const char* text, unsigned long long& value) {
    if (text == nullptr || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

// The whole of standard input, at most `limit` bytes; empty on failure.
bool readInput(std::string& out, std::size_t limit) {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long long>(st.st_size) <= limit)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (out.size() + static_cast<std::size_t>(n) > limit)
            return false;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace
} // namespace km40r::jet

int main(int argc, char** argv) {
    using namespace km40r::jet;
    unsigned long long answers = 0;
    unsigned long long maxRows = 0;
    unsigned long long maxMemory = 0;
    // The answers go to a descriptor of their own, never one that libmdb
    // prints to.
    if (argc < 5 || !parseNumber(argv[1], answers) || answers <= STDERR_FILENO ||
        answers > INT_MAX || ::fcntl(static_cast<int>(answers), F_GETFD) < 0 ||
        !parseNumber(argv[3], maxRows) || !parseNumber(argv[4], maxMemory) || maxRows > UINT32_MAX)
        return 2;
    const int answerFd = static_cast<int>(answers);
    std::vector<FieldSpec> fields;
    for (int i = 5; i < argc; ++i) {
        const std::string field = argv[i];
        if (field.size() < 2 || (field[0] != 'T' && field[0] != 'L'))
            return 2;
        fields.push_back({field.substr(1), field[0] == 'T' ? FieldKind::Text : FieldKind::Long});
    }
    // The file may be as large as the engine makes them (2 GB).
    constexpr unsigned long long kMaxFile = 2ull << 30;
    struct stat st {};
    const unsigned long long fileSize = ::fstat(STDIN_FILENO, &st) == 0 && st.st_size > 0
                                            ? static_cast<unsigned long long>(st.st_size)
                                            : 0;
    if (fileSize > kMaxFile)
        return 3;
    const rlimit limit{maxMemory + fileSize, maxMemory + fileSize};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    for (const char* name : {"MDBICONV", "MDBOPTS", "MDBPATH", "MDB_JET3_CHARSET"})
        ::unsetenv(name);
    std::string file;
    if (!readInput(file, kMaxFile))
        return 3;
    writeAll(answerFd, readTable(file, argv[2], fields, static_cast<std::uint32_t>(maxRows)));
    return 0;
}
