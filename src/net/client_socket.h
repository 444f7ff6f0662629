// TClientSocket: the client socket component, one outgoing TCP connection.
//
// Principles of operation
//
// The program sets Host (a dotted IPv4 address or a name, code page 1254)
// and Port, then calls Open. Open returns at once; the outcome arrives as
// events on this thread (see socket_connection.h for the event model):
//
//   - A dotted address (four decimal numbers 0..255 and nothing else, as
//     inet_pton reads them) needs no lookup. Any other text is a name and goes
//     to the resolver (a seam, host_resolver.h), also a text that the C
//     library would read as an address in a looser form ("127.1", "0x7f.1",
//     "192.168.1.20 junk"). When it resolves, OnConnecting is raised and the
//     connection attempt starts at once, without blocking. For a dotted
//     address this happens inside Open.
//   - The attempt succeeds: OnConnect. The connection is open; arriving data
//     raises OnRead, and the peer's close raises OnDisconnect, after which
//     the socket is closed.
//   - The attempt fails (refused 10061, timed out 10060, unreachable
//     10051/10065): OnError with eeConnect, and nothing else; the component
//     is closed and the next Open starts afresh.
//   - The name does not resolve (11001), or Host is empty (1110, reported
//     inside Open): OnError with eeLookup, then OnDisconnect. No OnConnecting.
//   - The system refuses the attempt at once for another reason (an address
//     it cannot use, a port outside 0..65535): OnDisconnect, then Open throws
//     ESocketError "Windows socket error: %s (%d), on API 'connect'".
//   - No socket can be created: Open throws ESocketError "Can't create new
//     socket" and raises nothing.
// Errors on the open connection follow socket_connection.h: a reset by the
// peer raises OnError (eeDisconnect, 10054) and leaves the component open;
// an open connection that the network gave up (timed out, host or network
// unreachable) counts as aborted, 10053; a failed send
// raises OnError (eeSend), then OnDisconnect.
//
// A device that vanishes (switched off, its cable pulled) sends nothing
// more, not even a reset. The open connection notices it by itself, through
// the timeouts below, and then reports it as aborted, 10053 (OnError with
// eeDisconnect, or eeSend when a send runs into it).
//
// Close raises OnDisconnect when the connection is open, while the socket
// is still open, and then closes it; with an attempt pending it abandons
// the attempt silently; otherwise it does nothing. Open while the
// connection is open does nothing; Open while an attempt is pending abandons
// that attempt silently and starts a new one with the current Host and
// Port. Destroying the component raises nothing. Handlers may call Open and
// Close; they must not destroy the component.
#pragma once

#include "net/host_resolver.h"
#include "net/socket_connection.h"

#include <QObject>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace km40r {

// How soon an open connection gives up a device that has stopped answering.
//
// Idle link: after kKeepAliveIdle without a byte from the device, the system
// sends a keep-alive probe (an empty acknowledgement that carries no data, so
// a live device only acknowledges it) every kKeepAliveInterval. Busy link:
// data the device has not acknowledged is sent again, on the system's own
// schedule. Either way the connection is given up once the device has not
// answered for kUserTimeout (TCP_USER_TIMEOUT); kKeepAliveCount probes span
// the same time, for a system that counted probes instead:
//   30 s idle + 3 probes x 5 s = 45 s = kUserTimeout.
// So a vanished device is noticed at most 45 s after its last sign of life
// on an idle link, and at most 45 s after the oldest byte it left
// unacknowledged on a busy one (a send after it vanished starts that clock):
// within a minute, with room for the event loop and a slow network. A live
// device that keeps its receive window closed to the program's queued output
// for as long is given up as well.
inline constexpr std::chrono::seconds kKeepAliveIdle{30};
inline constexpr std::chrono::seconds kKeepAliveInterval{5};
inline constexpr int kKeepAliveCount = 3;
inline constexpr std::chrono::milliseconds kUserTimeout{45'000};

// The timeouts set on each connection when it opens; tests shorten them.
struct TClientTimeouts {
    std::chrono::seconds keepAliveIdle = kKeepAliveIdle;
    std::chrono::seconds keepAliveInterval = kKeepAliveInterval;
    int keepAliveCount = kKeepAliveCount;
    std::chrono::milliseconds userTimeout = kUserTimeout;
};

class TClientSocket : public QObject, private TSocketOwner {
    Q_OBJECT

public:
    // A closed component with the system resolver.
    explicit TClientSocket(QObject* Owner = nullptr);
    ~TClientSocket() override;

    std::string Host;
    int Port = 0;
    // Set on the socket when the connection opens (see above).
    TClientTimeouts Timeouts;
    // When set, Host may also be an IPv6 address in its text form ("::1"),
    // connected to without a lookup over IPv6 (the connection's address is
    // then that text). Off by default: such a Host goes to the resolver.
    bool Ipv6Literals = false;

    // Starts connecting to Host:Port (see above).
    void Open();
    // Closes the connection or abandons the attempt (see above). Throws only
    // what OnDisconnect throws; the socket is closed by then.
    void Close();
    // True from Open until the connection is closed or the attempt ends.
    bool Active() const { return state_ != State::Closed; }
    // True while the connection is open.
    bool Connected() const { return state_ == State::Connected; }

    // The connection of the current attempt or open period; nullptr when
    // closed. Sends through it do nothing until it is open.
    TSocketConnection* Socket() const { return connection_; }

    // Replaces the resolver used for names (not for dotted addresses).
    void SetResolver(THostResolver resolver) { resolver_ = std::move(resolver); }

    TSocketNotifyEvent OnConnecting;
    TSocketNotifyEvent OnConnect;
    TSocketNotifyEvent OnDisconnect;
    TSocketNotifyEvent OnRead;
    TSocketErrorEvent OnError;

private:
    enum class State { Closed, Resolving, Connecting, Connected, Disconnecting };

    void connectionAttemptEnded(TSocketConnection* connection, int errnoValue) override;
    void connectionRead(TSocketConnection* connection) override;
    void connectionError(TSocketConnection* connection, TErrorEvent kind, int& code) override;
    void connectionLeaving(TSocketConnection* connection) override;

    void connectTo(std::uint32_t address);
    void connectTo6(const in6_addr& address);
    // Raises OnConnecting and starts the attempt to reach `peer`.
    void connectPeer(const sockaddr_storage& peer, socklen_t length);
    // Sets Timeouts on the socket `fd` of a connection that has just opened.
    void setTimeouts(int fd) const;
    void lookupFailed(int code);
    void attemptFailed(int errnoValue);
    // Raises OnDisconnect, then closes.
    void raiseDisconnect();
    // Closes the socket and ends the period or attempt, raising nothing.
    void drop();

    State state_ = State::Closed;
    unsigned period_ = 0; // changes whenever an attempt or open period ends
    std::uint32_t address_ = 0;
    std::string address6_; // the IPv6 address connected to; empty for IPv4
    TSocketConnection* connection_ = nullptr;
    THostResolver resolver_;
};

} // namespace km40r
