// "Otomatik bağlan": the serial link reopens when its adapter, pulled out,
// is plugged back in.
#include "app/globals.h"
#include "app/link_window_fixture.h"
#include "app/port_return_watch.h"
#include "core/ini_file.h"
#include "serial/com_port.h"
#include "support/fake_serial_driver.h"
#include "support/temp_dir.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>

#include <chrono>
#include <filesystem>
#include <sys/ioctl.h>
#include <termios.h>

using namespace km40r;
using namespace km40r::test;
using namespace std::chrono_literals;

namespace {

// A USB adapter as the system names it: a link in the test's folder (as
// udev's /dev/serial/by-id names are) to a pseudo-terminal's slave. Pulling it
// out removes the link and closes the device end, which hangs the port up;
// plugging it in makes a new pseudo-terminal and the link again.
class Adapter {
public:
    explicit Adapter(std::string link) : link_(std::move(link)) {}
    const std::string& path() const { return link_; }
    PtyPair& pty() { return *ptys_.back(); }

    // Plugged in; a locked one cannot be opened yet (as a node before udev
    // has set its permissions).
    void PlugIn(bool locked = false) {
        ptys_.push_back(std::make_unique<PtyPair>());
        if (locked)
            Lock(true);
        std::filesystem::create_symlink(pty().path(), link_);
    }
    void PullOut() {
        std::filesystem::remove(link_);
        pty().CloseMaster();
    }
    void Lock(bool on) {
        int lock = on ? 1 : 0;
        ASSERT_EQ(::ioctl(pty().master(), TIOCSPTLCK, &lock), 0);
    }

private:
    std::string link_;
    // The pseudo-terminals of earlier plug-ins stay until the test ends.
    std::vector<std::unique_ptr<PtyPair>> ptys_;
};

class SerialReconnectTest : public LinkWindowTest {
protected:
    // A window connected to the adapter, the box ticked or not, on a clock
    // the test moves.
    TfMain& connect(bool reconnect) {
        TfMain& w = open();
        w.portReturnWatch().setClock([this] { return now; });
        adapter.PlugIn();
        w.cxcomport->setEditText(QString::fromStdString(adapter.path()));
        w.chotobaglan->setChecked(reconnect);
        QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
        EXPECT_TRUE(w.CP1->IsOpen()) << errorText().toStdString();
        return w;
    }
    // Pulls the adapter out and waits until the link has closed.
    void pullOut() {
        adapter.PullOut();
        EXPECT_TRUE(WaitUntil([&] { return !window->CP1->IsOpen(); }));
    }
    // True when the link opens within a second (four looks at the path).
    bool reopens() {
        return WaitUntil([&] { return window->CP1->IsOpen(); }, 1s);
    }
    std::string status() const { return window->lblbaglanti->text().toStdString(); }
    std::string file() { return ReadFile(settingsPath()); }

    Adapter adapter{dir.file("ttyUSB-km40r")};
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

} // namespace

TEST_F(SerialReconnectTest, AnAdapterPluggedBackReopensWithTheSameSettingsAndCarriesTraffic) {
    auto driver = std::make_shared<FakeSerialDriver>();
    driver->HasModemLines = true;
    TfMain& w = open();
    w.portReturnWatch().setClock([this] { return now; });
    w.CP1->Driver = driver;
    w.chotobaglan->setChecked(true);
    adapter.PlugIn();
    w.cxcomport->setEditText(QString::fromStdString(adapter.path()));
    w.cxbaud->setCurrentText("19200");
    w.cxstopbit->setCurrentText("2");
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(w.CP1->IsOpen()) << errorText().toStdString();
    EXPECT_EQ(ProfileGet(file(), "com", "chotobaglan"), "-1");

    // Pulled out: the adapter's driver fails first, then the port hangs up.
    ASSERT_TRUE(WaitUntil([&] { return driver->Waiting() == 1; }));
    driver->Vanish();
    pullOut();
    EXPECT_EQ(sentText().toStdString(), (kComOpen + kComClosed).toStdString());
    EXPECT_TRUE(w.portReturnWatch().Waiting());
    EXPECT_EQ(w.portReturnWatch().path(), adapter.path());
    EXPECT_EQ(status(), "Seri Port: cihaz bekleniyor (10:00)");
    EXPECT_TRUE(w.btncomkes->isEnabled()); // to end the wait
    EXPECT_TRUE(w.btncombaglan->isEnabled());
    EXPECT_TRUE(trafficButtons(false));
    now += 9min + 30s;
    ASSERT_TRUE(WaitUntil([&] { return status().ends_with("(0:30)"); })) << status();

    // What the page shows now is not what the link had: it reopens as it was.
    w.cxbaud->setCurrentText("4800");
    w.cxstopbit->setCurrentText("1");
    driver->Reappear();
    adapter.PlugIn();
    ASSERT_TRUE(WaitUntil([&] { return w.CP1->IsOpen(); }));
    EXPECT_FALSE(w.portReturnWatch().Waiting());
    EXPECT_EQ(sentText().toStdString(), (kComOpen + kComClosed + kComOpen).toStdString());
    EXPECT_EQ(status(), "Seri Port: bağlı");
    EXPECT_FALSE(w.btncombaglan->isEnabled());
    EXPECT_TRUE(trafficButtons(true));
    termios t{};
    ASSERT_EQ(::tcgetattr(adapter.pty().slave(), &t), 0);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // Through the component's driver, opened afresh: DTR and RTS low again,
    // the modem lines watched again.
    EXPECT_EQ(driver->Raises(), 1);
    EXPECT_EQ(driver->HostLines(), 0);
    EXPECT_TRUE(WaitUntil([&] { return driver->Waiting() == 1; }));

    // Bytes both ways.
    w.chcrlf->setChecked(false);
    w.cxveri->setText("AB");
    QTest::mouseClick(w.btngonder, Qt::LeftButton);
    std::string got;
    EXPECT_TRUE(WaitUntil([&] { return (got += adapter.pty().Receive()) == "AB"; })) << got;
    adapter.pty().Send("xy");
    EXPECT_TRUE(WaitUntil([&] { return receivedBytes() == "xy"; })) << receivedBytes();
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();

    // And again: each disappearance starts its own wait.
    pullOut();
    adapter.PlugIn();
    ASSERT_TRUE(WaitUntil([&] { return w.CP1->IsOpen(); }));
    EXPECT_TRUE(sentText().endsWith(kComClosed + kComOpen)) << sentText().toStdString();
}

TEST_F(SerialReconnectTest, NoReconnectWithoutTheBoxAfterKesOrAnotherLinkOrOnceTheWaitIsOver) {
    const struct {
        const char* name;
        bool box;
        std::function<void(TfMain&)> afterPullOut;
        std::string status;
    } cases[] = {
        {"box off", false, {}, "Seri Port: bağlı değil"},
        {"Kes", true, [](TfMain& w) { QTest::mouseClick(w.btncomkes, Qt::LeftButton); },
         "Seri Port: bağlı değil"},
        {"box unticked", true, [](TfMain& w) { w.chotobaglan->setChecked(false); },
         "Seri Port: bağlı değil"},
        {"client link's Baglan", true,
         [this](TfMain& w) {
             w.cxclientip->setText("127.0.0.1");
             w.cxclientport->setText(QString::number(deviceServer.port()));
             connectClient();
         },
         "TCP Client: bağlı"},
        {"ten minutes over", true,
         [this](TfMain& w) {
             now += 10min;
             EXPECT_TRUE(WaitUntil([&] { return !w.portReturnWatch().Waiting(); }));
         },
         "Seri Port: bağlı değil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        adapter = Adapter(dir.file(std::string("ttyUSB-") + c.name));
        TfMain& w = connect(c.box);
        pullOut();
        if (c.afterPullOut)
            c.afterPullOut(w);
        EXPECT_FALSE(w.portReturnWatch().Waiting());
        EXPECT_FALSE(w.btncomkes->isEnabled());
        adapter.PlugIn();
        EXPECT_FALSE(reopens());
        EXPECT_EQ(status(), c.status);
        EXPECT_TRUE(sentText().startsWith(kComOpen + kComClosed)) << sentText().toStdString();
        EXPECT_EQ(sentText().count(kComOpen), 1);
        EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
    }

    // "Kes" while the device is there: its coming and going opens nothing.
    errors.clear();
    adapter = Adapter(dir.file("ttyUSB-kes-first"));
    TfMain& w = connect(true);
    QTest::mouseClick(w.btncomkes, Qt::LeftButton);
    EXPECT_FALSE(w.portReturnWatch().Waiting());
    adapter.PullOut();
    adapter.PlugIn();
    EXPECT_FALSE(reopens());
    EXPECT_EQ(sentText().toStdString(), (kComOpen + kComClosed).toStdString());
}

TEST_F(SerialReconnectTest, ADeviceThatCannotBeOpenedYetIsOpenedWhenItCan) {
    TfMain& w = connect(true);
    pullOut();
    adapter.PlugIn(true);
    // Tried at each look, without a word.
    ASSERT_TRUE(WaitUntil([&] { return w.portReturnWatch().Attempts() >= 3; }));
    EXPECT_FALSE(w.CP1->IsOpen());
    EXPECT_TRUE(w.portReturnWatch().Waiting());
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
    EXPECT_EQ(sentText().toStdString(), (kComOpen + kComClosed).toStdString());
    adapter.Lock(false);
    ASSERT_TRUE(WaitUntil([&] { return w.CP1->IsOpen(); }));
    EXPECT_EQ(sentText().toStdString(), (kComOpen + kComClosed + kComOpen).toStdString());
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();

    // One that never opens: when the time is over, the reason, once.
    pullOut();
    adapter.PlugIn(true);
    ASSERT_TRUE(WaitUntil([&] { return w.portReturnWatch().Attempts() >= 2; }));
    now += 10min;
    ASSERT_TRUE(WaitUntil([&] { return !w.portReturnWatch().Waiting(); }));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(
        QString::fromStdString("TCOMPORT : cannot open " + adapter.path() + "\r")))
        << errors[0].toStdString();
    EXPECT_EQ(status(), "Seri Port: bağlı değil");
    EXPECT_FALSE(w.btncomkes->isEnabled());
    adapter.Lock(false);
    EXPECT_FALSE(reopens());
    EXPECT_EQ(errors.size(), 1);
}

TEST(PortReturnWatch, OnlyANewNodeAtThePathCountsAndTheTimeLimitEndsTheWait) {
    // The node still at the path when the wait begins is the one on its way
    // out; another node put there (a replug quicker than one look) is the
    // device back, and so is any node after the path was empty.
    TempDir dir;
    const std::string path = dir.file("ttyUSB0");
    WriteFile(path, "old");
    auto now = std::chrono::steady_clock::now();
    PortReturnWatch watch;
    watch.setClock([&] { return now; });
    int backs = 0, giveUps = 0;
    bool opens = false;
    watch.OnBack = [&] {
        ++backs;
        return opens;
    };
    watch.OnGiveUp = [&] { ++giveUps; };
    watch.Start(path);
    EXPECT_EQ(watch.Remaining(), 10min);
    EXPECT_FALSE(WaitUntil([&] { return backs > 0; }, 1s));
    WriteFile(path + ".new", "new");
    std::filesystem::rename(path + ".new", path);
    ASSERT_TRUE(WaitUntil([&] { return backs >= 2; })); // tried at each look
    opens = true;
    ASSERT_TRUE(WaitUntil([&] { return !watch.Waiting(); }));
    const int tries = backs;
    EXPECT_EQ(watch.Attempts(), tries);

    // Gone, then back: tried, and the limit ends the wait with one call.
    watch.setLimit(5s);
    watch.Start(path);
    // (A second name keeps the old node, so the new one is another.)
    std::filesystem::create_hard_link(path, path + ".kept");
    std::filesystem::remove(path);
    opens = false;
    now += 4s;
    EXPECT_EQ(watch.Remaining(), 1s);
    WriteFile(path, "again");
    ASSERT_TRUE(WaitUntil([&] { return backs > tries; }));
    now += 1s;
    ASSERT_TRUE(WaitUntil([&] { return !watch.Waiting(); }));
    EXPECT_EQ(giveUps, 1);
    EXPECT_EQ(watch.Remaining(), 0ms);
    const int all = backs;
    EXPECT_FALSE(WaitUntil([&] { return backs > all || giveUps > 1; }, 1s));

    // Stop calls neither.
    watch.Start(path);
    watch.Stop();
    EXPECT_FALSE(WaitUntil([&] { return backs > all || giveUps > 1; }, 1s));
}

TEST_F(SerialReconnectTest, TheBoxIsKeptInTheComSectionAndReadAtStart) {
    // Off and untouched, the file is what it always was.
    TfMain& w = connect(false);
    EXPECT_FALSE(w.chotobaglan->isChecked());
    EXPECT_EQ(file().find("chotobaglan"), std::string::npos);
    EXPECT_EQ(w.chotobaglan->text(), QStringLiteral("Otomatik bağlan"));
    EXPECT_EQ(w.chotobaglan->parentWidget(), w.tbayar);

    w.chotobaglan->setChecked(true);
    EXPECT_EQ(ProfileGet(file(), "com", "chotobaglan"), "-1");
    w.chotobaglan->setChecked(false);
    EXPECT_EQ(ProfileGet(file(), "com", "chotobaglan"), "0");

    // Written with the other keys of the link when "Baglan" is pressed.
    WriteFile(settingsPath(), "[com]\r\nchotobaglan=0\r\n");
    w.chotobaglan->blockSignals(true);
    w.chotobaglan->setChecked(true);
    w.chotobaglan->blockSignals(false);
    QTest::mouseClick(w.btncomkes, Qt::LeftButton);
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    EXPECT_EQ(ProfileGet(file(), "com", "chotobaglan"), "-1");
    EXPECT_EQ(ProfileGet(file(), "com", "port"), adapter.path());

    const struct {
        const char* stored;
        bool ticked;
        std::string error;
    } cases[] = {
        {"1", true, ""},
        {"-1", true, ""},
        {"True", true, ""},
        {"0", false, ""},
        {"False", false, ""},
        {"", false, ""},
        {"ja", false, ""}, // not a truth value: the default, without a word
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        errors.clear();
        const std::string stored =
            std::string("[com]\r\nchotobaglan=") + c.stored + "\r\n[makro]\r\nmakro1=m1\r\n";
        WriteFile(settingsPath(), stored);
        TfMain& again = open();
        EXPECT_EQ(again.chotobaglan->isChecked(), c.ticked);
        EXPECT_EQ(errorText().toStdString(), c.error);
        EXPECT_EQ(again.macroEdit(1)->text(), "m1"); // the other settings are read
        EXPECT_EQ(ProfileGet(file(), "com", "chotobaglan"), c.stored); // not written back
    }
}
