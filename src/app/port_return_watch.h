// Waiting for a serial device that went away to come back.
//
// Principles of operation: a USB adapter that is pulled out takes its device
// node with it; plugged back in, the kernel makes a new node, usually at the
// same path, and udev sets its owner and permissions a moment later. A
// PortReturnWatch waits for that. Start() takes the device's path; from then
// on a timer looks at the path every kLookInterval (stat, following links, so
// a link to the device works as well as the node itself). The node the path
// named when the wait began does not count: the device is back once the path
// names a node again after it was gone, or names another node than before
// (another file system, inode or device number), which covers a replug
// quicker than one look. At each look while the device is back, OnBack is
// called; it tries to open the port and returns true when it did, which ends
// the wait. So a node that cannot be opened yet is tried again at the next
// look, quietly, until it opens. When the time limit passes first, the wait
// ends and OnGiveUp is called, once. Stop() ends a wait at once, calling
// neither.
//
// The clock is a seam: tests give one of their own and move it by hand, or
// a short limit, instead of waiting ten minutes.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <string>

class QTimer;

namespace km40r {

class PortReturnWatch : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kDefaultLimit = std::chrono::minutes(10);
    static constexpr std::chrono::milliseconds kLookInterval{250};

    explicit PortReturnWatch(QObject* parent = nullptr);

    // Begins a wait for the device at `path` (UTF-8), ending limit() from now
    // by the clock. A wait that runs starts over.
    void Start(const std::string& path);

    // Ends the wait, if one runs; calls nothing.
    void Stop();

    bool Waiting() const { return waiting_; }

    // The path waited for (of the last wait).
    const std::string& path() const { return path_; }

    // The time left of the wait; zero when none runs.
    std::chrono::milliseconds Remaining() const;

    // How many times OnBack was called in the last wait.
    int Attempts() const { return attempts_; }

    // The length of a wait (ten minutes), read by Start.
    void setLimit(std::chrono::milliseconds limit) { limit_ = limit; }
    std::chrono::milliseconds limit() const { return limit_; }

    // The clock the time limit runs by (the steady clock).
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Called at each look while the device is back; returns true when the
    // port is open again, which ends the wait.
    std::function<bool()> OnBack;
    // Called once when the time limit passes before OnBack succeeded.
    std::function<void()> OnGiveUp;

private:
    // The identity of the node a path names, or none.
    struct Node {
        bool present = false;
        unsigned long long fileSystem = 0, inode = 0, device = 0;
        bool operator==(const Node&) const = default;
    };
    static Node Look(const std::string& path);

    // One look, on the timer.
    void Tick();

    QTimer* timer_;
    Clock clock_;
    std::chrono::milliseconds limit_ = kDefaultLimit;
    std::chrono::steady_clock::time_point deadline_{};
    std::string path_;
    Node before_;       // what the path named when the wait began
    bool back_ = false; // the device has come back in this wait
    bool waiting_ = false;
    int attempts_ = 0;
};

} // namespace km40r
