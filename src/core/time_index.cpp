#include "core/time_index.h"

#include <algorithm>
#include <limits>

namespace km40r {

void TimeIndex::add(std::uint64_t pos, std::int64_t ms) {
    if (!blocks_.empty() && ms == lastMs_)
        return; // the record before already says this millisecond
    lastMs_ = ms;
    if (!blocks_.empty()) {
        Block& b = blocks_.back();
        const std::uint64_t dpos = pos - b.pos;
        const std::int64_t dms = ms - b.ms;
        if (b.entries.size() < kBlockRecords && dpos <= std::numeric_limits<std::uint32_t>::max() &&
            dms >= std::numeric_limits<std::int32_t>::min() &&
            dms <= std::numeric_limits<std::int32_t>::max()) {
            b.entries.push_back({static_cast<std::uint32_t>(dpos), static_cast<std::int32_t>(dms)});
            return;
        }
    }
    Block b;
    b.pos = pos;
    b.ms = ms;
    b.entries.push_back({0, 0});
    blocks_.push_back(std::move(b));
}

std::optional<std::int64_t> TimeIndex::at(std::uint64_t pos) const {
    // The last block starting at or before pos, and in it the last record at
    // or before pos.
    auto block = std::upper_bound(blocks_.begin(), blocks_.end(), pos,
                                  [](std::uint64_t p, const Block& b) { return p < b.pos; });
    if (block == blocks_.begin())
        return std::nullopt;
    --block;
    const std::uint64_t offset = pos - block->pos;
    auto entry = std::upper_bound(block->entries.begin(), block->entries.end(), offset,
                                  [](std::uint64_t p, const Entry& e) { return p < e.pos; });
    --entry; // the block's first record is at its start, at or before pos
    // Several records at pos itself (lines without bytes): the first.
    const std::uint64_t found = block->pos + entry->pos;
    while (found == pos) {
        if (entry != block->entries.begin()) {
            if (block->pos + std::prev(entry)->pos != found)
                break;
            --entry;
        } else {
            if (block == blocks_.begin())
                break;
            const auto before = std::prev(block);
            if (before->pos + before->entries.back().pos != found)
                break;
            block = before;
            entry = std::prev(block->entries.end());
        }
    }
    return block->ms + entry->ms;
}

std::uint64_t TimeIndex::memoryBytes() const {
    std::uint64_t bytes = blocks_.capacity() * sizeof(Block);
    for (const Block& b : blocks_)
        bytes += b.entries.capacity() * sizeof(Entry);
    return bytes;
}

} // namespace km40r
