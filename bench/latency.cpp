// Measures how soon the window shows what a device sends, and how soon a key
// press reaches the device.
//
// The real main window (offscreen, shown, with the sample catalogue) is
// connected through its TCP client link to a device on 127.0.0.1: a thread
// of its own with a plain socket, so the user-interface thread is the
// program's alone. Times are taken on one steady clock by both threads.
//   - Idle: every 50 ms the device writes a short line. Its latency runs
//     from just before the write to the end of the first paint of the
//     received-text log (MemoGelen) that shows it: a paint after the view
//     took in a log that held those bytes (LogView::changeApplied, then
//     LogView::framePainted).
//   - Stream: the same lines while the device also streams text lines at
//     10 MB/s (MB = 2^20 bytes) on the same link; every write is measured.
//   - Key to wire: Enter in the input line (a key event through Qt's event
//     delivery, QTest::keyClick, on cxveri with "Enter Tuslandiginda Gönder"
//     on), from just before the key event to the device's read of the
//     send's first byte.
//
// Usage: latency [--quick]   (--quick: few samples, to show it runs)
//
// Last line: latency_idle_p50_ms=X latency_idle_p99_ms=X
// latency_stream_p50_ms=X latency_stream_p99_ms=X key_to_wire_p50_ms=X
// key_to_wire_p99_ms=X stream_mb_s=X
#include "app/application.h"
#include "app/error_box.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "core/settings_file.h"
#include "net/client_socket.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The device: listens on 127.0.0.1, takes one connection, and writes or
// reads as the phase says.
class Device {
public:
    struct Write {
        Clock::time_point at;
        std::uint64_t end; // bytes written in all, this write's included
    };
    enum class Phase { Wait, Idle, Stream, Read, Quit };

    Device() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Device() {
        phase_ = Phase::Quit;
        thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        ::close(listener_);
    }
    int port() const { return port_; }
    bool connected() const { return connected_; }
    void setPhase(Phase phase) { phase_ = phase; }

    std::vector<Write> probes() {
        const std::lock_guard lock(mutex_);
        return probes_;
    }
    // When the device had read at least `count` bytes; none yet: max.
    Clock::time_point readBy(std::uint64_t count) {
        const std::lock_guard lock(mutex_);
        for (const auto& [at, total] : reads_)
            if (total >= count)
                return at;
        return Clock::time_point::max();
    }
    std::uint64_t streamed() const { return streamed_; }

private:
    void run() {
        fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connected_ = true;
        std::string line(64, 'x');
        line.replace(62, 2, "\r\n");
        std::string chunk;
        while (chunk.size() < 50 * 1024)
            chunk += line;
        Clock::time_point nextProbe = Clock::now();
        Clock::time_point nextChunk = Clock::now();
        std::uint64_t written = 0;
        std::uint64_t read = 0;
        int probe = 0;
        while (phase_ != Phase::Quit) {
            const Phase phase = phase_;
            const Clock::time_point now = Clock::now();
            if ((phase == Phase::Idle || phase == Phase::Stream) && now >= nextProbe) {
                char text[32];
                const int n = std::snprintf(text, sizeof text, "P%06d\r\n", ++probe);
                const Clock::time_point at = Clock::now();
                written += Send(text, std::size_t(n));
                const std::lock_guard lock(mutex_);
                probes_.push_back({at, written});
                nextProbe = now + 50ms;
            }
            if (phase == Phase::Stream && now >= nextChunk) {
                // 50 KiB every 5 ms: 10 MB/s.
                const std::uint64_t sent = Send(chunk.data(), chunk.size());
                written += sent;
                streamed_ += sent;
                nextChunk += 5ms;
                if (nextChunk < now - 100ms) // never more than a burst to catch up
                    nextChunk = now;
            }
            if (phase == Phase::Read) {
                char buffer[4096];
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 1) > 0) {
                    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                    const Clock::time_point at = Clock::now();
                    if (n > 0) {
                        read += std::uint64_t(n);
                        const std::lock_guard lock(mutex_);
                        reads_.emplace_back(at, read);
                    }
                }
                continue;
            }
            std::this_thread::sleep_for(200us);
        }
    }
    std::uint64_t Send(const char* data, std::size_t n) {
        std::size_t done = 0;
        while (done < n && phase_ != Phase::Quit) {
            const ssize_t w = ::send(fd_, data + done, n - done, MSG_NOSIGNAL);
            if (w < 0)
                return done;
            done += std::size_t(w);
        }
        return done;
    }

    int listener_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> connected_{false};
    std::atomic<Phase> phase_{Phase::Wait};
    std::atomic<std::uint64_t> streamed_{0};
    std::mutex mutex_;
    std::vector<Write> probes_;
    std::vector<std::pair<Clock::time_point, std::uint64_t>> reads_;
    std::thread thread_;
};

struct Frame {
    Clock::time_point at;
    std::uint64_t shown; // the received bytes the frame shows
};

// The latency of each probe written from `first` on: to the first frame that
// shows its bytes.
std::vector<double> Latencies(const std::vector<Device::Write>& probes, std::size_t first,
                              const std::vector<Frame>& frames) {
    std::vector<double> out;
    for (std::size_t i = first; i < probes.size(); ++i) {
        for (const Frame& f : frames) {
            if (f.at >= probes[i].at && f.shown >= probes[i].end) {
                out.push_back(Ms(f.at - probes[i].at));
                break;
            }
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    using namespace km40r;
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (argc > 1 && !quick) {
        std::fprintf(stderr, "usage: latency [--quick]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    QTemporaryDir dir;
    SetExecutablePath((dir.path() + QStringLiteral("/km40r")).toStdString());
    QFile::copy(QStringLiteral(SAMPLE_CATALOGUE), dir.path() + QStringLiteral("/km400.kmd"));
    int errors = 0;
    ErrorBox::setRecorder([&](const QString& m) {
        ++errors;
        std::fprintf(stderr, "error: %s\n", qPrintable(m));
    });

    TfMain w;
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    std::uint64_t applied = 0;
    std::vector<Frame> frames;
    QObject::connect(w.MemoGelen, &LogView::changeApplied,
                     [&] { applied = w.trafficLogs().receivedBytes(); });
    QObject::connect(w.MemoGelen, &LogView::framePainted, [&] {
        frames.push_back({Clock::now(), applied});
    });

    Device device;
    w.PC1->setCurrentWidget(w.tbclient);
    w.cxclientip->setText(QStringLiteral("127.0.0.1"));
    w.cxclientport->setText(QString::number(device.port()));
    QTest::mouseClick(w.btnclientbaglan, Qt::LeftButton);
    const auto waitFor = [](const std::function<bool()>& done, Clock::duration limit) {
        const Clock::time_point end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() > end)
                return false;
            QTest::qWait(1);
        }
        return true;
    };
    if (!waitFor([&] { return device.connected() && w.CS1->Connected(); }, 10s)) {
        std::fprintf(stderr, "the link could not be set up\n");
        return 1;
    }

    const int probes = quick ? 10 : 200;
    const auto phaseTime = std::chrono::milliseconds(probes * 50 + 100);
    // Idle.
    device.setPhase(Device::Phase::Idle);
    QTest::qWait(int(phaseTime.count()));
    device.setPhase(Device::Phase::Wait);
    QTest::qWait(200);
    const std::vector<Device::Write> idleProbes = device.probes();
    const std::vector<double> idle = Latencies(idleProbes, 0, frames);
    // Stream.
    const Clock::time_point streamStart = Clock::now();
    device.setPhase(Device::Phase::Stream);
    QTest::qWait(int(phaseTime.count()));
    device.setPhase(Device::Phase::Wait);
    const double streamSeconds = std::chrono::duration<double>(Clock::now() - streamStart).count();
    const std::uint64_t streamed = device.streamed();
    const std::vector<Device::Write> all = device.probes();
    waitFor([&] { return applied >= all.back().end; }, 10s);
    QTest::qWait(200);
    const std::vector<double> stream = Latencies(all, idleProbes.size(), frames);
    // Key to wire.
    device.setPhase(Device::Phase::Read);
    w.chenter->setChecked(true);
    w.chcrlf->setChecked(true);
    w.cxveri->setFocus();
    std::vector<double> keys;
    const int presses = quick ? 10 : 200;
    for (int i = 0; i < presses; ++i) {
        w.cxveri->setText(QStringLiteral("K"));
        const Clock::time_point at = Clock::now();
        QTest::keyClick(w.cxveri, Qt::Key_Return);
        const std::uint64_t first = std::uint64_t(i) * 3 + 1; // "K" CR LF each
        if (!waitFor([&] { return device.readBy(first) != Clock::time_point::max(); }, 5s))
            break;
        keys.push_back(Ms(device.readBy(first) - at));
        QTest::qWait(10);
    }
    device.setPhase(Device::Phase::Wait);

    const double mbs = double(streamed) / double(1 << 20) / streamSeconds;
    std::printf("idle link: %zu lines, from the device's write to the frame that shows them "
                "p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                idle.size(), Percentile(idle, 0.5), Percentile(idle, 0.99), Percentile(idle, 1.0));
    std::printf("under a %.1f MB/s stream: %zu lines, p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", mbs,
                stream.size(), Percentile(stream, 0.5), Percentile(stream, 0.99),
                Percentile(stream, 1.0));
    std::printf("Enter in the input line to the first byte at the device: %zu sends, p50 %.2f ms, "
                "p99 %.2f ms, max %.2f ms\n",
                keys.size(), Percentile(keys, 0.5), Percentile(keys, 0.99), Percentile(keys, 1.0));
    const bool complete = idle.size() + 1 >= idleProbes.size() && !stream.empty() &&
                          keys.size() == std::size_t(presses) && errors == 0;
    std::printf("latency_idle_p50_ms=%.1f latency_idle_p99_ms=%.1f latency_stream_p50_ms=%.1f "
                "latency_stream_p99_ms=%.1f key_to_wire_p50_ms=%.2f key_to_wire_p99_ms=%.2f "
                "stream_mb_s=%.1f\n",
                Percentile(idle, 0.5), Percentile(idle, 0.99), Percentile(stream, 0.5),
                Percentile(stream, 0.99), Percentile(keys, 0.5), Percentile(keys, 0.99), mbs);
    return complete ? 0 : 1;
}
