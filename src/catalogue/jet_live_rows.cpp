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
constexpr std::uint16_t kOffsetMask = 0x1FFF;
constexpr std::size_t kMaxRowsPerPage = (kPageSize - kRowOffsets) / 2;
// The database key in the header page, inside its range stored XORed with
// the RC4 keystream of a fixed key (jet_header.h).
constexpr std::size_t kHeaderEncryptedStart = 0x18;
constexpr std::size_t kHeaderEncryptedLength = 128;
constexpr std::size_t kDatabaseKeyOffset = 0x3E;
constexpr std::array<std::uint8_t, 4> kHeaderKey = {0xC7, 0xDA, 0x39, 0x6B};

std::uint8_t* bytes(std::string& file, std::size_t at) {
    return reinterpret_cast<std::uint8_t*>(file.data()) + at;
}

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
    std::array<std::uint8_t, kHeaderEncryptedLength> header;
    std::copy_n(bytes(file, kHeaderEncryptedStart), header.size(), header.begin());
    Rc4Apply(kHeaderKey, header);
    const std::uint8_t* key = &header[kDatabaseKeyOffset - kHeaderEncryptedStart];
    if (key[0] == 0 && key[1] == 0 && key[2] == 0 && key[3] == 0)
        return;
    const std::uint32_t databaseKey = static_cast<std::uint32_t>(key[0]) | key[1] << 8 |
                                      key[2] << 16 | static_cast<std::uint32_t>(key[3]) << 24;
    for (std::size_t page = 1; page < file.size() / kPageSize; ++page) {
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

// The row entries of a data page; 0 rows for any other page.
std::size_t rowCount(std::string& file, std::size_t page) {
    const std::uint8_t* p = bytes(file, page * kPageSize);
    if (p[0] != kDataPage)
        return 0;
    const std::size_t n = get16(p + kRowCountOffset);
    return n <= kMaxRowsPerPage ? n : 0;
}

std::uint8_t* entry(std::string& file, std::size_t page, std::size_t row) {
    return bytes(file, page * kPageSize + kRowOffsets + 2 * row);
}

} // namespace

void PrepareForLibmdb(std::string& file) {
    if (file.size() < kPageSize || file.size() % kPageSize != 0)
        return;
    decryptPages(file);
    const std::size_t pages = file.size() / kPageSize;

    // Where the live moved rows live now.
    std::set<std::pair<std::size_t, std::size_t>> movedTo;
    for (std::size_t page = 1; page < pages; ++page) {
        for (std::size_t row = 0, n = rowCount(file, page); row < n; ++row) {
            const std::uint16_t e = get16(entry(file, page, row));
            if ((e & (kDeleted | kMoved)) != kMoved)
                continue;
            std::size_t atPage = page, atRow = row;
            std::uint16_t at = e;
            for (int hop = 0; hop < kMaxMoves && (at & kMoved) != 0; ++hop) {
                const std::size_t start = at & kOffsetMask;
                if (start + 4 > kPageSize)
                    break;
                const std::uint8_t* pointer = bytes(file, atPage * kPageSize + start);
                const std::size_t toRow = pointer[0];
                const std::size_t toPage = pointer[1] | pointer[2] << 8 | pointer[3] << 16;
                if (toPage == 0 || toPage >= pages || toRow >= rowCount(file, toPage))
                    break;
                atPage = toPage;
                atRow = toRow;
                at = get16(entry(file, atPage, atRow));
                if ((at & kMoved) == 0)
                    movedTo.emplace(atPage, atRow);
            }
        }
    }

    for (std::size_t page = 1; page < pages; ++page) {
        for (std::size_t row = 0, n = rowCount(file, page); row < n; ++row) {
            std::uint8_t* p = entry(file, page, row);
            const std::uint16_t e = get16(p);
            if (movedTo.count({page, row}) != 0)
                put16(p, e & kOffsetMask);
            else if ((e & kDeleted) != 0)
                put16(p, e | kMoved);
        }
    }
}

} // namespace km40r::jet
