/*
 * Drives one outgoing TCP connection through the states Closed, Resolving, Connecting, Connected
 * and Disconnecting. Open creates a nonblocking socket wrapped in a TSocketConnection. It then
 * either connects straight to a literal address or hands Host to the resolver, whose callback
 * leads to connectTo. connectPeer raises OnConnecting and issues the nonblocking connect, and the
 * connection later reports the outcome through connectionAttemptEnded. drop increments period_ on
 * every close; deferred callbacks and steps after a handler compare a saved copy, so work from an
 * abandoned attempt or period is skipped.
 */
#include "net/client_socket.h"

#include "core/errors.h"
#include "net/socket_errors.h"

#include <QPointer>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace km40r {

TClientSocket::TClientSocket(QObject* Owner) : QObject(Owner), resolver_(SystemHostResolver()) {}

TClientSocket::~TClientSocket() {
    // drop closes without raising any event, so destroying the component raises nothing.
    drop();
}

void TClientSocket::Open() {
    // Resolving and Connecting fall through to drop, which abandons the pending attempt before the
    // new one starts.
    if (state_ == State::Connected || state_ == State::Disconnecting)
        return;
    // The period changes here, so a late resolver answer or failure timer of the abandoned attempt
    // finds its saved period stale and does nothing.
    drop();
    in6_addr literal6{};
    // A Host containing a NUL byte is never taken as a literal, because inet_pton would see only
    // the bytes before the NUL; "::1" with Ipv6Literals set selects AF_INET6.
    const bool v6 = Ipv6Literals && Host.find('\0') == std::string::npos &&
                    ::inet_pton(AF_INET6, Host.c_str(), &literal6) == 1;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ESocketError("Can't create new socket");
    // The connection exists before any lookup so that it can serve as the resolver's context;
    // state is Resolving even for literals until connectPeer moves it on.
    connection_ = new TSocketConnection(fd, this, this);
    state_ = State::Resolving;
    if (Host.empty()) {
        // Reported inside Open: OnError with eeLookup, then OnDisconnect, then a throw unless the
        // handler set the code to 0.
        lookupFailed(kSocketEmptyHost);
        return;
    }
    if (v6) {
        connectTo6(literal6);
        return;
    }
    in_addr literal{};
    // inet_pton with AF_INET takes only four decimal parts, so "127.1" fails here and goes to the
    // resolver.
    if (Host.find('\0') == std::string::npos && ::inet_pton(AF_INET, Host.c_str(), &literal) == 1) {
        // ntohl gives host order; connectTo turns it back with htonl.
        connectTo(ntohl(literal.s_addr));
        return;
    }
    const unsigned period = period_;
    // With connection_ as context, done is never called once the connection is deleted; the period
    // and state checks drop answers for an attempt that has since been closed or replaced.
    resolver_(Host, connection_, [this, period](std::uint32_t address, int error) {
        if (period != period_ || state_ != State::Resolving)
            return;
        if (error != 0)
            lookupFailed(error);
        else
            connectTo(address);
    });
}

void TClientSocket::Close() {
    switch (state_) {
    case State::Connected:
        // OnDisconnect is raised while the socket is still open, and drop runs afterwards.
        raiseDisconnect();
        break;
    case State::Resolving:
    case State::Connecting:
        drop();
        break;
    case State::Closed:
    case State::Disconnecting:
        break;
    }
}

void TClientSocket::connectTo(std::uint32_t address) {
    // address_ is kept for connection->open once the attempt succeeds; clearing address6_ makes
    // connectionAttemptEnded take the IPv4 branch.
    address_ = address;
    address6_.clear();
    sockaddr_storage peer{};
    auto* in = reinterpret_cast<sockaddr_in*>(&peer);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(Port));
    in->sin_addr.s_addr = htonl(address);
    connectPeer(peer, sizeof(sockaddr_in));
}

void TClientSocket::connectTo6(const in6_addr& address) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    address_ = 0;
    // The text comes from inet_ntop, so it is the normalized form: "0:0::1" is stored as "::1".
    address6_ = text;
    sockaddr_storage peer{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(Port));
    in6->sin6_addr = address;
    connectPeer(peer, sizeof(sockaddr_in6));
}

void TClientSocket::connectPeer(const sockaddr_storage& peer, socklen_t length) {
    // Set before OnConnecting, so the handler sees Active true and Connected false.
    state_ = State::Connecting;
    const unsigned period = period_;
    try {
        if (OnConnecting)
            OnConnecting(this, connection_);
    } catch (...) {
        // If the handler throws, the attempt is dropped, unless the handler already called Open or
        // Close and thereby started a new period.
        if (period == period_)
            drop();
        throw;
    }
    // The handler called Open or Close, so this attempt is no longer current and connect is not
    // issued.
    if (period != period_)
        return;
    int error = EINVAL;
    // A port such as 70000 never reaches connect; EINVAL takes the immediate-refusal path below,
    // so OnDisconnect is raised and then Open throws.
    if (Port >= 0 && Port <= 0xFFFF) {
        error = ::connect(connection_->SocketHandle(), reinterpret_cast<const sockaddr*>(&peer),
                          length) == 0
                    ? 0
                    : errno;
    }
    if (error == 0 || error == EINPROGRESS || error == EINTR) {
        connection_->watchConnect(); // the outcome comes when the socket turns writable
        return;
    }
    if (error == ECONNREFUSED || error == ETIMEDOUT || error == ENETUNREACH ||
        error == EHOSTUNREACH) {
        // The attempt failed: reported as an event, like any later outcome.
        QTimer::singleShot(0, connection_, [this, period, error] {
            if (period == period_)
                attemptFailed(error);
        });
        return;
    }
    // Any other errno: OnDisconnect, then the throw from Open.
    raiseDisconnect();
    throw ESocketError(SocketCallErrorMessage(SocketErrorCode(error), "connect"));
}

void TClientSocket::lookupFailed(int code) {
    const unsigned period = period_;
    // The handler may set code to 0 to suppress the throw; if it called Open or Close, the period
    // has changed and OnDisconnect is skipped.
    connectionError(connection_, eeLookup, code);
    if (period == period_)
        raiseDisconnect();
    if (code != 0)
        throw ESocketError(AsyncSocketErrorMessage(code));
}

void TClientSocket::attemptFailed(int errnoValue) {
    // Saved because drop clears connection_; the object is only scheduled for deletion, so it is
    // still valid for OnError below.
    TSocketConnection* connection = connection_;
    drop(); // the connection object lives on until the event loop deletes it
    int code = SocketErrorCode(errnoValue);
    connectionError(connection, eeConnect, code);
    if (code != 0)
        throw ESocketError(AsyncSocketErrorMessage(code));
}

void TClientSocket::connectionAttemptEnded(TSocketConnection* connection, int errnoValue) {
    // Outcomes from a replaced connection, or arriving after Close, are ignored.
    if (connection != connection_ || state_ != State::Connecting)
        return;
    if (errnoValue != 0) {
        attemptFailed(errnoValue);
        return;
    }
    // Connected is set and the keep-alive options are applied before OnConnect, so the handler
    // sees an open connection and no data arrives without them.
    state_ = State::Connected;
    setTimeouts(connection->SocketHandle());
    if (address6_.empty())
        connection->open(address_);
    else
        connection->open(address6_);
    if (OnConnect)
        OnConnect(this, connection);
}

void TClientSocket::setTimeouts(int fd) const {
    // The options only shorten how long a vanished device goes unnoticed; a
    // system that refused one would leave the connection as it was.
    const auto set = [fd](int level, int option, long long value) {
        // Each value is passed as an int; userTimeout is in milliseconds, as TCP_USER_TIMEOUT
        // takes it (45000 by default).
        const int v = static_cast<int>(value);
        ::setsockopt(fd, level, option, &v, sizeof v);
    };
    set(SOL_SOCKET, SO_KEEPALIVE, 1);
    set(IPPROTO_TCP, TCP_KEEPIDLE, Timeouts.keepAliveIdle.count());
    set(IPPROTO_TCP, TCP_KEEPINTVL, Timeouts.keepAliveInterval.count());
    set(IPPROTO_TCP, TCP_KEEPCNT, Timeouts.keepAliveCount);
    set(IPPROTO_TCP, TCP_USER_TIMEOUT, Timeouts.userTimeout.count());
}

void TClientSocket::connectionRead(TSocketConnection* connection) {
    if (OnRead)
        OnRead(this, connection);
}

void TClientSocket::connectionError(TSocketConnection* connection, TErrorEvent kind, int& code) {
    if (OnError)
        OnError(this, connection, kind, code);
}

void TClientSocket::connectionLeaving(TSocketConnection* connection) {
    // Only the current, open connection leads to OnDisconnect.
    if (connection == connection_ && state_ == State::Connected)
        raiseDisconnect();
}

void TClientSocket::raiseDisconnect() {
    // During OnDisconnect, Open is ignored and Close does nothing; beginLeaving keeps the
    // connection from reporting its own leaving again.
    state_ = State::Disconnecting;
    if (connection_ != nullptr)
        connection_->beginLeaving();
    const unsigned period = period_;
    try {
        if (OnDisconnect)
            OnDisconnect(this, connection_);
    } catch (...) {
        if (period == period_)
            drop();
        throw;
    }
    // If the handler called Open, a new period has begun and must not be dropped.
    if (period == period_)
        drop();
}

void TClientSocket::drop() {
    ++period_;
    state_ = State::Closed;
    if (connection_ != nullptr) {
        connection_->closeSilently();
        // deleteLater, because drop can run inside the connection's own event handling.
        connection_->deleteLater();
        connection_ = nullptr;
    }
}

} // namespace km40r
