// Devices on the loopback interface for the socket tests: a device that
// listens (for the client side) and devices that connect (for the server
// side), on Qt's own sockets and served by the test's event loop. Nothing
// leaves 127.0.0.1.
#pragma once

#include "support/serial_support.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace km40r::test {

// One device connection, seen from the device.
class Device {
public:
    using Clock = std::chrono::steady_clock;

    explicit Device(QTcpSocket* socket) : socket_(socket) {
        QObject::connect(socket_.get(), &QTcpSocket::readyRead, [this] {
            const QByteArray bytes = socket_->readAll();
            received.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            arrivals.emplace_back(bytes.toStdString(), Clock::now());
            if (onReceive)
                onReceive(*this);
        });
    }

    // A device that connects to 127.0.0.1:port; nullptr when it cannot.
    static std::unique_ptr<Device> Connect(int port) { return ConnectTo("127.0.0.1", port); }
    // A device that connects to a loopback address (127.x.y.z), from another
    // one when `from` is given (its socket bound there first); nullptr when
    // it cannot.
    static std::unique_ptr<Device> ConnectTo(const QString& to, int port,
                                             const QString& from = {}) {
        auto device = std::make_unique<Device>(new QTcpSocket);
        // Straight to the address: no look-up of the system's proxy (a
        // thread of its own in Qt) for a device on loopback.
        device->socket_->setProxy(QNetworkProxy::NoProxy);
        if (!from.isEmpty() && !device->socket_->bind(QHostAddress(from)))
            return nullptr;
        device->socket_->connectToHost(QHostAddress(to), static_cast<quint16>(port));
        if (!WaitUntil([&] { return device->socket_->state() == QAbstractSocket::ConnectedState; }))
            return nullptr;
        return device;
    }

    void Send(const std::string& bytes) {
        socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket_->flush();
    }
    // Waits until the device has received exactly `bytes` in all.
    bool Got(const std::string& bytes) {
        return WaitUntil([&] { return received.size() >= bytes.size(); }) && received == bytes;
    }
    // Waits until the other end has closed the connection.
    bool SeesClose() {
        return WaitUntil([&] { return socket_->state() == QAbstractSocket::UnconnectedState; });
    }
    // Closes normally, after what was written has gone out.
    void Close() { socket_->disconnectFromHost(); }
    // Closes with a reset: nothing lingers, the other end gets RST.
    void Reset() {
        const linger now{1, 0};
        ::setsockopt(static_cast<int>(socket_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now,
                     sizeof now);
        socket_->abort();
    }
    // Stops sending but keeps receiving.
    void HalfClose() { ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR); }
    bool Connected() const { return socket_->state() == QAbstractSocket::ConnectedState; }
    int LocalPort() const { return socket_->localPort(); }

    std::string received;
    std::vector<std::pair<std::string, Clock::time_point>> arrivals;
    // Called after each arrival, to answer.
    std::function<void(Device&)> onReceive;

private:
    std::unique_ptr<QTcpSocket> socket_;
};

// A device that listens on 127.0.0.1 at a free port and keeps every
// connection it accepts, in order.
class DeviceServer {
public:
    DeviceServer() {
        server_.listen(QHostAddress::LocalHost, 0);
        port_ = server_.serverPort();
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(nullptr);
                devices.push_back(std::make_unique<Device>(socket));
            }
        });
    }
    int port() const { return port_; }
    // Stops listening (connecting is then refused), and listens again on
    // the same port.
    void StopListening() { server_.close(); }
    bool ListenAgain() { return server_.listen(QHostAddress::LocalHost, port_); }
    bool WaitForDevices(std::size_t count) {
        return WaitUntil([&] { return devices.size() >= count; });
    }

    std::vector<std::unique_ptr<Device>> devices;

private:
    QTcpServer server_;
    quint16 port_ = 0;
};

// A loopback port on which nothing listens while the object lives (bound,
// so nobody else takes it, but not listening): connecting is refused.
class RefusingPort {
public:
    RefusingPort() {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = sizeof local;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A listening socket on 127.0.0.1 at a free port, non-blocking; its port is
// put in `port`. A receive buffer of `receiveBuffer` bytes (when not 0) is
// inherited by the connections it accepts.
inline int ListenOnLoopback(int& port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    return fd;
}

// A device on a plain socket of its own, not served by the event loop: it
// never reads what it is sent, so the program's output for it stays queued,
// and it says its last words and resets at once. Nothing leaves 127.0.0.1.
class SilentDevice {
public:
    SilentDevice() = default;
    ~SilentDevice() {
        for (int fd : {fd_, listener_})
            if (fd >= 0)
                ::close(fd);
    }
    SilentDevice(const SilentDevice&) = delete;
    SilentDevice& operator=(const SilentDevice&) = delete;

    // Listens on 127.0.0.1 at a free port, for the client link; Accept takes
    // the connection.
    int Listen() {
        int port = 0;
        listener_ = ListenOnLoopback(port);
        return port;
    }
    // Waits for the connection that the program opened.
    bool Accept() {
        return WaitUntil([&] {
            fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            return fd_ >= 0;
        });
    }
    // Connects to 127.0.0.1:port, for the server link.
    bool Connect(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in peer = Loopback(port);
        return ::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
    }
    // Sends `bytes` and resets the connection at once: nothing lingers, the
    // other end gets the bytes and then RST.
    void SayAndReset(const std::string& bytes) {
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        const linger now{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(fd_);
        fd_ = -1;
    }

private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    int listener_ = -1;
    int fd_ = -1;
};

// Waits, without serving events (so the program reads nothing meanwhile),
// until the system reports the end of the connection on the program's
// socket `fd`; false after a deadline.
inline bool AwaitPeerGone(int fd, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd p{fd, POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
        p.revents = 0;
        if (::poll(&p, 1, 100) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0)
            return true;
    }
    return false;
}

// Every byte value once, 0 to 255.
inline std::string AllByteValues() {
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<char>(i);
    return all;
}

} // namespace km40r::test
