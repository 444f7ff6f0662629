// The simulator program as a child process: a device on loopback TCP, as
// several devices connecting to a server, and on a pseudo-terminal.
#include "support/serial_support.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <set>
#include <termios.h>
#include <unistd.h>

namespace km40r::test {
namespace {

// The sample catalogue's Turkish texts, in UTF-8 as the log shows them.
const std::string kSeriPortHizi = "Seri port h\xC4\xB1z\xC4\xB1";

// The simulator, running.
class Simulator {
public:
    // The process starts asynchronously and the constructor does not wait for it; the first call
    // to FirstLine, Port, AwaitErr or Finished does the waiting.
    explicit Simulator(const QStringList& arguments) {
        process_.setProgram(KM40R_DEVICE_SIM);
        process_.setArguments(arguments);
        process_.start();
    }
    // Kills and reaps a simulator that a failed or finished test left running, so no child
    // outlives the test and QProcess is not destroyed while its process still runs.
    ~Simulator() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    // The first line it prints on standard output, without the line end;
    // empty when none comes.
    std::string FirstLine() {
        // Standard output accumulates in out_ across polls, and the wait also ends when the
        // process has exited, so a simulator that quits at once does not hold the test until the
        // deadline.
        WaitUntil([&] {
            out_ += process_.readAllStandardOutput().toStdString();
            return out_.find('\n') != std::string::npos || process_.state() == QProcess::NotRunning;
        });
        // With no line end, find gives npos and the whole text read so far comes back, so output
        // without a newline is returned whole rather than as empty.
        return out_.substr(0, out_.find('\n'));
    }

    // The port of its "127.0.0.1:PORT" line.
    quint16 Port() {
        const std::string line = FirstLine();
        EXPECT_TRUE(line.starts_with("127.0.0.1:")) << line;
        return static_cast<quint16>(std::atoi(line.c_str() + line.find(':') + 1));
    }

    // Standard error so far.
    const std::string& Err() {
        // New standard error is appended to err_, so each search covers everything printed since
        // start, not only the text that arrived since the last call.
        err_ += process_.readAllStandardError().toStdString();
        return err_;
    }
    // True as soon as the text is anywhere in standard error, including text printed before this
    // call.
    bool AwaitErr(const std::string& text) {
        return WaitUntil([&] { return Err().find(text) != std::string::npos; });
    }

    // Waits for its end; the exit status, or -1 when it crashed or did not end.
    int Finished() {
        WaitUntil([&] { return process_.state() == QProcess::NotRunning; });
        // Drains the last messages printed before exit, so a later Err() call includes them.
        Err();
        // Both "still running after the wait" and a crash give -1. A simulator killed outright by
        // the signal has CrashExit, so Stop() returning 0 shows that it caught the signal and
        // exited normally.
        if (process_.state() != QProcess::NotRunning ||
            process_.exitStatus() != QProcess::NormalExit)
            return -1;
        return process_.exitCode();
    }
    // Sends a signal and waits for the end.
    int Stop(int signal = SIGTERM) {
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        // ::kill is used instead of QProcess::terminate so the caller can choose the signal, for
        // example SIGINT.
        return Finished();
    }

private:
    QProcess process_;
    // out_ keeps all standard output read so far, including text past the first line; err_ keeps
    // all standard error.
    std::string out_, err_;
};

// One TCP connection to the simulator, or the server side of one from it.
class Peer {
public:
    explicit Peer(quint16 port) : socket_(new QTcpSocket) {
        socket_->connectToHost(QHostAddress::LocalHost, port);
        // If the connection fails, the expectation records the failure and the Peer is left with
        // an unconnected socket.
        EXPECT_TRUE(WaitUntil([&] { return socket_->state() == QAbstractSocket::ConnectedState; }));
    }
    // Takes ownership of an accepted socket. The caller must first detach it from the server
    // (setParent(nullptr)) so that the unique_ptr is its only owner.
    explicit Peer(QTcpSocket* accepted) : socket_(accepted) {}

    void Send(const std::string& bytes) {
        socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
        // Pushes the bytes out now instead of at the next event-loop turn, so a following wait on
        // the simulator's log can see them arrive.
        socket_->flush();
    }
    // The next `count` bytes that arrive (fewer after a deadline).
    std::string Receive(std::size_t count) {
        // Bytes beyond count stay in in_ for the next call, so several replies that arrive in one
        // read are handed out one call at a time.
        WaitUntil([&] {
            in_ += socket_->readAll().toStdString();
            return in_.size() >= count;
        });
        // After the deadline, head is shorter than count, and the caller's comparison fails
        // instead of hanging.
        const std::string head = in_.substr(0, count);
        in_.erase(0, head.size());
        return head;
    }
    // What has arrived so far.
    std::string Take() {
        // Returns buffered and newly readable bytes without waiting; the result is empty if
        // nothing has arrived.
        std::string all = in_ + socket_->readAll().toStdString();
        in_.clear();
        return all;
    }
    bool AwaitClosed() {
        return WaitUntil([&] { return socket_->state() == QAbstractSocket::UnconnectedState; });
    }
    void Close() { socket_->disconnectFromHost(); }

private:
    std::unique_ptr<QTcpSocket> socket_;
    std::string in_;
};

// Sends bytes and expects exactly these replies.
void Exchange(Peer& peer, const std::string& send, const std::string& reply) {
    peer.Send(send);
    // Receives exactly the reply's length, so a longer or later answer stays buffered and shows up
    // as a mismatch in the next exchange.
    EXPECT_EQ(peer.Receive(reply.size()), reply) << "for " << send;
}

TEST(DeviceSimulator, AnswersFromTheSampleCatalogueOnEveryConnection) {
    // No --catalogue: the sample km400.kmd beside the simulator.
    Simulator sim({"--listen", "0"});
    const quint16 port = sim.Port();
    // Two connections to one listening simulator. Case six reads on b what a wrote, so all
    // connections share one store of settings.
    Peer a(port), b(port);
    const std::string sh = "Kazan dairesi \xFE"; // "ş" in code page 1254
    const struct {
        // Holds a reference so that the rows can name either connection.
        Peer& peer;
        std::string send, reply;
    } cases[] = {
        {a, "<OKU,01,02,>\r\n", "<OK,01,02,0>\r\n"},
        {a, "<OKU,05,03,>", "<OK,05,03,-1>\r\n"},
        {a, "<OKU,01,04,>", "<OK,01,04,1>\r\n"},
        {a, "<OKU,01,01,>", "<OK,01,01,>\r\n"},
        {a, "<YAZ,01,01," + sh + ">\r\n", "<OK,01,01," + sh + ">\r\n"},
        {b, "<OKU,01,01,>", "<OK,01,01," + sh + ">\r\n"},
        {b, "<OKU,99,01,>", "<ERR,UNKNOWN,99,01>\r\n"},
        {b, "<OKU,01,02>", "<ERR,SYNTAX>\r\n"},
    };
    // Order matters: b reads 01,01 only after a has written it.
    for (const auto& c : cases)
        Exchange(c.peer, c.send, c.reply);

    EXPECT_TRUE(sim.AwaitErr("41 settings"));
    // The log escapes CR LF as the visible text \r\n, hence the doubled backslashes.
    EXPECT_TRUE(sim.AwaitErr("read 01,02 (" + kSeriPortHizi + ") -> <OK,01,02,0>\\r\\n"));
    // The log shows the written value in UTF-8, while the wire carried the single byte.
    EXPECT_TRUE(sim.AwaitErr("Kazan dairesi \xC5\x9F>\\r\\n"));
    EXPECT_EQ(sim.Stop(), 0);
}

// The log's count of received bytes, from its lines "... [peer] N bytes: ...".
std::size_t ReceivedBytes(const std::string& log) {
    std::size_t total = 0;
    // Scans every "] ". For "[peer] 12 bytes: ...", the digits "12" are followed by " byte", so 12
    // is added. A "] " not followed by digits and " byte" adds nothing.
    for (std::size_t at = log.find("] "); at != std::string::npos; at = log.find("] ", at + 1)) {
        std::size_t end = at + 2;
        while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end])))
            ++end;
        // Comparing five characters matches both " byte" and " bytes".
        if (end > at + 2 && log.compare(end, 5, " byte") == 0)
            total += std::stoul(log.substr(at + 2, end - at - 2));
    }
    return total;
}

TEST(DeviceSimulator, AnswersSplitBatchedAndFramedCommands) {
    TempDir dir;
    const std::string logFile = dir.file("sim.log");
    Simulator sim({"--listen", "0", "--no-catalogue", "--start-text", "[S]", "--log",
                   QString::fromStdString(logFile)});
    Peer peer(sim.Port());
    // Each piece reaches the simulator before the next is sent.
    std::size_t sent = 0;
    const auto piece = [&](const std::string& bytes) {
        peer.Send(bytes);
        sent += bytes.size();
        // Waiting until the log accounts for every byte sent makes each piece arrive as a separate
        // read, which tests reassembly of split input.
        EXPECT_TRUE(WaitUntil([&] { return ReceivedBytes(ReadFile(logFile)) == sent; }));
    };
    piece("[S");
    piece("]<YAZ,7,7,a,");
    // The start text "[S]", split over two pieces, is answered as soon as it is whole, while the
    // YAZ after it is still incomplete. The 12 bytes are the length of "<OK,START>\r\n".
    EXPECT_EQ(peer.Receive(12), "<OK,START>\r\n");
    piece("b");
    // Several commands in one write, some without CR LF. The value "a,b" keeps its comma in the
    // echo. Here <BASLA> is answered ERR,SYNTAX, while the pty test, run without --start-text,
    // gets <OK,START> for it.
    piece(">\r\n<OKU,7,7,>\r\n<OKU,8,8,><EXIT>\r\n<BASLA>\r\n");
    const std::string replies =
        "<OK,7,7,a,b>\r\n<OK,7,7,a,b>\r\n<OK,8,8,>\r\n<OK,EXIT>\r\n<ERR,SYNTAX>\r\n";
    EXPECT_EQ(peer.Receive(replies.size()), replies);
    EXPECT_EQ(sim.Stop(), 0);
    // The log is read after Stop, so it is complete.
    const std::string log = ReadFile(logFile);
    EXPECT_NE(log.find("write 7,7 -> <OK,7,7,a,b>\\r\\n"), std::string::npos) << log;
    EXPECT_NE(log.find("not understood: <BASLA> -> <ERR,SYNTAX>\\r\\n"), std::string::npos);
}

TEST(DeviceSimulator, ConnectsAsSeveralDevicesAndEndsWhenTheyAreClosed) {
    QTcpServer server;
    // Port 0 lets the system pick a free port.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    Simulator sim({"--connect", QString("127.0.0.1:%1").arg(server.serverPort()), "--count", "3",
                   "--no-catalogue"});
    std::vector<std::unique_ptr<Peer>> devices;
    // Accepts the connections as they come in until the simulator has made all three.
    ASSERT_TRUE(WaitUntil([&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            s->setParent(nullptr);
            devices.push_back(std::make_unique<Peer>(s));
        }
        return devices.size() == 3;
    }));
    // Each device keeps its own settings.
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string value = "d" + std::to_string(i);
        Exchange(*devices[i], "<YAZ,1,1," + value + ">", "<OK,1,1," + value + ">\r\n");
    }
    for (std::size_t i = 0; i < devices.size(); ++i)
        Exchange(*devices[i], "<OKU,1,1,>", "<OK,1,1,d" + std::to_string(i) + ">\r\n");
    devices[0]->Close();
    // The simulator keeps running after one of its three connections closes.
    EXPECT_TRUE(sim.AwaitErr("[device 1] closed"));
    EXPECT_TRUE(sim.Err().find("[device 3] connected") != std::string::npos);
    devices[1]->Close();
    devices[2]->Close();
    // It ends with status 0 on its own once all three are closed.
    EXPECT_EQ(sim.Finished(), 0);
}

TEST(DeviceSimulator, RefusesStaysSilentAndForgetsWritesOfChosenSettings) {
    Simulator sim({"--listen", "0", "--refuse", "01,01", "--no-answer", "01,02", "--no-answer",
                   "05,03", "--ignore-write", "01,04", "--delay", "30"});
    Peer peer(sim.Port());
    Exchange(peer, "<OKU,01,01,>", "<ERR,01,01,REFUSED>\r\n");
    // A refused setting is refused for writes as well as reads.
    Exchange(peer, "<YAZ,01,01,x>", "<ERR,01,01,REFUSED>\r\n");
    // The ignored write is still echoed as OK, but a later read of 01,04 gives 1, not 0.
    Exchange(peer, "<YAZ,01,04,0>", "<OK,01,04,0>\r\n");
    // The silent reads get nothing: the next answer is the one after them.
    Exchange(peer, "<OKU,01,02,><OKU,05,03,><OKU,01,04,>", "<OK,01,04,1>\r\n");
    // Waits until the last silent read is logged before checking the log.
    EXPECT_TRUE(sim.AwaitErr("read 05,03"));
    EXPECT_NE(sim.Err().find(" -> nothing (not answered)"), std::string::npos) << sim.Err();
    EXPECT_NE(sim.Err().find("refused 01,01"), std::string::npos);
    EXPECT_NE(sim.Err().find("-> <OK,01,04,0>\\r\\n (not kept)"), std::string::npos);
    // No late answer to the silent reads has arrived.
    EXPECT_EQ(peer.Take(), "");
    EXPECT_EQ(sim.Stop(), 0);
}

// Opens the slave side of a pseudo-terminal as the program's serial link does.
int OpenSerial(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // lets SerialExchange's reads return at once.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        termios raw{};
        tcgetattr(fd, &raw);
        // Raw mode turns off echo and line editing, and CR/LF translation, so the bytes pass
        // unchanged.
        cfmakeraw(&raw);
        tcsetattr(fd, TCSANOW, &raw);
    }
    // Returns -1 on failure with errno set, which the caller reports with strerror.
    return fd;
}

// Writes `send` and expects `reply`.
void SerialExchange(int fd, const std::string& send, const std::string& expected) {
    EXPECT_EQ(::write(fd, send.data(), send.size()), static_cast<ssize_t>(send.size()));
    std::string reply;
    WaitUntil([&] {
        pollfd p{fd, POLLIN, 0};
        char buffer[256];
        // Polls for up to 10 ms per round; a read that returns nothing or an error adds no bytes.
        if (::poll(&p, 1, 10) > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                reply.append(buffer, static_cast<std::size_t>(n));
        }
        return reply.size() >= expected.size();
    });
    // After the deadline the reply is shorter than expected, and this comparison reports it.
    EXPECT_EQ(reply, expected) << "for " << send;
}

TEST(DeviceSimulator, ServesAPseudoTerminalThatCanBeReopened) {
    Simulator sim({"--pty"});
    // In pty mode the first line printed is the path of the terminal.
    const std::string path = sim.FirstLine();
    ASSERT_TRUE(path.starts_with("/dev/")) << path;
    int fd = OpenSerial(path);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    SerialExchange(fd, "<BASLA><OKU,01,04,>\r\n", "<OK,START>\r\n<OK,01,04,1>\r\n");
    SerialExchange(fd, "<YAZ,01,04,2>\r\n", "<OK,01,04,2>\r\n");
    ::close(fd);
    // The value 2 written before closing is read back after reopening, so the simulator keeps its
    // settings across a reopen.
    fd = OpenSerial(path);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    SerialExchange(fd, "<OKU,01,04,>", "<OK,01,04,2>\r\n");
    ::close(fd);
    EXPECT_EQ(sim.Stop(SIGINT), 0);
    // The log names the signal that stopped it.
    EXPECT_NE(sim.Err().find("stopping on SIGINT"), std::string::npos);
}

TEST(DeviceSimulator, StreamsEachPatternAtTheRateToEveryPeer) {
    constexpr int kRate = 40000;
    constexpr std::size_t kBytes = 20000;
    for (const std::string pattern : {"text", "counter", "random"}) {
        SCOPED_TRACE(pattern);
        Simulator sim({"--listen", "0", "--no-catalogue", "--stream", QString::number(kRate),
                       "--pattern", QString::fromStdString(pattern)});
        const quint16 port = sim.Port();
        QElapsedTimer clock;
        clock.start();
        Peer first(port), second(port);
        const std::string data = first.Receive(kBytes);
        // No faster than the rate allows (with room for one burst of catch-up).
        EXPECT_GE(clock.elapsed(), static_cast<qint64>(1000 * kBytes / kRate / 2));
        ASSERT_EQ(data.size(), kBytes);
        EXPECT_EQ(second.Receive(kBytes).size(), kBytes);
        if (pattern == "text") {
            // Each line is 61 bytes: "KM40R " (6), eight digits and a space (9), the 44-character
            // sentence and CR LF (2). So 20000 bytes hold 327 whole lines, counted from 0 on this
            // connection.
            for (std::size_t line = 0; line < kBytes / 61; ++line) {
                // 62 bytes: the 61-byte line plus snprintf's terminating NUL.
                char expected[62];
                std::snprintf(expected, sizeof expected,
                              "KM40R %08zu The quick brown fox jumps over the lazy dog.\r\n", line);
                ASSERT_EQ(data.substr(line * 61, 61), expected);
            }
        } else if (pattern == "counter") {
            // Byte i is i modulo 256, starting at 0 on this connection.
            for (std::size_t i = 0; i < kBytes; ++i)
                ASSERT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(data[i])), i % 256)
                    << "at " << i;
        } else {
            // Over 20000 bytes, more than 250 of the 256 byte values must occur.
            EXPECT_GT(std::set<char>(data.begin(), data.end()).size(), 250u);
        }
        // A command is still answered in the middle of the stream.
        first.Send("<OKU,3,3,>");
        std::string more;
        EXPECT_TRUE(WaitUntil([&] {
            // Stream bytes keep arriving around the reply, so the reply is searched for in all
            // data taken so far.
            more += first.Take();
            return more.find("<OK,3,3,>\r\n") != std::string::npos;
        }));
        first.Close();
        EXPECT_TRUE(sim.AwaitErr("closed after "));
        EXPECT_EQ(sim.Stop(), 0);
    }
}

TEST(DeviceSimulator, StopsOnSignalsWithItsConnectionsOpen) {
    for (const int signal : {SIGTERM, SIGINT}) {
        Simulator sim({"--listen", "0", "--no-catalogue"});
        Peer peer(sim.Port());
        Exchange(peer, "<OKU,1,2,>", "<OK,1,2,>\r\n");
        EXPECT_EQ(sim.Stop(signal), 0);
        // Stopping closes the open connections as well.
        EXPECT_TRUE(peer.AwaitClosed());
        EXPECT_NE(sim.Err().find("stopped"), std::string::npos);
    }
}

TEST(DeviceSimulator, CommandLineAndCatalogueErrors) {
    TempDir dir;
    // A small protected catalogue, and its password beside it.
    const std::string csv = dir.file("settings.csv"), kmd = dir.file("small.kmd");
    // One Combo row with choices 5 and 6, and one Text row, in group A.
    WriteFile(csv, "id,grup,ayar,aciklama,tur,combo,grupaciklama\n"
                   "1,A,1,\xC3\x87"
                   "al\xC4\xB1\xC5\x9Fma modu,Combo,\"<5:be\xC5\x9F>,<6:alt\xC4\xB1>\","
                   "Genel\n"
                   "2,A,2,Ad,Text,,Genel\n");
    // Builds a password-protected catalogue with the catalogue tool.
    ASSERT_EQ(QProcess::execute(KM40R_CATALOGUE_TOOL,
                                {"build", QString::fromStdString(csv), "-o",
                                 QString::fromStdString(kmd), "--password", "gizli"}),
              0);
    // The same password in DB.ini beside the catalogue, used by the last run below.
    WriteFile(dir.file("DB.ini"), "[DB]\r\nsifre=gizli\r\n");
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString refused = QString("127.0.0.1:%1").arg(closed.serverPort());
    // The port is closed again after listening, so a connection to it is refused.
    closed.close();
    const QString file = QString::fromStdString(kmd);
    const struct {
        QStringList arguments;
        int status;
        std::string err;
    } cases[] = {
        {{}, 2, "give exactly one of --listen, --connect and --pty"},
        {{"--listen", "0", "--pty"}, 2, "give exactly one"},
        {{"--listen", "65536"}, 2, "invalid value for --listen: '65536'"},
        {{"--listen", "0", "--bind", "localhost"}, 2, "invalid value for --bind"},
        {{"--listen", "0", "--count", "2"}, 2, "--count goes with --connect"},
        {{"--connect", "127.0.0.1"}, 2, "invalid value for --connect"},
        {{"--pty", "--stream", "0"}, 2, "invalid value for --stream"},
        {{"--pty", "--refuse", "0101"}, 2, "invalid value for --refuse: '0101'"},
        {{"--pty", "--no-answer", "01,01,02"}, 2, "invalid value for --no-answer"},
        {{"--pty", "--ignore-write"}, 2, "--ignore-write needs a value"},
        {{"--pty", "--stream", "10", "--pattern", "zigzag"}, 2, "invalid value for --pattern"},
        {{"--pty", "--catalogue", QString::fromStdString(dir.file("none.kmd"))},
         1,
         "Could not find file"},
        {{"--pty", "--catalogue", file, "--password", "yanlis"}, 1, "Not a valid password."},
        {{"--connect", refused}, 1, "[device 1] error: Connection refused"},
        {{"--pty", "--log", QString::fromStdString(dir.file("no/such/dir.log"))}, 1, "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        Simulator sim(c.arguments);
        // Each case must end by itself, without a signal.
        EXPECT_EQ(sim.Finished(), c.status);
        EXPECT_NE(sim.Err().find(c.err), std::string::npos) << sim.Err();
    }

    // With the password from DB.ini beside the catalogue.
    Simulator sim({"--listen", "0", "--catalogue", file});
    Peer peer(sim.Port());
    // The Combo setting reads as 5, its first choice; the Text setting reads empty; and 01,01 is
    // unknown in this catalogue.
    Exchange(peer, "<OKU,A,1,><OKU,A,2,><OKU,01,01,>",
             "<OK,A,1,5>\r\n<OK,A,2,>\r\n<ERR,UNKNOWN,01,01>\r\n");
    EXPECT_TRUE(sim.AwaitErr("2 settings"));
    EXPECT_TRUE(sim.AwaitErr("read A,1 (\xC3\x87"
                             "al\xC4\xB1\xC5\x9Fma modu)"));
    EXPECT_EQ(sim.Stop(), 0);
}

} // namespace
} // namespace km40r::test
