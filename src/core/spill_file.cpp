#include "core/spill_file.h"

#include <cerrno>
#include <cstdlib>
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

class SystemSpillFile final : public SpillFile {
public:
    explicit SystemSpillFile(int fd) : fd_(fd) {}

    // The last close of a file without a name frees its space, which takes
    // the file system seconds for a file of many gigabytes: a thread of its
    // own does it.
    ~SystemSpillFile() override {
        const int fd = fd_;
        try {
            std::thread([fd] { ::close(fd); }).detach();
        } catch (const std::system_error&) {
            ::close(fd); // no thread to be had: the caller waits instead
        }
    }

    int write(const char* data, std::size_t n, std::uint64_t offset) override {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t w =
                ::pwrite(fd_, data + done, n - done, static_cast<off_t>(offset + done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return w < 0 ? errno : ENOSPC;
            done += static_cast<std::size_t>(w);
        }
        return 0;
    }

    int read(char* data, std::size_t n, std::uint64_t offset) override {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t r =
                ::pread(fd_, data + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return r < 0 ? errno : EIO;
            done += static_cast<std::size_t>(r);
        }
        return 0;
    }

private:
    int fd_;
};

} // namespace

std::unique_ptr<SpillFile> MakeSpillFile(const std::string& folder, int& error) {
    const int fd = UnnamedFile(folder);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::make_unique<SystemSpillFile>(fd);
}

} // namespace km40r
