// LogView: a scrolling view over one traffic log.
//
// Principles of operation: the view owns no text. It asks its LogContent for
// the characters of the lines on screen, and only those, at each paint, so
// drawing costs the same at any log size, and a line of any length scrolls
// horizontally without being rendered whole. Changes to the log are batched:
// contentChanged() only marks the view, and one timer at the screen's rate
// updates the scroll bars and repaints, however many chunks arrived meanwhile.
// A change that comes after a frame without one is taken in at the next turn
// of the event loop, not a frame later, so a quiet link shows its bytes at
// once.
//
// While the user is at the end (the last line's end in view) the view follows
// the end as the log grows; once the user scrolls away it stays put, and
// scrolling back to the end (or Ctrl+End) makes it follow again.
//
// Text logs show their bytes through code page 1254 in a monospaced font.
// Bytes that are not printable (control bytes, DEL, the code page's undefined
// bytes) are drawn visibly in a highlighted cell: a control byte as its caret
// letter (NUL as '@', ESC as '['), DEL as '?', an undefined byte as '?'.
// Copying gives the bytes themselves, each as the character of its code.
//
// With wrapping on (setWrap), a line longer than the view is shown in rows
// of the view's width, one row under the other; a line of any length still
// costs only its rows on screen: row r of a line holds its characters
// [r * columns, (r + 1) * columns), found from the line's length and the
// fixed character width, never by laying out the line. The top of the view is
// then a line and a row of it. The vertical scroll bar gives every line the
// same span (of up to 1024 steps, less in logs of many lines), and a long
// line's rows share its span, so the thumb moves through a line of millions
// of rows as through a short one; the arrows, page keys and the wheel move
// by rows. There is no horizontal scroll bar while lines wrap; turning
// wrapping off brings back the view as it was.
//
// Ctrl+F (or "Bul (Ctrl+F)" in the context menu) opens a find bar at the
// view's bottom edge (the view's own area shrinks by its height; nothing
// outside the view moves). The search runs on the log's bytes, and with
// timestamps shown on the times too (FindShown), selects the match as the
// view's selection and scrolls it into view. The context menu saves the
// view's text, exactly what copying the whole log gives, and for the
// received logs the received bytes as they arrived, under a name of the
// log's direction, view and the time; a save runs in slices between the
// window's events (LogSaveJob) with a progress dialog that can cancel.
#pragma once

#include "core/log_find.h"
#include "core/traffic_log.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QRawFont>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QDateTime;
class QMenu;
class QPainter;
class QProgressDialog;

namespace km40r {

class ExportSource;
class LogFindBar;
class LogSaveJob;

// How a text log draws one byte: the character, and whether it is shown in a
// highlighted cell because the byte is not printable text.
struct DisplayCell {
    QChar character;
    bool highlighted = false;
};
DisplayCell DisplayCharacter(unsigned char byte);

// The character a byte of a text log becomes when copied: its code page 1254
// character, or for the undefined bytes the character with the byte's code.
QChar CopyCharacter(unsigned char byte);

class LogView : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(QString plainText READ toPlainText)

public:
    static constexpr int kRepaintIntervalMs = 16;

    explicit LogView(QWidget* parent = nullptr);

    void setContent(const LogContent* content);
    const LogContent* content() const { return content_; }

    // The log grew or was emptied: repaint at the next frame.
    void contentChanged();

    // The whole text, and the selected text, as the log holds it.
    QString toPlainText() const;
    QString selectedText() const;
    bool hasSelection() const { return anchor_ != cursor_; }

    void selectAll();
    void copy() const;
    void scrollToEnd();
    bool followsEnd() const { return following_; }

    // Applies a pending change now instead of at the next frame.
    void flushPendingChange();

    // The log was emptied ("Temizle"): a search starts afresh; a save under
    // way finishes the log it holds.
    void contentCleared();

    // The selection's ends, in order; the same when nothing is selected.
    LogPosition selectionStart() const { return std::min(anchor_, cursor_); }
    LogPosition selectionEnd() const { return std::max(anchor_, cursor_); }
    // Selects a range and scrolls it into view, both ways.
    void selectRange(LogPosition from, LogPosition to);

    // The find bar: Ctrl+F opens it, Escape closes it.
    LogFindBar* findBar() const { return findBar_; }
    void openFindBar();
    void closeFindBar();
    // Finds what the bar holds, after the selection or before it.
    void findMatch(bool forward);

    // Where a received log's bytes come from as they arrived; with it, the
    // context menu offers "Ham veri olarak kaydet...". `pinned`, when given,
    // makes the export of the bytes as they are now, held until it ends.
    struct RawBytes {
        std::function<std::uint64_t()> size;
        std::function<void(std::uint64_t from, std::uint64_t count, std::string& out)> copy;
        std::function<std::unique_ptr<ExportSource>()> pinned;
    };
    void setRawBytes(RawBytes raw) { raw_ = std::move(raw); }

    // Whose bytes the log shows, "gelen" (received) or "giden" (sent): with
    // the view and the time, it names the file a save proposes.
    void setDirection(const QString& direction) { direction_ = direction; }
    // The name a save proposes, e.g. "gelen-hex-2026-12-13-101512.txt": the
    // direction ("kayit" when none is set), the view ("metin", "hex" or
    // "dec"; "ham" for the raw bytes, with ".bin") and the local time.
    static QString SuggestedFileName(const QString& direction, LogNotation notation, bool raw,
                                     const QDateTime& at);

    // Ask where to save (FileDialog), then save the view's text, or the
    // raw bytes, in the background.
    void save();
    void saveRaw();
    bool saving() const { return saveJob_ != nullptr; }
    QProgressDialog* saveProgress() const { return saveProgress_; }

    // The context menu as a right click shows it.
    QMenu* createContextMenu(QWidget* parent);

    // Whether lines longer than the view wrap into rows of its width.
    void setWrap(bool wrap);
    bool wraps() const { return wrap_; }
    // With wrapping on: the row of the top line at the top of the view.
    std::uint64_t firstVisibleRow() const { return wrap_ ? topRow_ : 0; }

signals:
    // The view took in what the log gained (the frame's timer ran); the
    // next paint shows the log as it is now. For measurements and tests.
    void changeApplied();
    // A paint of the view's area ended.
    void framePainted();

public:
    // The first line and column on screen.
    std::uint64_t firstVisibleLine() const;
    std::uint64_t firstVisibleColumn() const;
    int visibleLines() const;
    int visibleColumns() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void applyChange();
    void updateScrollBars();
    void userScrolled();
    bool atEnd() const;
    void setColumn(std::uint64_t column);
    LogPosition positionAt(const QPoint& point) const;
    QString toDisplayCopy(const std::string& text) const;
    void drawCells(QPainter& painter, const QString& cells, int y) const;
    void drawRow(QPainter& painter, std::uint64_t line, std::uint64_t firstColumn, int columns,
                 int y, std::string& bytes, QString& text, QString& marks) const;

    // Wrapping: a row of a line, and moving by rows.
    struct RowPosition {
        std::uint64_t line = 0;
        std::uint64_t row = 0;
        auto operator<=>(const RowPosition&) const = default;
    };
    std::uint64_t rowsOf(std::uint64_t line) const;
    std::uint64_t rowOfColumn(std::uint64_t line, std::uint64_t column) const;
    RowPosition moveRows(RowPosition from, std::int64_t rows) const;
    RowPosition endTop() const;
    int scrollValueOf(RowPosition at) const;
    void setTop(RowPosition top);
    void verticalAction(int action);
    void showFindBar();
    void placeFindBar();
    void startSave(bool raw);
    void saveFinished();

    const LogContent* content_ = nullptr;
    QTimer repaintTimer_;
    QElapsedTimer lastApplied_; // since the last change was taken in
    bool following_ = true;
    bool adjusting_ = false;        // scroll bars moved by the view itself
    std::uint64_t columnScale_ = 1; // characters per horizontal scroll-bar step
    LogPosition anchor_;
    LogPosition cursor_;
    QRawFont rawFont_; // glyphs placed cell by cell, without text shaping
    int charWidth_ = 1;
    int lineHeight_ = 1;

    bool wrap_ = false;
    std::uint64_t topLine_ = 0;          // with wrapping: the line at the top
    std::uint64_t topRow_ = 0;           // and its row there
    std::uint64_t wrapColumns_ = 1;      // the row width topRow_ counts in
    std::uint64_t lineSpan_ = 1;         // scroll-bar steps per line
    std::optional<RowPosition> movedTo_; // the top a scroll action chose
    std::uint64_t unwrappedColumn_ = 0;  // the first column before wrapping
    int wheelRemainder_ = 0;

    LogFindBar* findBar_;
    std::optional<ShownQuery> lastQuery_; // what the last search looked for
    RawBytes raw_;
    QString direction_;
    LogSaveJob* saveJob_ = nullptr;
    QProgressDialog* saveProgress_ = nullptr;
};

} // namespace km40r
