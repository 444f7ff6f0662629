// Repeat send ("Tekrarla" on the "Ayarlar" page) and file send ("Dosya
// Gönder" beside the log tabs), driven on a pseudo-terminal and on loopback
// devices.
#include "app/file_dialog.h"
#include "app/file_send.h"
#include "app/globals.h"
#include "app/link_window_fixture.h"
#include "app/log_find_bar.h"
#include "app/log_view.h"
#include "core/byte_render.h"
#include "core/ini_file.h"
#include "net/client_socket.h"
#include "net/loopback_device.h"
#include "net/server_socket.h"
#include "serial/com_port.h"
#include "support/serial_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <arpa/inet.h>
#include <chrono>
#include <map>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace km40r;
using namespace km40r::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

const QString kRepeatStopped = QStringLiteral("Tekrar durdu\r\n");

// Bytes no chunk of which repeats another: the transformation's escapes,
// line ends and framing texts first, every byte value, then a pseudo-random
// tail up to the size.
std::string FileContent(std::size_t size) {
    std::string content = "#065$41\r\n<BASLA>\n\r<EXIT>$$##" + AllByteValues();
    std::uint32_t state = 12345;
    while (content.size() < size) {
        state = state * 1103515245u + 12345u;
        content += static_cast<char>(state >> 23);
    }
    content.resize(size);
    return content;
}

// A device on a plain socket with a small receive window, which reads only
// when the test says so: the program's output backs up into its own queue.
class SlowDevice {
public:
    SlowDevice() = default;
    ~SlowDevice() {
        for (int fd : {fd_, listener_})
            if (fd >= 0)
                ::close(fd);
    }
    SlowDevice(const SlowDevice&) = delete;
    SlowDevice& operator=(const SlowDevice&) = delete;

    // Listens on 127.0.0.1 at a free port.
    int Listen() {
        int port = 0;
        listener_ = ListenOnLoopback(port, 4096); // inherited by the accepted connection
        return port;
    }
    bool Accept() {
        return WaitUntil([&] {
            fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return fd_ >= 0;
        });
    }
    // Reads what arrives, up to `limit` bytes, until nothing more waits.
    void Read(std::size_t limit) {
        std::string buffer(limit, '\0');
        for (std::size_t taken = 0; taken < limit;) {
            const ssize_t n = ::recv(fd_, buffer.data(), limit - taken, 0);
            if (n <= 0)
                return;
            received.append(buffer.data(), static_cast<std::size_t>(n));
            taken += static_cast<std::size_t>(n);
        }
    }
    // From now on a receive window of the usual size.
    void Widen() {
        const int usual = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &usual, sizeof usual);
    }

    std::string received;

private:
    int listener_ = -1;
    int fd_ = -1;
};

class SendFeaturesTest : public LinkWindowTest {
protected:
    void SetUp() override {
        LinkWindowTest::SetUp();
        FileDialog::setChooser(
            [this](FileDialog::Purpose, QWidget*, const QString&, const QString&) {
                ++chooserCalls;
                return chosenPath;
            });
    }
    void TearDown() override {
        LinkWindowTest::TearDown();
        FileDialog::setChooser({});
    }

    // The serial page on the pseudo-terminal at 115200 baud, connected.
    TfMain& openSerial() {
        TfMain& w = open();
        w.cxcomport->setEditText(QString::fromStdString(pty.path()));
        w.cxbaud->setCurrentText("115200");
        QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
        EXPECT_TRUE(w.CP1->IsOpen()) << errorText().toStdString();
        return w;
    }
    // Everything the device end of the pseudo-terminal has received so far.
    std::string device() {
        received += pty.Receive();
        return received;
    }
    // Serves events for a while; true if `happened` turned true meanwhile.
    static bool Within(const std::function<bool()>& happened, std::chrono::milliseconds time) {
        return WaitUntil(happened, time);
    }
    QTimer* repeatTimer() const { return window->findChild<QTimer*>("tekrarTimer"); }

    // The lines of the sent hexadecimal log, one per send.
    QStringList sentHexLines() const {
        QString text = QString::fromStdString(
            window->trafficLogs().log(TrafficLogs::Log::memogidenhex).text());
        if (text.endsWith("\r\n"))
            text.chop(2);
        return text.isEmpty() ? QStringList{} : text.split("\r\n");
    }
    std::string sentHex() const {
        std::string hex = window->trafficLogs().log(TrafficLogs::Log::memogidenhex).text();
        std::erase_if(hex, [](char c) { return c == '\r' || c == '\n'; });
        return hex;
    }

    // Writes a file in the test's folder and makes it the one chosen.
    std::string chooseFile(const std::string& content, const std::string& name = "veri.bin") {
        const std::string path = dir.file(name);
        WriteFile(path, content);
        chosenPath = QString::fromStdString(path);
        return path;
    }
    // Ticks all the options that change or frame what the send routine
    // sends; a file send ignores them.
    void tickEveryOption() {
        TfMain& w = *window;
        for (QCheckBox* box : {w.chcrlf, w.chdec, w.chhex, w.chbaslangic, w.chexit})
            box->setChecked(true);
        w.cxbaslangic->setText("<BASLA>");
    }
    bool sendEnds() {
        return WaitUntil([&] { return window->fileSender() == nullptr; }, 60s);
    }

    PtyPair pty;
    std::string received;
    QString chosenPath;
    int chooserCalls = 0;
};

} // namespace

// --- repeat send ---

TEST_F(SendFeaturesTest, RepeatSendsTheLineAtOnceThenEveryPeriodAsItStandsUntilUnticked) {
    TfMain& w = openSerial();
    w.chcrlf->setChecked(false);
    // A period of an hour: the tick sends at once, then nothing comes.
    w.cxtekrarms->setValue(TfMain::kRepeatMaxMs);
    w.cxveri->setText("now");
    w.chtekrar->click();
    EXPECT_TRUE(WaitUntil([&] { return device() == "now"; })) << device();
    EXPECT_FALSE(Within([&] { return device() != "now"; }, 400ms)) << device();
    w.chtekrar->click();
    EXPECT_FALSE(repeatTimer()->isActive());

    // Every 100 ms, the input line as it stands at each tick.
    w.cxtekrarms->setValue(100);
    w.cxveri->setText("D1");
    w.chtekrar->click();
    std::string expected = "now";
    int n = 1;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string next = "D" + std::to_string(n);
        if (device() == expected + next) {
            expected += next;
            w.cxveri->setText(QString::fromStdString("D" + std::to_string(++n)));
        }
        return n > 5;
    })) << device();
    w.chtekrar->click();
    EXPECT_FALSE(Within([&] { return device() != expected; }, 400ms)) << device();
    EXPECT_EQ(sentHexLines(),
              (QStringList{"6E-6F-77-", "44-31-", "44-32-", "44-33-", "44-34-", "44-35-"}));
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SendFeaturesTest, TicksThatComeDuringAnExchangesPausesStartNoSendOfTheirOwn) {
    TfMain& w = openSerial();
    PrepareNestedSends(w); // framed: "<S>", "ENTER", "<EXIT>", two pauses
    w.cxtekrarms->setValue(TfMain::kRepeatMinMs);
    w.chtekrar->click();
    const std::string exchange = "<S>ENTER<EXIT>";
    ASSERT_TRUE(WaitUntil([&] { return device().size() >= 3 * exchange.size(); }));
    // Here, between events, no exchange is under way.
    w.chtekrar->click();
    std::string whole;
    QString lines = kComOpen;
    while (whole.size() < device().size()) {
        whole += exchange;
        lines += "<S>\r\nENTER\r\n<EXIT>\r\n";
    }
    EXPECT_EQ(device(), whole);
    EXPECT_FALSE(Within([&] { return device() != whole; }, 400ms)) << device();
    EXPECT_EQ(sentText(), lines);
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SendFeaturesTest, APeriodChangedMidwayTakesEffectFromTheNextPeriod) {
    TfMain& w = openSerial();
    w.chcrlf->setChecked(false);
    w.cxveri->setText("p");
    w.cxtekrarms->setValue(300);
    w.chtekrar->click();
    ASSERT_TRUE(WaitUntil([&] { return device() == "p"; }));
    const auto first = Clock::now();
    w.cxtekrarms->setValue(TfMain::kRepeatMaxMs);
    // The period under way ends as it was set; the next is an hour.
    ASSERT_TRUE(WaitUntil([&] { return device() == "pp"; })) << device();
    EXPECT_GE(Clock::now() - first, 250ms);
    EXPECT_FALSE(Within([&] { return device() != "pp"; }, 500ms)) << device();
    EXPECT_TRUE(w.chtekrar->isChecked());
}

TEST_F(SendFeaturesTest, ArmedWithoutALinkTheRepeatWaitsAndSendsOnceALinkIsUp) {
    // Stored ticked: armed at start-up, before any link.
    WriteFile(settingsPath(), "[ayar]\r\nchcrlf=0\r\nchtekrar=1\r\ncxtekrarms=100\r\n");
    TfMain& w = open();
    EXPECT_TRUE(w.chtekrar->isChecked());
    EXPECT_EQ(w.cxtekrarms->value(), 100);
    w.cxveri->setText("hi");
    EXPECT_FALSE(Within([&] { return !sentText().isEmpty(); }, 300ms));
    EXPECT_TRUE(w.chtekrar->isChecked());

    w.cxcomport->setEditText(QString::fromStdString(pty.path()));
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return device() == "hihi"; })) << device();

    // After "Kes" the box is unticked; ticked again without a link it
    // stays ticked and sends nothing, not even to the logs.
    QTest::mouseClick(w.btncomkes, Qt::LeftButton);
    EXPECT_FALSE(w.chtekrar->isChecked());
    const QString before = sentText();
    w.chtekrar->click();
    EXPECT_FALSE(Within([&] { return sentText() != before; }, 300ms)) << sentText().toStdString();
    EXPECT_TRUE(w.chtekrar->isChecked());
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SendFeaturesTest, TheRepeatStopsWhenTheLinkGoesDown) {
    const auto start = [&](TfMain& w) {
        w.chcrlf->setChecked(false);
        w.cxveri->setText("x");
        w.cxtekrarms->setValue(20);
        w.chtekrar->click();
    };
    const auto stopped = [&] {
        return WaitUntil([&] { return !window->chtekrar->isChecked(); }) &&
               !repeatTimer()->isActive();
    };
    {
        SCOPED_TRACE("serial: the device goes away");
        TfMain& w = openSerial();
        start(w);
        ASSERT_TRUE(WaitUntil([&] { return device().size() >= 2; }));
        pty.CloseMaster();
        EXPECT_TRUE(stopped());
        EXPECT_FALSE(w.CP1->IsOpen());
        window.reset();
        std::filesystem::remove(settingsPath()); // the repeat was stored ticked
    }
    {
        SCOPED_TRACE("client: the device closes");
        TfMain& w = openClient();
        Device& peer = *deviceServer.devices[0];
        start(w);
        ASSERT_TRUE(WaitUntil([&] { return peer.received.size() >= 2; }));
        peer.Close();
        EXPECT_TRUE(stopped());
        EXPECT_TRUE(sentText().endsWith(kClosed + kRepeatStopped));
        window.reset();
        std::filesystem::remove(settingsPath()); // the repeat was stored ticked
    }
    {
        SCOPED_TRACE("server: devices leave, then Pasif");
        TfMain& w = openServer();
        auto a = arrive();
        auto b = arrive();
        start(w);
        ASSERT_TRUE(WaitUntil([&] { return a->received.size() >= 2; }));
        // One device left: the sends go on, to the other.
        a->Close();
        ASSERT_TRUE(WaitUntil([&] { return w.SS1->ActiveConnections() == 1; }));
        EXPECT_TRUE(w.chtekrar->isChecked());
        ASSERT_TRUE(WaitUntil([&] { return b->received.size() >= 2; }));
        b->Close();
        EXPECT_TRUE(stopped());

        auto c = arrive();
        w.chtekrar->click();
        ASSERT_TRUE(WaitUntil([&] { return c->received.size() >= 2; }));
        QTest::mouseClick(w.btnmasterkes, Qt::LeftButton);
        EXPECT_FALSE(w.chtekrar->isChecked()); // at once, not at Timer2's tick
        EXPECT_TRUE(stopped());
    }
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SendFeaturesTest, TheFirstErrorOfASendIsShownOnceAndUnticksTheBox) {
    {
        SCOPED_TRACE("an escape that does not convert");
        TfMain& w = openSerial();
        w.chcrlf->setChecked(false);
        w.chhex->setChecked(true);
        w.cxveri->setText("ok");
        w.cxtekrarms->setValue(20);
        w.chtekrar->click();
        ASSERT_TRUE(WaitUntil([&] { return device().size() >= 4; }));
        w.cxveri->setText("bad $G1");
        ASSERT_TRUE(WaitUntil([&] { return !errors.isEmpty(); }));
        EXPECT_FALSE(w.chtekrar->isChecked());
        EXPECT_TRUE(sentText().endsWith(kRepeatStopped)) << sentText().toStdString();
        const std::string sent = device();
        EXPECT_FALSE(Within([&] { return errors.size() > 1 || device() != sent; }, 300ms));
        EXPECT_EQ(errors, QStringList{"'$G1' is not a valid integer value."});
        window.reset();
        std::filesystem::remove(settingsPath()); // the repeat was stored ticked
    }
    {
        SCOPED_TRACE("a send to a device that has reset");
        errors.clear();
        TfMain& w = openServer();
        auto a = arrive();
        w.cxveri->setText("x");
        w.cxtekrarms->setValue(20);
        w.chtekrar->click();
        ASSERT_TRUE(WaitUntil([&] { return a->received.size() >= 6; }));
        a->Reset();
        ASSERT_TRUE(WaitUntil([&] { return !w.chtekrar->isChecked(); }));
        EXPECT_FALSE(Within([&] { return errors.size() > 2; }, 300ms));
        // The reset itself may be reported first, by the read side.
        const QStringList sendErrors = errors.filter("on API 'send'");
        EXPECT_EQ(sendErrors.size(), 1) << errorText().toStdString();
        EXPECT_EQ(errors.size() - sendErrors.size(),
                  errors.count("Asynchronous socket error 10054."))
            << errorText().toStdString();
    }
}

TEST_F(SendFeaturesTest, ARunningRepeatIsShownInTheStatusBarAndAStopOfItsOwnIsLogged) {
    // Stored ticked: it starts with the link, and the status bar says so.
    WriteFile(settingsPath(), "[ayar]\r\nchcrlf=0\r\nchtekrar=1\r\ncxtekrarms=500\r\n");
    TfMain& w = open();
    QLabel* sign = w.findChild<QLabel*>("lbltekrar");
    ASSERT_NE(sign, nullptr);
    EXPECT_TRUE(sign->isHidden()); // armed, but nothing is sent without a link
    EXPECT_EQ(sign->parentWidget(), w.lblbaglanti->parentWidget());
    w.cxveri->setText("r");
    w.cxcomport->setEditText(QString::fromStdString(pty.path()));
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return device() == "r"; }));
    EXPECT_FALSE(sign->isHidden());
    EXPECT_EQ(sign->text(), QStringLiteral("Tekrar: 500 ms"));
    w.cxtekrarms->setValue(250);
    EXPECT_EQ(sign->text(), QStringLiteral("Tekrar: 250 ms"));
    // Stopped by the user: the sign goes, and nothing is logged.
    w.chtekrar->click();
    EXPECT_TRUE(sign->isHidden());
    EXPECT_FALSE(sentText().contains(kRepeatStopped));
    w.chtekrar->click();
    EXPECT_FALSE(sign->isHidden());
    // Stopped by itself: the device goes away.
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !w.chtekrar->isChecked(); }));
    EXPECT_TRUE(sign->isHidden());
    EXPECT_TRUE(sentText().endsWith(kComClosed + kRepeatStopped)) << sentText().toStdString();
    EXPECT_EQ(sentText().count(kRepeatStopped), 1);
    // The stored option is the user's: the program's stop does not change it.
    EXPECT_EQ(ProfileGet(ReadFile(settingsPath()), "ayar", "chtekrar"), "-1");
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SendFeaturesTest, APeriodOutOfRangeIsRefusedNamingTheRange) {
    TfMain& w = open();
    const auto type = [&](const QString& text) {
        w.cxtekrarms->selectAll();
        QTest::keyClicks(w.cxtekrarms, text);
        EXPECT_EQ(w.cxtekrarms->text().remove(" ms"), text); // typed in full
        QTest::keyClick(w.cxtekrarms, Qt::Key_Return);
    };
    const auto refusal = [](const char* typed) {
        return QStringLiteral("Tekrar süresi 10 ile 3 600 000 ms arasında olmalı ('%1' alınmadı).")
            .arg(QLatin1String(typed));
    };
    for (const char* typed : {"0", "5", "9", "3600001", "99999999"}) {
        SCOPED_TRACE(typed);
        errors.clear();
        type(QLatin1String(typed));
        EXPECT_EQ(errors, QStringList{refusal(typed)});
        EXPECT_EQ(w.cxtekrarms->value(), 1000);
        EXPECT_EQ(w.cxtekrarms->text(), QStringLiteral("1000 ms"));
    }
    EXPECT_EQ(ReadFile(settingsPath()).find("tekrar"), std::string::npos);
    errors.clear();
    for (const auto& [typed, period] : {std::pair{"10", 10}, {"3600000", 3600000}}) {
        type(QLatin1String(typed));
        EXPECT_EQ(w.cxtekrarms->value(), period);
        EXPECT_EQ(ProfileGet(ReadFile(settingsPath()), "ayar", "cxtekrarms"), typed);
    }
    // Leaving the box refuses as Enter does.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.PC2->setCurrentWidget(w.tbayar);
    w.cxtekrarms->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return w.cxtekrarms->hasFocus(); }));
    w.cxtekrarms->selectAll();
    QTest::keyClicks(w.cxtekrarms, "7");
    w.cxveri->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{refusal("7")});
    EXPECT_EQ(w.cxtekrarms->value(), 3600000);
}

// --- the repeat options in the settings file ---

TEST_F(SendFeaturesTest, TheNewOptionsAreStoredWhenTheUserChangesThemNotByKaydet) {
    TfMain& w = open();
    const auto stored = [&](const char* key) {
        return ProfileGet(ReadFile(settingsPath()), "ayar", key);
    };
    // Each is stored as the user changes it.
    w.chtekrar->click();
    EXPECT_EQ(stored("chtekrar"), "-1");
    EXPECT_EQ(stored("chzaman"), "");
    w.chzaman->click();
    EXPECT_EQ(stored("chzaman"), "-1");
    EXPECT_EQ(stored("cxtekrarms"), "");
    w.cxtekrarms->selectAll();
    QTest::keyClicks(w.cxtekrarms, "250");
    QTest::keyClick(w.cxtekrarms, Qt::Key_Return);
    EXPECT_EQ(w.cxtekrarms->value(), 250);
    EXPECT_EQ(stored("cxtekrarms"), "250");
    // The program setting a box stores nothing; nor does "Kaydet".
    w.chzaman->setChecked(false);
    w.chtekrar->setChecked(false);
    w.cxtekrarms->setValue(300);
    const std::string before = ReadFile(settingsPath());
    QTest::mouseClick(w.btnkaydet, Qt::LeftButton);
    EXPECT_EQ(stored("chtekrar"), "-1");
    EXPECT_EQ(stored("chzaman"), "-1");
    EXPECT_EQ(stored("cxtekrarms"), "250");
    std::string expected = before;
    for (const auto& [key, value] :
         std::vector<std::pair<const char*, const char*>>{{"chenter", "-1"},
                                                          {"chcrlf", "-1"},
                                                          {"chhex", "0"},
                                                          {"chdec", "0"},
                                                          {"cxbaslangic", ""},
                                                          {"chbaslangic", "0"},
                                                          {"chexit", "0"}})
        expected = ProfileSet(expected, "ayar", key, value);
    EXPECT_EQ(ReadFile(settingsPath()), expected);
    window.reset();

    TfMain& again = open();
    EXPECT_TRUE(again.chtekrar->isChecked());
    EXPECT_TRUE(again.chzaman->isChecked());
    EXPECT_EQ(again.cxtekrarms->value(), 250);
    again.chtekrar->click();
    window.reset();
    EXPECT_FALSE(open().chtekrar->isChecked());
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SendFeaturesTest, AStoredValueOfANewOptionThatDoesNotConvertIsItsDefaultWithoutAWord) {
    // One rule for the four keys added since: the default, no error box, no
    // write, and the rest of the start-up goes on.
    const struct {
        const char* file;
        bool zaman, tekrar, otobaglan;
        int period;
    } cases[] = {
        {"[ayar]\r\nchzaman=evet\r\ncxtekrarms=250\r\nchtekrar=1\r\n", false, true, false, 250},
        {"[ayar]\r\nchzaman=1\r\ncxtekrarms=250\r\nchtekrar=evet\r\n", true, false, false, 250},
        {"[ayar]\r\nchzaman=1\r\ncxtekrarms=12ms\r\nchtekrar=1\r\n", true, true, false, 1000},
        {"[com]\r\nchotobaglan=ja\r\n[ayar]\r\nchzaman=1\r\n", true, false, false, 1000},
        {"[com]\r\nchotobaglan=True\r\n[ayar]\r\ncxtekrarms=$FA\r\n", false, false, true, 250},
        // A period out of range is no period: the default, not the nearest bound.
        {"[ayar]\r\ncxtekrarms=10\r\n", false, false, false, 10},
        {"[ayar]\r\ncxtekrarms=3600000\r\n", false, false, false, 3600000},
        {"[ayar]\r\ncxtekrarms=9\r\n", false, false, false, 1000},
        {"[ayar]\r\ncxtekrarms=0\r\n", false, false, false, 1000},
        {"[ayar]\r\ncxtekrarms=-5\r\n", false, false, false, 1000},
        {"[ayar]\r\ncxtekrarms=3600001\r\n", false, false, false, 1000},
        {"[ayar]\r\ncxtekrarms=99999999999999\r\n", false, false, false, 1000},
        {"[ayar]\r\ncxtekrarms=1.5\r\n", false, false, false, 1000},
        {"[ayar]\r\ncxtekrarms=-99999999999999\r\n", false, false, false, 1000},
        {"[ayar]\r\ncxtekrarms=abc\r\n", false, false, false, 1000},
        {"[ayar]\r\ncxtekrarms=-\r\n", false, false, false, 1000},
        {"[ayar]\r\ncxtekrarms=250\r\n", false, false, false, 250},
        {"[ayar]\r\ncxtekrarms=\r\n", false, false, false, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        errors.clear();
        WriteFile(settingsPath(), c.file);
        TfMain& w = open();
        EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
        EXPECT_EQ(w.chzaman->isChecked(), c.zaman);
        EXPECT_EQ(w.chtekrar->isChecked(), c.tekrar);
        EXPECT_EQ(w.chotobaglan->isChecked(), c.otobaglan);
        EXPECT_EQ(w.cxtekrarms->value(), c.period);
        // The start-up ran to its end: the first setting is in the editor.
        EXPECT_NE(w.cxayarcombo->isEnabled(), w.cxayartext->isEnabled());
        EXPECT_NE(w.lblayaraciklama->text(), QStringLiteral("Ayar Açiklama Metni"));
        // The added keys stay as they were, missing ones missing.
        const std::string after = ReadFile(settingsPath());
        for (const auto& [section, key] :
             std::vector<std::pair<const char*, const char*>>{{"ayar", "chzaman"},
                                                              {"ayar", "chtekrar"},
                                                              {"ayar", "cxtekrarms"},
                                                              {"com", "chotobaglan"}}) {
            EXPECT_EQ(ProfileGet(after, section, key), ProfileGet(c.file, section, key)) << key;
            EXPECT_EQ(after.find(key), after.rfind(key)) << key;
            EXPECT_EQ(after.find(key) == std::string::npos,
                      std::string(c.file).find(key) == std::string::npos)
                << key;
        }
        window.reset();
    }
}

TEST_F(SendFeaturesTest, WithTheDefaultsKaydetWritesItsSevenKeysAndNothingElse) {
    TfMain& w = open();
    const std::string before = ReadFile(settingsPath());
    for (const char* key : {"tekrar", "zaman", "otobaglan", "kayit", "bekleme", "dinlemeadresi",
                            "izinliler", "cxzamanbicimi", "chkaydir"})
        EXPECT_EQ(before.find(key), std::string::npos) << key; // the first run writes none
    QTest::mouseClick(w.btnkaydet, Qt::LeftButton);
    // What "Kaydet" wrote before the new options existed, and nothing more.
    std::string expected = before;
    for (const auto& [from, to] :
         std::vector<std::pair<std::string, std::string>>{{"chenter=True", "chenter=-1"},
                                                          {"chcrlf=True", "chcrlf=-1"},
                                                          {"chhex=False", "chhex=0"},
                                                          {"chdec=False", "chdec=0"},
                                                          {"chbaslangic=False", "chbaslangic=0"},
                                                          {"chexit=False", "chexit=0"}})
        expected.replace(expected.find(from), from.size(), to);
    EXPECT_EQ(ReadFile(settingsPath()), expected);
    window.reset();
    open();
    EXPECT_EQ(ReadFile(settingsPath()), expected);
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

// --- where the new controls are ---

TEST_F(SendFeaturesTest, TheNewControlsDisplaceNothing) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.PC2->setCurrentWidget(w.tbayar);
    EXPECT_EQ(w.chtekrar->text(), "Tekrarla");
    EXPECT_FALSE(w.chtekrar->isChecked());
    EXPECT_EQ(w.cxtekrarms->minimum(), 10);
    EXPECT_EQ(w.cxtekrarms->maximum(), 3600000);
    EXPECT_EQ(w.cxtekrarms->value(), 1000);
    EXPECT_EQ(w.btndosyagonder->text(), QStringLiteral("Dosya Gönder"));
    EXPECT_FALSE(w.btndosyagonder->isEnabled());
    // In the corner of the logs' tab bar: "Bekleme", then "Dosya Gönder".
    QWidget* fileCorner = w.PC3->cornerWidget(Qt::BottomRightCorner);
    ASSERT_NE(fileCorner, nullptr);
    EXPECT_TRUE(fileCorner->isAncestorOf(w.btndosyagonder));
    EXPECT_TRUE(fileCorner->isAncestorOf(w.btndosyabekleme));
    EXPECT_EQ(w.btndosyabekleme->text(), QStringLiteral("Bekleme"));

    QWidget* answerRule = w.cxcevapdeger->parentWidget();
    QWidget* bar = w.btntumunuoku->parentWidget();            // the tool bar
    QWidget* sessionLog = w.chkayitdosyasi->parentWidget();   // the session log
    QWidget* pacing = w.cxsatirbekleme->parentWidget();       // the file send's pauses
    QWidget* pacingPopup = pacing->window();                  // and their pop-up
    QWidget* modem = w.PC1->cornerWidget(Qt::TopRightCorner); // the modem lines
    // The TCP pages' options, over the room at the ends of their rows.
    QWidget* clientRoom = w.chclientotobaglan->parentWidget();
    QWidget* masterRoom = w.btnmastererisim->parentWidget();
    const QList<QWidget*> added = {w.chzaman,
                                   w.chtekrar,
                                   w.cxtekrarms,
                                   w.chotobaglan,
                                   w.btndosyagonder,
                                   answerRule,
                                   bar,
                                   w.btntumunuoku,
                                   w.btnprofilkaydet,
                                   w.btnprofilac,
                                   w.btnprofilyaz,
                                   w.lbltumunuoku,
                                   w.btntumunuokudur,
                                   sessionLog,
                                   fileCorner,
                                   pacing,
                                   pacingPopup,
                                   modem,
                                   clientRoom,
                                   masterRoom,
                                   w.cxdinlemeadresi,
                                   w.cxizinliler,
                                   w.lblsayac,
                                   w.cxzamanbicimi,
                                   w.chkaydir};
    const auto isNew = [&](const QWidget* c) {
        for (const QWidget* a : added)
            if (a == c || a->isAncestorOf(c))
                return true;
        return false;
    };
    const auto rect = [&](const QWidget* c) {
        return QRect(c->mapTo(&w, QPoint(0, 0)), c->size());
    };
    const QSize frame = w.frameGeometry().size() - w.size();
    const QSize sizes[] = {QSize(1008, 730), QSize(768, 570) - frame};
    // The named widgets' places at the default and at the smallest size.
    const auto places = [&] {
        std::vector<std::map<const QWidget*, QRect>> all;
        for (const QSize& size : sizes) {
            w.resize(size);
            ServePendingEvents();
            std::map<const QWidget*, QRect> at;
            // Each link page as it is laid out when shown.
            for (int page = 0; page < w.PC1->count(); ++page) {
                w.PC1->setCurrentIndex(page);
                ServePendingEvents();
                for (const QWidget* c : w.findChildren<QWidget*>()) {
                    const bool otherPage = [&] {
                        for (int p = 0; p < w.PC1->count(); ++p)
                            if (p != page && w.PC1->widget(p)->isAncestorOf(c))
                                return true;
                        return false;
                    }();
                    if (!c->objectName().isEmpty() && !isNew(c) && !otherPage)
                        at[c] = rect(c);
                }
            }
            w.PC1->setCurrentIndex(0);
            ServePendingEvents();
            all.push_back(at);
        }
        return all;
    };

    const auto with = places();
    // At the smallest size the new controls are whole, where they belong.
    EXPECT_EQ(w.frameGeometry().size(), QSize(768, 570));
    const QRect row = rect(w.chzaman)
                          .united(rect(w.cxzamanbicimi))
                          .united(rect(w.chkaydir))
                          .united(rect(w.chtekrar))
                          .united(rect(w.cxtekrarms))
                          .united(rect(w.chotobaglan));
    EXPECT_TRUE(rect(w.tbayar).contains(row));
    EXPECT_GE(row.top(), rect(w.btnkaydet).bottom());
    for (const QCheckBox* box : {w.chzaman, w.chkaydir, w.chtekrar, w.chotobaglan})
        EXPECT_GE(box->height(), box->minimumSizeHint().height())
            << box->objectName().toStdString();
    // The times' format beside "Zaman damgası", whole; "Satırları kaydır" under them.
    EXPECT_LE(std::abs(rect(w.cxzamanbicimi).center().y() - rect(w.chzaman).center().y()), 2);
    EXPECT_GT(rect(w.cxzamanbicimi).left(), rect(w.chzaman).right());
    EXPECT_GE(w.cxzamanbicimi->width(), w.cxzamanbicimi->minimumSizeHint().width());
    EXPECT_GE(rect(w.chkaydir).top(), rect(w.chzaman).bottom());
    EXPECT_EQ(w.chkaydir->text(), QStringLiteral("Satırları kaydır"));
    EXPECT_FALSE(w.chkaydir->isChecked());
    EXPECT_EQ(w.cxzamanbicimi->currentIndex(), 0);
    EXPECT_GE(w.cxtekrarms->width(), w.cxtekrarms->minimumSizeHint().width());
    // The answer rule's rows below them, whole.
    const QRect rule = rect(answerRule);
    EXPECT_TRUE(rect(w.tbayar).contains(rule));
    EXPECT_GE(rule.top(), rect(w.chotobaglan).bottom());
    EXPECT_GE(answerRule->height(), answerRule->minimumSizeHint().height());
    EXPECT_GE(w.cxcevapsure->width(), w.cxcevapsure->minimumSizeHint().width());
    // The session log's rows below those, whole.
    EXPECT_TRUE(rect(w.tbayar).contains(rect(sessionLog)));
    EXPECT_GE(rect(sessionLog).top(), rule.bottom());
    for (const QWidget* c : std::initializer_list<const QWidget*>{
             sessionLog, w.chkayitdosyasi, w.cxkayiticerigi, w.cxkayitdosyasi, w.btnkayitdosyasi})
        EXPECT_GE(c->height(), c->minimumSizeHint().height()) << c->objectName().toStdString();
    EXPECT_FALSE(w.chkayitdosyasi->isChecked());
    // The file send's pauses in the pop-up "Bekleme" opens, whole, above
    // the button and within the screen.
    EXPECT_EQ(w.cxkarakterbekleme->parentWidget(), pacing);
    EXPECT_NE(pacingPopup, &w);
    EXPECT_FALSE(pacingPopup->isVisible());
    QTest::mouseClick(w.btndosyabekleme, Qt::LeftButton);
    ASSERT_TRUE(pacingPopup->isVisible());
    EXPECT_GE(pacing->height(), pacing->minimumSizeHint().height());
    for (const QSpinBox* box : {w.cxsatirbekleme, w.cxkarakterbekleme}) {
        EXPECT_TRUE(box->isVisible());
        EXPECT_GE(box->width(), box->minimumSizeHint().width());
        EXPECT_EQ(box->value(), 0);
    }
    EXPECT_LE(pacingPopup->geometry().bottom(), w.btndosyabekleme->mapToGlobal(QPoint(0, 0)).y());
    EXPECT_TRUE(w.screen()->availableGeometry().contains(pacingPopup->geometry()));
    pacingPopup->close();
    // The device buttons' bar in the row of "Oku" and "Yaz", left of them;
    // what does not fit is behind its extension button.
    EXPECT_TRUE(rect(w.cxGroupBox1).contains(rect(bar)));
    EXPECT_LE(rect(bar).right(), rect(w.btnoku).left());
    EXPECT_EQ(rect(bar).top(), rect(w.btnoku).top());
    EXPECT_EQ(rect(bar).height(), w.btnoku->height());
    for (const QPushButton* b : {w.btndosyabekleme, w.btndosyagonder}) {
        const QRect corner = rect(b);
        EXPECT_TRUE(rect(w.PC3).contains(corner));
        EXPECT_GE(corner.left(), rect(w.PC3->tabBar()).right());
        EXPECT_LE(corner.height(), w.PC3->tabBar()->height());
        EXPECT_GE(corner.width(), b->sizeHint().width());
    }
    EXPECT_LT(rect(w.btndosyabekleme).right(), rect(w.btndosyagonder).left());
    // The modem lines in the corner of the link pages' tab bar, whole, no
    // taller than the bar, and with room for their widest text.
    ASSERT_NE(modem, nullptr);
    for (const QWidget* c : std::initializer_list<const QWidget*>{w.lblmodem, w.chdtr, w.chrts})
        EXPECT_TRUE(modem->isAncestorOf(c)) << c->objectName().toStdString();
    const QRect modemPlace = rect(modem);
    EXPECT_TRUE(rect(w.PC1).contains(modemPlace));
    EXPECT_GE(modemPlace.left(), rect(w.PC1->tabBar()).right());
    EXPECT_LE(modemPlace.height(), w.PC1->tabBar()->height());
    EXPECT_GE(modemPlace.width(), modem->sizeHint().width());
    EXPECT_FALSE(w.chdtr->isChecked());
    EXPECT_FALSE(w.chrts->isChecked());
    EXPECT_EQ(w.lblmodem->text(), "");
    const QSize pc1Minimum = w.PC1->minimumSizeHint();
    // The TCP pages' options after the rows' last controls, whole, within
    // their pages.
    for (auto [page, option, last] :
         {std::tuple<QWidget*, QWidget*, QWidget*>{w.tbclient, w.chclientotobaglan, w.btnclientkes},
          {w.tbmaster, w.btnmastererisim, w.cxsocket}}) {
        w.PC1->setCurrentWidget(page);
        ServePendingEvents();
        EXPECT_TRUE(rect(page).contains(rect(option))) << option->objectName().toStdString();
        EXPECT_GT(rect(option).left(), rect(last).right()) << option->objectName().toStdString();
        EXPECT_GE(option->width(), option->minimumSizeHint().width())
            << option->objectName().toStdString();
        EXPECT_GE(option->height(), option->minimumSizeHint().height());
    }
    w.PC1->setCurrentIndex(0);
    const QSize minimum = w.centralWidget()->minimumSizeHint();
    const QSize pc3Minimum = w.PC3->minimumSizeHint();
    EXPECT_LE(minimum.width(), w.centralWidget()->width());
    EXPECT_LE(minimum.height(), w.centralWidget()->height());

    // A button taller than the tabs by nature (a desktop's larger font)
    // is kept to the tab bar's height: the page control needs no more.
    const int pageHeight = w.PC3->minimumSizeHint().height();
    const QFont font = w.btndosyagonder->font();
    QFont large = font;
    large.setPointSize(4 * font.pointSize());
    w.btndosyagonder->setFont(large);
    EXPECT_GT(w.btndosyagonder->QPushButton::sizeHint().height(), w.PC3->tabBar()->height());
    EXPECT_EQ(w.PC3->minimumSizeHint().height(), pageHeight);
    EXPECT_LE(w.btndosyagonder->sizeHint().height(), w.PC3->tabBar()->height());
    w.btndosyagonder->setFont(font);

    // Without them, everything else stands exactly where it stood.
    w.PC3->setCornerWidget(nullptr, Qt::BottomRightCorner);
    // The counters stand in the status bar, right of its stretching panel,
    // whose text stays whole.
    EXPECT_TRUE(w.lblsayac->isVisible());
    EXPECT_GT(rect(w.lblsayac).left(), rect(w.StatusText).right());
    EXPECT_LE(rect(w.lblsayac).right(), rect(w.lblbaglanti).left());
    EXPECT_GE(w.StatusText->width(), w.StatusText->sizeHint().width());
    EXPECT_EQ(w.StatusText->text(), QStringLiteral("www.km40r.example"));
    w.PC1->setCornerWidget(nullptr, Qt::TopRightCorner);
    for (QWidget* c : std::initializer_list<QWidget*>{
             w.chzaman, w.chtekrar, w.cxtekrarms, w.chotobaglan, answerRule, bar, sessionLog,
             clientRoom, masterRoom, w.lblsayac, w.cxzamanbicimi, w.chkaydir})
        c->hide();
    const auto without = places();
    // The log page control needs no more room for its corner; the options
    // page grows a little within the room it always had (checked above at
    // the smallest size).
    EXPECT_EQ(w.PC3->minimumSizeHint().height(), pc3Minimum.height());
    EXPECT_EQ(w.PC1->minimumSizeHint().height(), pc1Minimum.height());
    for (std::size_t i = 0; i < with.size(); ++i) {
        ASSERT_EQ(with[i].size(), without[i].size());
        for (const auto& [widget, place] : with[i]) {
            // The stretching panel gives the counters its empty end: its
            // place stays, its width shrinks by theirs.
            if (widget == w.StatusText)
                EXPECT_EQ(place.topLeft(), without[i].at(widget).topLeft()) << "at size " << i;
            else
                EXPECT_EQ(place, without[i].at(widget))
                    << widget->objectName().toStdString() << " at size " << i;
        }
    }
}

// --- the repeat beside other sends ---

TEST_F(SendFeaturesTest, RepeatTicksDuringAFileSendPutNothingIntoTheFilesBytes) {
    SlowDevice slow;
    TfMain& w = open();
    w.cxclientip->setText("127.0.0.1");
    w.cxclientport->setText(QString::number(slow.Listen()));
    QTest::mouseClick(w.btnclientbaglan, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return sentText().endsWith(kConnected); }));
    ASSERT_TRUE(slow.Accept());
    w.chcrlf->setChecked(false);
    w.cxveri->setText("REPEAT");
    w.cxtekrarms->setValue(TfMain::kRepeatMinMs);
    int ticks = 0;
    QObject::connect(repeatTimer(), &QTimer::timeout, [&] { ++ticks; });
    w.chtekrar->click();
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 2; }));
    // More than the system buffers on both ends: the send waits on the device.
    const std::string content = FileContent(16 << 20);
    chooseFile(content);
    QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
    ASSERT_NE(w.fileSender(), nullptr);
    const int before = ticks;
    ASSERT_TRUE(WaitUntil([&] { return ticks >= before + 10; }));
    ASSERT_NE(w.fileSender(), nullptr); // the ticks came during the send
    slow.Widen();
    ASSERT_TRUE(WaitUntil(
        [&] {
            slow.Read(1 << 20);
            return w.fileSender() == nullptr;
        },
        60s));
    w.chtekrar->click();
    const std::size_t sent = sentHex().size() / 3; // the lines and the file
    ASSERT_TRUE(WaitUntil([&] {
        slow.Read(1 << 20);
        return slow.received.size() >= sent;
    }));
    // Whole input lines before the file and after it; the file as it is.
    const std::size_t at = slow.received.find(content);
    ASSERT_NE(at, std::string::npos) << slow.received.size();
    const auto onlyLines = [](std::string_view part) {
        while (part.substr(0, 6) == "REPEAT")
            part.remove_prefix(6);
        return part.empty();
    };
    EXPECT_GT(at, 0u);
    EXPECT_TRUE(onlyLines(std::string_view(slow.received).substr(0, at)));
    EXPECT_TRUE(onlyLines(std::string_view(slow.received).substr(at + content.size())));
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SendFeaturesTest, WithFramingThePeriodRunsFromTheStartOfOneSendToTheStartOfTheNext) {
    TfMain& w = openSerial();
    PrepareNestedSends(w); // "<S>", pause, "ENTER", pause, "<EXIT>": at least 200 ms
    constexpr int kPeriod = 600;
    w.cxtekrarms->setValue(kPeriod);
    // When an exchange has ended, what is left of the period under way.
    std::vector<int> left;
    std::size_t exits = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const std::string lines = w.trafficLogs().log(TrafficLogs::Log::MemoGiden).text();
        std::size_t n = 0;
        for (auto at = lines.find("<EXIT>"); at != std::string::npos;
             at = lines.find("<EXIT>", at + 1))
            ++n;
        if (n > exits) {
            exits = n;
            left.push_back(repeatTimer()->isActive() ? repeatTimer()->remainingTime() : -1);
        }
    });
    probe.start();
    w.chtekrar->click();
    ASSERT_TRUE(WaitUntil([&] { return left.size() >= 3; }, 10s));
    w.chtekrar->click();
    for (const int ms : left) {
        EXPECT_GE(ms, 0);
        EXPECT_LE(ms, kPeriod - 150); // the exchange's own time counts
    }
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

// --- file send ---

TEST_F(SendFeaturesTest, AFileGoesOutExactlyAsItIsAndIsLoggedChunkByChunk) {
    const std::string content = FileContent(200'000);
    for (const char* link : {"serial", "client", "server"}) {
        SCOPED_TRACE(link);
        std::function<std::string()> got;
        std::unique_ptr<Device> a, b;
        const std::string name = link;
        std::size_t chunk = kSocketChunk;
        if (name == "serial") {
            openSerial();
            got = [&] { return device(); };
            chunk = SerialChunk(*window->CP1);
            EXPECT_EQ(chunk, 576u); // 50 ms at 115200 baud, ten bits a byte
        } else if (name == "client") {
            openClient();
            got = [&] { return deviceServer.devices.back()->received; };
        } else {
            openServer();
            a = arrive();
            b = arrive();
            window->cxsocket->setCurrentIndex(1); // the send goes to the chosen device
            got = [&] { return b->received; };
        }
        TfMain& w = *window;
        tickEveryOption();
        EXPECT_TRUE(w.btndosyagonder->isEnabled());
        const QString lines = sentText();
        chooseFile(content);
        QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return got().size() >= content.size(); }, 60s));
        EXPECT_TRUE(got() == content) << got().size();
        EXPECT_TRUE(sendEnds());
        // One line per chunk in the hexadecimal log: the file's bytes.
        const QStringList hex = sentHexLines();
        EXPECT_EQ(static_cast<std::size_t>(hex.size()), (content.size() + chunk - 1) / chunk);
        EXPECT_TRUE(sentHex() == BytesToHex(content));
        EXPECT_TRUE(sentText().startsWith(lines));
        EXPECT_TRUE(sentText().endsWith(QStringLiteral("Dosya gönderildi: 200000 bayt\r\n")))
            << sentText().right(80).toStdString();
        if (a) {
            EXPECT_EQ(a->received, "");
        }
        EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
        window.reset();
    }
    EXPECT_EQ(chooserCalls, 3);
}

TEST_F(SendFeaturesTest, TheSerialSendKeepsThePortsQueueUnderTwoChunks) {
    TfMain& w = openSerial();
    const std::string content = FileContent(512 * 1024);
    chooseFile(content);
    const std::size_t chunk = SerialChunk(*w.CP1);
    std::size_t most = 0;
    const auto sample = [&] { most = std::max(most, w.CP1->PendingOutput()); };
    QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
    // The device reads nothing until the line backs up into the port.
    ASSERT_TRUE(WaitUntil([&] {
        sample();
        return w.CP1->PendingOutput() > 0;
    }));
    EXPECT_LT(w.fileSender()->sent(), content.size());
    ASSERT_TRUE(WaitUntil(
        [&] {
            sample();
            received += pty.Receive(4096);
            return received.size() >= content.size();
        },
        60s));
    EXPECT_TRUE(received == content);
    EXPECT_GT(most, 0u);
    EXPECT_LT(most, 2 * chunk);
    EXPECT_TRUE(sendEnds());
    EXPECT_TRUE(sentHex() == BytesToHex(content));
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SendFeaturesTest, TheTcpSendKeepsTheSocketsQueueUnderTwoChunksAndCancelStopsIt) {
    SlowDevice slow;
    TfMain& w = open();
    w.cxclientip->setText("127.0.0.1");
    w.cxclientport->setText(QString::number(slow.Listen()));
    QTest::mouseClick(w.btnclientbaglan, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return sentText().endsWith(kConnected); }));
    ASSERT_TRUE(slow.Accept());
    TSocketConnection* socket = w.CS1->Socket();
    // More than the system buffers on both ends of a connection.
    const std::string content = FileContent(16 << 20);
    chooseFile(content);
    std::size_t most = 0;
    const auto sample = [&] { most = std::max(most, socket->PendingOutput()); };
    QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] {
        sample();
        return socket->PendingOutput() > 0;
    }));
    const std::uint64_t backedUp = w.fileSender()->sent();
    EXPECT_LT(backedUp, content.size());
    // The device reads a while; the dialog is cancelled midway.
    ASSERT_TRUE(WaitUntil(
        [&] {
            sample();
            slow.Read(64 * 1024);
            return w.fileSender()->sent() > backedUp + (1 << 20);
        },
        60s));
    QProgressDialog* progress = w.fileSender()->progress();
    ASSERT_NE(progress, nullptr);
    auto* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("İptal"));
    cancel->click();
    ASSERT_TRUE(sendEnds());
    EXPECT_GT(most, 0u);
    EXPECT_LT(most, 2 * kSocketChunk);
    // What was logged goes out, all of it, and nothing more.
    const std::string logged = sentHex();
    ASSERT_EQ(logged.size() % 3, 0u);
    const std::size_t sent = logged.size() / 3;
    EXPECT_LT(sent, content.size());
    EXPECT_TRUE(
        sentText().endsWith(QStringLiteral("Dosya gönderimi durdu: %1 / %2 bayt (iptal edildi)\r\n")
                                .arg(sent)
                                .arg(content.size())))
        << sentText().right(80).toStdString();
    EXPECT_TRUE(logged == BytesToHex(std::string_view(content).substr(0, sent)));
    slow.Widen();
    ASSERT_TRUE(WaitUntil(
        [&] {
            slow.Read(1 << 20);
            return slow.received.size() >= sent;
        },
        60s));
    EXPECT_FALSE(Within(
        [&] {
            slow.Read(1 << 20);
            return slow.received.size() > sent;
        },
        300ms));
    EXPECT_TRUE(slow.received == content.substr(0, sent));
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

// A send to a device that reads nothing: it lasts until the test ends it.
class LongSendTest : public SendFeaturesTest {
protected:
    TfMain& startLongSend() {
        TfMain& w = open();
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.cxclientip->setText("127.0.0.1");
        w.cxclientport->setText(QString::number(slow.Listen()));
        QTest::mouseClick(w.btnclientbaglan, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return sentText().endsWith(kConnected); }));
        EXPECT_TRUE(slow.Accept());
        content = FileContent(16 << 20);
        path = chooseFile(content);
        QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
        EXPECT_NE(w.fileSender(), nullptr);
        // The panel shows once the send has lasted a while.
        EXPECT_TRUE(WaitUntil([&] {
            return w.fileSender() != nullptr && w.fileSender()->progress() != nullptr &&
                   w.fileSender()->progress()->isVisible();
        }));
        return w;
    }
    QString stopped(std::uint64_t sent, const char* reason) const {
        return QStringLiteral("Dosya gönderimi durdu: %1 / %2 bayt (%3)\r\n")
            .arg(sent)
            .arg(content.size())
            .arg(QString::fromUtf8(reason));
    }
    SlowDevice slow;
    std::string content;
    std::string path;
};

TEST_F(LongSendTest, DuringASendTheLogsCanBeReadAndSearchedAndTheTabsChange) {
    TfMain& w = startLongSend();
    QProgressDialog* panel = w.fileSender()->progress();
    ASSERT_NE(panel, nullptr);
    // Bytes sent of the total, the rate and the time left, and a cancel.
    EXPECT_FALSE(panel->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return panel->labelText().contains("kalan"); }));
    EXPECT_TRUE(panel->labelText().contains(QStringLiteral(" / 16777216 bayt, ")))
        << panel->labelText().toStdString();
    EXPECT_TRUE(panel->labelText().contains("B/s, kalan ")) << panel->labelText().toStdString();

    // The tabs change, and a log scrolls and is searched.
    QTabBar* tabs = w.PC3->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    EXPECT_EQ(w.PC3->currentWidget(), w.tbhex);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    EXPECT_EQ(w.PC3->currentWidget(), w.tbascii);
    ServePendingEvents();
    LogView* log = w.MemoGiden;
    ASSERT_GT(log->verticalScrollBar()->maximum(), 0);
    log->setFocus();
    QTest::keyClick(log, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(log->verticalScrollBar()->value(), 0);
    QTest::keyClick(log, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(log->findBar()->isVisible());
    QTest::keyClicks(log->findBar()->findText, "Client");
    QTest::keyClick(log->findBar()->findText, Qt::Key_Return);
    EXPECT_EQ(log->selectedText(), QStringLiteral("Client"));
    EXPECT_EQ(log->selectionStart(), (LogPosition{0, 4}));

    // What else the user may do waits for the send's end: no other send, no
    // change of the options, the logs are not cleared.
    const QString typed = w.cxveri->text();
    w.cxveri->setFocus();
    QTest::keyClicks(w.cxveri, "ABC");
    EXPECT_EQ(w.cxveri->text(), typed);
    QTest::mouseClick(w.btntemizle, Qt::LeftButton);
    EXPECT_TRUE(sentText().startsWith(kConnecting));
    EXPECT_NE(w.fileSender(), nullptr);
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();

    // Closing the panel (Alt+F4) cancels the send, and says so.
    panel->close();
    ASSERT_TRUE(sendEnds());
    const std::size_t sent = sentHex().size() / 3;
    EXPECT_TRUE(sentText().endsWith(stopped(sent, "iptal edildi")))
        << sentText().right(100).toStdString();
    // The controls take input again.
    w.cxveri->setFocus();
    QTest::keyClicks(w.cxveri, "ABC");
    EXPECT_EQ(w.cxveri->text(), typed + "ABC");
}

TEST_F(LongSendTest, ClosingTheWindowEndsTheSendFirst) {
    TfMain& w = startLongSend();
    EXPECT_TRUE(w.close());
    EXPECT_EQ(w.fileSender(), nullptr);
    const std::size_t sent = sentHex().size() / 3;
    EXPECT_LT(sent, content.size());
    EXPECT_TRUE(sentText().contains(stopped(sent, "pencere kapatıldı")))
        << sentText().right(100).toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(LongSendTest, AFileThatShrinksStopsTheSendAndSaysSo) {
    TfMain& w = startLongSend();
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    // The device reads on: the send reads the file's (now missing) rest.
    slow.Widen();
    ASSERT_TRUE(WaitUntil(
        [&] {
            slow.Read(1 << 20);
            return w.fileSender() == nullptr;
        },
        60s));
    const std::size_t sent = sentHex().size() / 3;
    EXPECT_LT(sent, content.size());
    EXPECT_TRUE(sentText().endsWith(stopped(sent, "dosya kısaldı")))
        << sentText().right(100).toStdString();
}

TEST(FileSendFiguresTest, TellBytesRateAndTimeLeft) {
    EXPECT_EQ(FileSendFigures(0, 4096, 0), QStringLiteral("0 / 4096 bayt"));
    EXPECT_EQ(FileSendFigures(100, 4096, 100), QStringLiteral("100 / 4096 bayt"));
    EXPECT_EQ(FileSendFigures(11520, 1'000'000, 1000),
              QStringLiteral("11520 / 1000000 bayt, 11,5 KB/s, kalan 1:26"));
    EXPECT_EQ(FileSendFigures(500, 600, 1000),
              QStringLiteral("500 / 600 bayt, 500,0 B/s, kalan 0:01"));
    EXPECT_EQ(FileSendFigures(100'000'000, 200'000'000, 10'000),
              QStringLiteral("100000000 / 200000000 bayt, 10,0 MB/s, kalan 0:10"));
    EXPECT_EQ(FileSendFigures(1000, 10'000'000, 1000),
              QStringLiteral("1000 / 10000000 bayt, 1,0 KB/s, kalan 2:46:39"));
}

TEST_F(SendFeaturesTest, ACancelledSerialSendLogsExactlyTheBytesThatWentOut) {
    TfMain& w = openSerial();
    const std::string content = FileContent(8 << 20);
    chooseFile(content);
    QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return device().size() > 20000; }));
    ASSERT_NE(w.fileSender(), nullptr);
    w.fileSender()->progress()->findChild<QPushButton*>()->click();
    ASSERT_TRUE(sendEnds());
    const std::size_t sent = sentHex().size() / 3;
    ASSERT_TRUE(WaitUntil([&] { return device().size() >= sent; }));
    EXPECT_FALSE(Within([&] { return device().size() > sent; }, 300ms));
    EXPECT_LT(sent, content.size());
    EXPECT_TRUE(device() == content.substr(0, sent));
    EXPECT_TRUE(sentHex() == BytesToHex(device()));
    EXPECT_TRUE(w.CP1->IsOpen());
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SendFeaturesTest, TheLinkGoingDownStopsAFileSend) {
    const std::string content = FileContent(16 << 20);
    {
        SCOPED_TRACE("serial: the device goes away");
        TfMain& w = openSerial();
        chooseFile(content);
        QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return device().size() > 20000; }));
        pty.CloseMaster();
        EXPECT_TRUE(sendEnds());
        EXPECT_FALSE(w.CP1->IsOpen());
        EXPECT_FALSE(w.btndosyagonder->isEnabled());
        const std::string logged = sentHex();
        EXPECT_LT(logged.size() / 3, content.size());
        EXPECT_TRUE(sentText().contains(
            QStringLiteral("Dosya gönderimi durdu: %1 / %2 bayt (bağlantı kesildi)\r\n")
                .arg(logged.size() / 3)
                .arg(content.size())))
            << sentText().right(120).toStdString();
        EXPECT_TRUE(logged == BytesToHex(std::string_view(content).substr(0, logged.size() / 3)));
        EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
        window.reset();
    }
    {
        SCOPED_TRACE("server: the device resets");
        TfMain& w = openServer();
        auto a = arrive();
        a->onReceive = [](Device& d) {
            if (d.received.size() > 1'000'000)
                d.Reset();
        };
        chooseFile(content);
        QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
        EXPECT_TRUE(sendEnds());
        EXPECT_FALSE(Within([&] { return errors.size() > 2; }, 300ms));
        // Shown once; the reset itself may be reported first, by the read side.
        EXPECT_EQ(errors.filter("on API 'send'").size(), 1) << errorText().toStdString();
        EXPECT_LT(sentHex().size() / 3, content.size());
    }
}

TEST_F(SendFeaturesTest, FilesThatCannotBeReadAreNamedInTheErrorBoxAndNothingIsSent) {
    TfMain& w = openSerial();
    const QString lines = sentText();
    const std::string folder = dir.file("klasor");
    ::mkdir(folder.c_str(), 0700);
    const std::string fifo = dir.file("boru");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = dir.file("yok.bin");
    const std::pair<std::string, QString> cases[] = {
        {missing, QStringLiteral("'%1' dosyası okunamıyor (No such file or directory)")},
        {folder, QStringLiteral("'%1' dosyası okunamıyor (Is a directory)")},
        {fifo, QStringLiteral("'%1' dosyası okunamıyor (Not a regular file)")},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        errors.clear();
        chosenPath = QString::fromStdString(path);
        QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
        EXPECT_EQ(errors, QStringList{message.arg(chosenPath)});
        EXPECT_EQ(w.fileSender(), nullptr);
    }
    // An empty file sends nothing and says so; a choice cancelled sends
    // nothing without a word.
    errors.clear();
    chooseFile("", "bos.bin");
    QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
    EXPECT_EQ(w.fileSender(), nullptr);
    chosenPath.clear();
    QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
    EXPECT_EQ(chooserCalls, 5);
    EXPECT_FALSE(Within([&] { return !device().empty(); }, 300ms));
    EXPECT_EQ(sentText(), lines + QStringLiteral("Dosya boş\r\n"));
    EXPECT_TRUE(sentHexLines().isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SendFeaturesTest, DosyaGonderFollowsTheTrafficButtons) {
    TfMain& w = openSerial();
    EXPECT_TRUE(trafficButtons(true));
    QTest::mouseClick(w.btncomkes, Qt::LeftButton);
    EXPECT_TRUE(trafficButtons(false));
    window.reset();

    openClient();
    EXPECT_TRUE(trafficButtons(true));
    deviceServer.devices[0]->Close();
    EXPECT_TRUE(WaitUntil([&] { return trafficButtons(false); }));
    window.reset();

    TfMain& server = openServer();
    EXPECT_TRUE(trafficButtons(false));
    auto a = arrive();
    EXPECT_TRUE(trafficButtons(true));
    server.Timer2Timer(); // counts the device
    a->Close();
    ASSERT_TRUE(WaitUntil([&] { return server.SS1->ActiveConnections() == 0; }));
    server.Timer2Timer();
    EXPECT_TRUE(trafficButtons(false));
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}
