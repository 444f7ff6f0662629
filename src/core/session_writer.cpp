/*
 * Carries a session's bytes from the calling thread to a writing thread that appends them to the
 * files. The caller collects bytes per file in a batch; handOver moves the batch, under the mutex,
 * onto a queue and adds its size to the backlog. run takes batches off the queue in order, writes
 * them with the lock released, then updates the backlog and the written total. Going past the
 * backlog limit or a failed write changes the state and empties the queue, and handOver then sets
 * a flag that makes later adds do nothing.
 */
#include "core/session_writer.h"

#include <utility>

namespace km40r {

// batch_ is sized from files_ after the move, which works because files_ is declared before
// batch_.
SessionWriter::SessionWriter(std::vector<std::unique_ptr<SessionFile>> files,
                             std::uint64_t backlogLimit)
    : files_(std::move(files)), limit_(backlogLimit), batch_(files_.size()) {
    // The thread starts in the body, once every member run() reads has been initialised.
    thread_ = std::thread([this] { run(); });
}

SessionWriter::~SessionWriter() {
    // Pending bytes are queued before quit_ is set, and run() ends only once the queue is empty,
    // so they still reach the files.
    handOver();
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SessionWriter::add(std::size_t file, std::string_view bytes) {
    // stoppedSeen_ belongs to the caller's side, so adding after a stop costs no lock.
    if (stoppedSeen_ || bytes.empty())
        return;
    batch_[file].append(bytes);
    batched_ += bytes.size();
    // With the 1 MiB threshold, two adds of 600 KiB hand over 1.2 MiB at the second add.
    if (batched_ >= kSessionBatchBytes)
        handOver();
}

void SessionWriter::handOver() {
    if (batched_ == 0)
        return;
    const std::uint64_t size = std::exchange(batched_, 0);
    std::vector<std::string> batch(files_.size());
    // The swap leaves the caller a fresh vector with one empty string per file.
    batch.swap(batch_);
    {
        const std::lock_guard lock(mutex_);
        // With a 64 MiB limit, a 63.5 MiB backlog and a 1 MiB batch, 64.5 MiB exceeds the limit
        // and the writer falls behind. Only Writing can change here, so Failed is kept.
        if (state_ == State::Writing && backlog_ + size > limit_) {
            // The disk cannot keep up: what waits is dropped with the rest.
            state_ = State::FellBehind;
            // The dropped batches leave the backlog, so it counts only the batch being written,
            // which run() subtracts.
            for (const auto& dropped : queue_)
                for (const std::string& part : dropped)
                    backlog_ -= part.size();
            queue_.clear();
        }
        // A stopped writer discards this batch; batched_ is already zero.
        if (state_ != State::Writing) {
            stoppedSeen_ = true;
            return;
        }
        backlog_ += size;
        queue_.push_back(std::move(batch));
    }
    wake_.notify_all();
}

void SessionWriter::drain() {
    std::unique_lock lock(mutex_);
    // The predicate needs !writing_ as well, because the batch being written has already left the
    // queue.
    done_.wait(lock, [this] { return (queue_.empty() && !writing_) || state_ == State::Failed; });
}

SessionWriter::State SessionWriter::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

int SessionWriter::error() const {
    const std::lock_guard lock(mutex_);
    return error_;
}

std::size_t SessionWriter::failedFile() const {
    const std::lock_guard lock(mutex_);
    return failedFile_;
}

std::uint64_t SessionWriter::backlog() const {
    const std::lock_guard lock(mutex_);
    return backlog_;
}

std::uint64_t SessionWriter::written() const {
    const std::lock_guard lock(mutex_);
    return written_;
}

void SessionWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        // The queue is checked before quit, so quitting waits until every queued batch is written.
        if (queue_.empty())
            return; // quit, with everything written
        std::vector<std::string> batch = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        // The disk writes run unlocked, so handOver never waits on them.
        lock.unlock();
        int error = 0;
        std::size_t failed = 0;
        std::uint64_t written = 0;
        std::uint64_t size = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // Every part counts towards size, even after an error, so the backlog loses the whole
            // batch. Files after the failed one are skipped.
            size += batch[i].size();
            if (error != 0 || batch[i].empty())
                continue;
            error = files_[i]->append(batch[i].data(), batch[i].size());
            if (error != 0)
                failed = i;
            else
                written += batch[i].size();
        }
        lock.lock();
        writing_ = false;
        backlog_ -= size;
        written_ += written;
        // Only the first failure's errno and file are kept.
        if (error != 0 && state_ != State::Failed) {
            state_ = State::Failed;
            error_ = error;
            failedFile_ = failed;
            for (const auto& dropped : queue_)
                for (const std::string& part : dropped)
                    backlog_ -= part.size();
            queue_.clear();
        }
        done_.notify_all();
    }
}

} // namespace km40r
