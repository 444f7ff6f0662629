/*
 * Opens one of three links (a serial port, a TCP client or a TCP listening server) and hands each
 * connected peer to the caller as a Device. On a Device, send writes bytes, incoming data is
 * appended to received with its arrival time before arrived is called, and gone is called once
 * when the peer is lost. Each link wires its callbacks in its constructor and opens; the client,
 * and the server without --each, then block in WaitFor. Any failure throws a Failure with status
 * 1. WaitFor runs the Qt event loop, so every callback runs inside some wait on the calling
 * thread. The server keeps two maps between connections and devices so its handlers and refuse can
 * find each other's side.
 */
#include "links.h"

#include "core/cp1254.h"
#include "core/errors.h"
#include "core/link_texts.h"
#include "net/client_socket.h"
#include "net/server_socket.h"
#include "net/socket_errors.h"
#include "serial/com_port.h"
#include "serial/line_settings.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <unordered_map>

namespace km40r::cli {
namespace {

std::int64_t Now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// A message of the program (code page 1254) as the terminal shows it.
std::string Shown(const std::string& message) {
    // Each CR becomes LF, so "a\rb" shows on two lines and a CR LF pair gives two line breaks.
    std::string text = Cp1254ToUtf8(message);
    for (char& c : text)
        if (c == '\r')
            c = '\n';
    return text;
}

class SerialLink : public Link {
public:
    explicit SerialLink(const Options& o) {
        port_.Port = o.serialPort;
        AssignLineSettings(port_, o.baud, o.dataBits, o.parity, o.stopBits);
        port_.ReceiveMode = rmRAW;
        device_.name = Cp1254ToUtf8(o.serialPort);
        device_.send = [this](std::string_view bytes) { port_.Write(bytes); };
        port_.ReceiveCallBack = [this](const std::string& data) {
            device_.received.push_back({Now(), data});
            if (device_.arrived)
                device_.arrived();
        };
        // Only a port that was lost while the device counts as connected is reported. Clearing
        // connected first makes gone run at most once.
        port_.OnPortClose = [this](TComPort*) {
            if (port_.PortLost() && device_.connected) {
                device_.connected = false;
                device_.trouble = device_.name + ": the port went away";
                if (device_.gone)
                    device_.gone();
            }
        };
        try {
            port_.Open();
        } catch (const Error& e) {
            // An open failure ends the program with status 1 and the port's message in UTF-8.
            throw Failure(kExitLink, Shown(e.message()));
        }
    }
    ~SerialLink() override {
        // Cleared before Close so the close requested here does not run the handler that marks the
        // device lost.
        port_.OnPortClose = nullptr;
        port_.Close();
    }
    std::vector<Device*> devices() override { return {&device_}; }

private:
    TComPort port_;
    Device device_;
};

std::string ClientErrorText(int code) {
    // The status text, followed by the system's text for the code in parentheses.
    return Shown(ClientErrorStatus(code)) + " (" + Shown(SocketErrorText(code)) + ")";
}

class ClientLink : public Link {
public:
    explicit ClientLink(const Options& o) {
        client_.Host = o.host;
        client_.Port = o.port;
        client_.Ipv6Literals = true;
        // A host holding ':' is taken as an IPv6 literal and bracketed: "::1" on 502 gives
        // "[::1]:502", and "plc" on 502 gives "plc:502".
        device_.name = (o.host.find(':') != std::string::npos ? "[" + Cp1254ToUtf8(o.host) + "]"
                                                              : Cp1254ToUtf8(o.host)) +
                       ":" + std::to_string(o.port);
        device_.send = [this](std::string_view bytes) {
            // With no socket at hand the bytes are dropped.
            if (TSocketConnection* socket = client_.Socket())
                socket->SendText(bytes);
        };
        client_.OnConnect = [this](QObject*, TSocketConnection*) { connected_ = true; };
        client_.OnRead = [this](QObject*, TSocketConnection* socket) {
            device_.received.push_back({Now(), socket->ReceiveText()});
            if (device_.arrived)
                device_.arrived();
        };
        // A trouble text already set, e.g. by OnError, is kept; only an empty one gets the generic
        // text.
        client_.OnDisconnect = [this](QObject*, TSocketConnection*) {
            if (device_.trouble.empty())
                device_.trouble = Shown(std::string(kClientGoneText));
            lost();
        };
        client_.OnError = [this](QObject*, TSocketConnection*, TErrorEvent, int& code) {
            failed_ = true;
            device_.trouble = ClientErrorText(code);
            code = 0;
            lost();
        };
        try {
            client_.Open();
        } catch (const Error& e) {
            throw Failure(kExitLink, Shown(e.message()));
        }
        // --timeout 0 awaits no answers; the connection still gets the
        // default time.
        const int connectMs = o.timeoutMs > 0 ? o.timeoutMs : Options().timeoutMs;
        // WaitFor returns false only if neither flag was set in time. If an error arrived, its
        // text from OnError is what gets thrown.
        if (!WaitFor([this] { return connected_ || failed_; }, connectMs))
            throw Failure(kExitLink, device_.name + ": no connection within " +
                                         std::to_string(connectMs) + " ms");
        if (failed_)
            throw Failure(kExitLink, device_.trouble);
    }
    ~ClientLink() override {
        // Cleared before Close so closing the link sets no trouble and calls no gone.
        client_.OnDisconnect = nullptr;
        client_.OnError = nullptr;
        client_.Close();
    }
    std::vector<Device*> devices() override { return {&device_}; }

private:
    void lost() {
        // Guarded by connected so gone runs at most once, even when an error and a disconnect both
        // arrive.
        if (!device_.connected)
            return;
        device_.connected = false;
        if (device_.gone)
            device_.gone();
    }

    TClientSocket client_;
    Device device_;
    bool connected_ = false;
    bool failed_ = false;
};

class ServerLink : public Link {
public:
    ServerLink(const Options& o, const std::function<void(const std::string&)>& announce)
        : announce_(announce) {
        server_.Port = o.listenPort;
        server_.BindAddress = o.bindAddress;
        server_.Allowed = o.allow;
        // A refused client never becomes a Device; it is only announced.
        server_.OnClientRefused = [this](QObject*, const std::string& address, int socket) {
            announce_("connection from " + DeviceName(address, socket) +
                      " closed: not an address of --allow");
        };
        // Each accepted connection gets a new Device, owned by devices_ and entered in both maps.
        // The joined callback is called if set.
        server_.OnClientConnect = [this](QObject*, TSocketConnection* socket) {
            const std::string name = DeviceName(socket->RemoteAddress(), socket->SocketHandle());
            auto device = std::make_unique<Device>();
            device->name = name;
            // A guarded pointer becomes null when the connection object is destroyed, so later
            // sends to it are dropped.
            const QPointer<TSocketConnection> target = socket;
            device->send = [target](std::string_view bytes) {
                if (target)
                    target->SendText(bytes);
            };
            Device* added = device.get();
            byConnection_[socket] = added;
            connections_[added] = socket;
            devices_.push_back(std::move(device));
            if (joined)
                joined(added);
        };
        server_.OnClientRead = [this](QObject*, TSocketConnection* socket) {
            // Reads from a connection no longer in the map, after refuse or a disconnect, are
            // ignored.
            if (Device* device = find(socket)) {
                device->received.push_back({Now(), socket->ReceiveText()});
                if (device->arrived)
                    device->arrived();
            }
        };
        server_.OnClientDisconnect = [this](QObject*, TSocketConnection* socket) {
            if (Device* device = find(socket)) {
                if (device->trouble.empty())
                    device->trouble = Shown(std::string(kServerClientGoneText));
                // The device is taken out of the maps but stays in devices_, so the Device
                // pointers handed out stay valid for the link's life.
                forget(device);
                lost(*device);
            }
        };
        server_.OnClientError = [this](QObject*, TSocketConnection* socket, TErrorEvent,
                                       int& code) {
            // The mapping is kept here, so a later disconnect still finds the device but keeps
            // this trouble text because it is no longer empty.
            if (Device* device = find(socket)) {
                device->trouble = Shown(AsyncSocketErrorMessage(code)) + " (" +
                                  Shown(SocketErrorText(code)) + ")";
                lost(*device);
            }
            code = 0;
        };
        // Devices of a fleet connect all at once: room for all of them.
        server_.ListenQueue = SOMAXCONN;
        try {
            server_.Open();
        } catch (const Error& e) {
            throw Failure(kExitLink, Shown(e.message()));
        }
        // bindAddress is in host order, so htonl turns it into network order; 0 is shown as
        // 0.0.0.0. The port comes from the server, not from the options.
        in_addr bound{htonl(o.bindAddress)};
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &bound, address, sizeof address);
        announce("listening on " + std::string(address) + ":" +
                 std::to_string(server_.LocalPort()));
        if (o.each)
            return; // devices join as they come
        const int wanted = o.devices;
        // devices_ never shrinks, so devices that connected and then left still count towards
        // wanted.
        WaitFor([&] { return static_cast<int>(devices_.size()) >= wanted; },
                static_cast<std::int64_t>(o.waitSeconds) * 1000);
        // E.g. with --devices 3 and two connections in 30 s: "2 of 3 devices connected within 30
        // s".
        if (static_cast<int>(devices_.size()) < wanted)
            throw Failure(kExitLink, std::to_string(devices_.size()) + " of " +
                                         std::to_string(wanted) + " devices connected within " +
                                         std::to_string(o.waitSeconds) + " s");
    }
    ~ServerLink() override {
        // Cleared before Close so closing neither adds devices nor marks them lost.
        server_.OnClientConnect = nullptr;
        server_.OnClientDisconnect = nullptr;
        server_.OnClientError = nullptr;
        server_.Close();
    }
    std::vector<Device*> devices() override {
        std::vector<Device*> all;
        for (const auto& device : devices_)
            all.push_back(device.get());
        return all;
    }
    bool namesDevices() const override { return true; }
    // An unknown device is ignored. It is forgotten before its connection is closed, so the
    // disconnect and error handlers no longer find it, and gone is not run for this close.
    void refuse(Device* device) override {
        const auto it = connections_.find(device);
        if (it == connections_.end())
            return;
        TSocketConnection* socket = it->second;
        forget(device);
        device->connected = false;
        server_.CloseConnection(socket);
    }

private:
    Device* find(TSocketConnection* socket) {
        const auto it = byConnection_.find(socket);
        return it == byConnection_.end() ? nullptr : it->second;
    }
    void forget(Device* device) {
        const auto it = connections_.find(device);
        if (it == connections_.end())
            return;
        // Both maps are erased together so they stay mirror images of each other.
        byConnection_.erase(it->second);
        connections_.erase(it);
    }
    static void lost(Device& device) {
        if (!device.connected)
            return;
        device.connected = false;
        if (device.gone)
            device.gone();
    }

    std::function<void(const std::string&)> announce_;
    TServerSocket server_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::unordered_map<TSocketConnection*, Device*> byConnection_;
    std::unordered_map<Device*, TSocketConnection*> connections_;
};

} // namespace

// Each pass arms a single-shot timer for the time left and then blocks for events, so the wait
// wakes at the latest when time is up. On timeout done() is checked once more, so a condition met
// by the last events still counts. With ms at 0 or below, no events are processed and done() is
// returned at once.
bool WaitFor(const std::function<bool()>& done, std::int64_t ms) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!done()) {
        const std::int64_t left = ms - clock.elapsed();
        if (left <= 0)
            return done();
        // The cap of 2^30 ms keeps the interval within int.
        wake.start(static_cast<int>(std::min<std::int64_t>(left, 1 << 30)));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::unique_ptr<Link> OpenLink(const Options& options,
                               const std::function<void(const std::string&)>& announce) {
    // Only the server uses announce, for its listening address and refused clients.
    switch (options.link) {
    case LinkKind::Serial:
        return std::make_unique<SerialLink>(options);
    case LinkKind::Tcp:
        return std::make_unique<ClientLink>(options);
    case LinkKind::Listen:
        return std::make_unique<ServerLink>(options, announce);
    case LinkKind::None:
        break;
    }
    // Reached for LinkKind::None, or for any value outside the enum.
    throw UsageError("no link given (--serial, --tcp, --listen or --link)");
}

} // namespace km40r::cli
