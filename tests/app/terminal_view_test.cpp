// The terminal's view of the traffic: the byte counters in the status bar,
// wrapped log lines and the formats of the lines' times.
#include "app/byte_counter.h"
#include "app/link_window_fixture.h"
#include "app/log_view.h"
#include "core/ini_file.h"
#include "net/loopback_device.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

#include <string>

using namespace km40r;
using namespace km40r::test;

namespace {

class TerminalViewTest : public LinkWindowTest {
protected:
    QString counters() const { return window->lblsayac->text(); }
    bool countersShow(std::uint64_t received, std::uint64_t sent) {
        return WaitUntil([&] { return counters() == ByteCounter::Text(received, sent); });
    }
};

} // namespace

// --- byte counters ---

TEST(ByteCounterTest, CountsBeyondFourGigabytesAndGroupsTheDigits) {
    QLabel label;
    ByteCounter counter(&label);
    EXPECT_EQ(label.text(), QStringLiteral("Gelen: 0 bayt  Giden: 0 bayt"));
    counter.addReceived(3'000'000'000u);
    counter.addReceived(3'000'000'000u);
    counter.addSent(1234);
    counter.flush();
    EXPECT_EQ(counter.received(), 6'000'000'000u);
    EXPECT_EQ(label.text(), QStringLiteral("Gelen: 6.000.000.000 bayt  Giden: 1.234 bayt"));
    counter.reset();
    counter.flush();
    EXPECT_EQ(label.text(), QStringLiteral("Gelen: 0 bayt  Giden: 0 bayt"));
}

TEST_F(TerminalViewTest, CountersCountTheBytesOnTheWireAndStartAgainWithEachLink) {
    TfMain& w = openClient();
    EXPECT_TRUE(w.statusBar()->isAncestorOf(w.lblsayac));
    EXPECT_EQ(counters(), ByteCounter::Text(0, 0));
    Device& device = *deviceServer.devices.back();
    // Bytes, not the characters the logs show: line breaks and control
    // bytes count one each, though the HEX log shows three characters a byte.
    device.Send(std::string("OK\r\n\x00\x1B", 6));
    EXPECT_TRUE(countersShow(6, 0)) << counters().toStdString();
    // A framed exchange: the start text, the data with CR LF and "<EXIT>".
    frameExchanges();
    QTest::mouseClick(w.btngonder, Qt::LeftButton);
    ASSERT_TRUE(device.Got("<BASLA>AB\r\n<EXIT>")) << device.received;
    EXPECT_TRUE(countersShow(6, device.received.size())) << counters().toStdString();

    // "Temizle" starts them again.
    QTest::mouseClick(w.btntemizle, Qt::LeftButton);
    EXPECT_TRUE(countersShow(0, 0)) << counters().toStdString();
    device.Send("12345");
    EXPECT_TRUE(countersShow(5, 0)) << counters().toStdString();

    // The device goes: the counts stay. The link comes up again: from zero.
    device.Close();
    ASSERT_TRUE(WaitUntil([&] { return sentText().endsWith(kClosed); }));
    EXPECT_TRUE(trafficButtons(false));
    EXPECT_EQ(counters(), ByteCounter::Text(5, 0));
    connectClient();
    EXPECT_TRUE(countersShow(0, 0)) << counters().toStdString();
    deviceServer.devices.back()->Send("xy");
    EXPECT_TRUE(countersShow(2, 0)) << counters().toStdString();
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}

TEST_F(TerminalViewTest, CountersAreShownAtTheScreensRateNotPerChunk) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ServePendingEvents();
    const QString before = counters();
    for (int i = 0; i < 1000; ++i)
        w.AppendReceived("abc");
    // Nothing written yet: the label is written once, at the next frame.
    EXPECT_EQ(counters(), before);
    EXPECT_TRUE(countersShow(3000, 0)) << counters().toStdString();
}

// --- the options of the logs' view ---

TEST_F(TerminalViewTest, WrapAndTimeFormatAreStoredWhenTheUserChangesThemAndComeBack) {
    TfMain& w = open();
    const auto stored = [&](const char* key) {
        return ReadProfileString(settingsPath(), "ayar", key);
    };
    // The program setting them stores nothing.
    w.chkaydir->setChecked(true);
    w.cxzamanbicimi->setCurrentIndex(1);
    EXPECT_EQ(ReadFile(settingsPath()).find("kaydir"), std::string::npos);
    EXPECT_EQ(ReadFile(settingsPath()).find("bicimi"), std::string::npos);
    w.chkaydir->setChecked(false);
    w.chkaydir->click();
    EXPECT_EQ(stored("chkaydir"), "-1");
    w.PC2->setCurrentWidget(w.tbayar);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.cxzamanbicimi->setFocus();
    QTest::keyClick(w.cxzamanbicimi, Qt::Key_Down); // the user picks the next format
    EXPECT_EQ(w.cxzamanbicimi->currentIndex(), 2);
    EXPECT_EQ(stored("cxzamanbicimi"), "2");
    window.reset();
    TfMain& again = open();
    EXPECT_TRUE(again.chkaydir->isChecked());
    EXPECT_TRUE(again.MemoGelen->wraps());
    EXPECT_EQ(again.cxzamanbicimi->currentIndex(), 2);
    window.reset();
    // A value that does not convert is the default, without a word or a write.
    for (const char* file : {"[ayar]\r\nchkaydir=evet\r\ncxzamanbicimi=3\r\n",
                             "[ayar]\r\nchkaydir=0\r\ncxzamanbicimi=saat\r\n",
                             "[ayar]\r\nchkaydir=\r\ncxzamanbicimi=-1\r\n"}) {
        SCOPED_TRACE(file);
        WriteFile(settingsPath(), file);
        TfMain& bad = open();
        EXPECT_FALSE(bad.chkaydir->isChecked());
        EXPECT_FALSE(bad.MemoGelen->wraps());
        EXPECT_EQ(bad.cxzamanbicimi->currentIndex(), 0);
        const std::string after = ReadFile(settingsPath());
        EXPECT_EQ(ProfileGet(after, "ayar", "chkaydir"), ProfileGet(file, "ayar", "chkaydir"));
        EXPECT_EQ(ProfileGet(after, "ayar", "cxzamanbicimi"),
                  ProfileGet(file, "ayar", "cxzamanbicimi"));
        window.reset();
    }
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}
