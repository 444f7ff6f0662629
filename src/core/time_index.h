// TimeIndex: when the bytes of a growing byte string were logged.
//
// Principles of operation: a record says "the bytes from this position on
// were logged at this millisecond". Records come in the order the bytes do
// (positions never decrease). A record in the same millisecond as the one
// before it adds nothing, so the index holds at most one record per
// millisecond, however many pieces the bytes arrive in: a device that writes
// one byte at a time costs no more than one that writes a block a millisecond.
//
// Records are kept in blocks of up to 4096, each holding its first position
// and time in full and every record as 32-bit offsets from them (8 bytes a
// record). A lookup finds the block by binary search, then the record.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace km40r {

class TimeIndex {
public:
    // The bytes from `pos` on were logged at `ms` (milliseconds since the
    // epoch). `pos` is at least that of the record before.
    void add(std::uint64_t pos, std::int64_t ms);

    // The time of the byte at `pos`: the first record at `pos` if there is
    // one, else the last record before it; none before the first record.
    std::optional<std::int64_t> at(std::uint64_t pos) const;

    void clear() { blocks_.clear(); }
    bool empty() const { return blocks_.empty(); }
    std::uint64_t memoryBytes() const;

private:
    struct Entry {
        std::uint32_t pos; // from the block's first position
        std::int32_t ms;   // from the block's first time
    };
    struct Block {
        std::uint64_t pos = 0;
        std::int64_t ms = 0;
        std::vector<Entry> entries;
    };
    static constexpr std::size_t kBlockRecords = 4096;

    std::vector<Block> blocks_;
    std::int64_t lastMs_ = 0;
};

} // namespace km40r
