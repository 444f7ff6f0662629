// The file send's pauses for devices without flow control ("Satır sonu
// bekleme", "Karakter bekleme" behind "Bekleme" beside "Dosya Gönder"), on a
// pseudo-terminal and a loopback device.
#include "app/file_dialog.h"
#include "app/file_send.h"
#include "app/globals.h"
#include "app/link_window_fixture.h"
#include "core/byte_render.h"
#include "core/ini_file.h"
#include "net/client_socket.h"
#include "serial/com_port.h"
#include "support/serial_support.h"

#include <QComboBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <chrono>
#include <vector>

using namespace km40r;
using namespace km40r::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

class FilePacingTest : public LinkWindowTest {
protected:
    void SetUp() override {
        LinkWindowTest::SetUp();
        FileDialog::setChooser([this](FileDialog::Purpose, QWidget*, const QString&,
                                      const QString&) { return chosenPath; });
    }
    void TearDown() override {
        LinkWindowTest::TearDown();
        FileDialog::setChooser({});
    }
    void chooseFile(const std::string& content) {
        const std::string path = dir.file("satirlar.txt");
        WriteFile(path, content);
        chosenPath = QString::fromStdString(path);
    }
    // Types a pause into its box as a user would, ending with Enter.
    static void typePause(QSpinBox* box, int ms) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(ms));
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(box->value(), ms);
    }
    TfMain& openSerial(const QString& baud = "115200") {
        TfMain& w = open();
        w.cxcomport->setEditText(QString::fromStdString(pty.path()));
        w.cxbaud->setCurrentText(baud);
        QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
        EXPECT_TRUE(w.CP1->IsOpen()) << errorText().toStdString();
        return w;
    }
    std::string stored(const char* key) const {
        return ProfileGet(ReadFile(settingsPath()), "ayar", key);
    }
    QStringList sentHexLines() const {
        QString text = QString::fromStdString(
            window->trafficLogs().log(TrafficLogs::Log::memogidenhex).text());
        if (text.endsWith("\r\n"))
            text.chop(2);
        return text.isEmpty() ? QStringList{} : text.split("\r\n");
    }
    bool sendEnds(std::chrono::milliseconds limit = 60s) {
        return WaitUntil([&] { return window->fileSender() == nullptr; }, limit);
    }

    PtyPair pty;
    QString chosenPath;
};

} // namespace

TEST_F(FilePacingTest, EachStepReachesTheDeviceNoSoonerThanThePausesBeforeItAllow) {
    // Lines of the file, and how the send cuts them with each choice of
    // pauses: the earliest time of each byte counts the pauses before it.
    const std::string content = "AT\r\nATZ\r\n\nOK";
    const struct {
        int lineMs, byteMs;
        std::vector<std::string> steps; // as the sent logs show them
    } cases[] = {
        {150, 0, {"AT\r\n", "ATZ\r\n", "\n", "OK"}},
        {100, 25, {"AT\r\n", "ATZ\r\n", "\n", "OK"}}, // logged line by line
        {0, 40, {"AT\r\n", "ATZ\r\n", "\n", "OK"}},
    };
    for (const char* link : {"serial", "client"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << link << ' ' << c.lineMs << '/' << c.byteMs);
            std::function<std::string()> got;
            std::string fromPty;
            if (std::string(link) == "serial") {
                openSerial();
                got = [&] { return fromPty += pty.Receive(); };
            } else {
                openClient();
                got = [&] { return deviceServer.devices.back()->received; };
            }
            TfMain& w = *window;
            typePause(w.cxsatirbekleme, c.lineMs);
            typePause(w.cxkarakterbekleme, c.byteMs);
            // The earliest moment each byte may arrive, from the click on.
            std::vector<Clock::duration> earliest;
            Clock::duration before{};
            for (const char b : content) {
                earliest.push_back(before);
                before += std::chrono::milliseconds(c.byteMs + (b == '\n' ? c.lineMs : 0));
            }
            chooseFile(content);
            std::vector<Clock::duration> arrived;
            const Clock::time_point start = Clock::now();
            QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
            ASSERT_TRUE(WaitUntil(
                [&] {
                    const std::size_t n = got().size();
                    while (arrived.size() < n)
                        arrived.push_back(Clock::now() - start);
                    return n >= content.size();
                },
                60s));
            EXPECT_EQ(got(), content);
            for (std::size_t i = 0; i < content.size(); ++i)
                EXPECT_GE(arrived[i], earliest[i]) << "byte " << i;
            ASSERT_TRUE(sendEnds());
            // The sent logs: one line per line of the file.
            QStringList expected;
            for (const std::string& step : c.steps)
                expected << QString::fromStdString(BytesToHex(step));
            EXPECT_EQ(sentHexLines(), expected);
            EXPECT_TRUE(sentText().endsWith(QStringLiteral("Dosya gönderildi: 12 bayt\r\n")))
                << sentText().right(80).toStdString();
            EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
            window.reset();
        }
    }
}

TEST_F(FilePacingTest, ALongPauseKeepsTheWindowRunningAndACancelEndsItAtOnce) {
    TfMain& w = openSerial();
    typePause(w.cxsatirbekleme, 60000); // a minute after each line
    chooseFile("A\r\nB\r\n");
    QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
    ASSERT_NE(w.fileSender(), nullptr);
    std::string device;
    ASSERT_TRUE(WaitUntil([&] { return (device += pty.Receive()) == "A\r\n"; }));
    // In the pause the window goes on: its timer ticks, the panel shows and
    // its figures follow the pace (the rate and the time left appear though
    // no byte has gone out since the first line).
    const int ticks = TickCount;
    QProgressDialog* panel = w.fileSender()->progress();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(
        WaitUntil([&] { return panel->isVisible() && panel->labelText().contains("kalan"); }));
    EXPECT_GT(TickCount, ticks);
    EXPECT_TRUE(panel->labelText().contains(QStringLiteral("3 / 6 bayt, ")))
        << panel->labelText().toStdString();
    EXPECT_EQ(w.fileSender()->sent(), 3u);
    // The cancel is seen within a tick, long before the pause would end.
    const Clock::time_point cancelled = Clock::now();
    panel->findChild<QPushButton*>()->click();
    ASSERT_TRUE(sendEnds(20s));
    EXPECT_LT(Clock::now() - cancelled, 20s);
    EXPECT_TRUE(
        sentText().endsWith(QStringLiteral("Dosya gönderimi durdu: 3 / 6 bayt (iptal edildi)\r\n")))
        << sentText().right(80).toStdString();
    EXPECT_EQ(sentHexLines(), QStringList{"41-0D-0A-"});
    ServePendingEvents();
    EXPECT_EQ(device += pty.Receive(), "A\r\n");
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(FilePacingTest, BytesWrittenDuringAPerBytePaceAreLoggedWhenTheLinkGoesDown) {
    TfMain& w = openSerial();
    typePause(w.cxkarakterbekleme, 60000);
    chooseFile("XYZ\n");
    QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
    std::string device;
    ASSERT_TRUE(WaitUntil([&] { return (device += pty.Receive()) == "X"; }));
    pty.CloseMaster();
    ASSERT_TRUE(sendEnds(20s));
    // The byte that went out is in the logs, and the line says why it stopped.
    EXPECT_EQ(sentHexLines(), QStringList{"58-"});
    EXPECT_TRUE(sentText().contains(
        QStringLiteral("Dosya gönderimi durdu: 1 / 4 bayt (bağlantı kesildi)\r\n")))
        << sentText().right(120).toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(FilePacingTest, ThePausesAreStoredWhenTheUserChangesThemAndReadByTheRuleOfTheAddedOptions) {
    TfMain& w = open();
    EXPECT_EQ(w.cxsatirbekleme->value(), 0);
    EXPECT_EQ(w.cxkarakterbekleme->value(), 0);
    EXPECT_EQ(w.cxsatirbekleme->minimum(), 0);
    EXPECT_EQ(w.cxsatirbekleme->maximum(), 60000);
    EXPECT_EQ(w.cxkarakterbekleme->maximum(), 60000);
    // An entry that changes nothing writes nothing; each key its own.
    typePause(w.cxsatirbekleme, 0);
    EXPECT_EQ(ReadFile(settingsPath()).find("bekleme"), std::string::npos);
    typePause(w.cxkarakterbekleme, 7);
    EXPECT_EQ(stored("cxkarakterbekleme"), "7");
    EXPECT_EQ(stored("cxsatirbekleme"), "");
    typePause(w.cxsatirbekleme, 250);
    EXPECT_EQ(stored("cxsatirbekleme"), "250");
    // The program setting a value stores nothing.
    w.cxsatirbekleme->setValue(300);
    EXPECT_EQ(stored("cxsatirbekleme"), "250");
    window.reset();
    TfMain& again = open();
    EXPECT_EQ(again.cxsatirbekleme->value(), 250);
    EXPECT_EQ(again.cxkarakterbekleme->value(), 7);
    window.reset();

    // A stored value that is no number of the range is 0, without a word
    // and without a write.
    for (const char* file : {"[ayar]\r\ncxsatirbekleme=abc\r\ncxkarakterbekleme=-1\r\n",
                             "[ayar]\r\ncxsatirbekleme=60001\r\ncxkarakterbekleme=1.5\r\n"}) {
        SCOPED_TRACE(file);
        WriteFile(settingsPath(), file);
        TfMain& bad = open();
        EXPECT_EQ(bad.cxsatirbekleme->value(), 0);
        EXPECT_EQ(bad.cxkarakterbekleme->value(), 0);
        const std::string after = ReadFile(settingsPath());
        EXPECT_EQ(ProfileGet(after, "ayar", "cxsatirbekleme"),
                  ProfileGet(file, "ayar", "cxsatirbekleme"));
        EXPECT_EQ(ProfileGet(after, "ayar", "cxkarakterbekleme"),
                  ProfileGet(file, "ayar", "cxkarakterbekleme"));
        window.reset();
    }
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(FilePacingTest, OnASlowSerialLineThePauseBeginsOnceTheLineHasSentTheBytes) {
    // At 2400 baud (240 bytes a second) a line of 24 bytes takes 100 ms to go
    // out; the pause after it is silence on the line, so the next line comes
    // no sooner than 100 + 100 ms after the first was handed to the port.
    TfMain& w = openSerial("2400");
    typePause(w.cxsatirbekleme, 100);
    const std::string first = "0123456789012345678901\r\n";
    ASSERT_EQ(first.size(), 24u);
    chooseFile(first + "B\n");
    std::string device;
    const Clock::time_point start = Clock::now();
    QTest::mouseClick(w.btndosyagonder, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return (device += pty.Receive()).size() > first.size(); }, 20s));
    EXPECT_GE(Clock::now() - start, 200ms);
    EXPECT_EQ(device, first + "B\n");
    ASSERT_TRUE(sendEnds());
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}
