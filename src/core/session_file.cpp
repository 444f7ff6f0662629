/*
 * Opens a session log file with POSIX open for appending, creating it if missing, and wraps the
 * descriptor in a SessionFile that closes it when destroyed. append loops over write until every
 * byte is out or a write fails.
 */
#include "core/session_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace km40r {
namespace {

class SystemSessionFile final : public SessionFile {
public:
    explicit SystemSessionFile(int fd) : fd_(fd) {}
    ~SystemSessionFile() override { ::close(fd_); }
    SystemSessionFile(const SystemSessionFile&) = delete;
    SystemSessionFile& operator=(const SystemSessionFile&) = delete;

    int append(const char* data, std::size_t n) override {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(fd_, data + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            // A write that returns zero would make no progress, so it is reported as ENOSPC. A
            // negative result returns errno instead.
            if (w <= 0)
                return w < 0 ? errno : ENOSPC;
            done += static_cast<std::size_t>(w);
        }
        return 0;
    }

private:
    int fd_;
};

} // namespace

std::unique_ptr<SessionFile> OpenSessionFile(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<SystemSessionFile>(fd);
}

} // namespace km40r
