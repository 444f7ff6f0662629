/*
 * Runs the simulated device over TCP connections (accepted or made) or a pseudo-terminal. Each
 * connection becomes a Peer, which passes received bytes to its DeviceSession, logs and answers
 * each Exchange it returns, and applies the fault, delay and busy options. The subclass then
 * writes the answer through send. Listening and pty peers share one SettingStore, while each
 * --connect device gets a copy. A timer on the Simulator asks every peer for stream bytes from its
 * own PatternGenerator. Peers report their end through a callback, and removePeer deletes them on
 * a later event loop turn.
 */
#include "simulator.h"

#include "core/cp1254.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace km40r::sim {

namespace {

// How often the stream timer ticks.
constexpr int kStreamTickMs = 20;
// The longest pause between two ticks that is made up for at once.
constexpr double kStreamCatchUpLimit = 0.5;
// Bytes read from the pseudo-terminal per read call.
constexpr std::size_t kReadBlock = 65536;

// Builds one log line per Exchange. For example, a read of 00,01 answered "<OK,00,01,5>" plus CR
// LF logs as: read 00,01 -> <OK,00,01,5>\r\n. An empty reply shows as "-> nothing".
std::string Describe(const Exchange& e) {
    const std::string reply =
        (e.reply.empty() ? std::string(" -> nothing") : " -> " + EscapeBytes(e.reply)) +
        (e.quirk.empty() ? std::string() : " (" + e.quirk + ")");
    // The catalogue description is code page 1254 and is converted for the UTF-8 log; codes are
    // only escaped.
    const auto setting = [&] {
        std::string text = EscapeBytes(e.group) + "," + EscapeBytes(e.setting);
        if (!e.description.empty())
            text += " (" + Cp1254ToUtf8(e.description) + ")";
        return text;
    };
    switch (e.kind) {
    case Exchange::Kind::Start:
        return "start text" + reply;
    case Exchange::Kind::Exit:
        return "end of exchange" + reply;
    case Exchange::Kind::Read:
        return "read " + setting() + reply;
    case Exchange::Kind::Write:
        return "write " + setting() + reply;
    case Exchange::Kind::Unknown:
        return "unknown setting " + setting() + reply;
    case Exchange::Kind::Refused:
        return "refused " + setting() + reply;
    // Syntax breaks out of the switch so that it logs the raw received bytes instead of a setting.
    case Exchange::Kind::Syntax:
        break;
    }
    // Also reached for any Kind value not listed in the switch.
    return "not understood: " + EscapeBytes(e.received) + reply;
}

} // namespace

// Each line starts with the local time to the millisecond. Peer lines carry the name in brackets,
// as "[device 3]".
void Log::line(const std::string& peer, const std::string& utf8) {
    const QByteArray time = QTime::currentTime().toString("hh:mm:ss.zzz").toLatin1();
    if (peer.empty())
        std::fprintf(out_, "%s %s\n", time.constData(), utf8.c_str());
    else
        std::fprintf(out_, "%s [%s] %s\n", time.constData(), peer.c_str(), utf8.c_str());
    // Flushes every line, so a log file is complete up to the last event even if the process is
    // killed.
    std::fflush(out_);
}

// One connection to the program.
class Peer {
public:
    // store_ is declared before session_, so it is set before session_ is built from *store_.
    // Reordering these members would give the session a null store.
    Peer(std::string name, std::shared_ptr<SettingStore> store, const SimulatorOptions& options,
         Log& log)
        : name_(std::move(name)), store_(std::move(store)), session_(*store_, options.startText),
          generator_(options.pattern), log_(log), options_(options) {}
    // Virtual, because the Simulator owns peers as unique_ptr<Peer> and deletes them through the
    // base class.
    virtual ~Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Sends the stream bytes due after `seconds` at `rate` bytes per second,
    // unless more than `limit` bytes are still unsent.
    void stream(double seconds, double rate, std::size_t limit) {
        // A peer that is not connected yet, or no longer connected, builds up no debt, so it gets
        // no burst when it connects.
        if (!ready()) {
            owed_ = 0;
            return;
        }
        // Carries fractional bytes over. At 30 bytes per second with 20 ms ticks, the first tick
        // owes 0.6 and sends nothing; the second owes 1.2, sends 1 and keeps 0.2.
        owed_ += rate * seconds;
        const auto count = static_cast<std::size_t>(owed_);
        owed_ -= static_cast<double>(count);
        // When the backlog is over the limit, the bytes owed are given up and the generator does
        // not advance. The peer then gets fewer bytes, but the sequence it receives has no gaps.
        if (count > 0 && backlog() <= limit)
            send(generator_.next(count));
    }

protected:
    // Logs a chunk and answers the units it completes.
    void receive(std::string_view bytes) {
        // An empty read is not logged.
        if (bytes.empty())
            return;
        // Logs the chunk as received, before any unit in it is answered.
        log(std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte: " : " bytes: ") +
            EscapeBytes(bytes));
        // Handles the Exchanges in the order DeviceSession returns them.
        for (const Exchange& e : session_.feed(bytes)) {
            // units_ counts only units answered normally, and faulted units never add to it, so
            // once the fault starts it lasts for the rest of the connection. With faultAfter 2,
            // the third unit and every later one are faulted.
            if (options_.fault != Fault::None && units_ >= options_.faultAfter) {
                switch (options_.fault) {
                case Fault::Silent:
                    // The unit is logged but gets no answer, and the rest of the chunk is still
                    // handled.
                    log(Describe(e) + " (silent: not sent)");
                    continue;
                // PtyPeer keeps the base drop, which does nothing, so on the pseudo-terminal this
                // only logs and stops handling the current chunk.
                case Fault::Drop:
                    log("closing the connection instead of answering");
                    // Returns so that later units in this chunk get no answer.
                    drop();
                    return;
                case Fault::Error:
                    log(Describe(e) + " (answering " + EscapeBytes(kReplyFault) + " instead)");
                    answer(std::string(kReplyFault));
                    continue;
                case Fault::Garbage:
                // None cannot reach here because of the check above; it is listed so the switch
                // covers every value.
                case Fault::None:
                    log(Describe(e) + " (answering garbage instead)");
                    answer(std::string(kReplyGarbage));
                    continue;
                }
            }
            // Counts even units with an empty reply, such as a --no-answer read.
            ++units_;
            log(Describe(e));
            // An empty reply sends nothing.
            if (!e.reply.empty())
                answer(e.reply);
        }
    }

    // Sends an answer, late or after "BUSY" as the options ask.
    void answer(const std::string& reply) {
        // Busy takes precedence over delay. With --busy 500 --delay 200, BUSY goes out at once and
        // the answer 500 ms later, so the delay has no effect.
        const int later = options_.busyMs > 0 ? options_.busyMs : options_.delayMs;
        if (options_.busyMs > 0)
            send(kReplyBusy);
        if (later <= 0)
            return send(reply);
        // timers_ is the context, so a pending answer is dropped when the peer is destroyed.
        // ready() skips it if the connection ended meanwhile. Late answers keep their order only
        // because they all share one delay.
        QTimer::singleShot(later, &timers_, [this, reply] {
            if (ready())
                send(reply);
        });
    }

    // Closes the connection (a device that goes away in the middle).
    virtual void drop() {}

    // Prefixes each line with this peer's name.
    void log(const std::string& utf8) { log_.line(name_, utf8); }

    // Logs the end of the connection.
    void logClosed() {
        // Reports how many stream bytes were generated for this peer; 0 means no stream reached
        // it.
        if (generator_.position() == 0)
            log("closed");
        else
            log("closed after " + std::to_string(generator_.position()) + " stream bytes");
    }

    // The three transport hooks: whether bytes can be sent now, how to send them, and how many
    // sent bytes are still queued.
    virtual bool ready() const = 0;
    virtual void send(std::string_view bytes) = 0;
    virtual std::size_t backlog() const = 0;

private:
    std::string name_;
    // Shared ownership keeps the store alive for the session, whatever the Simulator does with its
    // own pointer.
    std::shared_ptr<SettingStore> store_;
    DeviceSession session_;
    PatternGenerator generator_;
    Log& log_;
    // A reference to the Simulator's options_, so the Simulator must outlive every peer.
    const SimulatorOptions& options_;
    int units_ = 0;  // units answered as usual
    QObject timers_; // the context of late answers: they die with the peer
    // The fraction of a byte still owed to the stream.
    double owed_ = 0;
};

namespace {

// A TCP connection, accepted or made.
class TcpPeer : public Peer {
public:
    // `closed` is called once, when the connection has ended or could not be
    // made (with true then).
    TcpPeer(std::unique_ptr<QTcpSocket> socket, bool accepted, std::string name,
            std::shared_ptr<SettingStore> store, const SimulatorOptions& options, Log& log,
            std::function<void(Peer*, bool failed)> closed)
        : Peer(std::move(name), std::move(store), options, log), socket_(std::move(socket)),
          connected_(accepted), closed_(std::move(closed)) {
        // The socket is the context of every connection below, so these lambdas are dropped with
        // the socket.
        QTcpSocket* s = socket_.get();
        QObject::connect(s, &QTcpSocket::readyRead, s, [this] { readAll(); });
        QObject::connect(s, &QTcpSocket::connected, s, [this] {
            connected_ = true;
            this->log("connected to " + socket_->peerAddress().toString().toStdString() + ":" +
                      std::to_string(socket_->peerPort()));
        });
        // Reads first so that data arriving together with the close is still answered and logged.
        QObject::connect(s, &QTcpSocket::disconnected, s, [this] {
            readAll();
            logClosed();
            finish(false);
        });
        // RemoteHostClosedError is skipped because disconnected() will end the peer.
        QObject::connect(s, &QTcpSocket::errorOccurred, s, [this](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError)
                return; // disconnected() follows
            this->log("error: " + socket_->errorString().toStdString());
            // Ends the peer only for a failed outgoing connection. Errors on an established
            // connection wait for disconnected(), and finish is guarded anyway.
            if (!connected_ && socket_->state() == QAbstractSocket::UnconnectedState)
                finish(true);
        });
        // An accepted socket is already connected, which is why connected_ starts as accepted.
        if (accepted) {
            this->log("connected");
            // Data or a close that came before the signals were connected.
            QTimer::singleShot(0, s, [this] {
                readAll();
                if (socket_->state() == QAbstractSocket::UnconnectedState) {
                    logClosed();
                    finish(false);
                }
            });
        }
    }

    // Disconnects the signals before abort(), because abort() can emit disconnected() while this
    // object is half destroyed.
    ~TcpPeer() override {
        // Closing the socket here must not call back into a half-destroyed peer.
        QObject::disconnect(socket_.get(), nullptr, nullptr, nullptr);
        socket_->abort();
    }

    // A failed bind is reported from the event loop rather than from inside this call, so the loop
    // in Simulator::connectTo never sees its peer removed while it is still using the raw pointer.
    void connectTo(const QString& host, quint16 port, const std::string& from) {
        if (!from.empty() && !socket_->bind(QHostAddress(QString::fromStdString(from)))) {
            this->log("cannot connect from " + from + ": " + socket_->errorString().toStdString());
            QTimer::singleShot(0, socket_.get(), [this] { finish(true); });
            return;
        }
        socket_->connectToHost(host, port);
    }

protected:
    // Also needs connected_, so a socket that is still connecting gets no stream and no late
    // answers.
    bool ready() const override {
        return connected_ && socket_->state() == QAbstractSocket::ConnectedState;
    }
    // Writes go into the socket's own buffer; bytes sent while not connected are discarded.
    void send(std::string_view bytes) override {
        if (socket_->state() == QAbstractSocket::ConnectedState)
            socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    // The bytes still waiting in that buffer, which stream compares with its limit.
    std::size_t backlog() const override {
        return static_cast<std::size_t>(socket_->bytesToWrite());
    }
    // Closes gently: Qt first writes what is queued, then disconnected() follows and ends the
    // peer.
    void drop() override { socket_->disconnectFromHost(); }

private:
    // Takes everything buffered; Qt keeps no partial units, since DeviceSession splits the units.
    void readAll() {
        const QByteArray data = socket_->readAll();
        receive(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    }
    // disconnected(), errorOccurred and the deferred checks can each call this; only the first
    // call reaches closed_.
    void finish(bool failed) {
        if (done_)
            return;
        done_ = true;
        closed_(this, failed);
    }

    std::unique_ptr<QTcpSocket> socket_;
    // True from the start for accepted sockets; for outgoing ones it is set by connected().
    bool connected_;
    bool done_ = false;
    std::function<void(Peer*, bool)> closed_;
};

// The pseudo-terminal: the device is at the master side, the program opens
// the slave path.
class PtyPeer : public Peer {
public:
    // Throws if no pseudo-terminal is available; Simulator::openPty and main pass that on as a
    // fatal error.
    PtyPeer(std::shared_ptr<SettingStore> store, const SimulatorOptions& options, Log& log)
        : Peer("pty", std::move(store), options, log) {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") +
                                     std::strerror(errno));
        path_ = name;
        // Raw mode on the slave side, so the terminal passes bytes unchanged: no echo and no CR/LF
        // translation of commands or answers.
        termios raw{};
        tcgetattr(slave_, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave_, TCSANOW, &raw);
        // Non-blocking, so read and write return EAGAIN instead of stalling the event loop.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Close-on-exec on both sides, so child processes do not inherit them.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        // The write notifier starts disabled and is on only while out_ has bytes. A
        // pseudo-terminal master is nearly always writable, so leaving it on would wake the loop
        // without end.
        reader_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
        writer_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
        writer_->setEnabled(false);
        QObject::connect(reader_.get(), &QSocketNotifier::activated, reader_.get(),
                         [this] { readAvailable(); });
        QObject::connect(writer_.get(), &QSocketNotifier::activated, writer_.get(),
                         [this] { flush(); });
    }
    // Removes the notifiers before closing their descriptor.
    ~PtyPeer() override {
        reader_.reset();
        writer_.reset();
        close(master_);
        close(slave_);
    }

    const std::string& path() const { return path_; }

protected:
    // Always ready, so the stream runs whether or not the program has the path open.
    bool ready() const override { return true; }
    // Queues first so bytes stay in order behind anything a full terminal buffer left unsent.
    void send(std::string_view bytes) override {
        out_.append(bytes);
        flush();
    }
    // Only bytes queued here count; the terminal's own buffer is not included.
    std::size_t backlog() const override { return out_.size(); }

private:
    // Reads at most 64 KiB per activation; the notifier fires again while more is waiting.
    void readAvailable() {
        std::string data(kReadBlock, '\0');
        const ssize_t n = read(master_, data.data(), data.size());
        if (n > 0) {
            data.resize(static_cast<std::size_t>(n));
            receive(data);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            log(std::string("read failed: ") + (n == 0 ? "end of file" : std::strerror(errno)));
            reader_->setEnabled(false);
        }
    }
    // Writes as much as the terminal takes. What is left stays queued and the write notifier calls
    // this again.
    void flush() {
        std::size_t done = 0;
        while (done < out_.size()) {
            const ssize_t n = write(master_, out_.data() + done, out_.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                break;
            } else {
                log(std::string("write failed: ") + std::strerror(errno));
                // After a hard write error, all pending bytes are discarded so the loop ends.
                done = out_.size();
            }
        }
        out_.erase(0, done);
        // Write readiness is watched only while bytes remain.
        writer_->setEnabled(!out_.empty());
    }

    int master_ = -1;
    // The slave side is kept open for the peer's whole life, so the master stays usable while the
    // program has the path closed.
    int slave_ = -1;
    std::string path_;
    std::string out_;
    std::unique_ptr<QSocketNotifier> reader_;
    std::unique_ptr<QSocketNotifier> writer_;
};

} // namespace

// The store moves into a shared pointer that listening and pty peers share. The stream timer and
// clock run only when a stream rate is set.
Simulator::Simulator(SimulatorOptions options, SettingStore store, Log& log)
    : options_(std::move(options)), store_(std::make_shared<SettingStore>(std::move(store))),
      log_(log) {
    if (options_.streamRate > 0) {
        // context_ owns the connection, so the tick lambda is dropped with the Simulator.
        QObject::connect(&streamTimer_, &QTimer::timeout, &context_, [this] { streamTick(); });
        streamTimer_.start(kStreamTickMs);
        streamClock_.start();
    }
}

// Stops new ticks and connections, then destroys the peers before any other member goes.
Simulator::~Simulator() {
    streamTimer_.stop();
    server_.close();
    peers_.clear();
}

// Throws if the address or port cannot be taken. The newConnection handler is connected only after
// listening succeeds.
std::string Simulator::listen(const QHostAddress& address, quint16 port) {
    if (!server_.listen(address, port))
        throw std::runtime_error("cannot listen on " + address.toString().toStdString() + ":" +
                                 std::to_string(port) + ": " + server_.errorString().toStdString());
    QObject::connect(&server_, &QTcpServer::newConnection, &context_, [this] {
        // Accepts every pending connection, since one newConnection signal can stand for several.
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            // Removes the server as parent so the unique_ptr is the socket's only owner.
            s->setParent(nullptr);
            std::unique_ptr<QTcpSocket> socket(s);
            const std::string name =
                s->peerAddress().toString().toStdString() + ":" + std::to_string(s->peerPort());
            // Accepted peers share store_, so all connections see one device. The close callback
            // ignores the failed flag.
            addPeer(std::make_unique<TcpPeer>(std::move(socket), true, name, store_, options_, log_,
                                              [this](Peer* p, bool) { removePeer(p); }));
        }
    });
    const QHostAddress bound = server_.serverAddress();
    // IPv6 addresses are bracketed so the port stays separable: "[::1]:40000".
    const std::string host = bound.protocol() == QAbstractSocket::IPv6Protocol
                                 ? "[" + bound.toString().toStdString() + "]"
                                 : bound.toString().toStdString();
    return host + ":" + std::to_string(server_.serverPort());
}

void Simulator::connectTo(const QString& host, quint16 port, int count,
                          std::function<void(int)> finished) {
    // Adds before any connection starts; a second call adds to the devices still counted.
    devicesLeft_ += count;
    for (int i = 1; i <= count; ++i) {
        // Each device has settings of its own.
        auto store = std::make_shared<SettingStore>(*store_);
        // With prefix "SN" and three devices this gives "SN1", "SN2" and "SN3", but only when the
        // store has the serial setting; otherwise find gives null and nothing is set.
        if (!options_.serialPrefix.empty())
            if (Setting* serial = store->find(kSerialGroup, kSerialSetting))
                serial->value = options_.serialPrefix + std::to_string(i);
        auto peer = std::make_unique<TcpPeer>(
            std::make_unique<QTcpSocket>(), false, "device " + std::to_string(i), std::move(store),
            options_, log_, [this, finished](Peer* p, bool failed) {
                removePeer(p);
                // Sticky: one failed device makes the final code 1.
                deviceFailed_ = deviceFailed_ || failed;
                // The callback runs once, when the last counted device has ended.
                if (--devicesLeft_ == 0)
                    finished(deviceFailed_ ? 1 : 0);
            });
        // The raw pointer is taken before the move, which empties peer; the peer stays alive in
        // peers_.
        TcpPeer* raw = peer.get();
        addPeer(std::move(peer));
        raw->connectTo(host, port, options_.from);
    }
}

// The pty peer shares store_, like accepted TCP peers.
std::string Simulator::openPty() {
    auto peer = std::make_unique<PtyPeer>(store_, options_, log_);
    std::string path = peer->path();
    addPeer(std::move(peer));
    return path;
}

void Simulator::addPeer(std::unique_ptr<Peer> peer) {
    peers_.push_back(std::move(peer));
}

// Called from inside a peer's own signal handlers, so erasing at once would destroy the object
// whose code is running. The erase waits for the next turn of the event loop. A second call for
// the same peer finds nothing to erase.
void Simulator::removePeer(Peer* peer) {
    QTimer::singleShot(0, &context_, [this, peer] {
        std::erase_if(peers_, [peer](const std::unique_ptr<Peer>& p) { return p.get() == peer; });
    });
}

void Simulator::streamTick() {
    // The time since the last tick, capped at 0.5 s, so that after a stall at most half a second's
    // worth is sent at once.
    const double seconds =
        std::min(static_cast<double>(streamClock_.restart()) / 1000.0, kStreamCatchUpLimit);
    // Room for a few ticks' worth, and never less than 64 KB.
    const auto limit = std::max<std::size_t>(
        65536, static_cast<std::size_t>(options_.streamRate * kStreamTickMs / 1000.0 * 4));
    // Every peer gets the same elapsed time; each peer decides for itself whether it is ready and
    // under its limit.
    for (const auto& peer : peers_)
        peer->stream(seconds, options_.streamRate, limit);
}

} // namespace km40r::sim
