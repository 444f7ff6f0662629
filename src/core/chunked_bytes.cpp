#include "core/chunked_bytes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace km40r {

namespace {

// A file in `folder` that has no name: made without one where the file system
// can, else named and unlinked at once. Returns the descriptor, or -1 with
// errno set.
int UnnamedFile(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string path = folder + "/km40r-log-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(path.c_str());
    return fd;
}

// Releases a spill file. The last close of a file without a name frees its
// space, which takes the file system seconds for a file of many gigabytes: a
// thread of its own does it, so that the caller (the window's "Temizle") goes
// on at once.
void ReleaseFile(int fd) {
    try {
        std::thread([fd] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
        ::close(fd); // no thread to be had: the caller waits instead
    }
}

} // namespace

ChunkedBytes::~ChunkedBytes() {
    if (spillFd_ >= 0)
        ReleaseFile(spillFd_);
}

void ChunkedBytes::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::uint64_t inChunk = size_ & (kChunkSize - 1);
        if (inChunk == 0 && (size_ >> kChunkBits) == chunks_.size())
            chunks_.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), kChunkSize - inChunk));
        std::memcpy(chunks_[size_ >> kChunkBits].get() + inChunk, bytes.data(), n);
        size_ += n;
        bytes.remove_prefix(n);
    }
}

void ChunkedBytes::clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
    firstResident_ = 0;
    if (spillFd_ >= 0)
        ReleaseFile(spillFd_); // the file had no name: its space is freed
    spillFd_ = -1;
    for (Slot& slot : cache_)
        slot = Slot{};
    readFailed_ = false;
}

void ChunkedBytes::copyTo(std::uint64_t from, std::uint64_t count, std::string& out) const {
    forEachPiece(from, from + count, [&](const char* data, std::size_t n, std::uint64_t) {
        out.append(data, n);
        return true;
    });
}

std::size_t ChunkedBytes::spillableChunks() const {
    return chunks_.size() > firstResident_ + 1 ? chunks_.size() - firstResident_ - 1 : 0;
}

int ChunkedBytes::spillOldest(const std::string& folder) {
    if (spillableChunks() == 0)
        return 0;
    if (spillFd_ < 0) {
        spillFd_ = UnnamedFile(folder);
        if (spillFd_ < 0)
            return errno;
    }
    const char* data = chunks_[firstResident_].get();
    const off_t offset = static_cast<off_t>(firstResident_ * kChunkSize);
    std::uint64_t done = 0;
    while (done < kChunkSize) {
        const ssize_t n =
            ::pwrite(spillFd_, data + done, kChunkSize - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<std::uint64_t>(n);
    }
    chunks_[firstResident_].reset();
    ++firstResident_;
    return 0;
}

std::uint64_t ChunkedBytes::memoryBytes() const {
    std::uint64_t cached = 0;
    for (const Slot& slot : cache_)
        cached += slot.data ? kChunkSize : 0;
    return (chunks_.size() - firstResident_) * kChunkSize + cached +
           chunks_.capacity() * sizeof(chunks_[0]);
}

ChunkedBytes::Slot* ChunkedBytes::spilledChunk(std::uint64_t index) const {
    Slot* victim = nullptr;
    for (Slot& slot : cache_) {
        if (slot.chunk == index) {
            slot.used = ++clock_;
            return &slot;
        }
        if (slot.pins == 0 && (victim == nullptr || slot.used < victim->used))
            victim = &slot;
    }
    // Pieces in use are pinned; never as many at once as there are slots.
    if (victim == nullptr)
        std::abort();
    if (!victim->data)
        victim->data = std::make_unique_for_overwrite<char[]>(kChunkSize);
    victim->chunk = index;
    victim->used = ++clock_;
    std::uint64_t done = 0;
    const off_t offset = static_cast<off_t>(index * kChunkSize);
    while (done < kChunkSize) {
        const ssize_t n = ::pread(spillFd_, victim->data.get() + done, kChunkSize - done,
                                  offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The file turned unreadable: the bytes read as zeros, and the
            // chunk is read again next time.
            std::memset(victim->data.get() + done, 0, kChunkSize - done);
            victim->chunk = UINT64_MAX;
            readFailed_ = true;
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    return victim;
}

ChunkedBytes::Pin::Pin(const ChunkedBytes& bytes, std::uint64_t index) {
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
