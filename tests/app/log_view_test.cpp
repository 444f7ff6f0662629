/*
 * Checks the six traffic logs of the main window and the single-byte rendering they share.
 * Received and sent bytes each feed three views: text, hex and decimal. Most tests call `open()`
 * from the `WindowTest` fixture and drive it through `AppendReceived`, `LogSent` and `Bilgi`.
 * Appends are batched, so tests call `flushPendingChange` before they read scroll or line state.
 * `LinkMode` is a global that decides where a send breaks the received logs, so tests that set it
 * clear it before they finish. Other tests cover repaint batching, following the end, very long
 * lines, selection and copy, spilling to a temporary folder, and the timestamp option.
 */
#include "app/globals.h"
#include "app/log_view.h"
#include "app/window_fixture.h"
#include "core/byte_render.h"
#include "core/timed_log.h"
#include "support/serial_support.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace km40r;
using namespace km40r::test;

namespace {

using LogsTest = WindowTest;

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    // Installs itself as an event filter on `w`. The counter has no parent, so the caller keeps it
    // alive for exactly as long as paints are to be counted.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    // Starts at zero and is only ever incremented, so a test reads the number of paints since
    // construction.
    int paints = 0;

protected:
    // Returning false lets every event, paints included, still reach the widget, so counting never
    // changes what is drawn.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

// Each case checks one byte three ways: the glyph the view draws, whether it is highlighted, and
// the character copied to the clipboard. Highlighted rows draw a substitute glyph but copy the
// byte's own code, so copied text keeps the raw bytes. A byte can also differ without a highlight:
// 0xAD draws as a hyphen yet copies as U+00AD.
TEST(LogViewCharacters, UnprintableBytesAreShownVisiblyAndCopiedAsThemselves) {
    struct Case {
        unsigned char byte;
        char16_t shown;
        bool highlighted;
        char16_t copied;
    };
    const Case cases[] = {
        {0x00, u'@', true, 0x0000}, {0x1B, u'[', true, 0x001B}, {0x09, u'I', true, 0x0009},
        {0x7F, u'?', true, 0x007F}, {0x81, u'?', true, 0x0081}, {0x9D, u'?', true, 0x009D},
        {'A', u'A', false, u'A'},   {0xFD, u'ı', false, u'ı'},  {0xDE, u'Ş', false, u'Ş'},
        {0x80, u'€', false, u'€'},  {0xAD, u'-', false, 0x00AD}, {0xA0, 0xA0, false, 0xA0},
    };
    // Each message carries the byte as an int, so a failing row can be told apart from the others.
    for (const Case& c : cases) {
        const DisplayCell cell = DisplayCharacter(c.byte);
        EXPECT_EQ(cell.character, QChar(c.shown)) << int(c.byte);
        EXPECT_EQ(cell.highlighted, c.highlighted) << int(c.byte);
        EXPECT_EQ(CopyCharacter(c.byte), QChar(c.copied)) << int(c.byte);
    }
}

// In client mode a send starts a new line in every received log, so "OK" follows an extra "\r\n"
// after "ready\r\n". Hex and decimal render each byte as its value plus '-', and a chunk ends its
// line once the other side speaks: "AB\r\n" gives "41-42-0D-0A-" then "\r\n". The `Bilgi` message
// appears only in the sent text log, after a line break.
TEST_F(LogsTest, AnExchangeInClientModeShowsInAllSixLogs) {
    TfMain& w = open();
    LinkMode = "client";
    w.AppendReceived("ready\r\n");
    w.LogSent("AB\r\n");
    w.AppendReceived("OK");
    w.Bilgi("TCP Client Ba\xF0land\xFD");
    EXPECT_EQ(w.MemoGiden->toPlainText(), QStringLiteral("AB\r\n\r\nTCP Client Bağlandı\r\n"));
    EXPECT_EQ(w.memogidendec->toPlainText(), "65-66-13-10-\r\n");
    EXPECT_EQ(w.memogidenhex->toPlainText(), "41-42-0D-0A-\r\n");
    EXPECT_EQ(w.MemoGelen->toPlainText(), "ready\r\n\r\nOK");
    EXPECT_EQ(w.memogelendec->toPlainText(), "114-101-97-100-121-13-10-\r\n79-75-");
    // Reading the `plainText` property must give the same text as `toPlainText()`.
    EXPECT_EQ(w.memogelenhex->property("plainText").toString(), "72-65-61-64-79-0D-0A-\r\n4F-4B-");

    // In "com" mode the received text gets no line break from a send.
    LinkMode = "com";
    // The text log simply runs on ("OK!"), yet the received hex log still starts a new line,
    // "\r\n21-". The send breaks the renderings but not the text.
    w.LogSent("x");
    w.AppendReceived("!");
    EXPECT_EQ(w.MemoGelen->toPlainText(), "ready\r\n\r\nOK!");
    EXPECT_EQ(w.memogelenhex->toPlainText(), "72-65-61-64-79-0D-0A-\r\n4F-4B-\r\n21-");
    // `LinkMode` is a global that outlives the fixture, so it is reset here for later tests.
    LinkMode.clear();
}

// Clearing must reset the scroll position as well as the text. Otherwise the next chunk would be
// placed below an empty area.
TEST_F(LogsTest, TemizleEmptiesTheSixLogsAndTheNextChunkStartsAtTheTop) {
    TfMain& w = open();
    LinkMode = "master";
    for (int i = 0; i < 500; ++i)
        w.AppendReceived("line\r\n");
    w.LogSent("abc");
    // Applies the batched appends now, so `firstVisibleLine` reflects the 500 lines; without this
    // it could still read 0 and the check would prove nothing.
    w.MemoGelen->flushPendingChange();
    EXPECT_GT(w.MemoGelen->firstVisibleLine(), 0u);
    QTest::mouseClick(w.btntemizle, Qt::LeftButton);
    for (LogView* v : {w.MemoGiden, w.MemoGelen, w.memogidenhex, w.memogelenhex, w.memogidendec,
                       w.memogelendec})
        EXPECT_EQ(v->toPlainText(), "") << v->objectName().toStdString();
    w.AppendReceived("new");
    w.MemoGelen->flushPendingChange();
    EXPECT_EQ(w.MemoGelen->firstVisibleLine(), 0u);
    EXPECT_EQ(w.MemoGelen->toPlainText(), "new");
    LinkMode.clear();
}

// Appends only mark the view dirty, and a repaint timer paints at most once per
// `kRepaintIntervalMs`, so 2000 appends cause a handful of paints and not 2000.
TEST_F(LogsTest, RepaintsAreBatchedNotPerChunk) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The pause lets the paints that come with showing the window finish before the counter
    // starts.
    QTest::qWait(50);
    PaintCounter counter(w.MemoGelen->viewport());
    for (int i = 0; i < 2000; ++i)
        w.AppendReceived("some data\r\n");
    EXPECT_EQ(counter.paints, 0); // appending paints nothing by itself
    // Four intervals leave room for the timer to fire a few times, hence the bounds of 1 to 3
    // paints.
    QTest::qWait(4 * LogView::kRepaintIntervalMs);
    EXPECT_GE(counter.paints, 1);
    EXPECT_LE(counter.paints, 3);
    // 2000 chunks each ending in "\r\n" give 2001 lines, because the empty line after the last
    // break counts too.
    EXPECT_EQ(w.MemoGelen->content()->lineCount(), 2001u);
}

// After more than two quiet repaint intervals, the view takes in a new change at the next turn of
// the event loop instead of waiting for the repaint timer.
TEST_F(LogsTest, AChangeAfterAQuietFrameIsTakenInAtTheNextTurnOfTheEventLoop) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    int applied = 0;
    QObject::connect(w.MemoGelen, &LogView::changeApplied, [&] { ++applied; });
    QElapsedTimer quiet;
    quiet.start();
    ASSERT_TRUE(WaitUntil([&] { return quiet.elapsed() > 2 * LogView::kRepaintIntervalMs; }));
    // Resets the count, since applies caused by showing the window may already have fired.
    applied = 0;
    w.AppendReceived("first");
    EXPECT_EQ(applied, 0); // appending only marks the view
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, 1); // not a frame later
    ASSERT_TRUE(WaitUntil([&] { return w.MemoGelen->toPlainText() == "first"; }));
}

// Following the end keeps the last line on screen while data arrives. Any user scroll turns it
// off, and Ctrl+End turns it back on.
TEST_F(LogsTest, FollowsTheEndUntilTheUserScrollsAway) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    LogView* v = w.MemoGelen;
    // True when the rows from the first visible line onward reach the last line of the content.
    const auto lastLineOnScreen = [v] {
        return v->firstVisibleLine() + v->visibleLines() >= v->content()->lineCount();
    };
    for (int i = 0; i < 300; ++i)
        w.AppendReceived("line\n");
    v->flushPendingChange();
    EXPECT_TRUE(lastLineOnScreen());
    EXPECT_TRUE(v->followsEnd());

    // Setting the scroll bar directly counts as a user scroll away from the end.
    v->verticalScrollBar()->setValue(10); // the user looks back
    EXPECT_FALSE(v->followsEnd());
    for (int i = 0; i < 300; ++i)
        w.AppendReceived("more\n");
    v->flushPendingChange();
    EXPECT_EQ(v->firstVisibleLine(), 10u); // stays put

    v->setFocus();
    // Ctrl+End moves to the end and resumes following, so the next append keeps the last line on
    // screen.
    QTest::keyClick(v, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(v->followsEnd());
    w.AppendReceived("last\n");
    v->flushPendingChange();
    EXPECT_TRUE(lastLineOnScreen());

    // PageUp is enough to stop following and move the last line off screen.
    QTest::keyClick(v, Qt::Key_PageUp);
    EXPECT_FALSE(v->followsEnd());
    EXPECT_FALSE(lastLineOnScreen());
}

// 64 chunks of 64 KiB with no line break give one hex line of 3 columns per byte ("XX-"), that is
// 3 × 4 MiB columns. The view must scroll and draw that line without rendering it whole.
TEST_F(LogsTest, AnEndlessLineScrollsWithoutRenderingItWhole) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    std::string chunk(64 * 1024, '\0');
    // The pattern i*7+3 varies the bytes and repeats with each chunk, so any column's expected
    // text can be computed from its offset.
    for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>(i * 7 + 3);
    for (int i = 0; i < 64; ++i) // 4 MiB, no line break anywhere in the renderings
        w.AppendReceived(chunk);
    LogView* hex = w.memogelenhex;
    hex->flushPendingChange();
    EXPECT_EQ(hex->content()->lineCount(), 1u);
    EXPECT_EQ(hex->content()->maxLineLength(), 3u * 4 * 1024 * 1024);
    // Following the end, the line's tail is on screen.
    EXPECT_GE(hex->firstVisibleColumn() + hex->visibleColumns(), 3u * 4 * 1024 * 1024);
    // The middle of the line, on screen at once.
    hex->horizontalScrollBar()->setValue(hex->horizontalScrollBar()->maximum() / 2);
    const std::uint64_t column = hex->firstVisibleColumn();
    std::string shown;
    hex->content()->renderLine(0, column, 30, shown);
    std::string expected;
    // Column c belongs to byte c/3 of the stream, wrapped by the chunk size, and to character c%3
    // of that byte's three-character rendering. For example, column 7 is the second digit of byte
    // 2.
    for (std::uint64_t c = column; c < column + 30; ++c)
        expected += BytesToHex(std::string(1, chunk[(c / 3) % chunk.size()]))[c % 3];
    EXPECT_EQ(shown, expected);
    // The grab checks that painting at the middle of the line yields an image.
    EXPECT_FALSE(hex->grab().isNull());
}

// The literal is split so that \x01 does not take the hex digits "cd" into its escape. The length
// of 10 keeps "ab\x01cd\r\nxyz" and drops the final break.
TEST_F(LogsTest, MouseSelectionCopiesTheLogsOwnText) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.AppendReceived(std::string("ab\x01" "cd\r\nxyz\r\n", 10));
    LogView* v = w.MemoGelen;
    v->flushPendingChange();
    // Points are computed from the width of 'M' and the line height, which assumes a fixed-width
    // font. A press at the start of row 0 and a release at column 2 of row 1 select through "xy".
    const int cw = v->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    const int lh = v->fontMetrics().height();
    // From the start of line 0 to column 2 of line 1.
    QTest::mousePress(v->viewport(), Qt::LeftButton, {}, QPoint(1, lh / 2));
    QTest::mouseMove(v->viewport(), QPoint(2 * cw + 1, lh + lh / 2));
    QTest::mouseRelease(v->viewport(), Qt::LeftButton, {}, QPoint(2 * cw + 1, lh + lh / 2));
    // The control byte is selected and copied as U+0001, not as its display glyph.
    EXPECT_EQ(v->selectedText(), QString::fromUtf16(u"ab\u0001cd\r\nxy"));
    v->setFocus();
    QTest::keyClick(v, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromUtf16(u"ab\u0001cd\r\nxy"));
    // Ctrl+A selects the whole log.
    QTest::keyClick(v, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(v->selectedText(), v->toPlainText());
}

// 64 chunks of 64 KiB exceed the 1 MiB budget, so the logs try to spill into a folder that does
// not exist. The failure is written once to the sent text log, before the "x" that follows it, and
// not to the fixture's `errors`. The count then covers all 80 chunks, 80 << 16 bytes.
TEST_F(LogsTest, AFailingTemporaryFileIsReportedOnceAndTheLogsGoOn) {
    TfMain& w = open();
    w.trafficLogs().setMemoryBudget(1 << 20);
    w.trafficLogs().setSpillFolder(dir.file("no-such-folder"));
    const std::string chunk(64 << 10, 'a');
    for (int i = 0; i < 64; ++i)
        w.AppendReceived(chunk);
    w.LogSent("x");
    for (int i = 0; i < 16; ++i)
        w.AppendReceived(chunk);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    EXPECT_EQ(w.MemoGiden->toPlainText(),
              QStringLiteral("Kayıt dosyası yazılamıyor (No such file or directory), kayıtlar "
                             "bellekte tutuluyor\r\nx\r\n"));
    EXPECT_EQ(w.trafficLogs().receivedBytes(), 80u << 16);
}

// 200000 short lines exceed the 1 MiB budget, so older bytes go to a file in the fixture folder.
// The view must still draw, return and copy them as if they were in memory.
TEST_F(LogsTest, ViewsScrollSelectAndCopyAcrossBytesKeptOnDisk) {
    TfMain& w = open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.trafficLogs().setMemoryBudget(1 << 20);
    w.trafficLogs().setSpillFolder(dir.path());
    std::string all;
    for (int i = 0; i < 200000; ++i) {
        const std::string line = "satir " + std::to_string(i) + "\r\n";
        all += line;
        w.AppendReceived(line);
    }
    ASSERT_GT(w.trafficLogs().spilledBytes(), 0u);
    LogView* v = w.MemoGelen;
    v->flushPendingChange();
    // Scrolled to the top, the view draws the first lines, long gone to the
    // file.
    v->verticalScrollBar()->setValue(0);
    // At scroll value 0 the viewport shows the first lines, which are now only on disk.
    const QImage top = v->viewport()->grab().toImage();
    EXPECT_FALSE(top.isNull());
    EXPECT_EQ(v->toPlainText().left(8), QStringLiteral("satir 0\r"));
    v->setFocus();
    QTest::keyClick(v, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(v, Qt::Key_C, Qt::ControlModifier);
    // Select-all and copy must return every byte appended, in order.
    EXPECT_TRUE(QApplication::clipboard()->text().toStdString() == all);
    // The sent log stays empty because spilling succeeded and there is nothing to report.
    EXPECT_EQ(w.MemoGiden->toPlainText(), ""); // nothing to report
}

// The clock is read through a lambda that captures `clock` by reference, so every append is
// stamped with its value at that moment. After adding 250 and 40, the first receive is at
// clock-290, the send at clock-40 and "OK" at clock.
TEST_F(LogsTest, ZamanDamgasiStartsEveryLineOfTheSixLogsWithItsTime) {
    TfMain& w = open();
    EXPECT_EQ(w.chzaman->text(), QStringLiteral("Zaman damgası"));
    EXPECT_FALSE(w.chzaman->isChecked());
    std::int64_t clock = 1797157230123;
    w.trafficLogs().setClock([&] { return clock; });
    LinkMode = "client";
    w.AppendReceived("ready\r\n");
    clock += 250;
    w.LogSent("AB\r\n");
    clock += 40;
    w.AppendReceived("OK");
    LinkMode.clear();
    const QString received = QString::fromStdString(FormatLogTime(clock - 290));
    const QString sent = QString::fromStdString(FormatLogTime(clock - 40));
    const QString ok = QString::fromStdString(FormatLogTime(clock));
    LogView* views[] = {w.MemoGiden,    w.MemoGelen,    w.memogidenhex,
                        w.memogelenhex, w.memogidendec, w.memogelendec};
    QStringList before;
    for (LogView* v : views)
        before << v->toPlainText();

    // Ticking the box restamps the logs already shown, not only new traffic: every non-empty line
    // gets its time as a prefix.
    w.chzaman->click();
    EXPECT_EQ(w.MemoGiden->toPlainText(), sent + "AB\r\n\r\n"); // an empty line has no time
    EXPECT_EQ(w.MemoGelen->toPlainText(), received + "ready\r\n\r\n" + ok + "OK");
    EXPECT_EQ(w.memogidenhex->toPlainText(), sent + "41-42-0D-0A-\r\n");
    EXPECT_EQ(w.memogelenhex->toPlainText(),
              received + "72-65-61-64-79-0D-0A-\r\n" + ok + "4F-4B-");
    EXPECT_EQ(w.memogidendec->toPlainText(), sent + "65-66-13-10-\r\n");
    EXPECT_EQ(w.memogelendec->toPlainText(),
              received + "114-101-97-100-121-13-10-\r\n" + ok + "79-75-");
    // Copying takes the times as shown.
    w.memogelenhex->selectAll();
    w.memogelenhex->copy();
    EXPECT_EQ(QApplication::clipboard()->text(), w.memogelenhex->toPlainText());
    // New traffic is shown with its time at once.
    clock += 1;
    // With the option on, an info message gets its time at once.
    w.Bilgi("Com Port Ba\xF0land\xFD");
    EXPECT_TRUE(w.MemoGiden->toPlainText().endsWith(QString::fromStdString(FormatLogTime(clock)) +
                                                    QStringLiteral("Com Port Bağlandı\r\n")));

    // Unticked, the whole logs are as they were.
    w.chzaman->click();
    w.btntemizle->click();
    w.AppendReceived("ready\r\n");
    // After clearing and receiving again, no stamp from the earlier traffic appears in any log.
    for (LogView* v : views)
        EXPECT_FALSE(v->toPlainText().contains(received)) << v->objectName().toStdString();
    EXPECT_EQ(w.MemoGelen->toPlainText(), "ready\r\n");

    // Kept by Kaydet, and ticked at the next start.
    w.chzaman->click();
    // `Kaydet` stores the ticked state as "-1".
    QTest::mouseClick(w.btnkaydet, Qt::LeftButton);
    EXPECT_NE(ReadFile(settingsPath()).find("\r\nchzaman=-1\r\n"), std::string::npos);
    // Destroying the window makes `open()` build a new one from the saved file. The new one has
    // its own logs, so the clock is installed again.
    window.reset();
    TfMain& again = open();
    EXPECT_TRUE(again.chzaman->isChecked());
    again.trafficLogs().setClock([&] { return clock; });
    again.AppendReceived("x");
    EXPECT_EQ(again.memogelenhex->toPlainText(),
              QString::fromStdString(FormatLogTime(clock)) + "78-");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

// With times shown, a received chunk that arrives after a pause starts a new line in the three
// received logs, while one 40 ms after the last does not. Without times, the text log reads
// "akisdevam".
TEST_F(LogsTest, WithTimesAStreamAfterAPauseStartsANewLineInTheThreeReceivedLogs) {
    TfMain& w = open();
    std::int64_t clock = 1797157230123;
    w.trafficLogs().setClock([&] { return clock; });
    LinkMode = "com";
    w.LogSent("oku");
    clock += 5;
    w.AppendReceived("ak");
    clock += 40; // the stream goes on without a pause
    w.AppendReceived("is");
    clock += 2000; // and again, after two quiet seconds
    w.AppendReceived("devam");
    LinkMode.clear();
    LogView* received[] = {w.MemoGelen, w.memogelenhex, w.memogelendec};
    QStringList before;
    for (LogView* v : received)
        before << v->toPlainText();
    EXPECT_EQ(before[0], "akisdevam");

    w.chzaman->click();
    // "ak" came 2040 ms before the last chunk, and "is" joins its line.
    const QString first = QString::fromStdString(FormatLogTime(clock - 2040));
    const QString later = QString::fromStdString(FormatLogTime(clock));
    EXPECT_EQ(w.MemoGelen->toPlainText(), first + "akis\r\n" + later + "devam");
    // In com mode the send still starts a new line in the received hex and decimal logs. That
    // first line is empty and, being empty, has no time.
    EXPECT_EQ(w.memogelenhex->toPlainText(),
              "\r\n" + first + "61-6B-69-73-\r\n" + later + "64-65-76-61-6D-");
    EXPECT_EQ(w.memogelendec->toPlainText(),
              "\r\n" + first + "97-107-105-115-\r\n" + later + "100-101-118-97-109-");
    // Unticked, the logs are exactly as before.
    w.chzaman->click();
    // Unticking restores each received log to exactly the text captured before.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(received[i]->toPlainText(), before[i]) << received[i]->objectName().toStdString();
}
