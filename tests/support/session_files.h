// Session-log files a test can watch: what each holds in memory, and a disk
// that fills after a number of bytes or holds its writes until released.
#pragma once

#include "core/session_file.h"

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace km40r::test {

class SessionFiles {
public:
    // Bytes the disk takes in all before it is full (ENOSPC).
    std::size_t room = static_cast<std::size_t>(-1);

    // The opener to install (SessionLog::setOpener) or files to make.
    SessionFileOpener opener() {
        return [this](const std::string& path, int& error) -> std::unique_ptr<SessionFile> {
            error = 0;
            const std::lock_guard lock(mutex_);
            contents_[path]; // made when missing, kept when there
            return std::make_unique<File>(*this, path);
        };
    }
    std::string content(const std::string& path) const {
        const std::lock_guard lock(mutex_);
        const auto it = contents_.find(path);
        return it == contents_.end() ? std::string() : it->second;
    }
    std::size_t appends() const {
        const std::lock_guard lock(mutex_);
        return appends_;
    }
    // Writes wait until release().
    void hold() {
        const std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        free_.notify_all();
    }

private:
    class File final : public SessionFile {
    public:
        File(SessionFiles& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
        int append(const char* data, std::size_t n) override {
            std::unique_lock lock(owner_.mutex_);
            owner_.free_.wait(lock, [&] { return !owner_.held_; });
            ++owner_.appends_;
            const std::size_t fits = std::min(n, owner_.room - owner_.used_);
            owner_.contents_[path_].append(data, fits);
            owner_.used_ += fits;
            return fits < n ? ENOSPC : 0;
        }

    private:
        SessionFiles& owner_;
        std::string path_;
    };

    mutable std::mutex mutex_;
    std::condition_variable free_;
    std::map<std::string, std::string> contents_;
    std::size_t used_ = 0;
    std::size_t appends_ = 0;
    bool held_ = false;
};

} // namespace km40r::test
