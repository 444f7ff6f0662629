// Finding in the log views (the find bar) and saving them (the context menu),
// as a user does it: keys, the menu's actions, the progress dialog.
#include "app/cp1254_qt.h"
#include "app/error_box.h"
#include "app/file_dialog.h"
#include "app/globals.h"
#include "app/log_find_bar.h"
#include "app/log_save.h"
#include "app/log_view.h"
#include "app/window_fixture.h"
#include "core/timed_log.h"
#include "support/failing_spill_file.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace km40r;
using namespace km40r::test;

namespace {

// Every file dialog the window opens goes through the chooser installed in SetUp: it records the
// dialog's caption and proposed name, then answers with savePath, where an empty path plays the
// user cancelling.
class LogFindSaveTest : public WindowTest {
protected:
    // The chooser is in place before any test calls open(), so even the window's first dialog
    // comes here and not to a real one.
    void SetUp() override {
        WindowTest::SetUp();
        FileDialog::setChooser(
            [this](FileDialog::Purpose, QWidget*, const QString& caption, const QString& name) {
                captions << caption;
                suggested << name;
                return savePath;
            });
    }
    // The chooser and the slice size are process-wide, so they are put back before the base
    // teardown, or the next test would inherit this one's answers and slices.
    void TearDown() override {
        FileDialog::setChooser({});
        LogSaveJob::setSliceBytes(0);
        WindowTest::TearDown();
    }

    // Key clicks, focus and isVisible() all need a window that is really on screen, so tests that
    // press keys start from here.
    TfMain& shown() {
        TfMain& w = open();
        w.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        return w;
    }

    // Each call builds a new context menu, which the caller owns through the menu argument and
    // must delete. The returned action belongs to that menu and dies with it. Returns nullptr when
    // no item has exactly this text.
    static QAction* action(LogView* view, const QString& text, QMenu*& menu) {
        menu = view->createContextMenu(view);
        for (QAction* a : menu->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    // Chooses "Kaydet..." (or the raw save) in the view's context menu.
    void chooseSave(LogView* view, const QString& text = QStringLiteral("Kaydet...")) {
        QMenu* menu = nullptr;
        QAction* a = action(view, text, menu);
        ASSERT_NE(a, nullptr) << text.toStdString();
        ASSERT_TRUE(a->isEnabled());
        // Triggering runs the chooser at once; a chosen path starts a save that goes on in slices
        // after this returns, which saving() reports.
        a->trigger();
        // The action is only deleted here, after trigger(), because it belongs to the menu.
        delete menu;
    }
    // qWaitFor keeps the event loop running, which is what lets the save's slices proceed; false
    // means the save still ran after a minute.
    static bool waitSaved(LogView* view) {
        return QTest::qWaitFor([view] { return !view->saving(); }, 60000);
    }
    // Counts only the folder's direct entries, so a leftover temporary or partial file beside the
    // saved ones shows up as an extra count.
    static std::size_t entries(const std::string& folder) {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
            ++n;
        return n;
    }
    // create_directory does nothing if the folder already exists, so calling this twice with the
    // same name is harmless.
    std::string folder(const char* name) {
        const std::string f = dir.file(name);
        std::filesystem::create_directory(f);
        return f;
    }

    // An empty path is answered as a cancelled dialog, so no save starts.
    QString savePath;
    QStringList captions;
    QStringList suggested; // the names the saves proposed
};

// Received traffic of every kind in the TCP mode, and sends with status
// lines; with a small memory budget the older bytes are in the logs'
// temporary file.
void Traffic(TfMain& w, const std::string& spillFolder, int lines) {
    // A 1 MiB budget is small next to tens of thousands of lines, so the older bytes move to the
    // temporary file in spillFolder and saves must read them back.
    w.trafficLogs().setMemoryBudget(1 << 20);
    w.trafficLogs().setSpillFolder(spillFolder);
    LinkMode = "client";
    // Each line carries one byte value, char(i), whose low 8 bits cycle through all 256 values.
    // Every third line ends with a lone CR and the others with a lone LF, so both kinds of line
    // break occur.
    for (int i = 0; i < lines; ++i) {
        w.AppendReceived("sat\xFDr " + std::to_string(i) + " \xDE\x45KER\r\n" +
                         std::string(1, char(i)) + (i % 3 == 0 ? "\r" : "\n"));
        if (i % 500 == 0) {
            w.Bilgi("durum " + std::to_string(i));
            w.LogSent("komut " + std::to_string(i) + "\r\n");
        }
    }
    // Clearing the mode means the tests' later appends are not made in client mode.
    LinkMode.clear();
}

} // namespace

TEST_F(LogFindSaveTest, CtrlFFindsInTheViewSelectsAndScrollsToTheMatch) {
    TfMain& w = shown();
    LogView* v = w.MemoGelen;
    for (int i = 0; i < 3000; ++i)
        w.AppendReceived(i == 1200 ? std::string(500, '.') + "hedef\r\n" : "satir\r\n");
    // The view's line count and scroll range come up to date only after the pending change is
    // applied, so it must happen before the sizes are read.
    v->flushPendingChange();
    const QRect viewGeometry = v->geometry();
    const int viewportHeight = v->viewport()->height();

    v->setFocus();
    QTest::keyClick(v, Qt::Key_F, Qt::ControlModifier);
    LogFindBar* bar = v->findBar();
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar, v->findChild<LogFindBar*>("findBar"));
    EXPECT_TRUE(bar->findText->hasFocus());
    // The bar takes its room from inside the view: the outer geometry stays, the viewport shrinks
    // by exactly the bar's height, and the bar sits below it.
    EXPECT_EQ(v->geometry(), viewGeometry); // the bar takes the view's own room
    EXPECT_EQ(v->viewport()->height(), viewportHeight - bar->height());
    EXPECT_GE(bar->geometry().top(), v->viewport()->geometry().bottom());

    QTest::keyClicks(bar->findText, "hedef");
    QTest::keyClick(bar->findText, Qt::Key_Return);
    // "hedef" is five characters starting at column 500, so the selection ends at column 505 on
    // the same line.
    EXPECT_EQ(v->selectionStart(), (LogPosition{1200, 500}));
    EXPECT_EQ(v->selectionEnd(), (LogPosition{1200, 505}));
    EXPECT_EQ(v->selectedText(), "hedef");
    // On screen, down and across.
    EXPECT_LE(v->firstVisibleLine(), 1200u);
    EXPECT_GT(v->firstVisibleLine() + v->visibleLines(), 1200u);
    EXPECT_LE(v->firstVisibleColumn(), 500u);
    EXPECT_GE(v->firstVisibleColumn() + v->visibleColumns(), 505u);
    // Jumping to a match stops the view from following the end, so new traffic would not pull it
    // away from the match.
    EXPECT_FALSE(v->followsEnd());
    // A plain hit leaves the status empty; only wraps, misses and bad entries write to it.
    EXPECT_EQ(bar->findStatus->text(), "");

    // Escape gives the view back its room and the focus; Ctrl+C copies the match.
    QTest::keyClick(bar->findText, Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(v->hasFocus());
    EXPECT_EQ(v->viewport()->height(), viewportHeight);
    QTest::keyClick(v, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "hedef");
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LogFindSaveTest, NextAndPreviousWrapAroundAndNotFoundIsSaidInTheBar) {
    TfMain& w = shown();
    LogView* v = w.MemoGelen;
    // The text gives matches at (0,0), (1,0) and (2,2), three lines with no trailing break, so
    // each step below can be traced against these three.
    w.AppendReceived("ab x\r\nab\r\nx ab");
    v->flushPendingChange();
    v->setFocus();
    QTest::keyClick(v, Qt::Key_F, Qt::ControlModifier);
    LogFindBar* bar = v->findBar();
    QTest::keyClicks(bar->findText, "ab");
    const auto at = [v] { return v->selectionStart(); };

    // Return, F3 and keypad Enter all go forward; from the last match (2,2) the next forward step
    // wraps to (0,0) and the status says so.
    QTest::keyClick(bar->findText, Qt::Key_Return);
    EXPECT_EQ(at(), (LogPosition{0, 0}));
    QTest::keyClick(bar->findText, Qt::Key_F3);
    EXPECT_EQ(at(), (LogPosition{1, 0}));
    QTest::keyClick(bar->findText, Qt::Key_Enter);
    EXPECT_EQ(at(), (LogPosition{2, 2}));
    EXPECT_EQ(bar->findStatus->text(), "");
    // The status is set anew on each search: it was empty for the hit at (2,2) and shows the wrap
    // message only for this step.
    QTest::keyClick(bar->findText, Qt::Key_Return);
    EXPECT_EQ(at(), (LogPosition{0, 0}));
    EXPECT_EQ(bar->findStatus->text(), QStringLiteral("Sona gelindi, baştan devam edildi"));
    // Shift reverses direction: backwards from (0,0) wraps to the last match (2,2) with the
    // opposite message, and Shift+F3 then steps back to (1,0).
    QTest::keyClick(bar->findText, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(at(), (LogPosition{2, 2}));
    EXPECT_EQ(bar->findStatus->text(), QStringLiteral("Başa gelindi, sondan devam edildi"));
    QTest::keyClick(bar->findText, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(at(), (LogPosition{1, 0}));
    // F3 in the view itself, and the bar's buttons.
    v->setFocus();
    // F3 pressed in the view itself searches forward for the text still in the bar, from (1,0) to
    // (2,2).
    QTest::keyClick(v, Qt::Key_F3);
    EXPECT_EQ(at(), (LogPosition{2, 2}));
    QTest::mouseClick(bar->findPrevious, Qt::LeftButton);
    EXPECT_EQ(at(), (LogPosition{1, 0}));

    // Not found: the selection stays, the bar says so, no box.
    bar->findText->setText("yok");
    QTest::keyClick(bar->findText, Qt::Key_Return);
    EXPECT_EQ(bar->findStatus->text(), QStringLiteral("Bulunamadı"));
    // A miss keeps the previous selection, (1,0), and says so only in the status, with no error
    // box or modal dialog.
    EXPECT_EQ(at(), (LogPosition{1, 0}));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(LogFindSaveTest, CaseAndTheDecimalAndHexadecimalViews) {
    TfMain& w = shown();
    LinkMode = "client";
    w.AppendReceived("\xDDSTANBUL\r\n");
    w.Bilgi("abc");
    w.LogSent("xabc");
    LinkMode.clear();
    // Text: case counts until the box is cleared.
    LogView* text = w.MemoGelen;
    text->setFocus();
    QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
    LogFindBar* bar = text->findBar();
    // Text views show the case option and start with it checked, so a query in another case finds
    // nothing until it is unchecked.
    EXPECT_TRUE(bar->findCase->isVisible());
    EXPECT_TRUE(bar->findCase->isChecked());
    bar->findText->setText(QStringLiteral("istanbul"));
    QTest::keyClick(bar->findText, Qt::Key_Return);
    EXPECT_EQ(bar->findStatus->text(), QStringLiteral("Bulunamadı"));
    bar->findCase->setChecked(false);
    QTest::keyClick(bar->findText, Qt::Key_Return);
    EXPECT_EQ(text->selectedText(), QStringLiteral("İSTANBUL"));

    // Hexadecimal and decimal: byte values as the view shows them; the sent
    // logs show the data, not the status line.
    // An entry that is no byte leaves the selection as it was (here: none).
    const struct {
        LogView* view;
        const char* typed;
        QString selected;
        QString status;
    } cases[] = {
        {w.memogelenhex, "0d 0a", "0D-0A-", ""},
        {w.memogelenhex, "53-54-", "53-54-", ""},
        {w.memogelenhex, "5354", "53-54-", ""}, // pairs without separators
        {w.memogelenhex, "0d0A-5354", "", QStringLiteral("Bulunamadı")},
        {w.memogelenhex, "535", "", QStringLiteral("Geçersiz bayt: 535 (onaltılık 00-FF)")},
        {w.memogelendec, "8384", "", QStringLiteral("Geçersiz bayt: 8384 (0-255)")},
        {w.memogelenhex, "0D-ZZ", "", QStringLiteral("Geçersiz bayt: ZZ (onaltılık 00-FF)")},
        {w.memogidenhex, "61-62-63", "61-62-63-", ""},
        {w.memogelendec, "13-10", "13-10-", ""},
        {w.memogelendec, "13 300", "", QStringLiteral("Geçersiz bayt: 300 (0-255)")},
        {w.memogidendec, "97-98-99", "97-98-99-", ""},
    };
    for (const auto& c : cases) {
        // Two levels up from the view is its tab page in PC3; that page is made current so the
        // view and its bar can be shown.
        w.PC3->setCurrentWidget(c.view->parentWidget()->parentWidget()); // its page
        c.view->setFocus();
        QTest::keyClick(c.view, Qt::Key_F, Qt::ControlModifier);
        // Every case starts with no selection, so a query that finds nothing leaves an empty
        // selected text.
        c.view->selectRange({}, {});
        LogFindBar* b = c.view->findBar();
        // isVisibleTo(b) asks whether the box would show inside the bar, whatever the window's
        // state; the byte views hide the case option.
        EXPECT_FALSE(b->findCase->isVisibleTo(b)) << c.typed;
        b->findText->setText(QString::fromLatin1(c.typed));
        QTest::keyClick(b->findText, Qt::Key_Return);
        EXPECT_EQ(c.view->selectedText(), c.selected) << c.typed;
        EXPECT_EQ(b->findStatus->text(), c.status) << c.typed;
    }
    const LogPosition sentMatch = w.memogidenhex->selectionStart();
    // In the sent hexadecimal line "78-61-62-63-" the bytes 61 62 63 start after one byte of three
    // characters, hence column 3.
    EXPECT_EQ(sentMatch, (LogPosition{0, 3})); // in "78-61-62-63-", the sent data's line
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LogFindSaveTest, WithTimesShownFindFindsWhatTheViewShowsTimesIncluded) {
    TfMain& w = shown();
    // A fixed clock makes every line carry the same known time, and the 250 extra milliseconds
    // give that time a non-zero millisecond part.
    const std::int64_t at = 1'700'000'000'000 + 56'250;
    w.trafficLogs().setClock([at] { return at; });
    w.AppendReceived("OK\r\n");
    // FormatLogTime gives the same text the views print before each line, so slices of it can be
    // used as queries.
    const QString time = QString::fromStdString(FormatLogTime(at));
    w.chzaman->setChecked(true);
    const struct {
        LogView* view;
        QString typed;
        QString selected;
    } cases[] = {
        {w.MemoGelen, time.left(5), time.left(5)}, // "09:56"
        {w.memogelenhex, time.left(5), time.left(5)},
        {w.memogelendec, time.mid(3, 6), time.mid(3, 6)},
        {w.MemoGelen, time.mid(6) + "OK", time.mid(6) + "OK"}, // a copied line
        {w.memogelenhex, time.mid(9) + "4f-4b", time.mid(9) + "4F-4B"},
        {w.memogelenhex, "4f4b", "4F-4B-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        w.PC3->setCurrentWidget(c.view->parentWidget()->parentWidget());
        c.view->selectRange({}, {});
        // The context menu opens the find bar too.
        QMenu* menu = nullptr;
        QAction* find = action(c.view, QStringLiteral("Bul (Ctrl+F)"), menu);
        ASSERT_NE(find, nullptr);
        find->trigger();
        delete menu;
        LogFindBar* bar = c.view->findBar();
        ASSERT_TRUE(bar->isVisible());
        bar->findText->setText(c.typed);
        QTest::keyClick(bar->findText, Qt::Key_Return);
        EXPECT_EQ(c.view->selectedText(), c.selected);
        EXPECT_EQ(bar->findStatus->text(), QString());
    }
    // Without the times, a time is nothing the view shows.
    w.chzaman->setChecked(false);
    LogFindBar* bar = w.MemoGelen->findBar();
    w.MemoGelen->openFindBar();
    bar->findText->setText(time.left(5));
    QTest::keyClick(bar->findText, Qt::Key_Return);
    EXPECT_EQ(bar->findStatus->text(), QStringLiteral("Bulunamadı"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST(LogSaveName, NamesTheDirectionTheViewAndTheTime) {
    // A fixed moment makes each name exact: direction, notation word, the moment as
    // yyyy-MM-dd-HHmmss, and ".bin" only for the raw save.
    const QDateTime at(QDate(2026, 12, 13), QTime(10, 15, 12));
    using N = LogNotation;
    const struct {
        const char* direction;
        N notation;
        bool raw;
        const char* name;
    } cases[] = {
        {"gelen", N::Hexadecimal, false, "gelen-hex-2026-12-13-101512.txt"},
        {"gelen", N::Text, false, "gelen-metin-2026-12-13-101512.txt"},
        {"giden", N::Decimal, false, "giden-dec-2026-12-13-101512.txt"},
        {"gelen", N::Decimal, true, "gelen-ham-2026-12-13-101512.bin"},
        {"", N::Text, false, "kayit-metin-2026-12-13-101512.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogView::SuggestedFileName(c.direction, c.notation, c.raw, at), c.name);
}

TEST_F(LogFindSaveTest, TheSaveDialogProposesTheDirectionTheViewAndTheTime) {
    TfMain& w = shown();
    w.AppendReceived("OK\r\n");
    w.Bilgi("durum");
    // With savePath empty each dialog is answered as cancelled, so the loop only collects the
    // proposed names and no save ever starts.
    savePath.clear(); // the dialog is cancelled: nothing is saved
    const struct {
        LogView* view;
        const char* menu;
        const char* start;
    } cases[] = {
        {w.MemoGelen, "Kaydet...", "gelen-metin-"},
        {w.memogelenhex, "Kaydet...", "gelen-hex-"},
        {w.memogelendec, "Kaydet...", "gelen-dec-"},
        {w.MemoGiden, "Kaydet...", "giden-metin-"},
        {w.memogidenhex, "Kaydet...", "giden-hex-"},
        {w.memogidendec, "Kaydet...", "giden-dec-"},
        {w.memogelenhex, "Ham veri olarak kaydet...", "gelen-ham-"},
    };
    for (const auto& c : cases) {
        // The name holds only whole seconds, so the time read back from it must lie from one
        // second before the earlier reading up to the later reading: at.secsTo(before) of at least
        // -1, at.secsTo(after) between 0 and 1.
        const QDateTime before = QDateTime::currentDateTime();
        chooseSave(c.view, QString::fromUtf8(c.menu));
        const QDateTime after = QDateTime::currentDateTime();
        ASSERT_FALSE(suggested.isEmpty());
        const QString name = suggested.takeLast();
        SCOPED_TRACE(name.toStdString());
        const QString start = QString::fromLatin1(c.start);
        ASSERT_TRUE(name.startsWith(start));
        // Only the raw save proposes ".bin"; every other view proposes ".txt".
        const QString ending = c.start == std::string("gelen-ham-") ? ".bin" : ".txt";
        ASSERT_TRUE(name.endsWith(ending));
        const QDateTime at = QDateTime::fromString(
            name.mid(start.size(), name.size() - start.size() - ending.size()),
            "yyyy-MM-dd-HHmmss");
        ASSERT_TRUE(at.isValid());
        EXPECT_GE(at.secsTo(before), -1);
        EXPECT_LE(at.secsTo(after), 1);
        EXPECT_GE(at.secsTo(after), 0);
        // A cancelled dialog starts no save at all.
        EXPECT_FALSE(c.view->saving());
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LogFindSaveTest, TheFileDialogsKeepNothingInTheUsersConfiguration) {
    // A home of the test's own.
    const std::string home = folder("home");
    const std::string config = home + "/.config";
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(home));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(config));
    // An empty chooser makes FileDialog show the real dialogs, which is what this test examines.
    FileDialog::setChooser({}); // the real dialogs
    const std::string files = folder("files");
    WriteFile(files + "/veri.bin", "veri");
    // Closes the dialog the program shows, once it shows. The dialogs keep
    // their state (folder, history, view) when they close, whether a file
    // was chosen or not.
    const auto close = [] {
        auto* poll = new QTimer;
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [poll] {
            if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                poll->stop();
                poll->deleteLater();
                d->reject();
            }
        });
        poll->start();
    };
    TfMain& w = shown();
    // A poll is armed before each blocking call, because each one stops and deletes itself after
    // closing one dialog.
    close();
    EXPECT_EQ(FileDialog::open(&w, QStringLiteral("Gönderilecek Dosya")), QString());
    close();
    EXPECT_EQ(FileDialog::save(&w, QStringLiteral("Kaydet"),
                               QString::fromStdString(files + "/gelen.txt"), {}),
              QString());

    EXPECT_FALSE(FileExists(config + "/QtProject.conf"));
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home))
        if (e.is_regular_file())
            kept.push_back(e.path().string());
    // gtest evaluates the streamed message only when the check fails, so kept.front() is read only
    // when kept is not empty.
    EXPECT_TRUE(kept.empty()) << kept.front();
    qputenv("HOME", oldHome);
    // A variable that was not set before is unset again rather than set to an empty value.
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
}

TEST_F(LogFindSaveTest, EachViewSavesWhatCopyingTheWholeLogGives) {
    TfMain& w = shown();
    // 60000 lines with the 1 MiB budget put part of the log in the temporary file, which the
    // assertion below makes sure of.
    Traffic(w, dir.path(), 60000);
    ASSERT_GT(w.trafficLogs().spilledBytes(), 0u);
    // 256 KiB slices split each view's save into several slices, so the chunked writing path is
    // exercised.
    LogSaveJob::setSliceBytes(256 << 10); // several slices each
    // As shown: without and with the time of each line.
    for (const bool times : {true, false}) {
        w.chzaman->setChecked(times);
        const std::string shownAs = folder(times ? "times" : "out");
        for (LogView* v : {w.MemoGiden, w.MemoGelen, w.memogidenhex, w.memogelenhex, w.memogidendec,
                           w.memogelendec}) {
            savePath =
                QString::fromStdString(shownAs + "/" + v->objectName().toStdString() + ".txt");
            chooseSave(v);
            ASSERT_TRUE(waitSaved(v));
            const std::string saved = ReadFile(savePath.toStdString());
            // The file holds the view's plain text converted to the single-byte encoding, so the
            // save writes what the view shows in that encoding.
            EXPECT_TRUE(saved == ToCp1254(v->toPlainText())) << v->objectName().toStdString();
            EXPECT_GT(saved.size(), 0u);
            // Each line starts with its time, "HH:MM:SS.mmm ", when shown.
            EXPECT_EQ(saved.size() > 13 && saved[2] == ':' && saved[8] == '.' && saved[12] == ' ',
                      times)
                << v->objectName().toStdString();
        }
    }
    const std::string out = dir.file("out");
    EXPECT_EQ(captions.back(), "Kaydet");
    // Copying gives the same as the file, through the clipboard.
    w.MemoGelen->setFocus();
    QTest::keyClick(w.MemoGelen, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w.MemoGelen, Qt::Key_C, Qt::ControlModifier);
    // Ctrl+A then Ctrl+C copies the whole received text; after conversion it must equal the file
    // saved without times.
    EXPECT_TRUE(ToCp1254(QApplication::clipboard()->text()) == ReadFile(out + "/MemoGelen.txt"));
    // Six views give six files, so nothing temporary was left beside them.
    EXPECT_EQ(entries(out), 6u); // and no temporary file beside them
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(LogFindSaveTest, RawSaveGivesTheReceivedBytesAsTheyArrived) {
    TfMain& w = shown();
    Traffic(w, dir.path(), 30000);
    std::string received;
    // The store's received bytes from offset 0 to the end are the reference for every raw save.
    w.trafficLogs().copyReceived(0, w.trafficLogs().receivedBytes(), received);
    const std::string out = folder("out");
    LogSaveJob::setSliceBytes(1 << 20);
    // Each of the three received views offers the raw save and writes the same bytes, whatever
    // notation it shows.
    for (LogView* v : {w.MemoGelen, w.memogelenhex, w.memogelendec}) {
        QMenu* menu = nullptr;
        QAction* raw = action(v, QStringLiteral("Ham veri olarak kaydet..."), menu);
        ASSERT_NE(raw, nullptr);
        // The menu keeps its earlier items first.
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Kopyala"));
        EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Tümünü Seç"));
        delete menu;
        savePath = QString::fromStdString(out + "/" + v->objectName().toStdString() + ".bin");
        chooseSave(v, QStringLiteral("Ham veri olarak kaydet..."));
        ASSERT_TRUE(waitSaved(v));
        EXPECT_TRUE(ReadFile(savePath.toStdString()) == received) << v->objectName().toStdString();
    }
    EXPECT_EQ(captions.back(), "Ham veri olarak kaydet");
    // The sent views have only the normal save, not the raw one.
    for (LogView* v : {w.MemoGiden, w.memogidenhex, w.memogidendec}) {
        QMenu* menu = nullptr;
        EXPECT_EQ(action(v, QStringLiteral("Ham veri olarak kaydet..."), menu), nullptr);
        EXPECT_NE(action(v, QStringLiteral("Kaydet..."), menu), nullptr);
        delete menu;
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LogFindSaveTest, ACancelledSaveLeavesNoFile) {
    TfMain& w = shown();
    Traffic(w, dir.path(), 40000);
    const std::string out = folder("out");
    // 16 KiB slices make the save long enough that it can be cancelled midway.
    LogSaveJob::setSliceBytes(16 << 10);
    // A cancelled dialog: nothing starts.
    savePath.clear();
    chooseSave(w.memogelenhex);
    // Cancelling the dialog starts nothing, so no progress dialog is created.
    EXPECT_FALSE(w.memogelenhex->saving());

    savePath = QString::fromStdString(out + "/kayit.txt");
    chooseSave(w.memogelenhex);
    ASSERT_TRUE(w.memogelenhex->saving());
    QProgressDialog* progress = w.memogelenhex->saveProgress();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress, w.memogelenhex->findChild<QProgressDialog*>("saveProgress"));
    // Part of it is written (to a file without a name yet), then the user
    // cancels.
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->value() > 0; }, 10000));
    // While writing, the data goes to a file with no name yet, so nothing exists at the chosen
    // path before the save completes.
    EXPECT_FALSE(FileExists(savePath.toStdString()));
    // The progress dialog's first push button is its Cancel button.
    progress->findChild<QPushButton*>()->click();
    // Cancelling ends the save at once.
    EXPECT_FALSE(w.memogelenhex->saving());
    // Deferred deletions are run here so that the job and its partial file are gone before the
    // folder is counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(entries(out), 0u);
    EXPECT_EQ(w.memogelenhex->saveProgress(), nullptr);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LogFindSaveTest, TemizleDuringASaveFinishesTheLogItHoldsAndFreesItAfter) {
    TfMain& w = shown();
    Traffic(w, dir.path(), 40000);
    ASSERT_GT(w.trafficLogs().spilledBytes(), 0u);
    const std::string out = folder("out");
    std::string received;
    w.trafficLogs().copyReceived(0, w.trafficLogs().receivedBytes(), received);
    LogSaveJob::setSliceBytes(16 << 10);
    // Taken before the save starts; the file must match this, not what the view shows later.
    const QString shown = w.memogelendec->toPlainText();
    // The log as the store holds it now, watched without holding it.
    std::weak_ptr<const LogContent> held =
        w.trafficLogs().log(TrafficLogs::Log::memogelendec).pinned();
    savePath = QString::fromStdString(out + "/kayit.txt");
    chooseSave(w.memogelendec);
    // The first save must be writing before the second starts and Temizle is clicked, so the
    // clearing happens midway.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.memogelendec->saveProgress()->value() > 0; }, 10000));
    savePath = QString::fromStdString(out + "/ham.bin");
    chooseSave(w.MemoGelen, QStringLiteral("Ham veri olarak kaydet..."));
    // Temizle clears the logs while both saves are running.
    QTest::mouseClick(w.btntemizle, Qt::LeftButton);
    // The logs are empty at once, and new traffic goes on; the saves go on too.
    EXPECT_EQ(w.memogelendec->toPlainText(), "");
    EXPECT_EQ(w.trafficLogs().spilledBytes(), 0u);
    w.AppendReceived("sonra\r\n");
    EXPECT_TRUE(w.memogelendec->saving());
    EXPECT_TRUE(w.MemoGelen->saving());
    // The log being saved is still alive after the clear, because the save holds it.
    EXPECT_FALSE(held.expired()); // kept for the save
    ASSERT_TRUE(waitSaved(w.memogelendec));
    ASSERT_TRUE(waitSaved(w.MemoGelen));
    // The file matches the text taken before the save, and the raw file the bytes received before
    // the clear, so the clear did not reach either save.
    EXPECT_TRUE(ReadFile(out + "/kayit.txt") == ToCp1254(shown));
    EXPECT_TRUE(ReadFile(out + "/ham.bin") == received);
    EXPECT_EQ(entries(out), 2u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Once the saves' objects are deleted, nothing holds the old log any more.
    EXPECT_TRUE(held.expired()); // and freed when the saves ended
    // The received text view shows only the traffic that came after the clear.
    EXPECT_EQ(w.MemoGelen->toPlainText(), "sonra\r\n");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
}

TEST_F(LogFindSaveTest, ClosingTheWindowDuringASaveLeavesNoFile) {
    TfMain& w = shown();
    Traffic(w, dir.path(), 40000);
    const std::string out = folder("out");
    LogSaveJob::setSliceBytes(16 << 10);
    savePath = QString::fromStdString(out + "/kayit.txt");
    chooseSave(w.MemoGelen);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.MemoGelen->saveProgress()->value() > 0; }, 10000));
    // Destroying the window stops the save midway; after the deferred deletions nothing at all is
    // left in the folder, not even the unnamed partial file.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(entries(out), 0u);
}

TEST_F(LogFindSaveTest, SavingWhileTrafficArrivesSavesTheLogAsItWasAtTheStart) {
    TfMain& w = shown();
    Traffic(w, dir.path(), 20000);
    // Each of the 200 sent lines repeats a single byte value 100 times, so the sent hexadecimal
    // view has long lines to save.
    for (int i = 0; i < 200; ++i)
        w.LogSent(std::string(100, char(i)));
    const std::string out = folder("out");
    // 4 KiB slices give many progress steps, and new traffic is added at each one.
    LogSaveJob::setSliceBytes(4 << 10);
    for (LogView* v : {w.MemoGelen, w.memogidenhex}) {
        const QString before = v->toPlainText();
        savePath = QString::fromStdString(out + "/" + v->objectName().toStdString() + ".txt");
        chooseSave(v);
        // Traffic between the slices, as the window takes it between its events.
        int slices = 0;
        LinkMode = "client";
        // The job sends progressed between slices; appending on each signal puts new traffic
        // between slices as the window's own events would.
        QObject::connect(v->findChild<LogSaveJob*>(), &LogSaveJob::progressed, [&] {
            w.AppendReceived("yeni veri\r\n");
            w.LogSent("yeni komut");
            ++slices;
        });
        EXPECT_TRUE(waitSaved(v));
        LinkMode.clear();
        EXPECT_GT(slices, 3);
        // The file equals the text taken before the save, while the view has moved on, so the save
        // wrote the log as it was when it started.
        EXPECT_TRUE(ReadFile(savePath.toStdString()) == ToCp1254(before))
            << v->objectName().toStdString();
        EXPECT_NE(v->toPlainText(), before);
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LogFindSaveTest, AFailingSaveNamesThePathAndLeavesNoFile) {
    TfMain& w = shown();
    w.AppendReceived("veri\r\n");
    // A folder that does not exist.
    savePath = QString::fromStdString(dir.file("yok") + "/kayit.txt");
    chooseSave(w.MemoGelen);
    EXPECT_TRUE(waitSaved(w.MemoGelen));
    // Exactly one error is shown, with the full path and the system's reason.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral("Dosya kaydedilemedi: ") + savePath +
                             QStringLiteral(" (No such file or directory)"));
    // A failed save leaves nothing at the chosen path.
    EXPECT_FALSE(FileExists(savePath.toStdString()));
}

TEST_F(LogFindSaveTest, BytesThatCannotBeReadBackAreSaidOnceAndFailTheSave) {
    TfMain& w = shown();
    FailingReads disk;
    // The spill files come from FailingReads, so the bytes moved out of memory can later be made
    // unreadable.
    w.trafficLogs().setSpillFiles(disk.maker());
    Traffic(w, dir.path(), 40000);
    ASSERT_GT(w.trafficLogs().spilledBytes(), 0u);
    const std::string out = folder("out");
    // Reads start failing only after the traffic was written, so only reading back fails.
    disk.failing = true;
    for (LogView* v : {w.MemoGelen, w.memogelenhex}) {
        errors.clear();
        savePath = QString::fromStdString(out + "/" + v->objectName().toStdString() + ".txt");
        chooseSave(v);
        ASSERT_TRUE(waitSaved(v));
        // Each failed save reports exactly one error, with the path and the read error.
        ASSERT_EQ(errors.size(), 1) << v->objectName().toStdString();
        EXPECT_EQ(errors[0], QStringLiteral("Dosya kaydedilemedi: ") + savePath +
                                 QStringLiteral(" (Input/output error)"));
    }
    errors.clear();
    savePath = QString::fromStdString(out + "/ham.bin");
    chooseSave(w.MemoGelen, QStringLiteral("Ham veri olarak kaydet..."));
    ASSERT_TRUE(waitSaved(w.MemoGelen));
    EXPECT_EQ(errors.size(), 1);
    // When the bytes cannot be read the raw save fails, rather than writing zeros in their place.
    EXPECT_EQ(entries(out), 0u); // no file of zeros
    // Said once in the sent-text log, as the spill notice is.
    const QString notice = QStringLiteral("Kayıt dosyası okunamıyor (Input/output error), "
                                          "okunamayan kısım sıfır olarak gösteriliyor");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.MemoGiden->toPlainText().contains(notice); }));
    // Three saves hit the failure, yet the notice about the unreadable file appears only once, at
    // the end of the sent text log.
    EXPECT_EQ(w.MemoGiden->toPlainText().count(notice), 1);
    EXPECT_TRUE(w.MemoGiden->toPlainText().endsWith(notice + "\r\n"));
}

TEST_F(LogFindSaveTest, AFullDiskFailsTheSaveWithTheSystemsReasonAfterTheProgressCloses) {
    // File systems of the test's own: the mount namespace of this thread
    // alone, which does the saving. In the second the disk fills up within a
    // write, which then stops short.
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const char* sizes[] = {"size=1m", "size=1700k"};
    // Mounts are made private and recursive, so the small file systems mounted below do not spread
    // to the rest of the system.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace here";
    // The destructor detaches every mounted folder, also when an assertion ends the test early.
    struct Unmount {
        std::vector<std::string> paths;
        ~Unmount() {
            for (const std::string& path : paths)
                umount2(path.c_str(), MNT_DETACH);
        }
    } unmount;
    for (const char* size : sizes) {
        // size + 5 skips "size=", so the folders are named "1m" and "1700k".
        const std::string small = folder(size + 5);
        ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, size), 0) << size;
        unmount.paths.push_back(small);
    }

    TfMain& w = shown();
    Traffic(w, dir.path(), 40000);
    // The error box runs a modal loop of its own, in which the window's
    // timers go on (and objects deleted later stay): no progress dialog is,
    // or comes, on screen with it, for as long as it would wait to show.
    bool progressWithError = false;
    // The recorder copies the error box's modal wait: it runs its own loop for up to 1.5 s,
    // checking every 10 ms whether any progress dialog of the window is visible, and records it if
    // so.
    ErrorBox::setRecorder([&](const QString& text) {
        errors << text;
        QEventLoop modal;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            for (QProgressDialog* p : w.findChildren<QProgressDialog*>())
                if (p->isVisible()) {
                    progressWithError = true;
                    modal.quit();
                }
        });
        look.start(10);
        QTimer::singleShot(1500, &modal, &QEventLoop::quit);
        modal.exec();
    });
    // Each size must fail with the system's "No space left on device", leave no file and never
    // show a progress dialog alongside the error.
    for (const char* size : sizes) {
        SCOPED_TRACE(size);
        errors.clear();
        const std::string small = dir.file(size + 5);
        savePath = QString::fromStdString(small + "/kayit.txt");
        chooseSave(w.memogelenhex);
        ASSERT_TRUE(waitSaved(w.memogelenhex));
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0], QStringLiteral("Dosya kaydedilemedi: ") + savePath +
                                 QStringLiteral(" (No space left on device)"));
        EXPECT_EQ(entries(small), 0u);
        EXPECT_FALSE(progressWithError);
    }
}

namespace {

// A log that shows another with a prefix before each line, as a view of the
// logs with a time before each line does: the view knows it only as a
// LogContent.
class PrefixedLog final : public LogContent {
public:
    // Every prefix "<d> " is four characters, d being the line number modulo 10, so each line is
    // four columns longer than the inner one.
    static constexpr std::uint64_t kWidth = 4;
    explicit PrefixedLog(const LogContent& inner) : inner_(inner) {}

    std::uint64_t lineCount() const override { return inner_.lineCount(); }
    std::uint64_t lineLength(std::uint64_t line) const override {
        return kWidth + inner_.lineLength(line);
    }
    std::uint64_t maxLineLength() const override { return kWidth + inner_.maxLineLength(); }
    void renderLine(std::uint64_t line, std::uint64_t column, std::uint64_t count,
                    std::string& out) const override {
        const std::string prefix = prefixOf(line);
        if (column < kWidth) {
            const std::uint64_t n = std::min(count, kWidth - column);
            out.append(prefix, column, n);
            count -= n;
            column = kWidth;
        }
        inner_.renderLine(line, column - kWidth, count, out);
    }
    // Asks writeText for the whole range with no budget, looping until it returns no next
    // position.
    std::string text(LogPosition from, LogPosition to) const override {
        std::string out;
        for (std::optional<LogPosition> next = from; next;)
            next = writeText(*next, to, UINT64_MAX, [&](std::string_view p) { out += p; });
        return out;
    }
    bool holdsDataBytes() const override { return inner_.holdsDataBytes(); }
    LogNotation notation() const override { return inner_.notation(); }
    // Line by line: the prefix, the inner line's part, the inner line break.
    std::optional<LogPosition> writeText(LogPosition from, LogPosition to, std::uint64_t budget,
                                         const TextSink& sink) const override {
        // An empty range or a start past the last line yields nothing.
        if (to < from || from.line >= lineCount())
            return std::nullopt;
        // A range end past the last line is cut to the last line.
        to.line = std::min(to.line, lineCount() - 1);
        std::uint64_t written = 0;
        const auto counted = [&](std::string_view p) {
            written += p.size();
            sink(p);
        };
        for (std::uint64_t line = from.line;; ++line) {
            const std::uint64_t c0 = line == from.line ? from.column : 0;
            const std::uint64_t c1 =
                line == to.line ? std::min(to.column, lineLength(line)) : lineLength(line);
            // Only the part of the prefix between c0 and c1 is written, and only when that range
            // reaches into it.
            if (c0 < std::min(c1, kWidth))
                counted(std::string_view(prefixOf(line)).substr(c0, std::min(c1, kWidth) - c0));
            // Outer columns are turned into inner ones; a start inside the prefix begins the inner
            // text at column 0.
            if (c1 > kWidth)
                for (std::optional<LogPosition> next =
                         LogPosition{line, c0 > kWidth ? c0 - kWidth : 0};
                     next;)
                    next = inner_.writeText(*next, {line, c1 - kWidth}, UINT64_MAX, counted);
            if (line == to.line)
                return std::nullopt;
            // The line break is the inner text from the end of this line to the start of the next,
            // so it is whatever the inner log uses.
            inner_.writeText({line, inner_.lineLength(line)}, {line + 1, 0}, UINT64_MAX, counted);
            if (written >= budget)
                return LogPosition{line + 1, 0};
        }
    }
    // Only inner text is searched: a start within the prefix becomes inner column 0, and the match
    // is moved back by kWidth. Matches inside the prefix or across it are never found.
    std::optional<LogMatch> find(const LogQuery& query, LogPosition from,
                                 bool forward) const override {
        from.column = from.column > kWidth ? from.column - kWidth : 0;
        std::optional<LogMatch> m = inner_.find(query, from, forward);
        if (m) {
            m->from.column += kWidth;
            m->to.column += kWidth;
        }
        return m;
    }

private:
    static std::string prefixOf(std::uint64_t line) {
        return "<" + std::to_string(line % 10) + "> ";
    }
    // Only a reference is kept, so the wrapper must not outlive the log it wraps.
    const LogContent& inner_;
};

} // namespace

TEST_F(LogFindSaveTest, AViewOfAnyLogContentFindsAndSavesThroughItsInterface) {
    TfMain& w = shown();
    LinkMode = "client";
    w.AppendReceived("ilk satir\r\nikinci hedef\r\n");
    w.LogSent("x");
    w.AppendReceived("0D 0A sonra");
    LinkMode.clear();
    const PrefixedLog text(w.trafficLogs().log(TrafficLogs::Log::MemoGelen));
    const PrefixedLog hex(w.trafficLogs().log(TrafficLogs::Log::memogelenhex));
    LogView* v = w.MemoGelen;
    v->setContent(&text);
    EXPECT_EQ(v->toPlainText(), "<0> ilk satir\r\n<1> ikinci hedef\r\n<2> \r\n<3> 0D 0A sonra");
    v->setFocus();
    QTest::keyClick(v, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(v->findBar()->findText, "hedef");
    QTest::keyClick(v->findBar()->findText, Qt::Key_Return);
    // "ikinci " is seven characters, plus the four-character prefix, gives column 11.
    EXPECT_EQ(v->selectionStart(), (LogPosition{1, 11}));
    EXPECT_EQ(v->selectedText(), "hedef");

    const std::string out = folder("out");
    savePath = QString::fromStdString(out + "/onekli.txt");
    chooseSave(v);
    ASSERT_TRUE(waitSaved(v));
    // Saving goes through the same interface, so the file holds the prefixed text exactly as the
    // view shows it.
    EXPECT_EQ(ReadFile(out + "/onekli.txt"), ToCp1254(v->toPlainText()));

    LogView* h = w.memogelenhex;
    h->setContent(&hex);
    w.PC3->setCurrentWidget(w.tbhex);
    h->setFocus();
    QTest::keyClick(h, Qt::Key_F, Qt::ControlModifier);
    h->findBar()->findText->setText("0D 0A");
    QTest::keyClick(h->findBar()->findText, Qt::Key_Return);
    // In the hexadecimal view each byte takes three characters. "ilk satir" is 9 bytes, so its CR
    // starts at 3 * 9 inner columns, and the prefix adds 4.
    EXPECT_EQ(h->selectionStart(), (LogPosition{0, 4 + 3 * 9}));
    EXPECT_EQ(h->selectedText(), "0D-0A-");
    // The view goes back to the window's log before the wrappers go.
    v->setContent(&w.trafficLogs().log(TrafficLogs::Log::MemoGelen));
    h->setContent(&w.trafficLogs().log(TrafficLogs::Log::memogelenhex));
    EXPECT_TRUE(errors.isEmpty());
}
