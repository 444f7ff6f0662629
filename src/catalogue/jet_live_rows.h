// Deleted and moved rows on the data pages of a Jet 4 file, made readable
// for libmdb 1.0.0.
//
// Principles of operation: a data page (page type 0x01) holds its row count
// at offset 12 and, from offset 14, one 2-byte entry per row: the row's
// start within the page in the low 13 bits, and two flags.
//   - 0x8000: the row is deleted. The engine leaves a deleted row on its
//     page, still counted in the page's row count, until the file is
//     compacted; the table definition no longer counts it.
//   - 0x4000: the row has moved (it grew and no longer fit). Its place holds
//     a pointer to where it lives now: a row number (1 byte) and a page
//     number (3 bytes). The row at that place is flagged deleted, so that a
//     walk over the pages meets it only through the pointer.
// libmdb 1.0.0 reads the two flags the other way round: it skips the rows
// flagged 0x4000 and takes the rows flagged 0x8000. So it takes deleted
// rows as live, and the count of the rows read no longer matches the table
// definition's; a moved row it happens to read once, at its new place.
//
// PrepareForLibmdb rewrites a copy of the file so that the rows libmdb takes
// are exactly the live ones, each once:
//   - encrypted pages are decrypted and the database key is cleared, so the
//     entries can be rewritten in place (libmdb then reads plain pages);
//   - a deleted row gets the flag 0x4000 as well, so that libmdb skips it;
//   - a live moved row keeps its 0x4000 (libmdb skips its pointer), and the
//     row it points to (followed through at most kMaxMoves pointers) loses
//     its flags, so that libmdb takes it there.
// Entries, pointers and pages that make no sense are left as they are.
//
// FindTableRows then walks one table's pages as libmdb 1.0.0 walks them and
// lists the rows it must take, so that a read can be checked against the
// pages themselves. The row count in the table definition plays no part:
// the engine does not keep it exact (files it wrote carry tables holding
// more rows than their definition counts, and fewer), and libmdb does not
// use it either. The walk:
//   - the usage map (the definition's pointer at offset 55, a row of some
//     page): of type 0 (a start page and a bitmap of pages) or type 1 (the
//     pages of map pages, type 0x05, each a bitmap of 32 736 pages), the
//     pages named in ascending order; any other type makes libmdb read
//     every page of the file, and so does the walk;
//   - each page the map names must be in the file and be a data page of the
//     table (page type 0x01 and the definition's page at offset 4): libmdb
//     would skip it, or stop, without a word;
//   - on a data page, the row count must fit the page, and each row libmdb
//     takes (no 0x4000 once rewritten) must lie between the offset table and
//     the end of the previous row (the page's end for row 0);
//   - each live moved row must lead to a row of the same table.
// Anything else found is structural damage, said in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace km40r::jet {

inline constexpr int kMaxMoves = 8;

// Rewrites a database file's bytes (a whole number of pages, header page
// first) as above.
void PrepareForLibmdb(std::string& file);

// The rows libmdb takes from one table, in the order it reads them.
struct TableRows {
    struct Page {
        std::uint32_t number = 0;
        std::vector<std::uint16_t> rows; // entries libmdb takes, ascending
    };
    std::vector<Page> pages; // the table's data pages, in libmdb's order
    std::size_t count = 0;   // rows over all pages (counting stops past the limit)
    // The usage map has a type libmdb does not know: it reads every page.
    bool scanned = false;
    // What is structurally wrong, e.g. "page 9 is zeroed"; empty when sound.
    std::string fault;
};

// Walks the pages of the table whose definition is on definitionPage, in
// bytes rewritten by PrepareForLibmdb (see above). Stops once more than
// maxRows rows are counted.
TableRows FindTableRows(std::string_view file, std::uint32_t definitionPage, std::size_t maxRows);

} // namespace km40r::jet
