/*
 * Makes a Jet 4 file's row entries readable for libmdb, and lists, table by table, the rows libmdb
 * should take from it. PrepareForLibmdb decrypts the pages, gathers the final places of live moved
 * rows in a set through followMoves, and only then rewrites the entry flags. FindTableRows works
 * on the rewritten bytes. It reads the table's usage map, asks nextMapPage for each next page in
 * ascending order, checks that page, and lets takeRows append its rows to the shared TableRows and
 * collect the live moved rows, which are followed once the walk ends. Any damage found stops the
 * walk and is left as text in TableRows::fault.
 */
#include "catalogue/jet_live_rows.h"

#include "catalogue/jet_header.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <utility>

namespace km40r::jet {
namespace {

constexpr std::uint8_t kDataPage = 0x01;
constexpr std::size_t kRowCountOffset = 12;
constexpr std::size_t kRowOffsets = 14;
constexpr std::uint16_t kDeleted = 0x8000;
constexpr std::uint16_t kMoved = 0x4000;
// The row's start within the page; the bit 0x2000 is neither an offset bit nor one of the two
// flags.
constexpr std::uint16_t kOffsetMask = 0x1FFF;
// The most 2-byte entries that fit after the offset table: for a 4096-byte page, (4096 - 14) / 2 =
// 2041.
constexpr std::size_t kMaxRowsPerPage = (kPageSize - kRowOffsets) / 2;
// The database key in the header page, inside its range stored XORed with
// the RC4 keystream of a fixed key (jet_header.h).
constexpr std::size_t kHeaderEncryptedStart = 0x18;
constexpr std::size_t kHeaderEncryptedLength = 128;
constexpr std::size_t kDatabaseKeyOffset = 0x3E;
constexpr std::array<std::uint8_t, 4> kHeaderKey = {0xC7, 0xDA, 0x39, 0x6B};

// There is no bounds check, so callers keep `at` inside the file.
std::uint8_t* bytes(std::string& file, std::size_t at) {
    return reinterpret_cast<std::uint8_t*>(file.data()) + at;
}

// Little-endian: the bytes 34 12 give 0x1234.
std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Decrypts the pages after the header when the database key is set, and
// clears the key.
void decryptPages(std::string& file) {
    // Only a copy is decrypted; the header page in the file keeps its stored form, apart from the
    // key bytes changed below.
    std::array<std::uint8_t, kHeaderEncryptedLength> header;
    std::copy_n(bytes(file, kHeaderEncryptedStart), header.size(), header.begin());
    Rc4Apply(kHeaderKey, header);
    // The key sits 0x3E - 0x18 = 0x26 bytes into the decrypted copy.
    const std::uint8_t* key = &header[kDatabaseKeyOffset - kHeaderEncryptedStart];
    if (key[0] == 0 && key[1] == 0 && key[2] == 0 && key[3] == 0)
        return;
    const std::uint32_t databaseKey = static_cast<std::uint32_t>(key[0]) | key[1] << 8 |
                                      key[2] << 16 | static_cast<std::uint32_t>(key[3]) << 24;
    // Page 0, the header, is not decrypted; every later whole page is, each with its own key.
    for (std::size_t page = 1; page < file.size() / kPageSize; ++page) {
        // Example: database key 0x12345678 on page 3 gives 0x1234567B, used as the bytes 7B 56 34
        // 12.
        const auto pageKey = databaseKey ^ static_cast<std::uint32_t>(page);
        const std::array<std::uint8_t, 4> k = {
            static_cast<std::uint8_t>(pageKey), static_cast<std::uint8_t>(pageKey >> 8),
            static_cast<std::uint8_t>(pageKey >> 16), static_cast<std::uint8_t>(pageKey >> 24)};
        Rc4Apply(k, std::span(bytes(file, page * kPageSize), kPageSize));
    }
    // Stored byte = plain byte ^ keystream: XOR with the key makes it zero.
    for (std::size_t i = 0; i < 4; ++i)
        *bytes(file, kDatabaseKeyOffset + i) ^= key[i];
}

const std::uint8_t* bytes(std::string_view file, std::size_t at) {
    return reinterpret_cast<const std::uint8_t*>(file.data()) + at;
}

std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// The row entries of a data page; 0 rows for any other page.
std::size_t rowCount(std::string_view file, std::size_t page) {
    const std::uint8_t* p = bytes(file, page * kPageSize);
    if (p[0] != kDataPage)
        return 0;
    const std::size_t n = get16(p + kRowCountOffset);
    // A count too large for the page is treated as 0 rows, so entry() is never asked for a place
    // past the page's offset table.
    return n <= kMaxRowsPerPage ? n : 0;
}

std::uint16_t entry(std::string_view file, std::size_t page, std::size_t row) {
    // There is no bounds check on row, so callers keep it below rowCount.
    return get16(bytes(file, page * kPageSize + kRowOffsets + 2 * row));
}

struct Place {
    std::size_t page = 0, row = 0;
    // Orders by page, then by row, as std::set needs.
    auto operator<=>(const Place&) const = default;
};

// Where a moved row lives now: follows at most kMaxMoves pointers from its
// entry to the first entry not flagged moved. `to` is the last place pointed
// at, whether or not it exists.
bool followMoves(std::string_view file, Place from, Place& to) {
    const std::size_t pages = file.size() / kPageSize;
    Place at = from;
    std::uint16_t e = entry(file, at.page, at.row);
    // The hop limit ends pointer cycles. An entry not flagged moved at the start returns false
    // with `to` untouched.
    for (int hop = 0; hop < kMaxMoves && (e & kMoved) != 0; ++hop) {
        const std::size_t start = e & kOffsetMask;
        // The pointer is 4 bytes long and must lie wholly inside the page.
        if (start + 4 > kPageSize)
            return false;
        const std::uint8_t* pointer = bytes(file, at.page * kPageSize + start);
        // The row is in byte 0 and the page in bytes 1 to 3, little-endian: 05 0A 00 00 means row
        // 5 on page 10.
        to = {static_cast<std::size_t>(pointer[1] | pointer[2] << 8 | pointer[3] << 16),
              pointer[0]};
        // Rejects the header page, pages past the end, and rows past the target's count, which is
        // 0 for any page that is not a data page.
        if (to.page == 0 || to.page >= pages || to.row >= rowCount(file, to.page))
            return false;
        at = to;
        e = entry(file, at.page, at.row);
        if ((e & kMoved) == 0)
            return true;
    }
    // Reached when kMaxMoves hops still end on an entry flagged moved.
    return false;
}

std::string placeText(Place p) {
    return "row " + std::to_string(p.row) + " on page " + std::to_string(p.page);
}

} // namespace

void PrepareForLibmdb(std::string& file) {
    // A file that is not a whole number of pages is left untouched, not even decrypted.
    if (file.size() < kPageSize || file.size() % kPageSize != 0)
        return;
    decryptPages(file);
    const std::size_t pages = file.size() / kPageSize;

    // Where the live moved rows live now. A row flagged deleted as well as
    // moved is gone: its pointer is not followed.
    std::set<Place> movedTo;
    // Two passes are needed. The second pass sets 0x4000 on deleted rows, and move targets are
    // flagged deleted, so a followMoves run after that change would treat a target as one more
    // pointer.
    for (std::size_t page = 1; page < pages; ++page) {
        for (std::size_t row = 0, n = rowCount(file, page); row < n; ++row) {
            Place to;
            if ((entry(file, page, row) & (kDeleted | kMoved)) == kMoved &&
                followMoves(file, {page, row}, to))
                movedTo.insert(to);
        }
    }

    for (std::size_t page = 1; page < pages; ++page) {
        for (std::size_t row = 0, n = rowCount(file, page); row < n; ++row) {
            std::uint8_t* p = bytes(file, page * kPageSize + kRowOffsets + 2 * row);
            const std::uint16_t e = get16(p);
            // The target of a live move loses both flags and keeps only its offset. Any other
            // deleted row, moved or not, gains 0x4000; live entries are left as they are.
            if (movedTo.count({page, row}) != 0)
                put16(p, e & kOffsetMask);
            else if ((e & kDeleted) != 0)
                put16(p, e | kMoved);
        }
    }
}

namespace {

constexpr std::uint8_t kDefinitionPage = 0x02;
constexpr std::uint8_t kMapBitmapPage = 0x05;
constexpr std::size_t kOwnerOffset = 4;
constexpr std::size_t kUsageMapPointer = 55;
constexpr std::size_t kMapBits = (kPageSize - 4) * 8; // pages per map page of a type-1 map
// libmdb reads no row beyond this one on a page.
constexpr std::size_t kLibmdbLastRow = 1000;

// The next page after `after` that a usage map names, as libmdb 1.0.0 finds
// it; 0 when none; -1 when libmdb does not know the map (it then reads every
// page). A type-1 map whose map page is not in the file, or is no map page,
// is damage (libmdb would read on without the pages it names).
std::int64_t nextMapPage(std::string_view file, std::string_view map, std::uint32_t after,
                         std::string& fault) {
    const auto* m = reinterpret_cast<const std::uint8_t*>(map.data());
    const std::size_t pages = file.size() / kPageSize;
    if (map.empty())
        return -1;
    // Type 0: bytes 1 to 4 hold a start page, and bit i of the bitmap from byte 5 names page start
    // + i.
    if (m[0] == 0) {
        if (map.size() < 5)
            return 0;
        const std::uint32_t start = get32(m + 1);
        const std::uint32_t bits = static_cast<std::uint32_t>(map.size() - 5) * 8;
        // The search starts at the bit after `after`: start 100 and after 103 give i = 4, which is
        // page 104. An `after` below start searches from bit 0.
        for (std::uint32_t i = after >= start ? after - start + 1 : 0; i < bits; ++i)
            if ((m[5 + i / 8] & (1u << (i % 8))) != 0)
                return static_cast<std::int32_t>(start + i);
        return 0;
    }
    if (m[0] == 1) {
        // Type 1: after the type byte comes one 4-byte map page number for each block of kMapBits
        // pages.
        const std::size_t mapPages = (map.size() - 1) / 4;
        // Splits after + 1 into a map page index and a bit: with 32 736 bits, after 32 735 gives
        // index 1, bit 0. Later map pages are searched from bit 0.
        std::size_t offset = (after + std::size_t{1}) % kMapBits;
        for (std::size_t index = (after + std::size_t{1}) / kMapBits; index < mapPages;
             ++index, offset = 0) {
            const std::uint32_t mapPage = get32(m + 1 + 4 * index);
            // A zero entry names no map page, so its whole block of pages is skipped.
            if (mapPage == 0)
                continue;
            if (mapPage >= pages) {
                fault = "the usage map names map page " + std::to_string(mapPage) +
                        ", past the end of the file";
                // Returns 0 with fault set; the caller checks fault before it looks at the
                // returned value.
                return 0;
            }
            const std::uint8_t* bitmap = bytes(file, mapPage * kPageSize);
            if (bitmap[0] != kMapBitmapPage) {
                fault =
                    "page " + std::to_string(mapPage) + ", named by the usage map, is no map page";
                return 0;
            }
            for (std::size_t i = offset; i < kMapBits; ++i)
                if ((bitmap[4 + i / 8] & (1u << (i % 8))) != 0)
                    return static_cast<std::int32_t>(index * kMapBits + i);
        }
        return 0;
    }
    // Neither type 0 nor type 1: libmdb scans every page.
    return -1;
}

bool zeroed(const std::uint8_t* page) {
    return std::all_of(page, page + kPageSize, [](std::uint8_t b) { return b == 0; });
}

std::string hexByte(std::uint8_t b) {
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// Checks a data page and lists the rows libmdb takes on it.
bool takeRows(std::string_view file, std::uint32_t number, TableRows& out, std::size_t maxRows,
              std::vector<Place>& movedRows) {
    const std::uint8_t* page = bytes(file, std::size_t{number} * kPageSize);
    const std::size_t n = get16(page + kRowCountOffset);
    // The count is bounded both by what fits in the page and by the last row libmdb reads.
    if (n > kMaxRowsPerPage || n > kLibmdbLastRow + 1) {
        out.fault = "page " + std::to_string(number) + " counts " + std::to_string(n) +
                    " rows, more than a page holds";
        return false;
    }
    TableRows::Page taken{number, {}};
    for (std::size_t row = 0; row < n; ++row) {
        const std::uint16_t e = get16(page + kRowOffsets + 2 * row);
        // After PrepareForLibmdb a deleted row carries 0x4000 as well, so only entries without
        // 0x8000 here are live moved rows, which are followed after the walk.
        if ((e & kMoved) != 0) {
            if ((e & kDeleted) == 0)
                movedRows.push_back({number, row});
            continue;
        }
        const std::size_t start = e & kOffsetMask;
        // Rows sit from the page's end downward, so a row ends where the previous entry's row
        // starts.
        const std::size_t end =
            row == 0 ? kPageSize : get16(page + kRowOffsets + 2 * (row - 1)) & kOffsetMask;
        // Example: with 3 rows the offset table ends at 14 + 6 = 20, so a start below 20, or at or
        // beyond the row's end, is damage.
        if (start < kRowOffsets + 2 * n || start >= end || end > kPageSize) {
            out.fault = placeText({number, row}) + " points outside its page";
            return false;
        }
        taken.rows.push_back(static_cast<std::uint16_t>(row));
        // Past maxRows this returns false with no fault and without adding the page; the caller
        // recognises the case by count exceeding maxRows.
        if (++out.count > maxRows)
            return false;
    }
    // Rows are pushed in ascending order, which the binary_search after the walk relies on.
    out.pages.push_back(std::move(taken));
    return true;
}

} // namespace

TableRows FindTableRows(std::string_view file, std::uint32_t definitionPage, std::size_t maxRows) {
    TableRows out;
    const std::size_t pages = file.size() / kPageSize;
    // Needs whole pages and a definition page (type 0x02) other than the header.
    if (file.size() % kPageSize != 0 || definitionPage == 0 || definitionPage >= pages ||
        *bytes(file, std::size_t{definitionPage} * kPageSize) != kDefinitionPage) {
        out.fault = "page " + std::to_string(definitionPage) + " is no table definition";
        return out;
    }

    // The usage map: a row of some page, found as libmdb finds rows.
    const std::uint32_t pointer =
        get32(bytes(file, std::size_t{definitionPage} * kPageSize + kUsageMapPointer));
    // The pointer packs the row in its low byte and the page above it: 0x00000A03 is row 3 on page
    // 10.
    const std::size_t mapPage = pointer >> 8, mapRow = pointer & 0xFF;
    if (mapPage >= pages) {
        out.fault =
            "its usage map (" + placeText({mapPage, mapRow}) + ") is past the end of the file";
        return out;
    }
    const std::uint8_t* holder = bytes(file, mapPage * kPageSize);
    const std::size_t mapStart = get16(holder + kRowOffsets + 2 * mapRow) & kOffsetMask;
    // The map's extent is found as in takeRows: from its entry to the previous row's start, with
    // the flags masked off.
    const std::size_t mapEnd =
        mapRow == 0 ? kPageSize : get16(holder + kRowOffsets + 2 * (mapRow - 1)) & kOffsetMask;
    if (mapStart >= kPageSize || mapStart > mapEnd || mapEnd > kPageSize) {
        out.fault = "its usage map (" + placeText({mapPage, mapRow}) + ") cannot be found";
        return out;
    }
    const std::string_view map = file.substr(mapPage * kPageSize + mapStart, mapEnd - mapStart);

    std::vector<Place> movedRows;
    // Starting from 0 makes nextMapPage return the first page the map names.
    std::uint32_t current = 0;
    for (;;) {
        const std::int64_t next = nextMapPage(file, map, current, out.fault);
        // The fault is checked before the value, because a nextMapPage that sets a fault also
        // returns 0.
        if (!out.fault.empty())
            return out;
        // The map's type never changes between calls, so this branch is reached only on the first
        // call, with current 0. The scan then covers every page, takes each data page owned by
        // this definition and skips all others without a word.
        if (next < 0) {
            // libmdb reads every page from here on.
            out.scanned = true;
            for (std::size_t page = current; page < pages; ++page) {
                const std::uint8_t* p = bytes(file, page * kPageSize);
                if (p[0] == kDataPage && get32(p + kOwnerOffset) == definitionPage &&
                    !takeRows(file, static_cast<std::uint32_t>(page), out, maxRows, movedRows))
                    return out;
            }
            break;
        }
        // 0 means the map names no later page. A page equal to current ends the walk instead of
        // being read twice.
        if (next == 0 || next == current)
            break;
        if (static_cast<std::uint64_t>(next) >= pages) {
            out.fault = "page " + std::to_string(next) +
                        ", named by the usage map, is past the "
                        "end of the file";
            return out;
        }
        current = static_cast<std::uint32_t>(next);
        const std::uint8_t* p = bytes(file, std::size_t{current} * kPageSize);
        // A page of zeros gets its own message before the type check.
        if (zeroed(p)) {
            out.fault = "page " + std::to_string(current) + " is zeroed";
            return out;
        }
        // Offset 4 of a data page holds the definition page of its table.
        if (p[0] != kDataPage || get32(p + kOwnerOffset) != definitionPage) {
            out.fault = "page " + std::to_string(current) +
                        ", named by the usage map, is not one of its data pages (page type " +
                        hexByte(p[0]) + ", of the table on page " +
                        std::to_string(get32(p + kOwnerOffset)) + ")";
            return out;
        }
        if (!takeRows(file, current, out, maxRows, movedRows))
            return out;
    }

    // Each live moved row must be read at its new place.
    for (const Place& moved : movedRows) {
        Place to;
        // The final place must be a row that takeRows took from one of this table's pages.
        const bool found = followMoves(file, moved, to);
        const auto page = std::find_if(out.pages.begin(), out.pages.end(),
                                       [&](const auto& pg) { return pg.number == to.page; });
        if (!found || page == out.pages.end() ||
            !std::binary_search(page->rows.begin(), page->rows.end(), to.row)) {
            // `to` shows the last place pointed at when one was reached; page 0 means none was.
            out.fault = "the moved " + placeText(moved) + " points to no row of its table" +
                        (to.page != 0 ? " (" + placeText(to) + ")" : std::string());
            return out;
        }
    }
    return out;
}

} // namespace km40r::jet
