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
// Entries, pointers and pages that make no sense are left as they are: the
// row count check after the read tells a damaged file.
#pragma once

#include <cstddef>
#include <string>

namespace km40r::jet {

inline constexpr int kMaxMoves = 8;

// Rewrites a database file's bytes (a whole number of pages, header page
// first) as above.
void PrepareForLibmdb(std::string& file);

} // namespace km40r::jet
