/*
 * Takes a folder's write turn by polling a lock until it is taken, found unusable, or the allowed
 * wait runs out. The lock comes from the installed opener, or else flock on the folder. A
 * FolderTurnWaitLimit shares one per-thread budget among the turns made while it lives, and each
 * turn subtracts what it waited.
 */
#include "core/folder_turn.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace km40r {
namespace {

using Clock = std::chrono::steady_clock;

class FlockFolderLock : public FolderLock {
public:
    explicit FlockFolderLock(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FlockFolderLock() override {
        if (fd_ >= 0)
            ::close(fd_); // gives the turn back
    }
    Attempt tryTake() override {
        if (fd_ < 0)
            return Attempt::Unavailable;
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return Attempt::Taken;
        // LOCK_NB makes the attempt return at once; a contended or interrupted attempt counts as
        // Busy and is retried, any other failure lets the write go ahead.
        return errno == EWOULDBLOCK || errno == EINTR ? Attempt::Busy : Attempt::Unavailable;
    }

private:
    int fd_;
};

FolderLockOpener& opener() {
    static FolderLockOpener open;
    return open;
}

// What the writes inside the outermost FolderTurnWaitLimit may still wait;
// none set outside one.
thread_local bool limited = false;
thread_local Clock::duration waitLeft{};

} // namespace

void SetFolderLockOpener(FolderLockOpener open) {
    opener() = std::move(open);
}

FolderTurn::FolderTurn(const std::string& folder)
    : lock_(opener() ? opener()(folder) : std::make_unique<FlockFolderLock>(folder)) {
    // An opener that returns no lock leaves the turn not held, without waiting.
    if (!lock_)
        return;
    const Clock::time_point start = Clock::now();
    Clock::duration allowed = kFolderTurnWait;
    // A limit of 300 ms and a first write that waits 200 ms leave 100 ms for the next; at zero a
    // write gets a single attempt.
    if (limited)
        allowed = std::min(allowed, waitLeft);
    for (;;) {
        const FolderLock::Attempt attempt = lock_->tryTake();
        if (attempt == FolderLock::Attempt::Taken) {
            held_ = true;
            break;
        }
        if (attempt == FolderLock::Attempt::Unavailable || Clock::now() - start >= allowed)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (limited)
        waitLeft = std::max(Clock::duration::zero(), waitLeft - (Clock::now() - start));
}

FolderTurn::~FolderTurn() = default;

FolderTurnWaitLimit::FolderTurnWaitLimit(std::chrono::milliseconds total) : outermost_(!limited) {
    if (outermost_) {
        limited = true;
        waitLeft = total;
    } else {
        // An inner limit can only shrink what is left, and its end restores nothing, so the outer
        // limit keeps the reduced budget.
        waitLeft = std::min<Clock::duration>(waitLeft, total);
    }
}

FolderTurnWaitLimit::~FolderTurnWaitLimit() {
    if (outermost_)
        limited = false;
}

} // namespace km40r
