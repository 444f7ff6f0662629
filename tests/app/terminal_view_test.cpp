// The terminal's view of the traffic: the byte counters in the status bar,
// wrapped log lines and the formats of the lines' times.
#include "app/byte_counter.h"
#include "app/globals.h"
#include "app/link_window_fixture.h"
#include "app/log_find_bar.h"
#include "app/log_view.h"
#include "core/ini_file.h"
#include "core/timed_log.h"
#include "net/loopback_device.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>

#include <string>
#include <tuple>
#include <vector>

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

// --- wrapped lines ---

namespace {

// A received stream without a line break: `size` zero bytes with DE AD BE EF
// at `marker`.
std::string StreamWithMarker(std::size_t size, std::size_t marker) {
    std::string bytes(size, '\0');
    bytes.replace(marker, 4, "\xDE\xAD\xBE\xEF");
    return bytes;
}

void Receive(TfMain& w, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 64 * 1024)
        w.AppendReceived(std::string_view(bytes).substr(at, 64 * 1024));
}

} // namespace

TEST_F(TerminalViewTest, ALongLineWrapsIntoRowsOfTheViewsWidth) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.PC3->setCurrentWidget(w.tbhex);
    const std::string stream = StreamWithMarker(1 << 20, 700'001);
    Receive(w, stream);
    LogView* hex = w.memogelenhex;
    hex->flushPendingChange();
    const std::uint64_t length = 3u << 20;
    ASSERT_EQ(hex->content()->lineLength(0), length);
    EXPECT_TRUE(hex->horizontalScrollBar()->isVisible());

    w.chkaydir->click();
    ServePendingEvents();
    ASSERT_TRUE(hex->wraps());
    EXPECT_TRUE(w.MemoGelen->wraps() && w.memogidendec->wraps());
    EXPECT_FALSE(hex->horizontalScrollBar()->isVisible());
    const std::uint64_t cols = std::uint64_t(hex->visibleColumns());
    EXPECT_EQ(cols,
              std::uint64_t(hex->viewport()->width() / hex->fontMetrics().horizontalAdvance('M')));
    const std::uint64_t rows = (length + cols - 1) / cols;
    // Following the end: the line's last row is the view's last.
    EXPECT_TRUE(hex->followsEnd());
    EXPECT_EQ(hex->firstVisibleLine(), 0u);
    EXPECT_EQ(hex->firstVisibleRow(), rows - std::uint64_t(hex->visibleLines()));

    // Each row on screen is the next slice of the line, the view's width:
    // a drag along the third row selects exactly its characters.
    const int cw = hex->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    const int lh = hex->fontMetrics().height();
    const std::uint64_t third = hex->firstVisibleRow() + 2;
    const int y = 2 * lh + lh / 2;
    QTest::mousePress(hex->viewport(), Qt::LeftButton, {}, QPoint(1, y));
    QTest::mouseMove(hex->viewport(), QPoint(int(cols) * cw - 1, y));
    QTest::mouseRelease(hex->viewport(), Qt::LeftButton, {}, QPoint(int(cols) * cw - 1, y));
    EXPECT_EQ(hex->selectionStart(), (LogPosition{0, third * cols}));
    EXPECT_EQ(hex->selectionEnd(), (LogPosition{0, (third + 1) * cols}));
    std::string expected;
    hex->content()->renderLine(0, third * cols, cols, expected);
    EXPECT_EQ(hex->selectedText().toStdString(), expected);

    // The wheel and the arrows move by rows, through the line.
    hex->setFocus();
    QTest::keyClick(hex, Qt::Key_Up);
    EXPECT_EQ(hex->firstVisibleRow(), rows - std::uint64_t(hex->visibleLines()) - 1);
    EXPECT_FALSE(hex->followsEnd());
    QWheelEvent wheel(QPointF(10, 10), hex->viewport()->mapToGlobal(QPointF(10, 10)), {},
                      QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(hex->viewport(), &wheel);
    EXPECT_EQ(hex->firstVisibleRow(),
              rows - std::uint64_t(hex->visibleLines()) - 1 - QApplication::wheelScrollLines());
    // The thumb drags anywhere in the line: half way is half way down its rows.
    hex->verticalScrollBar()->setValue(hex->verticalScrollBar()->maximum() / 2);
    EXPECT_NEAR(double(hex->firstVisibleRow()), double(rows) / 2, double(rows) / 50);
    EXPECT_FALSE(hex->grab().isNull());
    // A selection across a row's end is the line's own text, without a
    // line break where the row ends; selecting it shows its first row.
    hex->selectRange({0, cols - 3}, {0, cols + 3});
    std::string across;
    hex->content()->renderLine(0, cols - 3, 6, across);
    EXPECT_EQ(hex->selectedText().toStdString(), across);
    EXPECT_EQ(hex->firstVisibleRow(), 0u);

    // Ctrl+End follows the end again, as the line grows.
    QTest::keyClick(hex, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(hex->followsEnd());
    Receive(w, std::string(100'000, '\x11'));
    hex->flushPendingChange();
    const std::uint64_t grown = (length + 300'000 + cols - 1) / cols;
    EXPECT_EQ(hex->firstVisibleRow(), grown - std::uint64_t(hex->visibleLines()));
    std::string tail;
    hex->content()->renderLine(0, (grown - 1) * cols, cols, tail);
    EXPECT_TRUE(tail.ends_with("11-11-")) << tail;

    // Short lines take a row each, as without wrapping.
    w.MemoGelen->flushPendingChange();
    EXPECT_EQ(w.MemoGelen->content()->lineCount(), 1u);
}

TEST_F(TerminalViewTest, WrappingOffRestoresTheViewsExactly) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.chzaman->click();
    for (int i = 0; i < 200; ++i) {
        w.AppendReceived("line " + std::to_string(i) + std::string(std::size_t(i * 3), 'x') +
                         "\r\n");
        if (i % 20 == 0)
            w.LogSent("AB\r\n");
    }
    std::vector<LogView*> views = {w.MemoGiden,    w.MemoGelen,    w.memogidenhex,
                                   w.memogelenhex, w.memogidendec, w.memogelendec};
    for (LogView* v : views)
        v->flushPendingChange();
    // One view looked back and right; the others follow the end.
    w.MemoGelen->verticalScrollBar()->setValue(50);
    w.MemoGelen->horizontalScrollBar()->setValue(40);
    ServePendingEvents();
    const auto state = [&] {
        std::vector<std::tuple<std::uint64_t, std::uint64_t, bool, QImage>> all;
        const QWidget* pages[] = {w.tbascii, w.tbascii, w.tbhex, w.tbhex, w.tbdec, w.tbdec};
        for (std::size_t i = 0; i < views.size(); ++i) {
            w.PC3->setCurrentWidget(const_cast<QWidget*>(pages[i]));
            ServePendingEvents();
            LogView* v = views[i];
            all.emplace_back(v->firstVisibleLine(), v->firstVisibleColumn(), v->followsEnd(),
                             v->grab().toImage());
        }
        return all;
    };
    const auto before = state();
    w.chkaydir->click();
    ServePendingEvents();
    EXPECT_NE(w.memogelenhex->grab().toImage(), std::get<3>(before[3]));
    w.chkaydir->click();
    ServePendingEvents();
    const auto after = state();
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(views[i]->objectName().toStdString());
        EXPECT_EQ(std::get<0>(after[i]), std::get<0>(before[i]));
        EXPECT_EQ(std::get<1>(after[i]), std::get<1>(before[i]));
        EXPECT_EQ(std::get<2>(after[i]), std::get<2>(before[i]));
        EXPECT_TRUE(std::get<3>(after[i]) == std::get<3>(before[i]));
    }
    EXPECT_EQ(std::get<0>(after[1]), 50u);
}

TEST_F(TerminalViewTest, FindScrollsToAMatchDeepInsideAWrappedLine) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.PC3->setCurrentWidget(w.tbhex);
    const std::size_t marker = 2'500'003;
    Receive(w, StreamWithMarker(4 << 20, marker));
    w.chkaydir->click();
    LogView* hex = w.memogelenhex;
    hex->flushPendingChange();
    ASSERT_TRUE(hex->followsEnd());
    hex->openFindBar();
    hex->findBar()->findText->setText(QStringLiteral("DE-AD-BE-EF"));
    QTest::keyClick(hex->findBar()->findText, Qt::Key_Return);
    EXPECT_EQ(hex->selectionStart(), (LogPosition{0, marker * 3}));
    EXPECT_EQ(hex->selectedText(), QStringLiteral("DE-AD-BE-EF-"));
    // The match's row is on screen.
    const std::uint64_t cols = std::uint64_t(hex->visibleColumns());
    const std::uint64_t row = marker * 3 / cols;
    EXPECT_EQ(hex->firstVisibleLine(), 0u);
    EXPECT_LE(hex->firstVisibleRow(), row);
    EXPECT_LT(row, hex->firstVisibleRow() + std::uint64_t(hex->visibleLines()));
    EXPECT_FALSE(hex->followsEnd());
    // It stays there as the stream goes on.
    const std::uint64_t top = hex->firstVisibleRow();
    Receive(w, std::string(10'000, '\0'));
    hex->flushPendingChange();
    EXPECT_EQ(hex->firstVisibleRow(), top);
}

// --- the times' formats ---

TEST_F(TerminalViewTest, TheLogsShowCopyAndFindTheTimesInTheFormatChosen) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.cxzamanbicimi->count(), 3);
    EXPECT_EQ(w.cxzamanbicimi->currentText(), QStringLiteral("Saat"));
    std::int64_t clock = 1797157230123;
    w.trafficLogs().setClock([&] { return clock; });
    LinkMode = "client";
    w.AppendReceived("ready\r\n");
    clock += 250;
    w.LogSent("AB\r\n");
    clock += 1040;
    w.AppendReceived("OK");
    LinkMode.clear();
    const auto shown = [](std::int64_t ms, TimeFormat format,
                          std::optional<std::int64_t> previous = std::nullopt) {
        return QString::fromStdString(FormatLogTime(ms, format, previous));
    };
    const std::int64_t ready = clock - 1290, ok = clock;
    w.chzaman->click();
    const QString ofDay = w.MemoGelen->toPlainText();
    EXPECT_EQ(ofDay, shown(ready, TimeFormat::TimeOfDay) + "ready\r\n\r\n" +
                         shown(ok, TimeFormat::TimeOfDay) + "OK");

    w.cxzamanbicimi->setCurrentIndex(1);
    const QString okDate = shown(ok, TimeFormat::DateTime);
    EXPECT_TRUE(okDate.startsWith(
        QDateTime::fromMSecsSinceEpoch(ok).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))));
    EXPECT_EQ(w.MemoGelen->toPlainText(),
              shown(ready, TimeFormat::DateTime) + "ready\r\n\r\n" + okDate + "OK");
    EXPECT_EQ(w.memogelenhex->toPlainText(),
              shown(ready, TimeFormat::DateTime) + "72-65-61-64-79-0D-0A-\r\n" + okDate + "4F-4B-");
    // The find bar finds the time as shown, and copying takes it.
    LogView* gelen = w.MemoGelen;
    gelen->openFindBar();
    gelen->findBar()->findText->setText(okDate.mid(8, 12));
    QTest::keyClick(gelen->findBar()->findText, Qt::Key_Return);
    EXPECT_EQ(gelen->selectionStart(), (LogPosition{2, 8}));
    EXPECT_EQ(gelen->selectedText(), okDate.mid(8, 12));

    w.cxzamanbicimi->setCurrentIndex(2);
    EXPECT_EQ(w.MemoGelen->toPlainText(), shown(ready, TimeFormat::SincePrevious) +
                                              "ready\r\n\r\n" +
                                              shown(ok, TimeFormat::SincePrevious, ready) + "OK");
    EXPECT_TRUE(w.MemoGelen->toPlainText().endsWith(QStringLiteral("      +1.290 OK")));
    w.memogelendec->selectAll();
    w.memogelendec->copy();
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("      +0.000 114-101-97-100-121-13-10-\r\n      +1.290 79-75-"));
    gelen->findBar()->findText->setText(QStringLiteral("+1.290 O"));
    QTest::keyClick(gelen->findBar()->findText, Qt::Key_Return);
    EXPECT_EQ(gelen->selectionStart(), (LogPosition{2, 6}));

    // The time of day again: the logs exactly as before.
    w.cxzamanbicimi->setCurrentIndex(0);
    EXPECT_EQ(w.MemoGelen->toPlainText(), ofDay);
    EXPECT_TRUE(errors.isEmpty()) << errorText().toStdString();
}
