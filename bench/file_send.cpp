// Measures "Dosya Gönder": a file sent over the TCP client link to a
// loopback device, and over the serial link (115200 baud) to a
// pseudo-terminal, each device reading on a thread of its own as fast as it
// can. Prints, per link, the throughput, the most bytes the link's own queue
// held (the sender keeps it under two chunks), and the longest the window's
// event loop went without serving a 1 ms timer during the send (how
// responsive the window stays).
//
// Usage: file_send [MEGABYTES]   (default 64 for TCP; the serial link gets a
// sixteenth of it, at least 64 KiB)
// Last line: tcp_file_mb_s=X tcp_queue_kb=X tcp_stall_ms=X serial_file_mb_s=X
//            serial_queue_b=X serial_stall_ms=X
#include "app/file_send.h"
#include "app/application.h"
#include "app/error_box.h"
#include "app/file_dialog.h"
#include "app/main_window.h"
#include "core/settings_file.h"
#include "net/client_socket.h"
#include "serial/com_port.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace km40r;

namespace {

struct Figures {
    double mbPerSecond = 0;
    std::size_t mostQueued = 0;
    double longestStallMs = 0;
    bool whole = false;
};

// Reads a descriptor on a thread until `total` bytes have come.
class Reader {
public:
    Reader(int fd, std::uint64_t total)
        : thread_([this, fd, total] {
              std::string buffer(1 << 20, '\0');
              while (got < total) {
                  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                  if (n <= 0)
                      break;
                  got += static_cast<std::uint64_t>(n);
              }
          }) {}
    ~Reader() { thread_.join(); }
    std::atomic<std::uint64_t> got{0};

private:
    std::thread thread_;
};

// Sends the file with the window's button and measures while it runs.
Figures Send(TfMain& w, const std::string& path, std::uint64_t size,
             const std::function<std::size_t()>& queued, Reader& reader) {
    FileDialog::setChooser([&](FileDialog::Purpose, QWidget*, const QString&, const QString&) {
        return QString::fromStdString(path);
    });
    Figures f;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        f.longestStallMs = std::max(f.longestStallMs, double(now - lastTick) / 1e6);
        lastTick = now;
        f.mostQueued = std::max(f.mostQueued, queued());
    });
    clock.start();
    probe.start();
    w.btndosyagonder->click();
    while (reader.got < size && clock.elapsed() < 600'000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        f.mostQueued = std::max(f.mostQueued, queued());
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    probe.stop();
    while (w.fileSender() != nullptr)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    f.mbPerSecond = double(size) / (1 << 20) / seconds;
    f.whole = reader.got == size;
    return f;
}

void WriteFile(const std::string& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::uint32_t state = 1;
    for (char& c : block) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 23);
    }
    for (std::uint64_t left = size; left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

} // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 64;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    int errors = 0;
    ErrorBox::setRecorder([&](const QString& m) {
        ++errors;
        std::fprintf(stderr, "error: %s\n", qPrintable(m));
    });
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    SetExecutablePath(base + "/km40r");
    QFile::copy(QStringLiteral(SAMPLE_CATALOGUE), dir.path() + QStringLiteral("/km400.kmd"));
    const auto tcpSize = static_cast<std::uint64_t>(megabytes * (1 << 20));
    const std::uint64_t serialSize = std::max<std::uint64_t>(tcpSize / 16, 64 << 10);
    WriteFile(base + "/tcp.bin", tcpSize);
    WriteFile(base + "/serial.bin", serialSize);

    TfMain w;
    w.show();

    // TCP: a device listening on loopback.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    w.cxclientip->setText("127.0.0.1");
    w.cxclientport->setText(QString::number(ntohs(local.sin_port)));
    w.btnclientbaglan->click();
    while (!w.CS1->Connected())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const int device = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    Figures tcp;
    {
        Reader reader(device, tcpSize);
        TSocketConnection* socket = w.CS1->Socket();
        tcp = Send(
            w, base + "/tcp.bin", tcpSize, [&] { return socket->PendingOutput(); }, reader);
    }
    ::close(device);
    ::close(listener);

    // Serial: a pseudo-terminal at 115200 baud.
    int master = -1, slave = -1;
    char name[256];
    ::openpty(&master, &slave, name, nullptr, nullptr);
    w.cxcomport->setEditText(QString::fromLocal8Bit(name));
    w.cxbaud->setCurrentText("115200");
    w.btncombaglan->click();
    Figures serial;
    {
        Reader reader(master, serialSize);
        serial = Send(
            w, base + "/serial.bin", serialSize, [&] { return w.CP1->PendingOutput(); }, reader);
    }
    w.btncomkes->click();
    ::close(slave);
    ::close(master);

    std::printf("tcp: %.1f MB in %.1f MB/s, link queue at most %zu bytes, event loop held at "
                "most %.1f ms\n",
                double(tcpSize) / (1 << 20), tcp.mbPerSecond, tcp.mostQueued, tcp.longestStallMs);
    std::printf("serial (pseudo-terminal, 115200 baud, chunk %zu bytes): %.2f MB in %.2f MB/s, "
                "port queue at most %zu bytes, event loop held at most %.1f ms\n",
                SerialChunk(*w.CP1), double(serialSize) / (1 << 20), serial.mbPerSecond,
                serial.mostQueued, serial.longestStallMs);
    std::printf("tcp_file_mb_s=%.1f tcp_queue_kb=%.0f tcp_stall_ms=%.1f serial_file_mb_s=%.2f "
                "serial_queue_b=%zu serial_stall_ms=%.1f\n",
                tcp.mbPerSecond, double(tcp.mostQueued) / 1024, tcp.longestStallMs,
                serial.mbPerSecond, serial.mostQueued, serial.longestStallMs);
    return tcp.whole && serial.whole && errors == 0 ? 0 : 1;
}
