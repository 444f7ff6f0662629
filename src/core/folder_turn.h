// The turn that writers of the files in one folder take.
//
// Principles of operation: writers of the files in one folder take turns,
// from reading a file to renaming its new version over it, so that two
// running copies of the program writing different keys never lose one of
// the writes. The turn is an advisory lock on the folder itself (flock), so
// no lock file is left beside the settings; a copy holds it for one write
// only. Should a holder never let go (a copy hung on a file system that
// hangs), a write goes ahead without the turn after a while rather than
// hanging this program: after kFolderTurnWait, or sooner inside a
// FolderTurnWaitLimit, which bounds what all the writes of one user action
// wait in all, so that the window is never held for long.
//
// Seam: the lock itself sits behind FolderLock; tests install locks of their
// own with SetFolderLockOpener (a holder that never lets go, for one).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace km40r {

// The longest one write waits for its turn when no limit is set.
inline constexpr std::chrono::milliseconds kFolderTurnWait{5000};

// The lock of one folder, open while it lives; destroying it gives back a
// turn it holds.
class FolderLock {
public:
    enum class Attempt {
        Taken,       // the turn is this writer's until the lock is destroyed
        Busy,        // another writer holds it: worth trying again
        Unavailable, // the folder cannot be locked: the write goes ahead
    };
    virtual ~FolderLock() = default;
    // One attempt, never waiting.
    virtual Attempt tryTake() = 0;
};

// Opens the lock of a folder; the default one locks the folder with flock.
// An empty opener restores the default.
using FolderLockOpener = std::function<std::unique_ptr<FolderLock>(const std::string& folder)>;
void SetFolderLockOpener(FolderLockOpener opener);

// The turn of one write: taken (waiting while another writer holds it)
// when it is made, given back when it is destroyed. Without the turn after
// the wait allowed, held() is false and the write goes ahead.
class FolderTurn {
public:
    explicit FolderTurn(const std::string& folder);
    ~FolderTurn();
    FolderTurn(const FolderTurn&) = delete;
    FolderTurn& operator=(const FolderTurn&) = delete;

    bool held() const { return held_; }

private:
    std::unique_ptr<FolderLock> lock_;
    bool held_ = false;
};

// While it lives, the folder turns taken on this thread wait at most `total`
// in all (each still at most kFolderTurnWait). Limits nest: an inner one
// takes what is left of the outer one.
class FolderTurnWaitLimit {
public:
    explicit FolderTurnWaitLimit(std::chrono::milliseconds total);
    ~FolderTurnWaitLimit();
    FolderTurnWaitLimit(const FolderTurnWaitLimit&) = delete;
    FolderTurnWaitLimit& operator=(const FolderTurnWaitLimit&) = delete;

private:
    bool outermost_;
};

} // namespace km40r
