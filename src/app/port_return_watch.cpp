#include "app/port_return_watch.h"

#include "app/error_box.h"

#include <QTimer>

#include <algorithm>

#include <sys/stat.h>

namespace km40r {

PortReturnWatch::PortReturnWatch(QObject* parent)
    : QObject(parent), timer_(new QTimer(this)),
      clock_([] { return std::chrono::steady_clock::now(); }) {
    timer_->setInterval(kLookInterval);
    connect(timer_, &QTimer::timeout, this, [this] { Guarded([this] { Tick(); }); });
}

void PortReturnWatch::Start(const std::string& path) {
    path_ = path;
    // When the path still names the port's node, that node is on its way out
    // and does not count; when nothing is there, the next node is the device.
    before_ = Look(path);
    back_ = false;
    attempts_ = 0;
    deadline_ = clock_() + limit_;
    waiting_ = true;
    timer_->start();
}

void PortReturnWatch::Stop() {
    waiting_ = false;
    timer_->stop();
}

std::chrono::milliseconds PortReturnWatch::Remaining() const {
    if (!waiting_)
        return std::chrono::milliseconds::zero();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock_());
    return std::max(left, std::chrono::milliseconds::zero());
}

PortReturnWatch::Node PortReturnWatch::Look(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {true, static_cast<unsigned long long>(st.st_dev),
            static_cast<unsigned long long>(st.st_ino),
            static_cast<unsigned long long>(st.st_rdev)};
}

void PortReturnWatch::Tick() {
    if (!waiting_)
        return;
    if (clock_() >= deadline_) {
        Stop();
        if (OnGiveUp)
            OnGiveUp();
        return;
    }
    const Node now = Look(path_);
    if (!now.present) {
        before_ = {}; // gone: whatever comes next at the path is the device back
        return;
    }
    if (!(now == before_))
        back_ = true;
    if (!back_)
        return;
    ++attempts_;
    if (OnBack && OnBack())
        Stop();
}

} // namespace km40r
