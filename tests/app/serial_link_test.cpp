/*
 * Drives the main window's serial link against a pseudo-terminal pair, with the pty's slave path
 * typed into the port box and its master end acting as the device. Tests click the window's
 * buttons and then check the TComPort component CP1, the enabled state of the buttons, the sent
 * and received log memos and the settings file. Bytes the device gets are gathered in the fixture,
 * so device() always returns everything received since the fixture was built. Some tests swap in a
 * FakeSerialDriver before connecting, to give rate rounding, line errors or a vanishing adapter.
 * Port search tests build a small system tree under the test folder and point the window at it
 * with setSystemRoot.
 */
#include "app/globals.h"
#include "app/log_view.h"
#include "app/user_input.h"
#include "app/window_fixture.h"
#include "serial/com_port.h"
#include "support/fake_serial_driver.h"
#include "support/serial_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <poll.h>
#include <set>
#include <termios.h>

using namespace km40r;
using namespace km40r::test;

namespace {

// Fixture shared by every test below; each test gets its own PtyPair and an empty received buffer.
class SerialLinkTest : public WindowTest {
protected:
    // Only fills the port box's edit text with the slave path; nothing opens until a test clicks
    // btncombaglan.
    TfMain& openOnPty() {
        TfMain& w = open();
        w.cxcomport->setEditText(QString::fromStdString(pty.path()));
        return w;
    }
    // Everything the device end has received so far.
    std::string device() {
        // Appends each Receive() result to received, so bytes read by an earlier call still count,
        // and expected strings must include them (hence the had + ... pattern in later tests).
        received += pty.Receive();
        return received;
    }
    bool deviceGot(const std::string& bytes) {
        // Polls device() through WaitUntil until the bytes appear anywhere in the whole history,
        // not just in the newest chunk.
        return WaitUntil([&] { return device().find(bytes) != std::string::npos; });
    }
    // True when nothing reaches the device within a short while.
    bool deviceGetsNothing() {
        // Checks readability only, with a 300 ms timeout, so no bytes are consumed; a poll error
        // (-1) also yields false, as does any data arriving.
        pollfd p{pty.master(), POLLIN, 0};
        return ::poll(&p, 1, 300) == 0;
    }
    // Reads the settings file afresh each call, so comparing with an earlier copy shows whether
    // anything was written in between.
    std::string file() { return ReadFile(settingsPath()); }

    PtyPair pty;
    std::string received;
};

} // namespace

// Full cycle: connect, receive every byte value, disconnect, with the buttons toggling between the
// two states.
TEST_F(SerialLinkTest, ConnectReceiveAndDisconnect) {
    TfMain& w = openOnPty();
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    // errors collects the window's error messages; joining them with '|' puts all of them into the
    // failure text.
    ASSERT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    EXPECT_EQ(LinkMode, "com");
    EXPECT_TRUE(w.CP1->IsOpen());
    EXPECT_TRUE(w.btncomkes->isEnabled());
    EXPECT_FALSE(w.btncombaglan->isEnabled());
    for (QPushButton* b : {w.btngonder, w.btnoku, w.btnyaz, w.btnayarbaslangic, w.btnayarson})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(w.MemoGiden->toPlainText(), QStringLiteral("Com Port Bağlandı\r\n"));
    // The com section is written with these keys in this order and CRLF endings, using the
    // defaults 9600, 8, Yok and 1 for the untouched boxes.
    EXPECT_NE(file().find("[com]\r\nport=" + pty.path() + "\r\nbaud=9600\r\ndatabit=8\r\n"
                          "parity=Yok\r\nstopbit=1\r\n"),
              std::string::npos);

    // Any byte value from the device reaches the three received logs.
    std::string all(256, '\0');
    // i runs 0..255, so the string holds NUL and every high byte; the hex log must start at 00 and
    // the decimal log must end at 255.
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    pty.Send(all);
    ASSERT_TRUE(WaitUntil([&] { return w.trafficLogs().receivedBytes() == 256; }));
    EXPECT_EQ(w.memogelenhex->toPlainText().left(12), "00-01-02-03-");
    EXPECT_TRUE(w.memogelendec->toPlainText().endsWith("254-255-"));

    // Kes leaves LinkMode at "com"; only the port closes and the traffic buttons turn off.
    QTest::mouseClick(w.btncomkes, Qt::LeftButton);
    EXPECT_FALSE(w.CP1->IsOpen());
    EXPECT_EQ(LinkMode, "com");
    EXPECT_TRUE(w.MemoGiden->toPlainText().endsWith(QStringLiteral("Com Port Bağlantı Kesildi\r\n")));
    EXPECT_FALSE(w.btncomkes->isEnabled());
    EXPECT_TRUE(w.btncombaglan->isEnabled());
    EXPECT_FALSE(w.btngonder->isEnabled());
}

// Reads the settings back from the slave side of the pty, so the check covers what the line really
// uses, not just the component's fields.
TEST_F(SerialLinkTest, LineSettingsReachTheLineAndTheFile) {
    TfMain& w = openOnPty();
    w.cxbaud->setCurrentText("19200");
    w.cxstopbit->setCurrentText("2");
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave(), &t), 0);
    // CSTOPB set means 2 stop bits, no PARENB means no parity, and CSIZE equal to CS8 means 8 data
    // bits.
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_NE(file().find("baud=19200\r\ndatabit=8\r\nparity=Yok\r\nstopbit=2\r\n"),
              std::string::npos);
}

// The combo's parity text chooses CP1->Parity, and a refused open leaves the file untouched.
TEST_F(SerialLinkTest, ParityTextsAndASettingTheLineRefuses) {
    TfMain& w = openOnPty();
    const std::string before = file();
    // A pseudo-terminal keeps no parity: the open fails naming the setting,
    // instead of running the line at other settings than the ones shown.
    const std::pair<QString, TParity> cases[] = {{"Even", ptEVEN}, {"Odd", ptODD}};
    // errors is cleared per case, so exactly one message is expected from each failed open.
    for (const auto& [text, parity] : cases) {
        errors.clear();
        w.cxparity->setCurrentText(text);
        QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
        EXPECT_EQ(w.CP1->Parity, parity);
        ASSERT_EQ(errors.size(), 1);
        // The message names the path, then a carriage return, then the reason, which begins with
        // "line setting".
        EXPECT_TRUE(errors[0].startsWith(QString::fromStdString("TCOMPORT : cannot open " +
                                                                pty.path() + "\rline setting")))
            << errors[0].toStdString();
        EXPECT_FALSE(w.CP1->IsOpen());
        EXPECT_TRUE(w.btncombaglan->isEnabled());
    }
    // Neither failed open wrote the settings file.
    EXPECT_EQ(file(), before);
    // Only "Even" and "Odd" exactly choose a parity.
    errors.clear();
    // A lowercase "even" is not in the list, so it is added first; it maps to ptNONE, the open
    // succeeds, and the text is stored as typed.
    w.cxparity->addItem("even");
    w.cxparity->setCurrentText("even");
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    EXPECT_EQ(w.CP1->Parity, ptNONE);
    EXPECT_NE(file().find("parity=even\r\n"), std::string::npos);
}

// A nonexistent path and an unconvertible rate both fail without touching the log or the file.
TEST_F(SerialLinkTest, FailedConnectsLeaveThePageAndTheFileAsTheyWere) {
    TfMain& w = open();
    const std::string before = file();
    w.cxcomport->setEditText("/dev/km40r-no-such-port");
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("TCOMPORT : cannot open /dev/km40r-no-such-port\r"))
        << errors[0].toStdString();
    EXPECT_EQ(LinkMode, "com");
    EXPECT_TRUE(w.btncombaglan->isEnabled());
    EXPECT_FALSE(w.btncomkes->isEnabled());
    EXPECT_EQ(w.MemoGiden->toPlainText(), "");

    // Cleared so the next check shows that the click sets LinkMode to "com" even though the rate
    // conversion then fails.
    LinkMode.clear();
    w.cxbaud->addItem("96OO");
    w.cxbaud->setCurrentText("96OO");
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    // errors is not cleared in between, so the conversion message is the second entry.
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[1], "'96OO' is not a valid integer value.");
    EXPECT_EQ(LinkMode, "com"); // set first, whatever follows
    EXPECT_EQ(file(), before);
}

// Settings are taken in order, port then rate then data size, and a failed conversion stops the
// steps after it while the earlier ones stay assigned.
TEST_F(SerialLinkTest, AConnectThatFailsOnATextHasTakenTheSettingsBeforeIt) {
    TfMain& w = open();
    const std::string before = file();
    // A rate that does not convert: the port's name is taken, its rate not.
    w.cxcomport->setEditText("/dev/km40r-first");
    w.cxbaud->addItem("96OO");
    w.cxbaud->setCurrentText("96OO");
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    EXPECT_EQ(errors, QStringList{"'96OO' is not a valid integer value."});
    EXPECT_EQ(w.CP1->Port, "/dev/km40r-first");
    // 9600 is the value CP1 already held; "96OO" never replaced it.
    EXPECT_EQ(w.CP1->Baud, 9600u);
    // A size that does not convert: the name and the rate are taken.
    errors.clear();
    w.cxcomport->setEditText("/dev/km40r-second");
    w.cxbaud->setCurrentText("19200");
    w.cxdatabit->addItem("8x");
    w.cxdatabit->setCurrentText("8x");
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    EXPECT_EQ(errors, QStringList{"'8x' is not a valid integer value."});
    EXPECT_EQ(w.CP1->Port, "/dev/km40r-second");
    EXPECT_EQ(w.CP1->Baud, 19200u);
    // DataBits keeps its earlier 8 because "8x" did not convert.
    EXPECT_EQ(w.CP1->DataBits, 8);
    EXPECT_FALSE(w.CP1->IsOpen());
    EXPECT_EQ(file(), before);
}

// Shows that the exit step reads the <EXIT> box when that step is reached, not when the send is
// clicked.
TEST_F(SerialLinkTest, TheFramingOptionsCountAsTheyStandWhenTheirStepComes) {
    TfMain& w = openOnPty();
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(w.CP1->IsOpen());
    w.chcrlf->setChecked(false);
    w.chbaslangic->setChecked(true);
    w.cxbaslangic->setText("<S>");
    w.cxveri->setText("D");
    // The user changes "<EXIT>"'s box during the start text's pause.
    for (const bool exitAtFirst : {true, false}) {
        SCOPED_TRACE(exitAtFirst);
        w.chexit->setChecked(exitAtFirst);
        // The baseline count keeps the timer from reacting to a "<S>" logged by the earlier pass.
        const qsizetype starts = w.MemoGiden->toPlainText().count("<S>");
        QTimer user;
        user.setInterval(0);
        // The zero-interval timer only runs while the click's exchange processes events in its
        // pauses; it flips the box as soon as the new start text shows in the log.
        QObject::connect(&user, &QTimer::timeout, [&] {
            if (w.MemoGiden->toPlainText().count("<S>") > starts) {
                w.chexit->setChecked(!exitAtFirst);
                user.stop();
            }
        });
        user.start();
        const std::string had = device();
        QTest::mouseClick(w.btngonder, Qt::LeftButton);
        // The timer stopping before mouseClick returned proves the flip happened inside the
        // exchange.
        EXPECT_FALSE(user.isActive()); // the change came inside the exchange
        const std::string expected = had + (exitAtFirst ? "<S>D" : "<S>D<EXIT>");
        EXPECT_TRUE(deviceGot(expected)) << device();
        // Nothing beyond the expected bytes follows, and the next line checks the history holds
        // exactly them.
        EXPECT_TRUE(deviceGetsNothing());
        EXPECT_EQ(device(), expected);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// Start text, data and <EXIT> with CR LF on; the device answers during the first pause.
TEST_F(SerialLinkTest, AnExchangeWithBothFramingOptions) {
    TfMain& w = openOnPty();
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    w.chbaslangic->setChecked(true);
    w.chexit->setChecked(true);
    w.chcrlf->setChecked(true);
    w.cxbaslangic->setText("<BASLA>");
    w.cxveri->setText("AB");
    // The device answers the start text at once, during the first pause.
    QSocketNotifier answer(pty.master(), QSocketNotifier::Read);
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> arrivals;
    QObject::connect(&answer, &QSocketNotifier::activated, [&] {
        const std::string got = pty.Receive();
        arrivals.emplace_back(got, std::chrono::steady_clock::now());
        if (got.find("<BASLA>") != std::string::npos)
            pty.Send("R1");
    });
    // mouseClick returns only after the exchange, so the time between these stamps covers both
    // pauses.
    const auto start = std::chrono::steady_clock::now();
    QTest::mouseClick(w.btngonder, Qt::LeftButton);
    const auto end = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] {
        std::string all;
        for (const auto& a : arrivals)
            all += a.first;
        // CR LF goes only after the data part; the start and exit texts are sent bare.
        return all == "<BASLA>AB\r\n<EXIT>";
    })) << arrivals.size();
    EXPECT_GE(end - start, std::chrono::milliseconds(200)); // two pauses of at least 100 ms
    EXPECT_EQ(w.MemoGiden->toPlainText(),
              QStringLiteral("Com Port Bağlandı\r\n<BASLA>\r\nAB\r\n\r\n<EXIT>\r\n"));
    // The hex log holds just the data bytes with their CR LF (41-42-0D-0A), not the framing texts.
    EXPECT_EQ(w.memogidenhex->toPlainText(), "41-42-0D-0A-\r\n");
    // The answer landed before the line break of the send; in "com" mode the
    // received text gets none.
    EXPECT_EQ(w.memogelenhex->toPlainText(), "52-31-\r\n");
    EXPECT_EQ(w.MemoGelen->toPlainText(), "R1");
    EXPECT_EQ(w.cxveri->text(), "AB"); // the input line keeps its text
}

// After Kes a macro is still logged as sent, but the device end gets nothing.
TEST_F(SerialLinkTest, AfterKesASendIsLoggedButNothingLeaves) {
    TfMain& w = openOnPty();
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    QTest::mouseClick(w.btncomkes, Qt::LeftButton);
    w.chcrlf->setChecked(false);
    w.macroEdit(3)->setText("ping");
    QTest::mouseClick(w.macroButton(3), Qt::LeftButton);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    EXPECT_TRUE(w.MemoGiden->toPlainText().endsWith("Kesildi\r\nping\r\n"));
    // The decimal values of "ping", one per byte: 'p' is 112 and so on.
    EXPECT_EQ(w.memogidendec->toPlainText(), "112-105-110-103-\r\n");
    EXPECT_TRUE(deviceGetsNothing());
}

// With chenter ticked, Return and keypad Enter both send whatever modifiers are held; unticked,
// Return sends nothing.
TEST_F(SerialLinkTest, EnterSendsWithAnyModifierOnlyWhenTicked) {
    TfMain& w = openOnPty();
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    w.chcrlf->setChecked(false);
    w.cxveri->setText("e1");
    QTest::keyClick(w.cxveri, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(deviceGot("e1"));
    w.cxveri->setText("e2");
    QTest::keyClick(w.cxveri, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_TRUE(deviceGot("e1e2"));
    w.chenter->setChecked(false);
    QTest::keyClick(w.cxveri, Qt::Key_Return);
    EXPECT_TRUE(deviceGetsNothing());
    // Only the two sends are logged; the third Return added no line.
    EXPECT_EQ(w.memogidenhex->toPlainText(), "65-31-\r\n65-32-\r\n");
}

// With no link, a valid line is neither sent nor logged, yet an escape that fails to convert in
// hex mode still reports an error.
TEST_F(SerialLinkTest, BeforeAnyLinkEnterSendsNothingButShowsBadEscapes) {
    TfMain& w = open();
    w.chhex->setChecked(true);
    w.cxveri->setText("fine");
    QTest::keyClick(w.cxveri, Qt::Key_Return);
    EXPECT_EQ(w.MemoGiden->toPlainText(), "");
    w.cxveri->setText("bad $G1");
    QTest::keyClick(w.cxveri, Qt::Key_Return);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "'$G1' is not a valid integer value.");
    // The line keeps its text after the failed Enter.
    EXPECT_EQ(w.cxveri->text(), "bad $G1"); // Enter is not consumed; the line is kept
}

// The macro text is saved to the file as well as sent, leading spaces included.
TEST_F(SerialLinkTest, MacroIsStoredThenSentByItsTag) {
    TfMain& w = openOnPty();
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    w.chcrlf->setChecked(true);
    w.macroEdit(19)->setText("  <OKU,01,05,>");
    // Found by object name; clicking it is expected to send and store the text of macro edit 19.
    QTest::mouseClick(w.findChild<QPushButton*>("cxButton1"), Qt::LeftButton);
    EXPECT_TRUE(deviceGot("  <OKU,01,05,>\r\n"));
    // The value with leading spaces is stored in quotes; makro33 below is stored without them.
    EXPECT_NE(file().find("makro19=\"  <OKU,01,05,>\"\r\n"), std::string::npos);
    // An empty macro sends just CR LF.
    QTest::mouseClick(w.macroButton(2), Qt::LeftButton);
    // Macro 2 is empty, so only CR LF goes out, after the earlier bytes.
    EXPECT_TRUE(deviceGot("  <OKU,01,05,>\r\n\r\n"));
    // A bad escape is shown after the text was stored.
    w.chhex->setChecked(true);
    w.macroEdit(33)->setText("$ZZ");
    QTest::mouseClick(w.macroButton(33), Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1);
    // The file already holds the text although the escape failed to convert.
    EXPECT_NE(file().find("makro33=$ZZ\r\n"), std::string::npos);
}

// Closing the master hangs up the slave, and the window closes the link and resets its buttons.
TEST_F(SerialLinkTest, DeviceThatGoesAwayClosesTheLink) {
    TfMain& w = openOnPty();
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !w.CP1->IsOpen(); }));
    EXPECT_TRUE(w.MemoGiden->toPlainText().endsWith(QStringLiteral("Com Port Bağlantı Kesildi\r\n")));
    EXPECT_TRUE(w.btncombaglan->isEnabled());
    EXPECT_FALSE(w.btngonder->isEnabled());
}

// Closing the window closes CP1 and logs the disconnect; a new TComPort then opens the same path
// without throwing.
TEST_F(SerialLinkTest, ClosingTheWindowReleasesThePort) {
    TfMain& w = openOnPty();
    w.show();
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(w.CP1->IsOpen());
    w.close();
    EXPECT_FALSE(w.CP1->IsOpen());
    EXPECT_TRUE(w.MemoGiden->toPlainText().endsWith(QStringLiteral("Kesildi\r\n")));
    // Another component can have the port now.
    TComPort other;
    other.Port = pty.path();
    EXPECT_NO_THROW(other.Open());
    other.Close();
}

// In this tree an entry counts when it has a device folder and a type that is not "0"; an entry
// with no type file still counts.
TEST_F(SerialLinkTest, PortSearchListsDevicesInNaturalOrder) {
    namespace fs = std::filesystem;
    const auto tty = fs::path(dir.path()) / "sys" / "class" / "tty";
    const auto add = [&](const std::string& name, bool device, const char* type) {
        fs::create_directories(tty / name);
        if (device)
            fs::create_directories(tty / name / "device");
        if (type)
            WriteFile((tty / name / "type").string(), type);
    };
    add("ttyS10", true, "4\n");
    add("ttyS2", true, "4\n");
    // Excluded by its type value although it has a device folder.
    add("ttyS3", true, "0\n"); // no hardware in that slot
    add("ttyUSB0", true, nullptr);
    add("ttyACM1", true, nullptr);
    // Both this and ptmx lack a device folder and are left out.
    add("tty0", false, nullptr); // a virtual terminal
    add("ptmx", false, nullptr);
    TfMain& w = open();
    // The search reads from this folder in place of the real system tree.
    w.setSystemRoot(dir.path() + "/sys");
    QTest::mouseClick(w.btnsearch, Qt::LeftButton);
    QStringList items;
    for (int i = 0; i < w.cxcomport->count(); ++i)
        items << w.cxcomport->itemText(i);
    // Natural order compares digit runs as numbers, so ttyS2 comes before ttyS10; ttyACM sorts
    // before ttyS and ttyUSB.
    EXPECT_EQ(items, (QStringList{"ttyACM1", "ttyS2", "ttyS10", "ttyUSB0"}));
    // The first found item becomes the current text.
    EXPECT_EQ(w.cxcomport->currentText(), "ttyACM1");

    // None found: the list error, an empty list, the text as it was.
    w.cxcomport->setEditText("COM7");
    w.setSystemRoot(dir.path() + "/nothing");
    QTest::mouseClick(w.btnsearch, Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1);
    // With no ports the list is emptied, an index error is reported, and the edit text keeps
    // "COM7".
    EXPECT_EQ(errors[0], "List index out of bounds (0)");
    EXPECT_EQ(w.cxcomport->count(), 0);
    EXPECT_EQ(w.cxcomport->currentText(), "COM7");
}

// Builds class/tty entries as symlinks into devices, the way the live system does, and adds or
// removes them after the window is open.
TEST_F(SerialLinkTest, PortSearchShowsAdaptersPluggedInAfterStartUp) {
    // The system's own layout: each entry of class/tty is a link into
    // devices, and a port's "device" is a link to the device behind it.
    namespace fs = std::filesystem;
    const fs::path sys = fs::path(dir.path()) / "sys";
    const auto plugIn = [&](const std::string& name, const std::string& parent) {
        const fs::path node = sys / "devices" / parent / name / "tty" / name;
        fs::create_directories(node);
        // The link sits in .../parent/name/tty/name, so three levels up lands in .../parent and
        // the target is the device folder .../parent/name.
        fs::create_directory_symlink("../../../" + name, node / "device");
        fs::create_directories(sys / "class" / "tty");
        // The class entry is a relative link to the tty node, e.g.
        // ../../devices/platform/serial8250/ttyS0/tty/ttyS0 for ttyS0.
        fs::create_directory_symlink(fs::relative(node, sys / "class" / "tty"),
                                     sys / "class" / "tty" / name);
    };
    // Only the class entry goes away; the device folders stay and must not be listed.
    const auto pullOut = [&](const std::string& name) { fs::remove(sys / "class" / "tty" / name); };
    const auto search = [&](TfMain& w) {
        QTest::mouseClick(w.btnsearch, Qt::LeftButton);
        QStringList items;
        for (int i = 0; i < w.cxcomport->count(); ++i)
            items << w.cxcomport->itemText(i);
        return items;
    };
    plugIn("ttyS0", "platform/serial8250");
    // Only ttyS0 gets a type file; the USB and ACM nodes have none and are still listed.
    WriteFile((sys / "devices/platform/serial8250/ttyS0/tty/ttyS0/type").string(), "4\n");
    TfMain& w = open();
    w.setSystemRoot(sys.string());
    EXPECT_EQ(search(w), QStringList{"ttyS0"});

    plugIn("ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0");
    plugIn("ttyACM0", "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0");
    // Each click searches again, so ports added after start-up appear.
    EXPECT_EQ(search(w), (QStringList{"ttyACM0", "ttyS0", "ttyUSB0"}));
    pullOut("ttyACM0");
    EXPECT_EQ(search(w), (QStringList{"ttyS0", "ttyUSB0"}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// KeptRates maps a requested rate to the rate the fake driver really sets.
TEST_F(SerialLinkTest, AnAdapterThatRoundsTheRateConnectsOneFartherOffIsRefused) {
    TfMain& w = openOnPty();
    auto driver = std::make_shared<FakeSerialDriver>();
    driver->KeptRates = {{115200, 115384}, {56000, 57600}};
    // The driver is swapped in before any connect, so every open in this test goes through it.
    w.CP1->Driver = driver;
    const std::string before = file();

    // The driver falls back to 57600 for 56000, 2.9 % off: refused, naming both.
    w.cxbaud->setCurrentText("56000");
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].toStdString(), "TCOMPORT : cannot open " + pty.path() +
                                           "\rline setting refused by the driver: baud rate "
                                           "56000 (the driver set 57600)");
    EXPECT_FALSE(w.CP1->IsOpen());
    EXPECT_TRUE(w.btncombaglan->isEnabled());
    EXPECT_EQ(file(), before);

    // It keeps 115384 for 115200, 0.16 % off: the line works.
    w.cxbaud->setCurrentText("115200");
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    // Still the one error from the refused rate; the accepted open added none.
    ASSERT_EQ(errors.size(), 1) << errors.join('|').toStdString();
    EXPECT_TRUE(w.CP1->IsOpen());
    EXPECT_EQ(w.MemoGiden->toPlainText(), QStringLiteral("Com Port Bağlandı\r\n"));
    EXPECT_NE(file().find("baud=115200\r\n"), std::string::npos);
    w.cxveri->setText("ping");
    QTest::mouseClick(w.btngonder, Qt::LeftButton);
    EXPECT_TRUE(deviceGot("ping"));
}

// Errors the driver counts show as one "Hata" line per event, and a vanished adapter ends with the
// closing line only.
TEST_F(SerialLinkTest, LineErrorsAreLoggedOnceEachAndAPulledAdapterClosesTheLink) {
    TfMain& w = openOnPty();
    auto driver = std::make_shared<FakeSerialDriver>();
    driver->HasModemLines = true;
    w.CP1->Driver = driver;
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(w.CP1->IsOpen());
    // After the open the fake reports no host lines raised.
    EXPECT_EQ(driver->HostLines(), 0); // DTR and RTS held low
    const auto receivedBytes = [&] { return w.trafficLogs().receivedBytes(); };

    // Two errors in one event, then clean bytes, then one more error event.
    driver->CountLineError(FakeSerialDriver::LineError::Frame);
    driver->CountLineError(FakeSerialDriver::LineError::Overrun);
    pty.Send("A");
    ASSERT_TRUE(WaitUntil([&] { return receivedBytes() == 1; }));
    pty.Send("BC");
    ASSERT_TRUE(WaitUntil([&] { return receivedBytes() == 3; }));
    driver->CountLineError(FakeSerialDriver::LineError::Parity);
    pty.Send("D");
    ASSERT_TRUE(WaitUntil([&] { return receivedBytes() == 4; }));
    const QString connected = QStringLiteral("Com Port Bağlandı\r\n");
    EXPECT_EQ(w.MemoGiden->toPlainText(), connected + "Com Port Hata\r\nCom Port Hata\r\n");
    EXPECT_EQ(w.MemoGelen->toPlainText(), "ABCD");
    EXPECT_TRUE(w.CP1->IsOpen());

    // The adapter is pulled out: its last bytes still come, then the port
    // hangs up. Only the closing line follows.
    ASSERT_TRUE(WaitUntil([&] { return driver->Waiting() == 1; }));
    driver->Vanish();
    // A byte sent after Vanish still reaches the received logs before the hang-up.
    pty.Send("E");
    ASSERT_TRUE(WaitUntil([&] { return receivedBytes() == 5; }));
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !w.CP1->IsOpen(); }));
    // No "Hata" line was added for the vanish; only the disconnect follows the two earlier lines.
    EXPECT_EQ(w.MemoGiden->toPlainText(), connected + "Com Port Hata\r\nCom Port Hata\r\n" +
                                              QStringLiteral("Com Port Bağlantı Kesildi\r\n"));
    EXPECT_TRUE(w.btncombaglan->isEnabled());
    EXPECT_FALSE(w.btngonder->isEnabled());
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// High bytes read from the settings file must reach the device unchanged and be written back
// unchanged.
TEST_F(SerialLinkTest, StoredTextsKeepEveryByteOnTheirWayToTheDevice) {
    // The seven bytes the code page leaves undefined, and every other byte
    // above 0x7F, in a macro and the start text as the settings file holds
    // them.
    std::string high;
    for (int b = 0x80; b <= 0xFF; ++b)
        high += static_cast<char>(b);
    const std::string undefined = "\x81\x8D\x8E\x8F\x90\x9D\x9E";
    // Written before the window opens, so it is read at start; chbaslangic=-1 ticks the start text
    // and chcrlf=0 turns off CR LF.
    WriteFile(settingsPath(), "[ayar]\r\ncxbaslangic=<" + undefined +
                                  ">\r\nchbaslangic=-1\r\n"
                                  "chcrlf=0\r\n[makro]\r\nmakro1=" +
                                  high + "\r\n");
    TfMain& w = openOnPty();
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    QTest::mouseClick(w.macroButton(1), Qt::LeftButton);
    EXPECT_TRUE(deviceGot("<" + undefined + ">" + high));
    // Exact equality: the start text, then the macro's 128 bytes, and nothing more.
    EXPECT_EQ(device(), "<" + undefined + ">" + high);
    // Stored back exactly as it was.
    EXPECT_NE(file().find("makro1=" + high + "\r\n"), std::string::npos);
}

// Input the user starts inside an exchange's pause runs as a complete nested exchange there, and
// the outer one resumes afterwards.
TEST_F(SerialLinkTest, SendsStartedByTheUserInsideAnExchangesPausesRunToTheirEndThere) {
    TfMain& w = openOnPty();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(w.CP1->IsOpen());
    PrepareNestedSends(w);

    // The device answers each data part; the user presses Enter during the
    // first pause of the exchange of M1, and clicks M2 during its second.
    QSocketNotifier notifier(pty.master(), QSocketNotifier::Read);
    int step = 0;
    std::set<std::string> answered;
    // got is the whole history, so the answered set makes each answer go out only once; step sends
    // the Enter after the first "<S>" and the macro 2 click once "OUTER" has arrived.
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        const std::string got = device();
        for (const auto& [data, answer] :
             {std::pair{"ENTER", "e"}, {"OUTER", "o"}, {"MACRO2", "m"}})
            if (got.find(data) != std::string::npos && answered.insert(data).second)
                pty.Send(answer);
        if (step == 0 && got.find("<S>") != std::string::npos) {
            step = 1;
            QueueMouseClick(w.cxveri);
            QueueKeyClick(w.cxveri, Qt::Key_Return);
        } else if (step == 1 && got.find("OUTER") != std::string::npos) {
            step = 2;
            QueueMouseClick(w.macroButton(2));
        }
    });
    QTest::mouseClick(w.macroButton(1), Qt::LeftButton);
    ASSERT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    EXPECT_EQ(step, 2);
    // Each inner exchange ran whole inside the pause it started in, and the
    // outer one went on after it and ended with its own "<EXIT>".
    const std::string expected = "<S><S>ENTER<EXIT>OUTER<S>MACRO2<EXIT><EXIT>";
    ASSERT_TRUE(WaitUntil([&] { return device() == expected; })) << device();
    // The three answers "e", "o" and "m" are one byte each.
    ASSERT_TRUE(WaitUntil([&] { return w.trafficLogs().receivedBytes() == 3; }));
    EXPECT_EQ(
        w.MemoGiden->toPlainText(),
        QStringLiteral("Com Port Bağlandı\r\n<S>\r\n<S>\r\nENTER\r\n<EXIT>\r\nOUTER\r\n<S>\r\n"
                       "MACRO2\r\n<EXIT>\r\n<EXIT>\r\n"));
    EXPECT_EQ(w.memogidenhex->toPlainText(),
              "45-4E-54-45-52-\r\n4F-55-54-45-52-\r\n4D-41-43-52-4F-32-\r\n");
    EXPECT_EQ(w.memogidendec->toPlainText().toStdString(),
              "69-78-84-69-82-\r\n79-85-84-69-82-\r\n77-65-67-82-79-50-\r\n");
    // Each answer came in the pause after its send.
    EXPECT_EQ(w.memogelenhex->toPlainText(), "\r\n65-\r\n6F-\r\n6D-");
    EXPECT_EQ(w.MemoGelen->toPlainText(), "eom");
}
