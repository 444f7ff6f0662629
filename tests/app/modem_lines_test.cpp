// The modem lines on the "Seri Port" page: lblmodem shows CTS, DSR, DCD and
// RI as the device changes them, and "DTR" and "RTS" (chdtr, chrts) hold
// those lines high, played by an adapter's driver over a pseudo-terminal.
#include "app/cp1254_qt.h"
#include "app/log_view.h"
#include "app/window_fixture.h"
#include "core/ini_file.h"
#include "serial/com_port.h"
#include "support/fake_serial_driver.h"
#include "support/serial_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <sys/ioctl.h>

using namespace km40r;
using namespace km40r::test;

namespace {

using Calls = std::vector<std::string>;

// The fixture's window sends its port's modem-line work to a FakeSerialDriver. The tests read back
// from that driver the calls made on the host's lines (HostLineCalls, HostLines). They also change
// the device's lines through it (SetDeviceLine).
class SerialModemLinesTest : public WindowTest {
protected:
    // The window with the serial page on the pseudo-terminal, through an
    // adapter's driver with modem lines.
    TfMain& openWithAdapter() {
        // The driver is installed before any test presses "Bağlan", so the open already goes
        // through it. The test without it gets the bare pseudo-terminal and its "Modem hatları
        // yok" label.
        TfMain& w = open();
        w.cxcomport->setEditText(QString::fromStdString(pty.path()));
        driver->HasModemLines = true;
        w.CP1->Driver = driver;
        return w;
    }
    // Reads the settings file afresh on each call and takes the key from its [com] section. A key
    // never written comes back as "", as the chrts check in the ticking test expects.
    std::string stored(const char* key) const {
        return ProfileGet(ReadFile(settingsPath()), "com", key);
    }
    QString modem() const { return window->lblmodem->text(); }

    PtyPair pty;
    // Shared between the fixture and CP1. When a test resets the window, openWithAdapter installs
    // this same object in the new window's port.
    std::shared_ptr<FakeSerialDriver> driver = std::make_shared<FakeSerialDriver>();
};

} // namespace

// With both boxes off, the open lowers DTR first and then RTS. The close adds no call, and neither
// box writes a key to the settings file.
TEST_F(SerialModemLinesTest, WithTheBoxesUntouchedTheOpenLowersDtrThenRtsAsAlwaysAndStoresNothing) {
    TfMain& w = openWithAdapter();
    EXPECT_FALSE(w.chdtr->isChecked());
    EXPECT_FALSE(w.chrts->isChecked());
    EXPECT_EQ(w.chdtr->text(), "DTR");
    EXPECT_EQ(w.chrts->text(), "RTS");
    EXPECT_EQ(modem(), ""); // nothing while no port is open
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(w.CP1->IsOpen());
    EXPECT_EQ(driver->HostLineCalls(), (Calls{"-DTR", "-RTS"}));
    EXPECT_EQ(driver->HostLines(), 0);
    EXPECT_EQ(modem(), "CTS:0 DSR:0 DCD:0 RI:0");
    QTest::mouseClick(w.btncomkes, Qt::LeftButton);
    EXPECT_EQ(modem(), "");
    // Still exactly two entries: "Kes" leaves the host's lines alone.
    EXPECT_EQ(driver->HostLineCalls(), (Calls{"-DTR", "-RTS"}));
    const std::string file = ReadFile(settingsPath());
    EXPECT_EQ(file.find("chdtr"), std::string::npos);
    EXPECT_EQ(file.find("chrts"), std::string::npos);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// DSR is set before the open and shows in the first reading. So the open reads the device's lines
// instead of starting from all zeros.
TEST_F(SerialModemLinesTest, TheDevicesLinesShowAsTheyChange) {
    TfMain& w = openWithAdapter();
    driver->SetDeviceLine(TIOCM_DSR, true); // on before the port opens
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(w.CP1->IsOpen());
    EXPECT_EQ(modem(), "CTS:0 DSR:1 DCD:0 RI:0");
    const struct {
        int line;
        bool on;
        const char* shown;
    } steps[] = {
        {TIOCM_CTS, true, "CTS:1 DSR:1 DCD:0 RI:0"},  {TIOCM_CD, true, "CTS:1 DSR:1 DCD:1 RI:0"},
        {TIOCM_RNG, true, "CTS:1 DSR:1 DCD:1 RI:1"},  {TIOCM_CTS, false, "CTS:0 DSR:1 DCD:1 RI:1"},
        {TIOCM_DSR, false, "CTS:0 DSR:0 DCD:1 RI:1"}, {TIOCM_RNG, false, "CTS:0 DSR:0 DCD:1 RI:0"},
        {TIOCM_CD, false, "CTS:0 DSR:0 DCD:0 RI:0"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.shown);
        // Each change is made only after the driver reports one waiter, so the port is already
        // watching when the line moves.
        ASSERT_TRUE(WaitUntil([&] { return driver->Waiting() == 1; }));
        driver->SetDeviceLine(step.line, step.on);
        // The label follows in an event of its own, not inside SetDeviceLine, hence the wait.
        EXPECT_TRUE(WaitUntil([&] { return modem() == step.shown; })) << modem().toStdString();
    }
    // The page's status log is as it always was.
    EXPECT_EQ(w.MemoGiden->toPlainText(), QStringLiteral("Com Port Bağlandı\r\n"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// Each click changes the line at once, with no wait, and stores the box: "-1" when ticked, "0"
// when unticked. Traced: +DTR, +RTS, -DTR leaves HostLines at TIOCM_RTS only, and the call list
// ends with those three after the open's two.
TEST_F(SerialModemLinesTest, TickingDtrOrRtsWhileOpenSetsTheLineAtOnceAndStoresTheBox) {
    TfMain& w = openWithAdapter();
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(w.CP1->IsOpen());
    w.chdtr->click();
    EXPECT_EQ(driver->HostLines(), TIOCM_DTR);
    EXPECT_EQ(stored("chdtr"), "-1");
    EXPECT_EQ(stored("chrts"), "");
    w.chrts->click();
    EXPECT_EQ(driver->HostLines(), TIOCM_DTR | TIOCM_RTS);
    EXPECT_EQ(stored("chrts"), "-1");
    w.chdtr->click();
    EXPECT_EQ(driver->HostLines(), TIOCM_RTS);
    EXPECT_EQ(stored("chdtr"), "0");
    EXPECT_EQ(driver->HostLineCalls(), (Calls{"-DTR", "-RTS", "+DTR", "+RTS", "-DTR"}));
    // The host's lines are no device line: lblmodem does not change.
    EXPECT_EQ(modem(), "CTS:0 DSR:0 DCD:0 RI:0");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// A box ticked with no port makes no call but is stored at once. The next open raises DTR in place
// of lowering it, once (Raises() is 1), and RTS is still lowered.
TEST_F(SerialModemLinesTest, ABoxTickedWhileClosedIsAppliedByTheNextOpenAndKeptForTheNextStart) {
    TfMain& w = openWithAdapter();
    w.chdtr->click(); // no port: nothing to call yet
    EXPECT_TRUE(driver->HostLineCalls().empty());
    EXPECT_EQ(stored("chdtr"), "-1");
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(w.CP1->IsOpen());
    // DTR is raised instead of lowered, so it never drops during the open.
    EXPECT_EQ(driver->HostLineCalls(), (Calls{"+DTR", "-RTS"}));
    EXPECT_EQ(driver->HostLines(), TIOCM_DTR);
    EXPECT_EQ(driver->Raises(), 1);
    QTest::mouseClick(w.btncomkes, Qt::LeftButton);
    // The first window goes away; the next one starts from the settings file the first one wrote.
    window.reset();

    TfMain& again = openWithAdapter();
    EXPECT_TRUE(again.chdtr->isChecked());
    EXPECT_FALSE(again.chrts->isChecked());
    QTest::mouseClick(again.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(again.CP1->IsOpen());
    EXPECT_EQ(driver->HostLineCalls(), (Calls{"+DTR", "-RTS"}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// With no adapter driver, the label says there are no modem lines. Clicking the boxes neither
// closes the port nor adds to the status log.
TEST_F(SerialModemLinesTest, APortWithoutModemLinesSaysSoAndItsBoxesDoNoHarm) {
    // A pseudo-terminal as it is: no modem lines at all.
    TfMain& w = open();
    w.cxcomport->setEditText(QString::fromStdString(pty.path()));
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(w.CP1->IsOpen());
    EXPECT_EQ(modem(), QStringLiteral("Modem hatları yok"));
    w.chdtr->click();
    w.chrts->click();
    EXPECT_TRUE(w.CP1->IsOpen());
    EXPECT_EQ(w.MemoGiden->toPlainText(), QStringLiteral("Com Port Bağlandı\r\n"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// "evet" does not convert and is read as off, while "True" is read as on. Both values stay in the
// file as they were, and no error box appears.
TEST_F(SerialModemLinesTest, StoredValuesThatDoNotConvertAreOffWithoutAWordOrAWrite) {
    const std::string file = "[com]\r\nchdtr=evet\r\nchrts=True\r\n";
    WriteFile(settingsPath(), file);
    TfMain& w = openWithAdapter();
    EXPECT_FALSE(w.chdtr->isChecked());
    EXPECT_TRUE(w.chrts->isChecked());
    QTest::mouseClick(w.btncombaglan, Qt::LeftButton);
    ASSERT_TRUE(w.CP1->IsOpen());
    EXPECT_EQ(driver->HostLineCalls(), (Calls{"-DTR", "+RTS"}));
    const std::string after = ReadFile(settingsPath());
    EXPECT_EQ(ProfileGet(after, "com", "chdtr"), "evet");
    EXPECT_EQ(ProfileGet(after, "com", "chrts"), "True");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// The three controls sit in the corner widget of PC1's tab bar. They are visible only while the
// serial page is the current one.
TEST_F(SerialModemLinesTest, TheLinesAreShownOnTheSerialPageOnly) {
    TfMain& w = open();
    QWidget* corner = w.PC1->cornerWidget(Qt::TopRightCorner);
    ASSERT_NE(corner, nullptr);
    EXPECT_TRUE(corner->isAncestorOf(w.lblmodem));
    EXPECT_TRUE(corner->isAncestorOf(w.chdtr));
    EXPECT_TRUE(corner->isAncestorOf(w.chrts));
    // isVisible is false for every widget until the window itself is shown, so the checks below
    // need the window exposed first.
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_TRUE(w.chdtr->isVisible());
    w.PC1->setCurrentWidget(w.tbclient);
    EXPECT_FALSE(w.chdtr->isVisible());
    w.PC1->setCurrentWidget(w.tbcom);
    EXPECT_TRUE(w.chdtr->isVisible());
}
