// SessionWriter: appends a session's bytes to its files on a thread of its
// own, so that a slow or failing disk never holds up the caller.
//
// Principles of operation:
//   - The caller (the thread that receives) adds bytes to a batch in memory:
//     a copy, nothing more. The batch is handed to the writing thread when
//     the caller says so (a timer, at least once a second) or once it holds
//     kSessionBatchBytes; the writing thread appends each handed-over batch
//     to the files in order, with one large write per file. A crash of the
//     program therefore loses at most what the caller had not handed over.
//   - Memory is bounded. Bytes handed over but not yet written (the
//     backlog) may reach the backlog limit; a batch that would take it past
//     the limit is not taken: the disk cannot keep up, and the writer stops.
//     So does it at the first write that fails (a full disk, say). Stopped,
//     it ends the write under way and drops everything else, waiting or
//     added later: a file holds the session from its start up to one point,
//     never with a hole in it, and stopping never waits on more than one
//     batch.
//   - The caller learns of a stop by asking (state()); the writer never
//     blocks it and never throws at it.
#pragma once

#include "core/session_file.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace km40r {

// A batch is handed over once it holds this much.
inline constexpr std::uint64_t kSessionBatchBytes = std::uint64_t{1} << 20;
// Handed over and not yet written: beyond this the writer stops.
inline constexpr std::uint64_t kSessionBacklogBytes = std::uint64_t{64} << 20;

class SessionWriter {
public:
    enum class State { Writing, Failed, FellBehind };

    explicit SessionWriter(std::vector<std::unique_ptr<SessionFile>> files,
                           std::uint64_t backlogLimit = kSessionBacklogBytes);
    // Hands the batch over, writes what was handed over, and ends the thread.
    ~SessionWriter();
    SessionWriter(const SessionWriter&) = delete;
    SessionWriter& operator=(const SessionWriter&) = delete;

    // Adds bytes for file `file` to the batch.
    void add(std::size_t file, std::string_view bytes);
    // Hands the batch to the writing thread (nothing when it is empty).
    void handOver();
    // Waits until everything handed over is written or the writer stopped.
    void drain();

    State state() const;
    // The errno of the write that failed (State::Failed), and its file.
    int error() const;
    std::size_t failedFile() const;
    // Bytes in the batch, not yet handed over.
    std::uint64_t batched() const { return batched_; }
    // Bytes handed over and not yet written.
    std::uint64_t backlog() const;
    // Bytes written to the files, all together.
    std::uint64_t written() const;

private:
    void run();

    std::vector<std::unique_ptr<SessionFile>> files_;
    std::uint64_t limit_;
    // The caller's side.
    std::vector<std::string> batch_;
    std::uint64_t batched_ = 0;
    bool stoppedSeen_ = false;
    // Shared with the writing thread.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::vector<std::string>> queue_;
    std::uint64_t backlog_ = 0;
    std::uint64_t written_ = 0;
    bool writing_ = false; // a batch is out of the queue, being written
    bool quit_ = false;
    State state_ = State::Writing;
    int error_ = 0;
    std::size_t failedFile_ = 0;
    std::thread thread_;
};

} // namespace km40r
