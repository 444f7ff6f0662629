// The TCP client link coming back by itself ("Otomatik bağlan" on the
// "TCP Client" page).
//
// Principles of operation: when the open client link is lost (the device
// closed it, the network gave it up, a send or read failed; not "Kes") and
// the box is ticked, the window starts a ClientReconnect. It waits
// ReconnectWait(0) (reconnect_backoff.h), then calls OnTry, which starts a
// connection attempt to the same host and port. The attempt's outcome comes
// later, as the client socket's events: when it connects, the window calls
// Stop(); when it fails, the window calls Next(), which waits the next,
// longer wait and tries again. So the tries go on, 1 s, 2 s, 4 s, ... up to
// 30 s apart, until one connects or the user ends them ("Kes", "Baglan",
// another link's connect button, unticking the box).
//
// Seams for tests: the schedule of the waits, the clock the countdown reads,
// and Expire(), which ends the current wait at once as its timer would.
#pragma once

#include <QObject>

#include <chrono>
#include <functional>

class QTimer;

namespace km40r {

class ClientReconnect : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Schedule = std::function<std::chrono::milliseconds(int attempt)>;

    explicit ClientReconnect(QObject* parent = nullptr);

    // Begins the tries afresh: the first comes after the schedule's first wait.
    void Start();
    // The try under way failed: the next comes after the next wait.
    void Next();
    // Ends the tries; calls nothing.
    void Stop();

    // True from Start until Stop: the link is being brought back.
    bool Running() const { return running_; }
    // True while a wait runs (no try under way).
    bool Waiting() const;
    // The time left of the current wait; zero when none runs.
    std::chrono::milliseconds Remaining() const;
    // The length of the current (or last) wait.
    std::chrono::milliseconds CurrentWait() const { return wait_; }
    // How many tries have been started since Start.
    int Attempts() const { return attempts_; }

    void setSchedule(Schedule schedule) { schedule_ = std::move(schedule); }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Ends the current wait now and tries, as the timer would.
    void Expire();

    // Starts one connection attempt.
    std::function<void()> OnTry;

private:
    void wait();
    void fire();

    QTimer* timer_;
    Schedule schedule_;
    Clock clock_;
    std::chrono::steady_clock::time_point deadline_{};
    std::chrono::milliseconds wait_{0};
    bool running_ = false;
    int attempts_ = 0;
};

} // namespace km40r
