/*
 * Tests TClientSocket against a DeviceServer on 127.0.0.1. Each event the component raises is
 * recorded as a string in `events`, and the text of each read is recorded in `reads`, so a whole
 * sequence can be compared at once. The fixture installs a resolver with an empty table, so any
 * host text that is not taken as an address fails its lookup without leaving the machine; tests
 * that need names install their own resolver. While `suppress` is true, the error handler zeroes
 * the code it is given, and the tests then expect the error to raise nothing further. TearDown
 * fails any test that leaves a message in GuardedErrors.
 */
#include "core/errors.h"
#include "net/client_socket.h"
#include "net/loopback_device.h"
#include "net/socket_errors.h"
#include "support/serial_support.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <netinet/tcp.h>

using namespace km40r;
using namespace km40r::test;

namespace {

// A resolver that answers from a table, later, like a real one; names it
// does not know do not resolve.
THostResolver TableResolver(std::map<std::string, std::uint32_t> table) {
    // The table is captured by value, so the resolver keeps its own copy after the argument is
    // gone. A name that is missing from the table answers address 0 with kSocketHostNotFound,
    // which the tests below see reported as lookup error 11001.
    return [table](const std::string& name, QObject* context, TResolveDone done) {
        const auto it = table.find(name);
        const std::uint32_t address = it == table.end() ? 0 : it->second;
        const int error = it == table.end() ? kSocketHostNotFound : 0;
        // The answer is posted to the next pass of the event loop rather than given at once, so
        // Open returns before the client learns the address, as it would with a real lookup.
        // Because `context` is passed, Qt drops the call if that object is destroyed first.
        QTimer::singleShot(0, context, [done, address, error] { done(address, error); });
    };
}

class ClientSocketTest : public testing::Test {
protected:
    void SetUp() override {
        // Messages left by an earlier test would otherwise fail this test's TearDown.
        GuardedErrors().clear();
        client.SetResolver(TableResolver({}));
        client.OnConnecting = [this](QObject*, TSocketConnection*) {
            events.push_back("connecting");
        };
        client.OnConnect = [this](QObject*, TSocketConnection*) { events.push_back("connect"); };
        client.OnDisconnect = [this](QObject*, TSocketConnection*) {
            events.push_back("disconnect");
        };
        client.OnRead = [this](QObject*, TSocketConnection* socket) {
            reads.push_back(socket->ReceiveText());
        };
        // `code` is taken by reference; whatever value the handler leaves in it decides whether
        // the error goes on to be raised (see CodesLeftByTheHandlerAreRaised).
        client.OnError = [this](QObject* sender, TSocketConnection* socket, TErrorEvent kind,
                                int& code) {
            EXPECT_EQ(sender, &client);
            EXPECT_NE(socket, nullptr);
            events.push_back("error " + std::to_string(kind) + " " + std::to_string(code));
            if (suppress)
                code = 0;
        };
    }
    // A test that expects a guarded message must clear the list itself before it ends.
    void TearDown() override { EXPECT_TRUE(GuardedErrors().empty()) << GuardedErrors().front(); }

    // Connects to the device server and waits until both ends are up.
    bool connectToDevice() {
        client.Host = "127.0.0.1";
        client.Port = server.port();
        // A dotted host is connected to without asking the resolver. The wait needs both "connect"
        // as the latest event and the server's accept, so the device at index 0 exists before the
        // caller uses it.
        client.Open();
        return WaitUntil([&] { return !events.empty() && events.back() == "connect"; }) &&
               server.WaitForDevices(1);
    }
    std::string all() const {
        std::string bytes;
        for (const std::string& r : reads)
            bytes += r;
        return bytes;
    }
    static std::string error(TErrorEvent kind, int code) {
        return "error " + std::to_string(kind) + " " + std::to_string(code);
    }

    DeviceServer server;
    TClientSocket client;
    std::vector<std::string> events;
    std::vector<std::string> reads;
    bool suppress = true;
};

} // namespace

// The first open expects exactly "connecting" and then "connect", with nothing in between.
TEST_F(ClientSocketTest, ConnectsReadsEveryByteInPiecesAndIsClosedByThePeer) {
    ASSERT_TRUE(connectToDevice());
    EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connect"}));
    ASSERT_TRUE(client.Socket()->Connected());
    EXPECT_EQ(client.Socket()->RemoteAddress(), "127.0.0.1");

    // Three pieces, each waited for, arrive as three read events, unchanged.
    const std::string bytes = AllByteValues();
    Device& device = *server.devices[0];
    // The pieces are 1, 127 and 128 bytes long and together cover all 256 values. Each piece is
    // awaited before the next one is sent, so they cannot merge into one read.
    for (const std::string& piece : {bytes.substr(0, 1), bytes.substr(1, 127), bytes.substr(128)}) {
        device.Send(piece);
        ASSERT_TRUE(WaitUntil([&] { return !reads.empty() && reads.back() == piece; }));
    }
    EXPECT_EQ(reads.size(), 3u);
    EXPECT_EQ(all(), bytes);

    device.Send("end");
    // "end" is written before the close, so it must be read before the disconnect is raised.
    device.Close();
    ASSERT_TRUE(WaitUntil([&] { return events.back() == "disconnect"; }));
    EXPECT_EQ(all(), bytes + "end"); // read before the close
    EXPECT_FALSE(client.Active());
    // After the peer closes, the component is inactive and hands out no connection object.
    EXPECT_EQ(client.Socket(), nullptr);

    // A later open starts afresh.
    events.clear();
    ASSERT_TRUE(connectToDevice());
    EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connect"}));
}

// OnDisconnect is replaced here so that it writes from inside the event, which proves the socket
// can still send at that point.
TEST_F(ClientSocketTest, CloseRaisesDisconnectWhileTheSocketIsStillOpen) {
    ASSERT_TRUE(connectToDevice());
    client.OnDisconnect = [this](QObject*, TSocketConnection* socket) {
        events.push_back("disconnect");
        socket->SendText("bye");
    };
    client.Close();
    EXPECT_EQ(events.back(), "disconnect");
    EXPECT_FALSE(client.Active());
    Device& device = *server.devices[0];
    EXPECT_TRUE(device.SeesClose());
    EXPECT_EQ(device.received, "bye");
    client.Close(); // not open: nothing
    // The count of 3 is connecting, connect and disconnect; the second Close added nothing.
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(ClientSocketTest, FailuresRaiseTheirEventsInOrder) {
    RefusingPort refusing;
    struct Case {
        const char* name;
        std::string host;
        int port;
        std::vector<std::string> duringOpen;
        std::vector<std::string> after;
        std::string thrown;
    };
    // The cases split into what happens inside Open (duringOpen) and what only follows on later
    // event-loop passes (after). An empty host fails at once, inside Open. An unknown name fails
    // only after the deferred lookup answers. A refused connection is reported asynchronously. A
    // port of 70000 makes Open throw after disconnect, and no error event is raised for it.
    const Case cases[] = {
        {"refused", "127.0.0.1", refusing.port(), {"connecting"}, {error(eeConnect, 10061)}, ""},
        {"empty host", "", refusing.port(), {error(eeLookup, 1110), "disconnect"}, {}, ""},
        {"unresolvable name",
         "device.invalid",
         7890,
         {},
         {error(eeLookup, 11001), "disconnect"},
         ""},
        {"port out of range",
         "127.0.0.1",
         70000,
         {"connecting", "disconnect"},
         {},
         "Windows socket error: Invalid argument (10022), on API 'connect'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        client.Host = c.host;
        client.Port = c.port;
        std::string thrown;
        try {
            client.Open();
        } catch (const ESocketError& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, c.thrown);
        EXPECT_EQ(events, c.duringOpen);
        std::vector<std::string> expected = c.duringOpen;
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        // The events are first awaited until they are at least as many as expected; serving the
        // remaining events afterwards lets any extra, late event show up in the comparison.
        EXPECT_TRUE(WaitUntil([&] { return events.size() >= expected.size(); }));
        ServePendingEvents();
        EXPECT_EQ(events, expected);
        EXPECT_FALSE(client.Active());
    }
}

// With nothing suppressed, an asynchronous failure ends up as a message in GuardedErrors, while
// the same kind of failure met inside Open (an empty host) is thrown to the caller.
TEST_F(ClientSocketTest, CodesLeftByTheHandlerAreRaised) {
    suppress = false;
    RefusingPort refusing;
    client.Host = "127.0.0.1";
    client.Port = refusing.port();
    client.Open();
    ASSERT_TRUE(WaitUntil([&] { return !GuardedErrors().empty(); }));
    EXPECT_EQ(GuardedErrors(), std::vector<std::string>{"Asynchronous socket error 10061"});
    // Cleared so TearDown does not count the refusal that was expected here.
    GuardedErrors().clear();

    client.Host = "";
    try {
        client.Open();
        ADD_FAILURE() << "no error";
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.what(), "Asynchronous socket error 1110");
    }
    EXPECT_EQ(events.back(), "disconnect"); // raised before the error
}

TEST_F(ClientSocketTest, NamesGoThroughTheResolverAndANewOpenReplacesAPendingOne) {
    client.SetResolver(TableResolver({{"km40r-device", 0x7F000001u}}));
    client.Host = "km40r-device";
    client.Port = server.port();
    client.Open();
    // The table resolver answers only on a later pass, so Open alone raises nothing.
    EXPECT_TRUE(events.empty()); // resolving: nothing yet
    ASSERT_TRUE(WaitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connect"}));
    client.Close();

    // A resolver that never answers leaves the attempt pending; the next
    // Open abandons it silently.
    client.SetResolver([](const std::string&, QObject*, TResolveDone) {});
    events.clear();
    client.Host = "slow-device";
    client.Open();
    client.Host = "127.0.0.1";
    // The second Open, to a dotted address, replaces the pending attempt, and the abandoned one
    // adds nothing to the two expected events.
    client.Open();
    ASSERT_TRUE(WaitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connect"}));
}

TEST_F(ClientSocketTest, OnlyTheDottedFormIsAnAddressAnyOtherTextIsAName) {
    // The device listens on 127.0.0.1, which each loose form below would
    // have reached if it had been taken as an address.
    std::vector<std::string> asked;
    // The wrapper records each name it is asked about before handing it on to the empty table.
    const THostResolver table = TableResolver({});
    client.SetResolver([&](const std::string& name, QObject* context, TResolveDone done) {
        asked.push_back(name);
        table(name, context, std::move(done));
    });
    client.Port = server.port();
    const std::string loose[] = {
        "127.0.0.1 junk", "127.0.0.1 ", "127.1", "0x7f.1", "0177.0.0.1", "127.0.0.01", "2130706433",
    };
    for (const std::string& host : loose) {
        SCOPED_TRACE(host);
        events.clear();
        asked.clear();
        client.Host = host;
        client.Open();
        ASSERT_TRUE(WaitUntil([&] { return !client.Active(); }));
        EXPECT_EQ(asked, std::vector<std::string>{host});
        EXPECT_EQ(events, (std::vector<std::string>{error(eeLookup, 11001), "disconnect"}));
    }
    ServePendingEvents();
    // Late events are served first, so a connection arriving after the loop would still be seen
    // here.
    EXPECT_TRUE(server.devices.empty());

    // The dotted form connects without asking.
    asked.clear();
    events.clear();
    ASSERT_TRUE(connectToDevice());
    EXPECT_TRUE(asked.empty());
}

// The system resolver also fails these numeric-looking texts as names and connects to nothing.
TEST_F(ClientSocketTest, TheSystemResolverFindsNoNameInALooseAddress) {
    // Texts that the C library reads as numbers: no query leaves the machine
    // even if they reach it.
    client.SetResolver(SystemHostResolver());
    client.Port = server.port();
    for (const std::string host : {"127.1", "0x7f.0.0.1", "2130706433"}) {
        SCOPED_TRACE(host);
        events.clear();
        client.Host = host;
        client.Open();
        ASSERT_TRUE(WaitUntil([&] { return !client.Active(); }));
        EXPECT_EQ(events, (std::vector<std::string>{error(eeLookup, 11001), "disconnect"}));
    }
    ServePendingEvents();
    EXPECT_TRUE(server.devices.empty());
}

TEST_F(ClientSocketTest, AnOpenConnectionCarriesTheKeepAliveAndTheUserTimeout) {
    ASSERT_TRUE(connectToDevice());
    const int fd = client.Socket()->SocketHandle();
    // `value` starts at -1 so that a failed getsockopt cannot pass for a real setting.
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
        return value;
    };
    // A device gone quiet is probed after 30 s, every 5 s, and given up 45 s
    // after its last answer, whether the link is idle or busy.
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // The figures agree with one another: 30 s of idle time, then 3 probes 5 s apart, makes 30 + 3
    // × 5 = 45 s, and the user timeout is 45000 ms.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 45000);
    // The live device sees nothing of them.
    server.devices[0]->Send("still here");
    ASSERT_TRUE(WaitUntil([&] { return all() == "still here"; }));
    // SendText returns the number of bytes sent, which is 2 here.
    EXPECT_EQ(client.Socket()->SendText("ok"), 2);
    EXPECT_TRUE(server.devices[0]->Got("ok"));
}

// "localhost" goes through the system resolver and must still connect.
TEST_F(ClientSocketTest, LocalhostNeedsNoNameServer) {
    client.SetResolver(SystemHostResolver());
    client.Host = "localhost";
    client.Port = server.port();
    client.Open();
    ASSERT_TRUE(WaitUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connect"}));
}

TEST_F(ClientSocketTest, AResetIsReportedAndTheNextSendCloses) {
    ASSERT_TRUE(connectToDevice());
    Device& device = *server.devices[0];
    device.Send("last words");
    ASSERT_TRUE(WaitUntil([&] { return all() == "last words"; }));
    // The device closes with RST after its data has been read.
    device.Reset();
    ASSERT_TRUE(WaitUntil([&] { return events.size() == 3; }));
    // The reset arrives as error 10054 of kind eeDisconnect. Its code is zeroed by the handler,
    // and no disconnect follows it.
    EXPECT_EQ(events.back(), error(eeDisconnect, 10054));
    // Still open as far as the program is concerned, until a send fails.
    ServePendingEvents();
    EXPECT_EQ(events.size(), 3u);
    ASSERT_TRUE(client.Active());
    // With suppression off, the send error below is no longer zeroed, so it is thrown.
    suppress = false;
    try {
        client.Socket()->SendText("anyone?");
        ADD_FAILURE() << "no error";
    } catch (const ESocketError& e) {
        EXPECT_STREQ(e.what(),
                     "Windows socket error: Connection reset by peer (10054), on API 'send'");
    }
    // The failed send raises its error event and then the disconnect, and only then the exception
    // reaches the caller.
    EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connect", error(eeDisconnect, 10054),
                                                error(eeSend, 10054), "disconnect"}));
    EXPECT_FALSE(client.Active());
}

TEST_F(ClientSocketTest, AHalfCloseEndsTheConnectionAfterItsData) {
    ASSERT_TRUE(connectToDevice());
    Device& device = *server.devices[0];
    device.Send("x");
    // Data sent before the half-close is read before the disconnect.
    device.HalfClose();
    ASSERT_TRUE(WaitUntil([&] { return events.back() == "disconnect"; }));
    EXPECT_EQ(all(), "x");
}

TEST_F(ClientSocketTest, ALargeSendArrivesWholeAndLaterSendsQueueBehindIt) {
    ASSERT_TRUE(connectToDevice());
    // 8 << 20 is 8,388,608 bytes. The pattern i*7 + i/251 varies across the buffer, so a misplaced
    // or lost block would make the comparison fail.
    std::string big(8 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 251);
    // The device reads only while events are served, so most of it waits
    // in the connection.
    EXPECT_EQ(client.Socket()->SendText(big), static_cast<int>(big.size()));
    EXPECT_EQ(client.Socket()->SendText("tail"), 4);
    EXPECT_TRUE(server.devices[0]->Got(big + "tail"));
}

TEST_F(ClientSocketTest, NothingIsSentOrRaisedWhileNotOpen) {
    client.Host = "slow-device";
    client.SetResolver([](const std::string&, QObject*, TResolveDone) {});
    EXPECT_EQ(client.Socket(), nullptr);
    client.Open();
    // While the lookup is pending, a connection object already exists, but sending on it sends 0
    // bytes.
    ASSERT_NE(client.Socket(), nullptr);
    EXPECT_EQ(client.Socket()->SendText("early"), 0);
    client.Close(); // abandons the attempt silently
    EXPECT_FALSE(client.Active());
    EXPECT_TRUE(events.empty());
}

TEST_F(ClientSocketTest, DestroyingTheComponentRaisesNothing) {
    // The component is a separate instance so it can be destroyed while it is connected; its
    // OnConnect writes into the fixture's `events`.
    auto doomed = std::make_unique<TClientSocket>();
    bool raised = false;
    doomed->OnDisconnect = [&](QObject*, TSocketConnection*) { raised = true; };
    doomed->Host = "127.0.0.1";
    doomed->Port = server.port();
    doomed->OnConnect = [&](QObject*, TSocketConnection*) { events.push_back("connect"); };
    doomed->Open();
    ASSERT_TRUE(WaitUntil([&] { return !events.empty(); }) && server.WaitForDevices(1));
    doomed.reset();
    // Destroying the component closes the device's connection without raising OnDisconnect.
    EXPECT_TRUE(server.devices[0]->SeesClose());
    EXPECT_FALSE(raised);
}
