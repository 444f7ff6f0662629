// A growing byte string kept in fixed-size chunks, in memory or spilled to a
// temporary file.
//
// Principles of operation: appending is amortised constant time per byte and
// never moves bytes already stored, so memory stays close to the bytes held
// (at most one partly used chunk more) and no append ever needs room for two
// copies of the whole string, as a doubling buffer does.
//
// The owner may spill the oldest chunks, one at a time, to a temporary file
// that no other program sees (SpillFile) and that disappears with the
// process however it ends. Spilled chunks are read back on demand into a
// small cache of chunk buffers, so reading any byte keeps working and memory
// stays bounded by the chunks still in memory plus the cache. The chunk being
// filled is never spilled. A chunk is freed only once it is completely in
// the file: a spill that fails leaves it in memory and loses nothing. A chunk
// that cannot be read back reads as zeros; the failure is counted, so that
// a reader (a save) can tell that what it read is not the log's bytes.
#pragma once

#include "core/spill_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace km40r {

class ChunkedBytes {
public:
    static constexpr unsigned kChunkBits = 18; // 256 KiB, unless set
    static constexpr std::uint64_t kChunkSize = std::uint64_t{1} << kChunkBits;
    static constexpr std::size_t kCacheSlots = 16; // 4 MiB of spilled chunks read back

    // chunkBits: chunks of 2^chunkBits bytes (tests take small ones, to
    // cross chunks and spill with little data).
    explicit ChunkedBytes(unsigned chunkBits = kChunkBits)
        : chunkBits_(chunkBits), chunkSize_(std::uint64_t{1} << chunkBits) {}
    ~ChunkedBytes();
    ChunkedBytes(const ChunkedBytes&) = delete;
    ChunkedBytes& operator=(const ChunkedBytes&) = delete;

    void append(std::string_view bytes);
    // Empties the string, and releases the spill file and its space.
    void clear();

    std::uint64_t chunkSize() const { return chunkSize_; }
    std::uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    unsigned char at(std::uint64_t pos) const {
        return static_cast<unsigned char>(chunk(pos >> chunkBits_)[pos & (chunkSize_ - 1)]);
    }

    // Appends bytes [from, from + count) to out.
    void copyTo(std::uint64_t from, std::uint64_t count, std::string& out) const;

    // Calls f(const char* data, std::size_t length, std::uint64_t offset) for
    // each contiguous piece of [from, to), in order; stops when f returns false.
    // A piece stays valid while f runs, whatever f reads meanwhile.
    template <class F>
    void forEachPiece(std::uint64_t from, std::uint64_t to, F&& f) const {
        while (from < to) {
            const std::uint64_t inChunk = from & (chunkSize_ - 1);
            const std::uint64_t n = std::min(to - from, chunkSize_ - inChunk);
            const Pin pin(*this, from >> chunkBits_);
            if (!f(pin.data() + inChunk, static_cast<std::size_t>(n), from))
                return;
            from += n;
        }
    }

    // How many chunks are in memory and may be spilled (all but the last).
    std::size_t spillableChunks() const;

    // Writes the oldest chunk in memory that may be spilled to the spill file
    // (made by `make` in `folder` at the first spill) and frees it. Returns
    // 0, or the errno of what failed; the chunk then stays in memory.
    int spillOldest(const std::string& folder, const SpillFileMaker& make = MakeSpillFile);

    // Bytes held in the spill file.
    std::uint64_t spilledBytes() const { return firstResident_ * chunkSize_; }

    // Bytes allocated for the content: chunks in memory, the read-back cache
    // and the chunk table.
    std::uint64_t memoryBytes() const;

    // How many times reading spilled bytes back has failed (they read as
    // zeros), and the errno of the first failure (0: none).
    std::uint64_t readFailures() const { return readFailures_; }
    int firstReadError() const { return firstReadError_; }
    // Called at the first failure to read back (from within the read).
    void setReadFailureHook(std::function<void()> hook) { readFailureHook_ = std::move(hook); }

private:
    struct Slot {
        std::uint64_t chunk = UINT64_MAX;
        std::unique_ptr<char[]> data;
        std::uint64_t used = 0; // when it was last used, for the eviction
        int pins = 0;
    };

    // Keeps the chunk's data in place while a piece of it is in use.
    class Pin {
    public:
        Pin(const ChunkedBytes& bytes, std::uint64_t index);
        ~Pin();
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;
        const char* data() const { return data_; }

    private:
        Slot* slot_ = nullptr;
        const char* data_;
    };

    const char* chunk(std::uint64_t index) const {
        return index >= firstResident_ ? chunks_[index].get() : spilledChunk(index)->data.get();
    }
    // The cache slot holding a spilled chunk, read back if needed.
    Slot* spilledChunk(std::uint64_t index) const;

    unsigned chunkBits_;
    std::uint64_t chunkSize_;
    std::vector<std::unique_ptr<char[]>> chunks_; // null where spilled
    std::uint64_t size_ = 0;
    std::uint64_t firstResident_ = 0; // chunks before it are in the file
    std::unique_ptr<SpillFile> file_;

    mutable std::array<Slot, kCacheSlots> cache_;
    mutable std::uint64_t clock_ = 0;
    mutable std::uint64_t readFailures_ = 0;
    mutable int firstReadError_ = 0;
    std::function<void()> readFailureHook_;
};

} // namespace km40r
