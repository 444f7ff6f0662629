/*
 * Builds a whole Jet database file in memory from table descriptions and writes it to disk,
 * replacing the target with one rename. BuildDatabase lays out every table with layOut, which
 * checks the columns and encodes each row with encodeRow, and then numbers the pages. It builds
 * the system catalogue as one more table whose rows name the others. Pages are emitted in a fixed
 * order: header, the page of usage maps, the catalogue's definition and data pages, then each
 * table's definition page followed by its data pages. Deleted tables are laid out like live ones,
 * but they and their catalogue rows carry the deleted flag.
 */
#include "catalogue/jet_writer.h"

#include "catalogue/jet_header.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace km40r::jet {
namespace {

// Row offset slots start at this byte of a data page, and a data page's usable space is kPageSize
// minus this.
constexpr std::size_t kDataHeaderSize = 14;  // type, free space, owner, row count
// Packing in layOut starts a new page once a page holds this many rows.
constexpr std::size_t kMaxRowsPerPage = 255; // rows are addressed by one byte
// usageMap never makes a bitmap smaller than this, even for zero pages.
constexpr std::size_t kMinMapBytes = 64;     // bitmap size of the engine's own maps
constexpr std::uint8_t kPageData = 0x01;
constexpr std::uint8_t kPageTableDefinition = 0x02;
constexpr std::uint8_t kUserTable = 0x4E;
constexpr std::uint8_t kSystemTable = 0x53;
constexpr std::size_t kColumnEntrySize = 25;
constexpr std::size_t kColumnsStart = 63;
constexpr std::uint8_t kFlagFixed = 0x01;
constexpr std::uint8_t kFlagUpdatable = 0x02;
constexpr std::uint8_t kFlagAutoNumber = 0x04;
constexpr std::uint8_t kFlagCompressedUnicode = 0x01;
// Offsets stay below this bit, so dataPage can OR it into a slot without hiding the row's
// position.
constexpr std::uint16_t kDeletedRow = 0x8000; // in a row's offset on its data page
constexpr std::uint16_t kGeneralSortOrder = 0x0409;
constexpr std::uint32_t kMapPage = 1;
constexpr std::uint32_t kCatalogueDefinitionPage = 2;
constexpr std::uint32_t kCatalogueDataPage = 3;
constexpr std::int64_t kTablesContainerId = 0x0F000001;
constexpr std::int64_t kRootContainerId = 0x0F000000;
// Going through int32 makes the 64-bit value negative. It therefore passes encodeRow's Long range
// check and is stored as the same four bytes.
constexpr std::int64_t kSystemObjectFlag = static_cast<std::int32_t>(0x80000000u);

using Bytes = std::string;

// Writes in place in little-endian order; b must already reach at + 1, since operator[] does not
// grow the string.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Grows b; used where a buffer is assembled in order rather than patched.
void append16(Bytes& b, std::uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
}

void appendUtf16(Bytes& b, std::u16string_view s) {
    for (const char16_t c : s)
        append16(b, static_cast<std::uint16_t>(c));
}

// These types go into the fixed area of a row; every other type takes a variable slot.
bool isFixed(ColumnType t) {
    return t == ColumnType::Integer || t == ColumnType::Long || t == ColumnType::DateTime;
}

// 0 for variable-width types, and definitionPage writes that 0 as their stored size.
std::uint16_t fixedSize(ColumnType t) {
    switch (t) {
    case ColumnType::Integer:
        return 2;
    case ColumnType::Long:
        return 4;
    case ColumnType::DateTime:
        return 8;
    default:
        return 0;
    }
}

// A text's stored bytes: compressed when allowed and shorter.
Bytes encodeText(std::u16string_view text, bool compress) {
    // The plain form uses two bytes per UTF-16 unit, low byte first.
    Bytes plain;
    appendUtf16(plain, text);
    // An empty text is always stored plain, which means zero bytes.
    if (!compress || text.empty())
        return plain;
    // The packed form starts with a fixed two-byte prefix and in one-byte mode.
    Bytes packed("\xFF\xFE", 2);
    bool oneByte = true;
    for (const char16_t c : text) {
        if ((c & 0xFF) == 0)
            return plain; // a zero byte would read as a mode switch
        const bool narrow = c < 0x100;
        // Each zero byte toggles between one-byte and two-byte mode. For "aāb": 'a' is one byte,
        // 'ā' (0x0101) needs a 0 and then 01 01, and 'b' needs a 0 and then 'b'.
        if (narrow != oneByte) {
            packed += '\0';
            oneByte = narrow;
        }
        packed += static_cast<char>(c & 0xFF);
        if (!narrow)
            packed += static_cast<char>(c >> 8);
    }
    // "Abc" is 6 bytes plain and 2+3=5 packed, so the packed form wins. "Ab" is 4 bytes both ways,
    // so it stays plain.
    return packed.size() < plain.size() ? packed : plain;
}

// row is 0-based and is reported 1-based.
std::string describe(const Table& table, std::size_t row, const Column& column) {
    return "table '" + table.name + "', row " + std::to_string(row + 1) + ", field '" +
           column.name + "'";
}

// One table laid out: its column positions, and its rows encoded.
struct Layout {
    const Table* table = nullptr;
    std::uint8_t tableType = kUserTable;
    // Byte position inside the fixed area for fixed columns, 0 for the others. Read it together
    // with varIndex according to isFixed.
    std::vector<std::uint16_t> fixedOffset; // per column
    // Position among the variable columns; 0 for fixed ones.
    std::vector<std::uint16_t> varIndex;    // per column
    std::size_t fixedBytes = 0;
    std::size_t varCount = 0;
    std::vector<Bytes> rows;
    std::vector<bool> deleted; // per row
    // Counts only rows not flagged deleted; definitionPage stores it as the row count.
    std::size_t liveRows = 0;
    // The largest autonumber written, whether given or assigned.
    std::int64_t lastAutoNumber = 0;
    // Set by BuildDatabase after layOut; 0 until then.
    std::uint32_t definitionPage = 0;
    std::vector<std::vector<std::size_t>> pages; // row indices per data page
    // These rows on page kMapPage hold this table's two maps; addMaps sets them.
    std::uint32_t usedMapRow = 0;                // rows on the map page
    std::uint32_t freeMapRow = 0;
};

// autoNumber is carried from row to row by layOut, so NULLs keep counting across the whole table.
Bytes encodeRow(const Layout& layout, std::size_t rowIndex, const std::vector<Value>& values,
                bool compress, std::int64_t& autoNumber) {
    const Table& table = *layout.table;
    const auto& columns = table.columns;
    if (values.size() != columns.size())
        throw EJetWriteError("table '" + table.name + "', row " + std::to_string(rowIndex + 1) +
                             ": " + std::to_string(values.size()) + " values for " +
                             std::to_string(columns.size()) + " columns");
    Bytes fixed(layout.fixedBytes, '\0');
    std::vector<Bytes> var(layout.varCount);
    // One bit per column, rounded up: 9 columns need 2 bytes.
    Bytes nullMask((columns.size() + 7) / 8, '\0');

    for (std::size_t c = 0; c < columns.size(); ++c) {
        const Column& col = columns[c];
        Value value = values[c];
        // A NULL autonumber takes the next number. With values NULL, 5, NULL the rows get 1, 5 and
        // 6.
        if (col.autoNumber && std::holds_alternative<std::monostate>(value))
            value = autoNumber + 1;
        if (std::holds_alternative<std::monostate>(value))
            continue;
        // A set bit means a value is present, so NULL columns keep a 0 bit. Column 10, for
        // example, sets bit 2 of byte 1.
        nullMask[c / 8] = static_cast<char>(nullMask[c / 8] | (1 << (c % 8)));
        const auto fail = [&](const std::string& why) {
            return EJetWriteError(describe(table, rowIndex, col) + ": " + why);
        };
        switch (col.type) {
        case ColumnType::Integer:
        case ColumnType::Long: {
            const auto* n = std::get_if<std::int64_t>(&value);
            if (n == nullptr)
                throw fail("a whole number is expected");
            const bool isLong = col.type == ColumnType::Long;
            const std::int64_t lo = isLong ? std::numeric_limits<std::int32_t>::min() : -32768;
            const std::int64_t hi = isLong ? std::numeric_limits<std::int32_t>::max() : 32767;
            if (*n < lo || *n > hi)
                throw fail(std::to_string(*n) + " is out of range");
            // Explicit values also move the counter, so later NULLs continue after the largest
            // value seen.
            if (col.autoNumber)
                autoNumber = std::max(autoNumber, *n);
            // Truncation to two's complement: -1 becomes FF FF FF FF, and an Integer column keeps
            // its first two bytes, FF FF.
            const auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(*n));
            for (std::size_t i = 0; i < fixedSize(col.type); ++i)
                fixed[layout.fixedOffset[c] + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
            break;
        }
        case ColumnType::DateTime: {
            const auto* d = std::get_if<double>(&value);
            if (d == nullptr)
                throw fail("a date is expected");
            // The double's raw bytes are copied in the host's byte order.
            std::memcpy(&fixed[layout.fixedOffset[c]], d, sizeof(double));
            break;
        }
        case ColumnType::Text: {
            const auto* s = std::get_if<std::string>(&value);
            if (s == nullptr)
                throw fail("a text is expected");
            const auto units = Utf8ToUcs2(*s);
            if (!units)
                throw fail("the text is not valid UTF-8, or holds a character outside the "
                           "Basic Multilingual Plane");
            // Counted in UTF-16 units, which equal characters because Utf8ToUcs2 accepts only the
            // Basic Multilingual Plane.
            if (units->size() > col.length)
                throw fail(std::to_string(units->size()) + " characters, the field holds at most " +
                           std::to_string(col.length));
            var[layout.varIndex[c]] = encodeText(*units, compress);
            break;
        }
        case ColumnType::Ole:
        case ColumnType::Memo:
            throw fail("only NULL can be written to a long field");
        }
    }

    // num_cols, fixed fields, variable fields, eod, offsets (reversed),
    // variable count, null mask.
    Bytes row;
    append16(row, static_cast<std::uint16_t>(columns.size()));
    row += fixed;
    std::vector<std::uint16_t> offsets;
    for (const Bytes& v : var) {
        // Offsets are from the start of the row, so the first variable field starts at 2 +
        // fixedBytes.
        offsets.push_back(static_cast<std::uint16_t>(row.size()));
        row += v;
    }
    // The end-of-data offset: where the variable data stops, which also bounds the last field.
    append16(row, static_cast<std::uint16_t>(row.size()));
    // Written last variable field first.
    for (auto it = offsets.rbegin(); it != offsets.rend(); ++it)
        append16(row, *it);
    append16(row, static_cast<std::uint16_t>(layout.varCount));
    row += nullMask;
    // The +2 covers the row's offset slot on its data page.
    if (row.size() + 2 > kPageSize - kDataHeaderSize)
        throw EJetWriteError("table '" + table.name + "', row " + std::to_string(rowIndex + 1) +
                             ": the row does not fit on a page");
    return row;
}

Layout layOut(const Table& table, std::uint8_t tableType, bool compress) {
    if (table.columns.empty() || table.columns.size() > 255)
        throw EJetWriteError("table '" + table.name + "': 1 to 255 columns are needed");
    Layout layout;
    layout.table = &table;
    layout.tableType = tableType;
    for (const Column& col : table.columns) {
        if (col.type == ColumnType::Text && (col.length == 0 || col.length > 255))
            throw EJetWriteError("table '" + table.name + "', field '" + col.name +
                                 "': a text field holds 1 to 255 characters");
        if (col.autoNumber && col.type != ColumnType::Long)
            throw EJetWriteError("table '" + table.name + "', field '" + col.name +
                                 "': only a Long field can be an autonumber");
        if (isFixed(col.type)) {
            layout.fixedOffset.push_back(static_cast<std::uint16_t>(layout.fixedBytes));
            layout.varIndex.push_back(0);
            layout.fixedBytes += fixedSize(col.type);
        } else {
            layout.fixedOffset.push_back(0);
            layout.varIndex.push_back(static_cast<std::uint16_t>(layout.varCount++));
        }
    }
    // deleted is either empty, meaning nothing is deleted, or has exactly one mark per row.
    if (!table.deleted.empty() && table.deleted.size() != table.rows.size())
        throw EJetWriteError("table '" + table.name + "': " + std::to_string(table.deleted.size()) +
                             " deleted marks for " + std::to_string(table.rows.size()) + " rows");
    std::int64_t autoNumber = 0;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        layout.rows.push_back(encodeRow(layout, r, table.rows[r], compress, autoNumber));
        layout.deleted.push_back(!table.deleted.empty() && table.deleted[r]);
        layout.liveRows += layout.deleted.back() ? 0 : 1;
    }
    layout.lastAutoNumber = autoNumber;

    std::size_t free = 0;
    for (std::size_t r = 0; r < layout.rows.size(); ++r) {
        const std::size_t need = layout.rows[r].size() + 2;
        // A new page starts when there is none yet, when the row plus its slot no longer fits, or
        // when 255 rows are already on it. A row of 100 bytes takes 102 of a page's free space.
        if (layout.pages.empty() || need > free || layout.pages.back().size() == kMaxRowsPerPage) {
            layout.pages.emplace_back();
            free = kPageSize - kDataHeaderSize;
        }
        layout.pages.back().push_back(r);
        free -= need;
    }
    return layout;
}

Bytes definitionPage(const Layout& layout, bool compress) {
    const Table& table = *layout.table;
    Bytes page(kPageSize, '\0');
    page[0] = static_cast<char>(kPageTableDefinition);
    page[1] = 0x01;
    // Only live rows are counted; deleted ones still take space on the data pages.
    put32(page, 16, static_cast<std::uint32_t>(layout.liveRows));
    put32(page, 20, static_cast<std::uint32_t>(layout.lastAutoNumber));
    page[24] = 0x01;
    page[40] = static_cast<char>(layout.tableType);
    const auto columnCount = static_cast<std::uint16_t>(table.columns.size());
    put16(page, 41, columnCount);
    put16(page, 43, static_cast<std::uint16_t>(layout.varCount));
    put16(page, 45, columnCount);
    // Map references put the page number above the low byte and the row in the low byte: page 1,
    // row 2 gives 0x102.
    put32(page, 55, kMapPage << 8 | layout.usedMapRow);
    put32(page, 59, kMapPage << 8 | layout.freeMapRow);

    Bytes tail;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const Column& col = table.columns[c];
        Bytes entry(kColumnEntrySize, '\0');
        entry[0] = static_cast<char>(col.type);
        put16(entry, 5, static_cast<std::uint16_t>(c));
        // Fixed columns get 0, the same value varIndex holds for them.
        put16(entry, 7, isFixed(col.type) ? 0 : layout.varIndex[c]);
        put16(entry, 9, static_cast<std::uint16_t>(c));
        if (col.type == ColumnType::Text || col.type == ColumnType::Memo)
            put16(entry, 11, kGeneralSortOrder);
        entry[15] = static_cast<char>((isFixed(col.type) ? kFlagFixed : 0) | kFlagUpdatable |
                                      (col.autoNumber ? kFlagAutoNumber : 0));
        if (col.type == ColumnType::Text && compress)
            entry[16] = static_cast<char>(kFlagCompressedUnicode);
        put16(entry, 21, layout.fixedOffset[c]);
        // A Text column's size is in bytes, two per character: 50 characters give 100.
        put16(entry, 23,
              col.type == ColumnType::Text ? static_cast<std::uint16_t>(2 * col.length)
                                           : fixedSize(col.type));
        tail += entry;
    }
    // The names follow all column entries, each prefixed by its length in bytes.
    for (const Column& col : table.columns) {
        const auto name = Utf8ToUcs2(col.name);
        if (!name || name->empty() || name->size() > 64)
            throw EJetWriteError("table '" + table.name + "': field name '" + col.name +
                                 "' is not a valid name");
        append16(tail, static_cast<std::uint16_t>(2 * name->size()));
        appendUtf16(tail, *name);
    }
    append16(tail, 0xFFFF); // no long-value columns with usage maps of their own
    if (kColumnsStart + tail.size() > kPageSize)
        throw EJetWriteError("table '" + table.name + "': the definition does not fit on a page");
    page.replace(kColumnsStart, tail.size(), tail);
    // The length leaves out the first 8 bytes of the page. A 300-byte tail gives 355, and the free
    // space at byte 2 becomes kPageSize - 363.
    const auto length = static_cast<std::uint32_t>(kColumnsStart + tail.size() - 8);
    put16(page, 2, static_cast<std::uint16_t>(kPageSize - 8 - length));
    put32(page, 8, length);
    return page;
}

// A data page owned by the table whose definition is on page `owner`; the
// rows marked in `deleted` (when given) are flagged deleted.
Bytes dataPage(std::uint32_t owner, const std::vector<const Bytes*>& rows,
               const std::vector<bool>& deleted = {}) {
    Bytes page(kPageSize, '\0');
    page[0] = static_cast<char>(kPageData);
    page[1] = 0x01;
    put32(page, 4, owner);
    put16(page, 12, static_cast<std::uint16_t>(rows.size()));
    std::size_t end = kPageSize;
    std::size_t used = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows are packed downward from the end of the page in the given order, so the first row
        // sits at the very end.
        end -= rows[i]->size();
        page.replace(end, rows[i]->size(), *rows[i]);
        const bool isDeleted = i < deleted.size() && deleted[i];
        // Slot i at byte 14 + 2i holds row i's start, with the deleted bit added when flagged.
        put16(page, kDataHeaderSize + 2 * i,
              static_cast<std::uint16_t>(end | (isDeleted ? kDeletedRow : 0)));
        used += rows[i]->size() + 2;
    }
    // The free space is what neither row bytes nor slots use.
    put16(page, 2, static_cast<std::uint16_t>(kPageSize - kDataHeaderSize - used));
    return page;
}

// A type-0 usage map: its first page, then a bitmap from there on.
Bytes usageMap(std::uint32_t firstPage, std::size_t pageCount) {
    // Five header bytes (a type of 0 and firstPage) come before the bitmap, and bit i marks page
    // firstPage + i. Ten pages still give a 64-byte bitmap, with bits 0 to 9 set.
    Bytes map(5 + std::max(kMinMapBytes, (pageCount + 7) / 8), '\0');
    map[0] = 0x00;
    put32(map, 1, firstPage);
    for (std::size_t i = 0; i < pageCount; ++i)
        map[5 + i / 8] = static_cast<char>(map[5 + i / 8] | (1 << (i % 8)));
    return map;
}

// The system catalogue: the first `deletedCount` user tables' rows are
// flagged deleted.
Table catalogueTable(const std::vector<const Table*>& userTables,
                     const std::vector<std::uint32_t>& definitionPages, std::size_t deletedCount,
                     double created) {
    Table t;
    t.name = "MSysObjects";
    // The values passed by row below follow this column order.
    t.columns = {
        {"Id", ColumnType::Long, 0, false},
        {"ParentId", ColumnType::Long, 0, false},
        {"Name", ColumnType::Text, 255, false},
        {"Type", ColumnType::Integer, 0, false},
        {"DateCreate", ColumnType::DateTime, 0, false},
        {"DateUpdate", ColumnType::DateTime, 0, false},
        {"Flags", ColumnType::Long, 0, false},
        {"LvProp", ColumnType::Ole, 0, false},
    };
    const auto row = [&](std::int64_t id, std::int64_t parent, const std::string& name,
                         std::int64_t type, std::int64_t flags) {
        // LvProp is always NULL, the only value encodeRow accepts for an Ole column.
        t.rows.push_back({id, parent, name, type, created, created, flags, std::monostate{}});
        t.deleted.push_back(false);
    };
    // The first two rows are never flagged deleted.
    row(kTablesContainerId, kRootContainerId, "Tables", 3, kSystemObjectFlag);
    row(kCatalogueDefinitionPage, kTablesContainerId, "MSysObjects", 1, kSystemObjectFlag);
    for (std::size_t i = 0; i < userTables.size(); ++i) {
        // A user table's Id is the number of its definition page.
        row(definitionPages[i], kTablesContainerId, userTables[i]->name, 1, 0);
        t.deleted.back() = i < deletedCount;
    }
    return t;
}

} // namespace

// Accepts sequences of one to three bytes. The lead bytes 0xC0 and 0xC1 (overlong) and anything
// from 0xF0 up fail. For example, C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
std::optional<std::u16string> Utf8ToUcs2(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        char32_t c = 0;
        std::size_t n = 0;
        if (b0 < 0x80) {
            c = b0;
            n = 1;
        } else if (b0 >= 0xC2 && b0 < 0xE0) {
            c = b0 & 0x1F;
            n = 2;
        } else if (b0 >= 0xE0 && b0 < 0xF0) {
            c = b0 & 0x0F;
            n = 3;
        } else {
            return std::nullopt; // invalid, or outside the Basic Multilingual Plane
        }
        // A sequence cut off by the end of the input fails.
        if (i + n > utf8.size())
            return std::nullopt;
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0) != 0x80)
                return std::nullopt;
            c = c << 6 | (b & 0x3F);
        }
        // Rejects three-byte forms of values under 0x800 and the surrogate range, which cannot
        // stand alone in UCS-2.
        if ((n == 3 && c < 0x800) || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        out += static_cast<char16_t>(c);
        i += n;
    }
    return out;
}

// 0 seconds gives 25569.0, and 86400 seconds gives 25570.0: one day per 86400 seconds.
double OleDateFromUnixTime(double seconds) {
    return 25569.0 + seconds / 86400.0;
}

std::string BuildDatabase(const std::vector<Table>& tables, const WriteOptions& options) {
    if (options.password.size() > kMaxPasswordLength)
        throw EJetWriteError("the password is longer than " + std::to_string(kMaxPasswordLength) +
                             " characters");
    // Deleted tables first: their catalogue rows come before the live ones.
    std::vector<const Table*> all;
    for (const Table& t : options.deletedTables)
        all.push_back(&t);
    for (const Table& t : tables)
        all.push_back(&t);
    // Only the names in tables are checked for validity and duplicates.
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const auto name = Utf8ToUcs2(tables[i].name);
        if (!name || name->empty() || name->size() > 64)
            throw EJetWriteError("'" + tables[i].name + "' is not a valid table name");
        for (std::size_t j = 0; j < i; ++j)
            if (tables[j].name == tables[i].name)
                throw EJetWriteError("table '" + tables[i].name + "' is given twice");
    }
    const bool compress = options.compressText;

    // User tables first, to know their pages; the catalogue names them.
    std::vector<Layout> layouts;
    for (const Table* t : all)
        layouts.push_back(layOut(*t, kUserTable, compress));
    std::vector<std::uint32_t> definitionPages;
    // Pages 0 to 3 are taken by the header, the map page and the catalogue.
    std::uint32_t next = kCatalogueDataPage + 1;
    for (Layout& l : layouts) {
        l.definitionPage = next;
        definitionPages.push_back(next);
        // Each table takes its definition page plus its data pages. A table with 2 data pages at
        // page 4 uses pages 4 to 6, and the next table starts at 7.
        next += 1 + static_cast<std::uint32_t>(l.pages.size());
    }
    const Table catalogue =
        catalogueTable(all, definitionPages, options.deletedTables.size(), options.creationDate);
    Layout catalogueLayout = layOut(catalogue, kSystemTable, compress);
    // The catalogue has a single data page, page 3, so all its rows must fit on it.
    if (catalogueLayout.pages.size() > 1)
        throw EJetWriteError("too many tables");
    catalogueLayout.definitionPage = kCatalogueDefinitionPage;

    // The usage maps, all on the map page.
    std::vector<Bytes> maps;
    // Two maps per table: a used-page map with one bit per data page from firstDataPage, and an
    // empty free-space map.
    const auto addMaps = [&](Layout& l, std::uint32_t firstDataPage) {
        l.usedMapRow = static_cast<std::uint32_t>(maps.size());
        maps.push_back(usageMap(firstDataPage, l.pages.size()));
        l.freeMapRow = static_cast<std::uint32_t>(maps.size());
        maps.push_back(usageMap(firstDataPage, 0));
    };
    // The catalogue's maps take rows 0 and 1, and table i's maps take rows 2 + 2i and 3 + 2i.
    addMaps(catalogueLayout, kCatalogueDataPage);
    for (Layout& l : layouts)
        addMaps(l, l.definitionPage + 1);
    // Matches what dataPage will use: its header plus a 2-byte slot for each map row.
    std::size_t mapBytes = kDataHeaderSize;
    for (const Bytes& m : maps)
        mapBytes += m.size() + 2;
    if (mapBytes > kPageSize)
        throw EJetWriteError("the tables are too large for one file");

    std::string file = MakeHeaderPage(options.password, options.creationDate);
    std::vector<const Bytes*> mapRows;
    for (const Bytes& m : maps)
        mapRows.push_back(&m);
    // The map page is written as a data page with owner 0.
    file += dataPage(0, mapRows);
    file += definitionPage(catalogueLayout, compress);
    std::vector<const Bytes*> catalogueRows;
    for (const Bytes& r : catalogueLayout.rows)
        catalogueRows.push_back(&r);
    file += dataPage(kCatalogueDefinitionPage, catalogueRows, catalogueLayout.deleted);
    for (const Layout& l : layouts) {
        // Emitted in the order used to number the pages above, so each definition page lands on
        // l.definitionPage.
        file += definitionPage(l, compress);
        for (const auto& pageRows : l.pages) {
            std::vector<const Bytes*> rows;
            std::vector<bool> deleted;
            for (const std::size_t r : pageRows) {
                rows.push_back(&l.rows[r]);
                deleted.push_back(l.deleted[r]);
            }
            file += dataPage(l.definitionPage, rows, deleted);
        }
    }
    return file;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
    const auto failure = [&](const std::string& what) {
        // errno is read when failure is called, so each error is built before close or unlink can
        // change errno.
        return EJetWriteError("cannot write '" + path + "': " + what + ": " + std::strerror(errno));
    };
    // The temporary file sits in the target's folder, so rename can replace the target in one
    // step.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw failure("cannot create a temporary file");
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const auto error = failure("write failed");
            ::close(fd);
            ::unlink(temp.c_str());
            throw error;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is forced to disk before the rename, and the file is made readable with mode 0644.
    if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0) {
        const auto error = failure("flush failed");
        ::close(fd);
        ::unlink(temp.c_str());
        throw error;
    }
    ::close(fd);
    // rename replaces path in one step, so path names either its old contents or all of the new
    // bytes.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const auto error = failure("rename failed");
        ::unlink(temp.c_str());
        throw error;
    }
}

} // namespace km40r::jet
