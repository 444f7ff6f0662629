/*
 * Stores the byte string as a table of fixed-size chunk buffers. It spills the oldest chunks to a
 * SpillFile and reads them back through a least-recently-used cache of slots. Chunk i always lies
 * at offset i * chunkSize in the file, so spillOldest() and spilledChunk() agree without an index.
 * Pins mark slots in use, which eviction then skips.
 */
#include "core/chunked_bytes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace km40r {

ChunkedBytes::~ChunkedBytes() = default; // the file releases itself on a thread of its own

void ChunkedBytes::append(std::string_view bytes) {
    while (!bytes.empty()) {
        // The mask gives the offset within the last chunk. A chunk is added only at a boundary
        // with none yet for that index: with 16-byte chunks, size 14 and 5 bytes appended, 2 fill
        // chunk 0 and 3 start chunk 1.
        const std::uint64_t inChunk = size_ & (chunkSize_ - 1);
        if (inChunk == 0 && (size_ >> chunkBits_) == chunks_.size())
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(chunkSize_));
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), chunkSize_ - inChunk));
        std::memcpy(chunks_[size_ >> chunkBits_].get() + inChunk, bytes.data(), n);
        size_ += n;
        bytes.remove_prefix(n);
    }
}

void ChunkedBytes::clear() {
    chunks_.clear();
    // shrink_to_fit releases the chunk table's own storage too.
    chunks_.shrink_to_fit();
    size_ = 0;
    firstResident_ = 0;
    file_.reset(); // the file had no name: its space is freed
    for (Slot& slot : cache_)
        slot = Slot{};
    readFailures_ = 0;
    firstReadError_ = 0;
}

void ChunkedBytes::copyTo(std::uint64_t from, std::uint64_t count, std::string& out) const {
    forEachPiece(from, from + count, [&](const char* data, std::size_t n, std::uint64_t) {
        out.append(data, n);
        return true;
    });
}

std::size_t ChunkedBytes::spillableChunks() const {
    // The newest chunk stays, as it may still be filling: with 5 chunks and 2 spilled, 2 more may
    // go.
    return chunks_.size() > firstResident_ + 1 ? chunks_.size() - firstResident_ - 1 : 0;
}

int ChunkedBytes::spillOldest(const std::string& folder, const SpillFileMaker& make) {
    if (spillableChunks() == 0)
        return 0;
    if (!file_) {
        int error = 0;
        file_ = make(folder, error);
        // A maker that fails without an errno still reports EIO, so a failed spill never returns
        // 0.
        if (!file_)
            return error != 0 ? error : EIO;
    }
    const int error =
        file_->write(chunks_[firstResident_].get(), chunkSize_, firstResident_ * chunkSize_);
    if (error != 0)
        return error;
    // Freed only after the write succeeded.
    chunks_[firstResident_].reset();
    ++firstResident_;
    return 0;
}

std::uint64_t ChunkedBytes::memoryBytes() const {
    std::uint64_t cached = 0;
    for (const Slot& slot : cache_)
        cached += slot.data ? chunkSize_ : 0;
    // A slot counts once it has a buffer, whatever chunk it holds.
    return (chunks_.size() - firstResident_) * chunkSize_ + cached +
           chunks_.capacity() * sizeof(chunks_[0]);
}

ChunkedBytes::Slot* ChunkedBytes::spilledChunk(std::uint64_t index) const {
    Slot* victim = nullptr;
    for (Slot& slot : cache_) {
        if (slot.chunk == index) {
            slot.used = ++clock_;
            return &slot;
        }
        // A hit refreshes the slot's use time; otherwise the least recently used unpinned slot
        // becomes the victim.
        if (slot.pins == 0 && (victim == nullptr || slot.used < victim->used))
            victim = &slot;
    }
    // Pieces in use are pinned; never as many at once as there are slots.
    if (victim == nullptr)
        std::abort();
    if (!victim->data)
        victim->data = std::make_unique_for_overwrite<char[]>(chunkSize_);
    victim->chunk = index;
    victim->used = ++clock_;
    const int error = file_->read(victim->data.get(), chunkSize_, index * chunkSize_);
    if (error != 0) {
        // The file turned unreadable: the bytes read as zeros, the failure
        // is counted, and the chunk is read again next time.
        std::memset(victim->data.get(), 0, chunkSize_);
        // UINT64_MAX matches no chunk, so the next lookup misses and reads again; the zeros are
        // still returned now.
        victim->chunk = UINT64_MAX;
        if (readFailures_++ == 0) {
            firstReadError_ = error;
            // The hook runs once, at the first failure, until clear() resets the count.
            if (readFailureHook_)
                readFailureHook_();
        }
    }
    return victim;
}

ChunkedBytes::Pin::Pin(const ChunkedBytes& bytes, std::uint64_t index) {
    // Chunks in memory are handed out directly; only cache slots carry a pin count.
    if (index >= bytes.firstResident_) {
        data_ = bytes.chunks_[index].get();
        return;
    }
    slot_ = bytes.spilledChunk(index);
    ++slot_->pins;
    data_ = slot_->data.get();
}

ChunkedBytes::Pin::~Pin() {
    if (slot_ != nullptr)
        --slot_->pins;
}

} // namespace km40r
