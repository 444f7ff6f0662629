// The TCP links' own options: the client link coming back by itself, and
// who may connect to the server link. Devices on loopback addresses only;
// the whole of 127.0.0.0/8 is loopback, so a device from 127.0.0.3 comes
// from elsewhere than one from 127.0.0.2.
#include "app/client_reconnect.h"
#include "app/globals.h"
#include "app/link_window_fixture.h"
#include "core/ini_file.h"
#include "net/client_socket.h"
#include "support/temp_dir.h"

#include <QComboBox>
#include <QLabel>
#include <QToolButton>

#include <chrono>

using namespace km40r;
using namespace km40r::test;
using namespace std::chrono_literals;

namespace {

// Start of the line written for a refused connection; the peer's address and CR LF follow it.
const QString kRefused = QStringLiteral("TCP Master: izin verilmeyen bağlantı ");

// Gives the window a client link and a fake clock for the retry countdown, so status texts and
// waits can be checked exactly.
class TcpLinkOptionsTest : public LinkWindowTest {
protected:
    // The client link open to the device server, the box ticked or not.
    // The waits between tries are the real schedule unless `quick`, where
    // every wait is 10 ms.
    TfMain& openClient(bool comesBack, bool quick = true) {
        TfMain& w = open();
        // The real waits last up to 30 s; a 10 ms schedule lets tests watch many tries quickly.
        if (quick)
            w.clientReconnect().setSchedule([](int) { return 10ms; });
        // The countdown reads `now`, so a test moves time forward by changing `now` instead of
        // sleeping.
        w.clientReconnect().setClock([this] { return now; });
        // `click` toggles the box, so the box is clicked only when its state differs from the one
        // wanted.
        if (w.chclientotobaglan->isChecked() != comesBack)
            w.chclientotobaglan->click();
        return LinkWindowTest::openClient();
    }
    // The device closes the client link; waits for the link's line.
    void deviceCloses(std::size_t device = 0) {
        // Lines already present are counted first, so the wait is for a new closing line and not
        // an earlier one.
        const int lines = sentText().count(kClosed);
        deviceServer.devices[device]->Close();
        EXPECT_TRUE(WaitUntil([&] { return sentText().count(kClosed) > lines; }));
    }
    std::string status() const { return window->lblbaglanti->text().toStdString(); }
    // Waits until the status bar (refreshed at Timer1's ticks) shows `text`.
    bool shows(const std::string& text) const {
        // The status is refreshed only at the timer's ticks, so the check polls for up to 2 s.
        return WaitUntil([&] { return status() == text; }, 2s);
    }
    std::string file() { return ReadFile(settingsPath()); }

    // Starts at real time; tests move it forward by hand.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

// True when a connection from `from` to `to`:port is accepted by the system.
bool Reaches(const QString& to, int port, const QString& from = {}) {
    QTcpSocket socket;
    // An address that cannot be bound counts as not reached.
    if (!from.isEmpty() && !socket.bind(QHostAddress(from)))
        return false;
    socket.connectToHost(QHostAddress(to), static_cast<quint16>(port));
    // A refused connection ends in UnconnectedState. If the wait times out while the socket is
    // still connecting, the result is false as well.
    WaitUntil([&] {
        return socket.state() == QAbstractSocket::ConnectedState ||
               socket.state() == QAbstractSocket::UnconnectedState;
    });
    return socket.state() == QAbstractSocket::ConnectedState;
}

} // namespace

// --- the client link coming back ---

TEST_F(TcpLinkOptionsTest, TheClientLinkComesBackWhenTheDeviceClosesItAndCarriesTraffic) {
    TfMain& w = openClient(true);
    deviceCloses();
    // Tried again by itself: a new connection to the device, the usual lines.
    ASSERT_TRUE(deviceServer.WaitForDevices(2)) << sentText().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return sentText().endsWith(kConnected); }));
    // The reconnect writes the same connecting and connected lines as a click on "Baglan", after
    // the closing line.
    EXPECT_TRUE(sentText().endsWith(kClosed + kConnecting + kConnected))
        << sentText().toStdString();
    EXPECT_FALSE(w.clientReconnect().Running());
    EXPECT_TRUE(trafficButtons(true));
    EXPECT_TRUE(w.btnclientkes->isEnabled());
    EXPECT_FALSE(w.btnclientbaglan->isEnabled());
    EXPECT_TRUE(shows("TCP Client: bağlı")) << status();
    // Traffic both ways on the link that came back.
    w.chcrlf->setChecked(false);
    w.cxveri->setText("PING");
    QTest::mouseClick(w.btngonder, Qt::LeftButton);
    // `devices[1]` is the connection made by the reconnect; `devices[0]` was closed.
    EXPECT_TRUE(deviceServer.devices[1]->Got("PING"));
    deviceServer.devices[1]->Send("PONG");
    EXPECT_TRUE(WaitUntil([&] { return receivedBytes() == "PONG"; }));
    // And again, as often as it is lost.
    deviceCloses(1);
    EXPECT_TRUE(deviceServer.WaitForDevices(3));
    EXPECT_TRUE(WaitUntil([&] { return w.CS1->Connected(); }));
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(TcpLinkOptionsTest, AResetLinkComesBackToo) {
    // Unticked, a reset leaves the link open as always; ticked, it is lost.
    for (const bool comesBack : {false, true}) {
        SCOPED_TRACE(comesBack);
        TfMain& w = openClient(comesBack);
        const QString before = sentText();
        const std::size_t devices = deviceServer.devices.size();
        deviceServer.devices.back()->Reset();
        ASSERT_TRUE(WaitUntil([&] { return sentText().contains(kClientError + "10054"); }));
        if (!comesBack) {
            // Unticked, the reset adds only the error line with code 10054, and the link stays
            // connected.
            EXPECT_EQ(sentText(), before + kClientError + "10054\r\n");
            EXPECT_TRUE(w.CS1->Connected());
            EXPECT_FALSE(w.clientReconnect().Running());
        } else {
            // Ticked, the link is closed first, so the closing line comes before the error line,
            // and a new connection follows.
            EXPECT_TRUE(sentText().startsWith(before + kClosed + kClientError + "10054\r\n"))
                << sentText().toStdString();
            EXPECT_TRUE(deviceServer.WaitForDevices(devices + 1));
            EXPECT_TRUE(WaitUntil([&] { return w.CS1->Connected(); }));
        }
        window.reset();
    }
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(TcpLinkOptionsTest, TheWaitsGrowFromOneSecondToThirtyAndTheCountdownShows) {
    TfMain& w = openClient(true, false); // the real schedule, the test's clock
    // While the server is not listening, every try is refused, so the waits keep growing.
    deviceServer.StopListening();
    deviceCloses();
    ClientReconnect& again = w.clientReconnect();
    // The wait doubles from 1 s, and 16 s doubled to 32 s is capped at 30 s, which then repeats.
    const std::chrono::milliseconds waits[] = {1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
    for (int n = 0; n < 8; ++n) {
        SCOPED_TRACE(n);
        // During the nth wait, `Attempts()` is n: the count of tries already made.
        ASSERT_TRUE(WaitUntil([&] { return again.Waiting() && again.Attempts() == n; }));
        EXPECT_EQ(again.CurrentWait(), waits[n]);
        // While it waits: the countdown, "Kes" to end it, "Baglan" to connect now.
        const long long seconds = waits[n].count() / 1000;
        EXPECT_TRUE(shows("TCP Client: yeniden bağlanılacak (0:" +
                          std::string(seconds < 10 ? "0" : "") + std::to_string(seconds) + ")"))
            << status();
        EXPECT_TRUE(w.btnclientkes->isEnabled());
        EXPECT_TRUE(w.btnclientbaglan->isEnabled());
        EXPECT_TRUE(trafficButtons(false));
        // Ends the wait at once; the try is refused, and the count moves to n + 1.
        again.Expire(); // refused: the next wait is longer
    }
    // The countdown follows the clock.
    ASSERT_TRUE(WaitUntil([&] { return again.Waiting() && again.Attempts() == 8; }));
    // 1.5 s into a 30 s wait leaves 28.5 s, which shows as "0:29".
    now += 1500ms;
    EXPECT_TRUE(shows("TCP Client: yeniden bağlanılacak (0:29)")) << status();
    // Each try wrote its lines: connecting, then the refusal.
    EXPECT_EQ(sentText().count(kConnecting), 1 + 8);
    EXPECT_EQ(sentText().count(kClientError + "10061\r\n"), 8);
    // Refused tries write no closing line; only the first loss wrote one.
    EXPECT_EQ(sentText().count(kClosed), 1);

    // The device is back: the next try connects, and the tries end.
    ASSERT_TRUE(deviceServer.ListenAgain());
    // The next try starts now, without waiting out the 30 s.
    again.Expire();
    EXPECT_TRUE(WaitUntil([&] { return w.CS1->Connected(); }));
    EXPECT_TRUE(deviceServer.WaitForDevices(2));
    EXPECT_FALSE(again.Running());
    EXPECT_TRUE(trafficButtons(true));
    EXPECT_TRUE(shows("TCP Client: bağlı")) << status();
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(TcpLinkOptionsTest, KesEndsTheTriesAndClosesWithoutThem) {
    TfMain& w = openClient(true, false);
    deviceServer.StopListening();
    deviceCloses();
    ASSERT_TRUE(w.clientReconnect().Waiting());
    QTest::mouseClick(w.btnclientkes, Qt::LeftButton);
    EXPECT_FALSE(w.clientReconnect().Running());
    EXPECT_FALSE(w.btnclientkes->isEnabled());
    EXPECT_TRUE(w.btnclientbaglan->isEnabled());
    EXPECT_TRUE(shows("TCP Client: bağlı değil")) << status();

    // During a try, too: the try is abandoned.
    ASSERT_TRUE(deviceServer.ListenAgain());
    // This window uses the real schedule, so short waits are set here to reach a try quickly.
    w.clientReconnect().setSchedule([](int) { return 10ms; });
    // A manual connect; the server's next connection is `devices[1]`.
    connectClient();
    deviceServer.StopListening();
    deviceCloses(1);
    ASSERT_TRUE(WaitUntil([&] { return w.clientReconnect().Attempts() >= 1; }));
    QTest::mouseClick(w.btnclientkes, Qt::LeftButton);
    EXPECT_FALSE(w.clientReconnect().Running());
    // The abandoned try leaves the client socket inactive.
    EXPECT_FALSE(w.CS1->Active());
    EXPECT_FALSE(w.btnclientkes->isEnabled());

    // "Kes" on the open link: closed by the user, never tried again.
    ASSERT_TRUE(deviceServer.ListenAgain());
    connectClient();
    const std::size_t devices = deviceServer.devices.size();
    QTest::mouseClick(w.btnclientkes, Qt::LeftButton);
    EXPECT_TRUE(sentText().endsWith(kClosed));
    EXPECT_FALSE(w.clientReconnect().Running());
    // Short waits would make any try appear within the 300 ms check.
    w.clientReconnect().setSchedule([](int) { return 10ms; });
    EXPECT_FALSE(WaitUntil([&] { return deviceServer.devices.size() > devices; }, 300ms));
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(TcpLinkOptionsTest, OtherWaysToEndTheTries) {
    const struct {
        const char* name;
        std::function<void(TfMain&)> act;
    } cases[] = {
        {"box unticked", [](TfMain& w) { w.chclientotobaglan->click(); }},
        {"Baglan", [](TfMain& w) { QTest::mouseClick(w.btnclientbaglan, Qt::LeftButton); }},
        {"Aktif",
         [](TfMain& w) {
             // Port 0 lets the system choose a free port for the server link. Starting the server
             // with "Aktif" is one of the ways that ends the client's tries.
             w.cxmasterport->setText("0");
             QTest::mouseClick(w.btnmasterbaglan, Qt::LeftButton);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TfMain& w = openClient(true, false);
        deviceServer.StopListening();
        // Connections pile up across cases, so the latest one is closed.
        deviceCloses(deviceServer.devices.size() - 1);
        ASSERT_TRUE(w.clientReconnect().Waiting());
        c.act(w);
        EXPECT_FALSE(w.clientReconnect().Waiting());
        // Listening again lets the next case's client connect.
        ASSERT_TRUE(deviceServer.ListenAgain());
        window.reset();
    }
}

TEST_F(TcpLinkOptionsTest, UntickedTheLostLinkStaysClosedAsBefore) {
    TfMain& w = openClient(false);
    const QString before = sentText();
    deviceCloses();
    EXPECT_EQ(sentText(), before + kClosed);
    EXPECT_FALSE(w.clientReconnect().Running());
    EXPECT_FALSE(w.btnclientkes->isEnabled());
    EXPECT_TRUE(w.btnclientbaglan->isEnabled());
    EXPECT_TRUE(trafficButtons(false));
    // Nothing is tried, even with 10 ms waits.
    EXPECT_FALSE(WaitUntil([&] { return deviceServer.devices.size() > 1; }, 300ms));
    EXPECT_EQ(sentText(), before + kClosed);
    EXPECT_TRUE(shows("TCP Client: bağlı değil")) << status();
}

TEST_F(TcpLinkOptionsTest, TheBoxIsKeptInTheClientSectionOnceTheUserUsesIt) {
    TfMain& w = open();
    EXPECT_EQ(w.chclientotobaglan->text(), QStringLiteral("Otomatik bağlan"));
    EXPECT_FALSE(w.chclientotobaglan->isChecked());
    EXPECT_TRUE(w.tbclient->isAncestorOf(w.chclientotobaglan));
    // Connecting writes the client section's other keys but not the box's key.
    QTest::mouseClick(w.btnclientbaglan, Qt::LeftButton); // the link's own keys only
    EXPECT_EQ(file().find("otobaglan"), std::string::npos);
    w.chclientotobaglan->click();
    // A ticked box is stored as "-1", an unticked one as "0".
    EXPECT_EQ(ProfileGet(file(), "client", "chclientotobaglan"), "-1");
    window.reset();
    EXPECT_TRUE(open().chclientotobaglan->isChecked());
    window->chclientotobaglan->click();
    EXPECT_EQ(ProfileGet(file(), "client", "chclientotobaglan"), "0");
    // A stored text that is no truth value is the default, left as it was.
    window.reset();
    // "ja" is neither "-1" nor "0". The box takes its default, the text stays as written, and the
    // key is not duplicated.
    WriteFile(settingsPath(), "[client]\r\nchclientotobaglan=ja\r\n");
    EXPECT_FALSE(open().chclientotobaglan->isChecked());
    EXPECT_EQ(ProfileGet(file(), "client", "chclientotobaglan"), "ja");
    EXPECT_EQ(file().find("otobaglan"), file().rfind("otobaglan"));
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

// --- who may connect to the server link ---

TEST_F(TcpLinkOptionsTest, ADeviceFromAnAddressNotAllowedIsClosedAtOnceAndNamed) {
    TfMain& w = open();
    w.Timer2->stop();
    w.cxmasterport->setText("0");
    w.cxizinliler->setText("127.0.0.2, 10.1.0.0/16 fd00::/8");
    QTest::mouseClick(w.btnmasterbaglan, Qt::LeftButton);
    ASSERT_TRUE(w.SS1->Active()) << errorText().toStdString();
    const int port = w.SS1->LocalPort();

    // From 127.0.0.3: closed, named, never a device.
    auto stranger = Device::ConnectTo("127.0.0.1", port, "127.0.0.3");
    ASSERT_TRUE(stranger);
    stranger->Send("EVIL");
    // The server closes the connection without reading "EVIL" into the logs.
    EXPECT_TRUE(stranger->SeesClose());
    ASSERT_TRUE(WaitUntil([&] { return sentText().contains(kRefused); }));
    EXPECT_TRUE(sentText().endsWith(kRefused + "127.0.0.3\r\n")) << sentText().toStdString();
    EXPECT_FALSE(sentText().contains(kArrived));
    EXPECT_EQ(w.SS1->ActiveConnections(), 0);
    // A refused peer is never listed, so the traffic buttons stay disabled.
    EXPECT_EQ(w.cxsocket->count(), 0);
    EXPECT_TRUE(trafficButtons(false));
    EXPECT_EQ(receivedBytes(), "");

    // From 127.0.0.2: a device as always, the only one sends go to.
    auto allowed = Device::ConnectTo("127.0.0.1", port, "127.0.0.2");
    ASSERT_TRUE(allowed);
    ASSERT_TRUE(WaitUntil([&] { return w.SS1->ActiveConnections() == 1; }));
    EXPECT_TRUE(sentText().endsWith(kArrived));
    // The allowed device is listed by its peer address, followed by " (".
    EXPECT_TRUE(w.cxsocket->currentText().startsWith("127.0.0.2 ("));
    w.chcrlf->setChecked(false);
    w.cxveri->setText("AB");
    QTest::mouseClick(w.btngonder, Qt::LeftButton);
    EXPECT_TRUE(allowed->Got("AB"));
    // The send goes only to the listed device.
    EXPECT_EQ(stranger->received, "");
    // One more stranger while a device is connected: the list stays.
    auto another = Device::ConnectTo("127.0.0.1", port, "127.0.0.4");
    ASSERT_TRUE(another);
    EXPECT_TRUE(another->SeesClose());
    ASSERT_TRUE(WaitUntil([&] { return sentText().endsWith(kRefused + "127.0.0.4\r\n"); }));
    // A refusal leaves the connected device and its list entry in place.
    EXPECT_EQ(w.SS1->ActiveConnections(), 1);
    EXPECT_EQ(w.cxsocket->count(), 1);
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(TcpLinkOptionsTest, WithTheDefaultsEveryoneConnectsFromEveryAddress) {
    TfMain& w = openServer();
    EXPECT_EQ(w.cxizinliler->text(), "");
    EXPECT_EQ(w.cxdinlemeadresi->currentText(), QStringLiteral("Tüm adresler"));
    // "Erişim" opens the two, with the machine's addresses to choose from.
    QTest::mouseClick(w.btnmastererisim, Qt::LeftButton);
    EXPECT_TRUE(w.cxdinlemeadresi->isVisible());
    EXPECT_EQ(w.cxdinlemeadresi->itemText(0), QStringLiteral("Tüm adresler"));
    EXPECT_GE(w.cxdinlemeadresi->findText("127.0.0.1"), 1);
    EXPECT_EQ(w.cxdinlemeadresi->currentText(), QStringLiteral("Tüm adresler"));
    // Closes the window that "Erişim" opened, which is the combo box's own top-level window.
    w.cxdinlemeadresi->window()->hide();
    const int port = w.SS1->LocalPort();
    auto a = Device::ConnectTo("127.0.0.2", port, "127.0.0.3");
    ASSERT_TRUE(a);
    ASSERT_TRUE(WaitUntil([&] { return w.SS1->ActiveConnections() == 1; }));
    EXPECT_FALSE(sentText().contains(kRefused));
}

TEST_F(TcpLinkOptionsTest, TheServerListensOnTheChosenAddressAlone) {
    TfMain& w = open();
    w.Timer2->stop();
    w.cxmasterport->setText("0");
    w.cxdinlemeadresi->setEditText("127.0.0.2");
    QTest::mouseClick(w.btnmasterbaglan, Qt::LeftButton);
    ASSERT_TRUE(w.SS1->Active()) << errorText().toStdString();
    const int port = w.SS1->LocalPort();
    EXPECT_FALSE(Reaches("127.0.0.3", port));
    EXPECT_FALSE(Reaches("127.0.0.1", port));
    EXPECT_TRUE(Reaches("127.0.0.2", port));
    EXPECT_TRUE(WaitUntil([&] { return sentText().contains(kArrived); }));
}

TEST_F(TcpLinkOptionsTest, AnEntryThatIsNoAddressStopsAktifWithItsName) {
    const struct {
        const char* address;
        const char* allowed;
        QString error;
    } cases[] = {
        {"", "127.0.0.2, 10.1.0.0/33",
         QStringLiteral("İzinliler listesinde geçersiz giriş: '10.1.0.0/33' (ADRES ya da "
                        "ADRES/BİT, örneğin 127.0.0.2 ya da 10.1.0.0/16)")},
        {"", "127.0.0.2 localhost",
         QStringLiteral("İzinliler listesinde geçersiz giriş: 'localhost' (ADRES ya da ADRES/BİT, "
                        "örneğin 127.0.0.2 ya da 10.1.0.0/16)")},
        {"127.0.0", "",
         QStringLiteral("Dinleme adresi geçersiz: '127.0.0' (tüm adresler ya da bu bilgisayarın "
                        "bir IPv4 adresi)")},
    };
    // Each case needs one error and must leave the server stopped and the settings file unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.allowed);
        TfMain& w = open();
        // Errors from opening the window are dropped, so only the one from "Aktif" is counted.
        errors.clear();
        const std::string before = file();
        w.cxmasterport->setText("0");
        w.cxdinlemeadresi->setEditText(c.address);
        w.cxizinliler->setText(c.allowed);
        QTest::mouseClick(w.btnmasterbaglan, Qt::LeftButton);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0], c.error);
        EXPECT_FALSE(w.SS1->Active());
        EXPECT_TRUE(w.btnmasterbaglan->isEnabled());
        EXPECT_FALSE(w.btnmasterkes->isEnabled());
        EXPECT_EQ(file(), before);
        window.reset();
    }
}

TEST_F(TcpLinkOptionsTest, TheAddressAndTheListAreKeptInTheMasterSectionOnceSet) {
    TfMain& w = open();
    w.cxmasterport->setText("0");
    QTest::mouseClick(w.btnmasterbaglan, Qt::LeftButton);
    // With the defaults, "Aktif" writes its port alone.
    EXPECT_EQ(file().find("cxdinlemeadresi"), std::string::npos);
    EXPECT_EQ(file().find("cxizinliler"), std::string::npos);
    QTest::mouseClick(w.btnmasterkes, Qt::LeftButton);
    w.cxdinlemeadresi->setEditText("127.0.0.2");
    // Spaces around the list are trimmed before it is stored.
    w.cxizinliler->setText(" 127.0.0.2, 10.1.0.0/16 ");
    QTest::mouseClick(w.btnmasterbaglan, Qt::LeftButton);
    EXPECT_EQ(ProfileGet(file(), "master", "cxdinlemeadresi"), "127.0.0.2");
    EXPECT_EQ(ProfileGet(file(), "master", "cxizinliler"), "127.0.0.2, 10.1.0.0/16");
    window.reset();
    TfMain& again = open();
    EXPECT_EQ(again.cxdinlemeadresi->currentText(), "127.0.0.2");
    EXPECT_EQ(again.cxizinliler->text(), "127.0.0.2, 10.1.0.0/16");
    // Back to every address and everyone: kept as such.
    again.cxmasterport->setText("0");
    // Item 0, "Tüm adresler", and the empty list are stored as empty values, and an empty address
    // reads back as every address.
    again.cxdinlemeadresi->setCurrentIndex(0);
    again.cxizinliler->clear();
    QTest::mouseClick(again.btnmasterbaglan, Qt::LeftButton);
    EXPECT_EQ(file().find("cxdinlemeadresi=\r\n") != std::string::npos, true) << file();
    EXPECT_EQ(file().find("cxizinliler=\r\n") != std::string::npos, true) << file();
    window.reset();
    EXPECT_EQ(open().cxdinlemeadresi->currentText(), QStringLiteral("Tüm adresler"));
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}
