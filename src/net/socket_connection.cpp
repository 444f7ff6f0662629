/*
 * Wraps one nonblocking TCP socket with two notifiers. readable drains input into received_ and
 * raises the owner's connectionRead; writable either completes a pending connect or flushes queued
 * output. Errors that the connection itself reports go through reportError, which only stops
 * reading. A failed call goes through callFailed, which raises any data left to read, then the
 * error, then connectionLeaving. A handler may close or delete the connection, so after each owner
 * call a QPointer and fd_ are checked before members are touched.
 */
#include "net/socket_connection.h"

#include "core/errors.h"
#include "net/socket_errors.h"

#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace km40r {
namespace {

// Limits one notification to 1 MiB, so a busy peer does not hold the event loop.
constexpr std::size_t kReadPerNotification = 1 << 20;
// When a connection fails, everything the system still holds for it is read
// before the failure is raised: far more than any receive buffer.
constexpr std::size_t kReadAtTheEnd = std::size_t{64} << 20;

// Errors that the connection itself reports, from the peer or the network,
// as opposed to a call that could not be carried out.
bool IsConnectionError(int errnoValue) {
    switch (errnoValue) {
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EPIPE:
    case ENETRESET:
    case ENETDOWN:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ECONNREFUSED:
    case EPROTO:
        return true;
    default:
        return false;
    }
}

// Errors that end a connection: the peer reset it, or the network gave it up.
bool IsClosingError(int errnoValue) {
    // A reset, a broken pipe, or anything ConnectionErrorCode maps to aborted counts as closing
    // and is reported as eeDisconnect; other connection errors are reported as eeReceive.
    return errnoValue == ECONNRESET || errnoValue == EPIPE ||
           ConnectionErrorCode(errnoValue) == kSocketConnectionAborted;
}

} // namespace

// The default ignores the outcome, for owners that never connect out.
void TSocketOwner::connectionAttemptEnded(TSocketConnection*, int) {}

// A notifier that serves its activation straight from its event, so that an
// exception of a handler travels only through the event delivery.
class TSocketConnection::Watcher : public QSocketNotifier {
public:
    Watcher(int fd, Type type, TSocketConnection* connection, void (TSocketConnection::*serve)())
        : QSocketNotifier(fd, type, connection), connection_(connection), serve_(serve) {
        // Each notifier stays off until watchConnect, open or flush turns it on.
        setEnabled(false);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::SockAct) {
            if (isEnabled())
                (connection_->*serve_)();
            return true;
        }
        return QSocketNotifier::event(e);
    }

private:
    TSocketConnection* connection_;
    void (TSocketConnection::*serve_)();
};

// handle_ keeps the descriptor number while fd_ becomes -1 on close.
TSocketConnection::TSocketConnection(int fd, TSocketOwner* owner, QObject* parent)
    : QObject(parent), owner_(owner), fd_(fd), handle_(fd),
      readWatcher_(new Watcher(fd, QSocketNotifier::Read, this, &TSocketConnection::readable)),
      writeWatcher_(new Watcher(fd, QSocketNotifier::Write, this, &TSocketConnection::writable)) {}

TSocketConnection::~TSocketConnection() {
    closeSilently();
}

std::string TSocketConnection::RemoteAddress() const {
    return Connected() ? address_ : std::string();
}

void TSocketConnection::watchConnect() {
    // The connect outcome arrives when the socket turns writable, and connecting_ tells writable
    // to read it.
    connecting_ = true;
    writeWatcher_->setEnabled(true);
}

void TSocketConnection::open(std::uint32_t address) {
    open(DottedAddress(address));
}

void TSocketConnection::open(const std::string& address) {
    address_ = address;
    connected_ = true;
    reading_ = true;
    readWatcher_->setEnabled(true);
}

bool TSocketConnection::beginLeaving() {
    // Ensures that leaving is reported at most once, and never for a closed connection.
    if (fd_ < 0 || leaving_)
        return false;
    leaving_ = true;
    return true;
}

void TSocketConnection::closeSilently() {
    if (fd_ < 0)
        return;
    // Both notifiers are turned off before the descriptor closes, and queued output is discarded.
    readWatcher_->setEnabled(false);
    writeWatcher_->setEnabled(false);
    ::close(fd_);
    fd_ = -1;
    connecting_ = false;
    reading_ = false;
    output_.clear();
    outputSent_ = 0;
}

void TSocketConnection::drain(std::size_t limit) {
    // Once the peer has closed or an error is recorded, nothing more is read.
    if (fd_ < 0 || !reading_ || peerClosed_ || inputError_ != 0)
        return;
    thread_local char buffer[64 * 1024];
    std::size_t taken = 0;
    // Reads 64 KiB at a time until the limit: for 1 MiB that is at most 16 full reads.
    while (taken < limit) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            taken += static_cast<std::size_t>(n);
        } else if (n == 0) {
            peerClosed_ = true;
            return;
        } else if (errno != EINTR) {
            // EAGAIN just ends the drain; any other errno is kept for readable or callFailed to
            // report.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                inputError_ = errno;
            return;
        }
    }
}

std::string TSocketConnection::ReceiveText() {
    // Drains first, so data that arrived since the notification is included; swap empties
    // received_.
    drain(kReadPerNotification);
    std::string bytes;
    bytes.swap(received_);
    return bytes;
}

void TSocketConnection::readable() {
    if (fd_ < 0 || !reading_)
        return;
    drain(kReadPerNotification);
    const QPointer<TSocketConnection> self(this);
    if (!received_.empty()) {
        owner_->connectionRead(this);
        // The handler may have deleted or closed the connection, so nothing more is done.
        if (!self || fd_ < 0 || !reading_)
            return;
    }
    if (inputError_ != 0) {
        const int error = inputError_;
        // Cleared before reporting, so the same error is not raised twice.
        inputError_ = 0;
        if (IsConnectionError(error))
            reportError(error);
        else
            callFailed(eeReceive, error, "recv");
    } else if (peerClosed_) {
        // On peer close, reading stops and leaving is raised once.
        reading_ = false;
        readWatcher_->setEnabled(false);
        if (beginLeaving())
            owner_->connectionLeaving(this);
    }
}

void TSocketConnection::reportError(int errnoValue) {
    // Nothing more can be read; the connection stays until it is closed.
    reading_ = false;
    readWatcher_->setEnabled(false);
    int code = ConnectionErrorCode(errnoValue);
    // The handler may set code to 0 to suppress the throw.
    owner_->connectionError(this, IsClosingError(errnoValue) ? eeDisconnect : eeReceive, code);
    if (code != 0)
        throw ESocketError(AsyncSocketErrorMessage(code));
}

void TSocketConnection::callFailed(TErrorEvent kind, int errnoValue, const char* api) {
    // A send can fail on a connection whose peer has already gone, before its
    // last bytes have been read: they are raised first, as they came first.
    const QPointer<TSocketConnection> self(this);
    // Reads everything still held, up to 64 MiB, so that earlier data is raised before the
    // failure.
    drain(kReadAtTheEnd);
    if (!received_.empty()) {
        owner_->connectionRead(this);
        if (!self)
            return;
    }
    reading_ = false;
    readWatcher_->setEnabled(false);
    writeWatcher_->setEnabled(false);
    output_.clear();
    outputSent_ = 0;
    int code = ConnectionErrorCode(errnoValue);
    owner_->connectionError(this, kind, code);
    // Leaving is raised only if the connection still exists and has not already left.
    if (self && beginLeaving())
        owner_->connectionLeaving(this);
    if (code != 0)
        throw ESocketError(SocketCallErrorMessage(code, api));
}

void TSocketConnection::writable() {
    if (fd_ < 0)
        return;
    if (connecting_) {
        connecting_ = false;
        writeWatcher_->setEnabled(false);
        int error = 0;
        socklen_t length = sizeof error;
        // SO_ERROR holds the outcome of the nonblocking connect, 0 on success.
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        owner_->connectionAttemptEnded(this, error);
        return;
    }
    flush();
}

bool TSocketConnection::flush() {
    while (outputSent_ < output_.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a signal.
        const ssize_t n =
            ::send(fd_, output_.data() + outputSent_, output_.size() - outputSent_, MSG_NOSIGNAL);
        if (n >= 0) {
            // A partial send advances outputSent_ and the loop sends the rest.
            outputSent_ += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The unsent rest stays queued and is sent when the socket turns writable.
            writeWatcher_->setEnabled(true);
            return true;
        } else if (errno != EINTR) {
            // callFailed throws unless a handler zeroed the code; otherwise false reports the
            // failure.
            callFailed(eeSend, errno, "send");
            return false;
        }
    }
    output_.clear();
    outputSent_ = 0;
    writeWatcher_->setEnabled(false);
    return true;
}

int TSocketConnection::SendText(std::string_view data) {
    if (!Connected() || data.empty())
        return 0;
    output_.append(data);
    // An enabled write notifier means output is already pending, so the new data is appended
    // behind it to keep the order.
    if (writeWatcher_->isEnabled())
        return static_cast<int>(data.size()); // queued behind earlier output
    // The full size is returned even when part of the data is still queued; 0 means the send
    // failed.
    return flush() ? static_cast<int>(data.size()) : 0;
}

std::string DottedAddress(std::uint32_t address) {
    in_addr a{};
    // Converts from host to network order for inet_ntop.
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace km40r
