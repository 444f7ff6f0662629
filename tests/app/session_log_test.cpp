// The session log on disk ("Kayıt dosyası"): a device on loopback streams,
// the file follows.
#include "app/file_dialog.h"
#include "app/link_window_fixture.h"
#include "app/session_log.h"
#include "core/cp1254.h"
#include "core/ini_file.h"
#include "core/session_writer.h"
#include "net/client_socket.h"
#include "support/session_files.h"

#include <QComboBox>
#include <QToolButton>

#include <random>

namespace km40r::test {
namespace {

using namespace std::chrono_literals;

// Each tick's file dialog is answered with `chosen`, read at the moment of the call, so a test
// sets `chosen` before clicking the box; an empty `chosen` plays a dialog that was cancelled.
class SessionLogTest : public LinkWindowTest {
protected:
    void SetUp() override {
        LinkWindowTest::SetUp();
        FileDialog::setChooser([this](FileDialog::Purpose, QWidget*, const QString&,
                                      const QString&) { return chosen; });
    }
    // The opener and chooser that this fixture or a test installs are cleared after the base
    // teardown, so fake files or dialog answers do not reach the next test.
    void TearDown() override {
        LinkWindowTest::TearDown();
        SessionLog::setOpener({});
        FileDialog::setChooser({});
    }
    // Ticks "Kayıt dosyası" as a user does, the dialog answering `path`.
    void tick(const QString& path, int content = 0) {
        TfMain& w = *window;
        // The content box changes only when it differs from the index asked for, and `activated`
        // is emitted by hand because Qt's `setCurrentIndex` does not emit it. With content 0 left
        // alone, nothing is stored for the content key.
        if (content != w.cxkayiticerigi->currentIndex()) { // chosen as a user does
            w.cxkayiticerigi->setCurrentIndex(content);
            emit w.cxkayiticerigi->activated(content);
        }
        chosen = path;
        w.chkayitdosyasi->click();
        // On failure the sent text is printed, where an error line from opening the file would be.
        ASSERT_TRUE(w.chkayitdosyasi->isChecked()) << sentText().toStdString();
        ASSERT_TRUE(w.sessionLog()->running());
    }
    // Gives the same bytes for the same seed. Each `mt19937` draw is cut to its low 8 bits, so
    // zero bytes, CR and LF all occur and the raw file is checked byte for byte.
    static std::string Bytes(std::size_t n, unsigned seed) {
        std::mt19937 random(seed);
        std::string bytes(n, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        return bytes;
    }
    // Streams `bytes` from the device in pieces; waits until all arrived.
    void stream(Device& device, const std::string& bytes) {
        // The count before sending is kept, so the wait is for this call's bytes on top of earlier
        // traffic. For example, 3 << 20 = 3145728 bytes go out as 48 sends of 65536 bytes.
        const std::size_t had = window->trafficLogs().receivedBytes();
        for (std::size_t at = 0; at < bytes.size(); at += 64 * 1024)
            device.Send(bytes.substr(at, 64 * 1024));
        ASSERT_TRUE(
            WaitUntil([&] { return window->trafficLogs().receivedBytes() >= had + bytes.size(); }));
    }
    // Reads `key` from section "ayar" of the settings file as it is on disk, not as the window
    // holds it.
    std::string stored(const char* key) const {
        return ReadProfileString(settingsPath(), "ayar", key);
    }

    QString chosen;
};

TEST_F(SessionLogTest, RawModeAppendsEveryReceivedByteAfterWhatTheFileHeld) {
    TfMain& w = openClient();
    Device& device = *deviceServer.devices[0];
    // Traffic before the tick must not reach the file.
    stream(device, "before the tick;");
    const std::string path = dir.file("oturum.log");
    // Existing content is kept; the session is appended after its 16 bytes.
    WriteFile(path, "earlier session\n");
    tick(QString::fromStdString(path));
    const std::string bytes = Bytes(3 << 20, 27);
    stream(device, bytes);
    // Written while the traffic runs, without the box being unticked.
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(path).size() >= 16 + bytes.size(); }));
    EXPECT_EQ(ReadFile(path), "earlier session\n" + bytes);
    stream(device, "after;");
    w.chkayitdosyasi->click(); // unticked: the rest is written, the file closed
    EXPECT_FALSE(w.sessionLog()->running());
    // Bytes that arrive after the untick must not appear in the file.
    stream(device, "unticked;");
    EXPECT_EQ(ReadFile(path), "earlier session\n" + bytes + "after;");
    // The choices are stored as they were made.
    EXPECT_EQ(stored("chkayitdosyasi"), "0");
    EXPECT_EQ(stored("cxkayitdosyasi"), path);
    // The content was never chosen from the box, so its key holds no value.
    EXPECT_EQ(stored("cxkayiticerigi"), "");
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SessionLogTest, ShownModeWritesTheSixLogsAsShownWithTheirTimesAcrossAClear) {
    TfMain& w = openClient();
    Device& device = *deviceServer.devices[0];
    // Time stamps are turned on and CR LF is appended to sends, so the shown logs get timed lines
    // and a line end on "AB".
    w.chzaman->click();
    w.chcrlf->setChecked(true);
    const std::string path = dir.file("oturum.txt");
    using Log = TrafficLogs::Log;
    const Log logs[] = {Log::MemoGiden,    Log::MemoGelen,    Log::memogidenhex,
                        Log::memogelenhex, Log::memogidendec, Log::memogelendec};
    // Each shown log may already hold text from opening the link; its length at the tick is where
    // the file's content starts.
    std::vector<std::size_t> atTick; // the files hold what comes after the tick
    for (const Log log : logs)
        atTick.push_back(w.trafficLogs().timedLog(log).text().size());
    tick(QString::fromStdString(path), 1);
    EXPECT_EQ(stored("cxkayiticerigi"), "1");
    device.Send("hello\r\n");
    ASSERT_TRUE(WaitUntil([&] { return receivedBytes() == "hello\r\n"; }));
    w.cxveri->setText("AB");
    QTest::mouseClick(w.btngonder, Qt::LeftButton);
    ASSERT_TRUE(device.Got("AB\r\n"));
    device.Send("answer without a line end");
    // 32 is 7 bytes of "hello\r\n" plus the 25 bytes of "answer without a line end", so this waits
    // for the line without an end.
    ASSERT_TRUE(WaitUntil([&] { return receivedBytes().size() == 32; }));
    const QStringList names =
        SessionLog::FileNames(QString::fromStdString(path), SessionLog::Content::Shown);
    // One file for each of the six shown logs; index 3, the received hex log, gets "-gelen-hex"
    // before the chosen path's extension.
    ASSERT_EQ(names.size(), 6);
    EXPECT_EQ(names[3].toStdString(), dir.file("oturum-gelen-hex.txt"));
    std::vector<std::string> before;
    for (const Log log : logs)
        before.push_back(w.trafficLogs().timedLog(log).text().substr(atTick[before.size()]));
    // The logs so far go out before "Temizle" takes them.
    QTest::mouseClick(w.btntemizle, Qt::LeftButton);
    device.Send("second");
    ASSERT_TRUE(WaitUntil([&] { return receivedBytes() == "second"; }));
    for (std::size_t i = 0; i < 6; ++i) {
        // A file must hold what its log showed before "Temizle" plus what the log got after it.
        // Since files are written at a timer's tick, the wait is up to 5 s.
        const std::string expected = before[i] + w.trafficLogs().timedLog(logs[i]).text();
        const std::string file = names[int(i)].toStdString();
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(file) == expected; }, 5s))
            << file << "\n"
            << ReadFile(file) << "\n---\n"
            << expected;
    }
    // With the times on, each line starts with one.
    EXPECT_EQ(ReadFile(names[1].toStdString()).substr(12, 7), " hello\r");
    // The received hex log writes each byte of "hello\r\n" as two hex digits followed by a dash.
    EXPECT_NE(ReadFile(names[3].toStdString()).find("68-65-6C-6C-6F-0D-0A-"), std::string::npos);
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(SessionLogTest, FilesAreWrittenAtTheTimersTickNotPerChunk) {
    SessionFiles files;
    // The fake opener counts appends and keeps each file's content in memory.
    SessionLog::setOpener(files.opener());
    TfMain& w = openClient();
    Device& device = *deviceServer.devices[0];
    tick("kayit.bin");
    QTimer* timer = w.sessionLog()->flushTimer();
    EXPECT_TRUE(timer->isActive());
    EXPECT_LE(timer->interval(), 1000); // at most a second behind
    // With the timer stopped, only the explicit `flush()` can write, so each chunk can be checked
    // against the count of appends.
    timer->stop();                      // the test ticks it
    for (int i = 0; i < 5; ++i)
        stream(device, "chunk" + std::to_string(i) + ";");
    EXPECT_EQ(files.appends(), 0u);
    w.sessionLog()->flush();
    // All five chunks are written in one append.
    ASSERT_TRUE(WaitUntil([&] { return files.appends() == 1; }));
    EXPECT_EQ(files.content("kayit.bin"), "chunk0;chunk1;chunk2;chunk3;chunk4;");
}

TEST_F(SessionLogTest, AFullDiskStopsTheFileWithALineAndTheLinkGoesOn) {
    SessionFiles files;
    // The fake disk holds 100000 bytes; the 2 MiB stream (2 << 20) fills it.
    files.room = 100'000;
    SessionLog::setOpener(files.opener());
    TfMain& w = openClient();
    Device& device = *deviceServer.devices[0];
    tick("kayit.bin");
    const std::string bytes = Bytes(2 << 20, 5);
    stream(device, bytes);
    const QString line = QStringLiteral(
        "Kayıt dosyası yazılamadı (No space left on device), kayıt durduruldu: kayit.bin\r\n");
    ASSERT_TRUE(WaitUntil([&] { return sentText().endsWith(line); }, 5s))
        << sentText().toStdString();
    EXPECT_FALSE(w.chkayitdosyasi->isChecked());
    EXPECT_FALSE(w.sessionLog()->running());
    // Only one failure line is written, however many writes were left.
    EXPECT_EQ(sentText().count(QStringLiteral("Kayıt dosyası")), 1); // said once
    // The file keeps exactly the bytes that fit, with nothing past the room.
    EXPECT_EQ(files.content("kayit.bin"), bytes.substr(0, 100'000));
    // The link and the logs go on, complete.
    stream(device, "more");
    EXPECT_EQ(receivedBytes(), bytes + "more");
    EXPECT_TRUE(w.CS1->Connected());
    w.cxveri->setText("X");
    QTest::mouseClick(w.btngonder, Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return device.received.find('X') != std::string::npos; }));
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
    // The unticking was the program's, not the user's: the stored choice stays.
    EXPECT_EQ(stored("chkayitdosyasi"), "-1");
}

TEST_F(SessionLogTest, AFileThatCannotBeOpenedIsNamedAndTheBoxUnticks) {
    // No link is opened, because a file that fails to open is handled before any traffic.
    TfMain& w = open();
    chosen = QString::fromStdString(dir.file("no/such/folder.log"));
    w.chkayitdosyasi->click();
    EXPECT_FALSE(w.chkayitdosyasi->isChecked());
    EXPECT_FALSE(w.sessionLog()->running());
    EXPECT_TRUE(sentText().endsWith(QStringLiteral("Kayıt dosyası açılamadı (No such file or "
                                                   "directory): ") +
                                    chosen + "\r\n"))
        << sentText().toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
    EXPECT_EQ(stored("chkayitdosyasi"), "0");
    // A dialog that is cancelled leaves the box unticked and stores nothing.
    chosen.clear();
    // The box's path is cleared too, so neither the dialog nor the box supplies one.
    w.cxkayitdosyasi->clear();
    // The settings are kept as bytes, so any write caused by the cancelled click would show.
    const std::string settings = ReadFile(settingsPath());
    w.chkayitdosyasi->click();
    EXPECT_FALSE(w.chkayitdosyasi->isChecked());
    EXPECT_FALSE(w.sessionLog()->running());
    EXPECT_EQ(ReadFile(settingsPath()), settings);
}

TEST_F(SessionLogTest, ATickedSessionLogStartsAgainWithTheProgram) {
    SessionFiles files;
    SessionLog::setOpener(files.opener());
    WriteFile(settingsPath(),
              "[ayar]\r\nchkayitdosyasi=-1\r\ncxkayitdosyasi=k.bin\r\ncxkayiticerigi=7\r\n");
    TfMain& w = openClient();
    const std::string settings = ReadFile(settingsPath());
    for (const char* key : {"chkayitdosyasi", "cxkayitdosyasi", "cxkayiticerigi"})
        EXPECT_EQ(settings.find(key), settings.rfind(key)) << key; // nothing written back
    EXPECT_TRUE(w.chkayitdosyasi->isChecked());
    EXPECT_EQ(w.cxkayitdosyasi->text(), "k.bin");
    // The index that is out of range falls back to 0, while the stored "7" stays.
    EXPECT_EQ(w.cxkayiticerigi->currentIndex(), 0); // out of range: the default
    ASSERT_TRUE(w.sessionLog()->running());
    stream(*deviceServer.devices[0], "data");
    EXPECT_TRUE(WaitUntil([&] { return files.content("k.bin") == "data"; }));
    EXPECT_EQ(stored("cxkayiticerigi"), "7");
}

} // namespace
} // namespace km40r::test
