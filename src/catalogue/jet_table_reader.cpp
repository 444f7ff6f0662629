/*
 * Runs a separate reader program on a database file's bytes and turns its answer into a
 * TableContent. ReadTable copies the bytes into an in-memory file that becomes the child's
 * standard input. It spawns the program chosen by ReaderProgram, or the one named in the limits,
 * with a pipe on kAnswerFd, and reads that pipe under a deadline and a byte limit. It then kills
 * the child if needed, reaps it, and only afterwards hands the collected bytes to decode. decode
 * walks the bytes with Message, a bounded cursor, and turns any shortfall, excess or unknown
 * status into Status::Damaged.
 */
#include "catalogue/jet_table_reader.h"

#include "catalogue/jet_header.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace km40r::jet {
namespace {

using Status = TableContent::Status;

// The end mark of the reader's message (jet_reader_main.cpp).
constexpr char kEndMark = 'Z';
// ReaderPlaces joins this file name to each folder it looks in.
constexpr const char* kReaderName = "km40r-jet-reader";
// The reader's descriptor for its answer (jet_reader_main.cpp).
constexpr int kAnswerFd = 3;

// True only for a regular file that this process may execute. A directory of that name, or a file
// without execute permission, is passed over, so ReaderProgram moves on to the next place.
bool isExecutable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// A strict reader of the child's message.
class Message {
public:
    // Each read returns false when too few bytes remain. decode treats any false as a damaged
    // message, so a cursor left partly advanced is never read again.
    explicit Message(std::string_view data) : data_(data) {}
    bool byte(char& b) {
        if (at_ >= data_.size())
            return false;
        b = data_[at_++];
        return true;
    }
    // Little-endian: the bytes 01 02 00 00 give 0x0201, that is 513. The size check subtracts at_
    // from the size, and at_ never passes the size, so the subtraction cannot wrap.
    bool u32(std::uint32_t& v) {
        if (data_.size() - at_ < 4)
            return false;
        v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data_[at_ + i])) << (8 * i);
        at_ += 4;
        return true;
    }
    // A 4-byte length followed by that many bytes. A length of 5 with only 3 bytes left fails
    // instead of reading past the end.
    bool text(std::string& s) {
        std::uint32_t n = 0;
        if (!u32(n) || data_.size() - at_ < n)
            return false;
        s.assign(data_.substr(at_, n));
        at_ += n;
        return true;
    }
    // decode requires this right after the end mark, so any trailing byte makes the message
    // malformed.
    bool atEnd() const { return at_ == data_.size(); }

private:
    std::string_view data_;
    // Index of the next unread byte; it stays between 0 and data_.size().
    std::size_t at_ = 0;
};

// The other members keep their defaults, so a Damaged result never carries rows.
TableContent damaged(std::string detail) {
    TableContent content;
    content.status = Status::Damaged;
    content.detail = std::move(detail);
    return content;
}

// The expected layout is a status byte and two texts (field, actualType), always present. For Ok,
// a row count follows, then count × fieldCount texts, then the end mark. For example, fieldCount 2
// and count 3 means 6 texts before the end mark.
TableContent decode(std::string_view data, std::size_t fieldCount, std::size_t maxRows) {
    Message m(data);
    char status = 0;
    TableContent content;
    if (!m.byte(status) || !m.text(content.field) || !m.text(content.actualType))
        return damaged("the reader's message is cut short");
    switch (static_cast<Status>(status)) {
    case Status::Ok: {
        std::uint32_t count = 0;
        if (!m.u32(count))
            return damaged("the reader's message is cut short");
        // The count is checked before any row is built, so a hostile count cannot make this loop
        // allocate more than maxRows rows.
        if (count > maxRows)
            return damaged("more rows than the reader takes");
        for (std::uint32_t r = 0; r < count; ++r) {
            // Each row has exactly fieldCount entries, filled in the order the fields were asked
            // for.
            std::vector<std::string> row(fieldCount);
            for (auto& field : row)
                if (!m.text(field))
                    return damaged("the reader's message is cut short");
            content.rows.push_back(std::move(row));
        }
        break;
    }
    case Status::NoTable:
    case Status::NoField:
    case Status::WrongType:
        break;
    case Status::Damaged:
        // For Damaged, the reader sends its reason in the field text, and it is moved to detail
        // here.
        content.detail = content.field;
        break;
    // Any other byte is rejected, NoReader among them, because only the parent produces NoReader.
    default:
        return damaged("the reader's message is malformed");
    }
    char end = 0;
    if (!m.byte(end) || end != kEndMark || !m.atEnd())
        return damaged("the reader's message is malformed");
    // The status is set only after the end mark is checked, so a message without its end never
    // reports Ok with a partial set of rows.
    content.status = static_cast<Status>(status);
    return content;
}

} // namespace

std::vector<std::string> ReaderPlaces() {
    std::string self(PATH_MAX, '\0');
    // readlink does not add a terminator, so the string is cut to the returned length. A failure
    // (n ≤ 0) leaves self empty, which makes dir empty and the first place "/km40r-jet-reader".
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // Everything before the last slash: "/opt/x/bin/tool" gives "/opt/x/bin".
    const std::string dir =
        self.substr(0, self.rfind('/') == std::string::npos ? 0 : self.rfind('/'));
    std::vector<std::string> places = {
        dir + "/" + kReaderName,
        std::filesystem::path(dir + "/../" + KM40R_INSTALL_LIBEXECDIR + "/km40r/" + kReaderName)
            .lexically_normal()
            .string(),
    };
    const std::string buildDir = KM40R_BUILD_DIR;
    // Comparing against the build folder plus a slash keeps a sibling folder whose name merely
    // starts with the build folder's name from matching.
    if (!buildDir.empty() && self.compare(0, buildDir.size() + 1, buildDir + "/") == 0)
        places.push_back(buildDir + "/src/app/" + kReaderName);
    return places;
}

std::string ReaderProgram() {
    const std::vector<std::string> places = ReaderPlaces();
    for (const std::string& p : places)
        if (isExecutable(p))
            return p;
    // With no executable found, the first place is returned so that the NoReader result names a
    // concrete path.
    return places.front();
}

TableContent ReadTable(std::string_view file, std::string_view table,
                       const std::vector<FieldSpec>& fields, const ReadLimits& limits) {
    // The engine writes whole pages; the system catalogue starts on page 2.
    if (file.size() % kPageSize != 0 || file.size() < 3 * kPageSize)
        return damaged("the file is not a whole number of pages");
    // An explicit reader in the limits skips the search, and noReader then reports only that path.
    const std::string program = limits.reader.empty() ? ReaderProgram() : limits.reader;
    const auto noReader = [&](int error) {
        TableContent content;
        content.status = Status::NoReader;
        content.field = program;
        // The two "not found" errors are folded into "missing"; every other error keeps the
        // system's text.
        content.detail = error == ENOENT || error == ENOTDIR ? "missing" : std::strerror(error);
        content.readerPlaces =
            limits.reader.empty() ? ReaderPlaces() : std::vector<std::string>{limits.reader};
        return content;
    };

    // The file's bytes go to the reader as its standard input, a file in
    // memory of its own.
    const int input = ::memfd_create("km40r-catalogue", MFD_CLOEXEC);
    if (input < 0)
        return damaged(std::string("cannot hand the file to the reader: ") + std::strerror(errno));
    // This loop copes with partial writes and EINTR. A return of 0 counts as a failure so that the
    // loop cannot spin.
    for (std::size_t done = 0; done < file.size();) {
        const ssize_t n = ::write(input, file.data() + done, file.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(input);
            return damaged(std::string("cannot hand the file to the reader: ") +
                           std::strerror(error));
        }
        done += static_cast<std::size_t>(n);
    }
    ::lseek(input, 0, SEEK_SET);
    int fds[2];
    // Both ends are close-on-exec, so only the dup2 action passes the write end to the child, as
    // kAnswerFd.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(input);
        return damaged(std::string("cannot create a pipe: ") + std::strerror(error));
    }
    // The pipe's end must not be a descriptor that the reader's are made on.
    if (fds[1] <= kAnswerFd) {
        // The descriptor is moved to the lowest free number above kAnswerFd. That keeps it clear
        // of the dup2 onto standard input and the /dev/null opens, which run in the child before
        // or around its own dup2.
        const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, kAnswerFd + 1);
        ::close(fds[1]);
        fds[1] = moved;
        if (moved < 0) {
            const int error = errno;
            ::close(input);
            ::close(fds[0]);
            return damaged(std::string("cannot create a pipe: ") + std::strerror(error));
        }
    }

    // posix_spawn, not fork: a forked copy of this threaded program could
    // find a lock taken by another thread at the moment of the fork and wait
    // for it forever. The reader gets no environment (libmdb reads
    // MDBICONV, MDBOPTS and MDBPATH from it), default signal actions, and
    // no descriptor but its three standard ones and the answer pipe.
    std::vector<std::string> args = {program, std::to_string(kAnswerFd), std::string(table),
                                     std::to_string(limits.maxRows),
                                     std::to_string(limits.maxMemory)};
    // Each field becomes a kind letter glued to its name: a Text field "Name" is passed as
    // "TName", and a Long field "Id" as "LId".
    for (const FieldSpec& f : fields)
        args.push_back((f.kind == FieldKind::Text ? "T" : "L") + f.name);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // An environment list holding only its terminator, so the reader starts with no variables at
    // all.
    char* envp[] = {nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    // libmdb prints to both standard output and standard error, hex dumps
    // of what it cannot parse among it: they go nowhere, and the answer has
    // a descriptor of its own.
    posix_spawn_file_actions_adddup2(&actions, fds[1], kAnswerFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Closes every descriptor above kAnswerFd in the child, so only descriptors 0 to 3 survive
    // into the reader.
    posix_spawn_file_actions_addclosefrom_np(&actions, kAnswerFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask and the default actions are applied only because these flags are set.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    ::close(fds[1]);
    // The parent's copy of the write end is closed above, so read returns 0 once the child closes
    // its end or exits. posix_spawn returns its error number instead of setting errno.
    if (spawned != 0) {
        ::close(fds[0]);
        return noReader(spawned);
    }
    const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
    std::string data;
    std::string problem;
    char buffer[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            problem = "the reader took too long";
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // Each wait is capped at one second. With 2500 ms left, for example, it waits at most 1000
        // ms and then recomputes the time left.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            problem = std::string("waiting for the reader failed: ") + std::strerror(errno);
            break;
        }
        // Both a timeout and an EINTR from poll loop back, so the deadline is checked again.
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0) {
            problem = std::string("reading from the reader failed: ") + std::strerror(errno);
            break;
        }
        // End of file: every copy of the write end is closed.
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (data.size() > limits.maxBytes) {
            problem = "the reader sent too much";
            break;
        }
    }
    ::close(fds[0]);
    // The child is killed before waitpid, because a child that loops or hangs would otherwise keep
    // waitpid blocked for good.
    if (!problem.empty())
        ::kill(pid, SIGKILL);
    int status = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    if (!problem.empty())
        return damaged(problem);
    // When the child was reaped elsewhere (SIGCHLD ignored), the end mark of
    // its message still tells whether it finished.
    if (reaped == pid) {
        if (WIFSIGNALED(status))
            return damaged("the reader stopped on signal " + std::to_string(WTERMSIG(status)));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return damaged("the reader failed with status " + std::to_string(WEXITSTATUS(status)));
    }
    return decode(data, fields.size(), limits.maxRows);
}

} // namespace km40r::jet
