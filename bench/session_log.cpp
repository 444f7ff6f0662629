// Measures the session log ("Kayıt dosyası") under a fast device.
//
// The real main window (offscreen, with the sample catalogue) is connected
// through its TCP client link to a device on 127.0.0.1 (a thread of its own
// with a plain socket) that streams pseudo-random bytes at --rate MB/s
// (default 100; MB = 2^20 bytes) for --seconds (default 10), while the
// session log writes the received bytes as they arrive to a file in a
// temporary folder. Then it checks that the logs hold every byte the device
// sent, and that the file holds exactly them, after what it held before.
//
// Usage: session_log [--seconds S] [--rate MBPS]
//
// Last line: session_mb_s=X session_lost_bytes=N session_file_ok=0|1
// (session_mb_s: bytes logged over the time from the first byte sent to the
// last byte logged). The exit status is non-zero when a byte was lost, the
// file differs, the session log stopped, or an error was shown.
#include "app/session_log.h"
#include "app/application.h"
#include "app/error_box.h"
#include "app/file_dialog.h"
#include "app/main_window.h"
#include "core/settings_file.h"
#include "net/client_socket.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The device's stream: the same bytes for the same seed.
std::string Stream(std::size_t n) {
    std::mt19937_64 random(2712);
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
}

class Device {
public:
    explicit Device(const std::string& bytes, double mbs) : bytes_(bytes), mbs_(mbs) {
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
        quit_ = true;
        thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        ::close(listener_);
    }
    int port() const { return port_; }
    bool connected() const { return connected_; }
    void go() { go_ = true; }
    bool done() const { return done_; }
    Clock::time_point started() const { return started_; }

private:
    void run() {
        fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        connected_ = true;
        while (!go_ && !quit_)
            std::this_thread::sleep_for(1ms);
        started_ = Clock::now();
        const double bytesPerSecond = mbs_ * double(1 << 20);
        std::size_t sent = 0;
        while (sent < bytes_.size() && !quit_) {
            // Keep to the rate: no more than the schedule allows so far.
            const double due =
                std::chrono::duration<double>(Clock::now() - started_).count() * bytesPerSecond;
            if (double(sent) >= due) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            const std::size_t n = std::min<std::size_t>(
                {bytes_.size() - sent, 256 * 1024, std::size_t(due) - sent + 1});
            const ssize_t w = ::send(fd_, bytes_.data() + sent, n, MSG_NOSIGNAL);
            if (w < 0)
                break;
            sent += std::size_t(w);
        }
        done_ = true;
    }

    const std::string& bytes_;
    double mbs_;
    int listener_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> connected_{false};
    std::atomic<bool> go_{false};
    std::atomic<bool> done_{false};
    std::atomic<bool> quit_{false};
    Clock::time_point started_;
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv) {
    using namespace km40r;
    double seconds = 10;
    double rate = 100;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc)
            rate = std::atof(argv[++i]);
        else {
            std::fprintf(stderr, "usage: session_log [--seconds S] [--rate MBPS]\n");
            return 2;
        }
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
    const QString path = dir.path() + QStringLiteral("/oturum.bin");
    const std::string earlier = "an earlier session\n";
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(earlier.data(), qint64(earlier.size()));
    }
    FileDialog::setChooser(
        [&](FileDialog::Purpose, QWidget*, const QString&, const QString&) { return path; });

    const std::string bytes = Stream(std::size_t(seconds * rate * double(1 << 20)) / 8 * 8);
    Device device(bytes, rate);
    TfMain w;
    w.show();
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
    w.cxkayiticerigi->setCurrentIndex(0);
    w.chkayitdosyasi->click();
    if (!w.sessionLog()->running()) {
        std::fprintf(stderr, "the session log did not start\n");
        return 1;
    }

    device.go();
    const bool all = waitFor([&] { return w.trafficLogs().receivedBytes() >= bytes.size(); },
                             std::chrono::seconds(int(seconds * 4 + 30)));
    const double taken = std::chrono::duration<double>(Clock::now() - device.started()).count();
    const bool running = w.sessionLog()->running();
    w.chkayitdosyasi->click(); // unticked: the rest is written, the file closed

    std::string logged;
    w.trafficLogs().copyReceived(0, w.trafficLogs().receivedBytes(), logged);
    std::uint64_t lost = 0;
    if (logged.size() < bytes.size())
        lost += bytes.size() - logged.size();
    for (std::size_t i = 0; i < std::min(logged.size(), bytes.size()); ++i)
        if (logged[i] != bytes[i]) {
            lost += std::min(logged.size(), bytes.size()) - i; // every later byte counts
            break;
        }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray content = file.readAll();
    const bool fileOk =
        running && std::size_t(content.size()) == earlier.size() + bytes.size() &&
        std::memcmp(content.constData(), earlier.data(), earlier.size()) == 0 &&
        std::memcmp(content.constData() + earlier.size(), bytes.data(), bytes.size()) == 0;
    const double mbs = double(logged.size()) / double(1 << 20) / taken;
    std::printf("%.1f MB at %.0f MB/s with the session log on: taken in at %.1f MB/s, %llu bytes "
                "lost, the file %s%s\n",
                double(bytes.size()) / double(1 << 20), rate, mbs, (unsigned long long)lost,
                fileOk ? "holds every byte after what it held" : "differs",
                running ? "" : " (the session log stopped)");
    std::printf("session_mb_s=%.1f session_lost_bytes=%llu session_file_ok=%d\n", mbs,
                (unsigned long long)lost, fileOk ? 1 : 0);
    return all && lost == 0 && fileOk && errors == 0 ? 0 : 1;
}
