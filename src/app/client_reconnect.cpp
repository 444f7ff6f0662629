/*
 * Paces the tries of a lost client link. wait() arms a single-shot timer for the schedule's wait
 * at the current try count. When that timer fires, or Expire cuts it short, fire() counts a try
 * and calls OnTry. The owner answers each try with Next or Stop, and Start resets the count.
 */
#include "app/client_reconnect.h"

#include "app/error_box.h"
#include "core/reconnect_backoff.h"

#include <QTimer>

#include <algorithm>

namespace km40r {

ClientReconnect::ClientReconnect(QObject* parent)
    : QObject(parent), timer_(new QTimer(this)), schedule_(&ReconnectWait),
      clock_([] { return std::chrono::steady_clock::now(); }) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { Guarded([this] { fire(); }); });
}

void ClientReconnect::Start() {
    running_ = true;
    attempts_ = 0;
    wait();
}

void ClientReconnect::Next() {
    // A failure reported while a wait already runs is ignored, so the wait is not restarted.
    if (running_ && !timer_->isActive())
        wait();
}

void ClientReconnect::Stop() {
    running_ = false;
    timer_->stop();
}

bool ClientReconnect::Waiting() const {
    return running_ && timer_->isActive();
}

std::chrono::milliseconds ClientReconnect::Remaining() const {
    if (!Waiting())
        return std::chrono::milliseconds::zero();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock_());
    // Rounded up and kept within the wait: 1.2 ms left shows as 2 ms, and a clock read past the
    // deadline gives zero, never less.
    return std::clamp(left, std::chrono::milliseconds::zero(), wait_);
}

void ClientReconnect::Expire() {
    if (!Waiting())
        return;
    timer_->stop();
    fire();
}

void ClientReconnect::wait() {
    wait_ = schedule_(attempts_);
    deadline_ = clock_() + wait_;
    timer_->start(wait_);
}

void ClientReconnect::fire() {
    if (!running_)
        return;
    ++attempts_;
    if (OnTry)
        OnTry();
}

} // namespace km40r
