/*
 * Draws a log as a grid of fixed-width cells and lets the user scroll, select, copy, find and save
 * it. contentChanged batches changes to the content, so applyChange runs at most once per repaint
 * interval; it clamps the selection, recomputes the scroll bars and keeps following the end if the
 * view was there. In wrap mode the position is topLine_/topRow_, and each line gets lineSpan_
 * vertical scroll-bar units; otherwise the scroll bars' values are the position, with columns
 * scaled by columnScale_. Find bar requests go to findMatch, which selects and reveals a match
 * through selectRange. Saves run as a LogSaveJob owned by the view, shown in a progress dialog and
 * torn down in saveFinished.
 */
#include "app/log_view.h"

#include "app/cp1254_qt.h"
#include "app/error_box.h"
#include "app/file_dialog.h"
#include "app/log_find_bar.h"
#include "app/log_save.h"
#include "core/cp1254.h"
#include "core/log_export.h"
#include "core/log_find.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>

namespace km40r {

// Maps a data byte to the character drawn in its cell, and says whether the cell is drawn as a
// marked cell rather than as plain text.
DisplayCell DisplayCharacter(unsigned char byte) {
    // Control bytes show in caret style, offset from '@': 0x00 shows as '@', 0x01 as 'A', 0x0A as
    // 'J'.
    if (byte < 0x20)
        return {QChar(static_cast<char16_t>('@' + byte)), true};
    if (byte == 0x7F)
        return {QChar(u'?'), true};
    if (byte == 0xAD) // the soft hyphen draws as nothing
        return {QChar(u'-'), false};
    // Any other byte is decoded as code page 1254.
    const char16_t u = Cp1254ToUnicode(byte);
    if (u >= 0x80 && u < 0xA0) // an undefined byte: a C1 control character
        return {QChar(u'?'), true};
    return {QChar(u), false};
}

// Unlike DisplayCharacter, copying keeps control bytes as their own characters, so pasted text
// holds the log's real bytes.
QChar CopyCharacter(unsigned char byte) {
    return QChar(Cp1254ToUnicode(byte));
}

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    setFont(font);
    // Every cell is the width of 'M' in the fixed font. The width and height are kept at least 1,
    // so the divisions in visibleLines, visibleColumns and positionAt never divide by zero.
    charWidth_ = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('M')));
    lineHeight_ = std::max(1, fontMetrics().height());
    // Used by drawCells to place glyphs straight into cells.
    rawFont_ = QRawFont::fromFont(font);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);

    repaintTimer_.setSingleShot(true);
    repaintTimer_.setTimerType(Qt::PreciseTimer);
    // contentChanged only arms this timer. The batched change is applied when it fires, or early
    // through flushPendingChange.
    connect(&repaintTimer_, &QTimer::timeout, this, &LogView::applyChange);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogView::userScrolled);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &LogView::userScrolled);
    // Vertical actions (arrows, page keys, drag-scrolling in mouseMoveEvent) go through
    // verticalAction as well as valueChanged.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &LogView::verticalAction);

    findBar_ = new LogFindBar(this);
    findBar_->setFont(QApplication::font()); // the program's font, not the log's
    findBar_->hide();
    connect(findBar_, &LogFindBar::findRequested, this, &LogView::findMatch);
    connect(findBar_, &LogFindBar::closeRequested, this, &LogView::closeFindBar);
}

void LogView::setContent(const LogContent* content) {
    // The job would otherwise go on writing the old content.
    if (saveJob_ != nullptr)
        saveJob_->cancel(); // it writes out the content it was given
    // The next find treats its query as new, so it starts from the selection's start.
    lastQuery_.reset();
    content_ = content;
    anchor_ = cursor_ = {};
    // Applied at once rather than throttled, so the new content's scroll ranges hold before the
    // next event.
    applyChange();
}

void LogView::contentChanged() {
    // A change is already scheduled, and it will pick this one up as well.
    if (repaintTimer_.isActive())
        return;
    // At most one change a frame; a change after a quiet frame goes at once.
    const qint64 since = lastApplied_.isValid() ? lastApplied_.elapsed() : kRepaintIntervalMs;
    // The delay is the rest of the interval since the last apply. If a third of the interval has
    // passed, the change waits the other two thirds; if the whole interval has passed, the delay
    // is 0.
    repaintTimer_.start(int(std::max<qint64>(0, kRepaintIntervalMs - since)));
}

void LogView::flushPendingChange() {
    if (repaintTimer_.isActive()) {
        repaintTimer_.stop();
        applyChange();
    }
}

void LogView::applyChange() {
    // Restarts the measure that contentChanged uses to space out later changes.
    lastApplied_.start();
    if (content_) {
        // A log that was emptied keeps no selection beyond its end.
        const LogPosition end = content_->end();
        anchor_ = std::min(anchor_, end);
        cursor_ = std::min(cursor_, end);
    }
    updateScrollBars();
    if (following_)
        scrollToEnd();
    viewport()->update();
    emit changeApplied();
}

int LogView::visibleLines() const {
    return std::max(1, viewport()->height() / lineHeight_);
}
int LogView::visibleColumns() const {
    return std::max(1, viewport()->width() / charWidth_);
}

void LogView::updateScrollBars() {
    // adjusting_ tells userScrolled that the value changes below come from the view, not the user.
    // The old value is restored, not cleared, so the guard nests inside scrollToEnd.
    const bool wasAdjusting = adjusting_;
    adjusting_ = true;
    if (wrap_) {
        const std::uint64_t cols = std::uint64_t(visibleColumns());
        if (cols != wrapColumns_) {
            // The top row keeps its first character in view.
            topRow_ = topRow_ * wrapColumns_ / cols;
            wrapColumns_ = cols;
        }
        const std::uint64_t lines = content_ ? content_->lineCount() : 1;
        // Each line gets lineSpan_ scroll units, capped at 1024, so that lineCount*lineSpan_ stays
        // in int. For 1000 lines the quotient is over a million and the span is 1024; for ten
        // million lines it is 107.
        lineSpan_ = std::clamp<std::uint64_t>((INT_MAX / 2) / lines, 1, 1024);
        const RowPosition end = endTop();
        const RowPosition top = std::min(RowPosition{topLine_, topRow_}, end);
        topLine_ = top.line;
        topRow_ = std::min(top.row, rowsOf(top.line) - 1);
        verticalScrollBar()->setRange(0, scrollValueOf(end));
        // The page step is one screen of rows, in units of the top line: with a span of 1024, 40
        // visible lines and a top line of 4 rows, it is 10240.
        verticalScrollBar()->setPageStep(int(std::max<std::uint64_t>(
            1, lineSpan_ * std::uint64_t(visibleLines()) / rowsOf(topLine_))));
        verticalScrollBar()->setSingleStep(1);
        verticalScrollBar()->setValue(scrollValueOf({topLine_, topRow_}));
        // Wrapped rows never run past the view, so there is nothing to scroll sideways.
        horizontalScrollBar()->setRange(0, 0);
        adjusting_ = wasAdjusting;
        return;
    }
    const std::uint64_t lines = content_ ? content_->lineCount() : 1;
    // The last scroll value puts the last line at the bottom of the view.
    const std::uint64_t vmax = lines > std::uint64_t(visibleLines()) ? lines - visibleLines() : 0;
    verticalScrollBar()->setRange(0, static_cast<int>(std::min<std::uint64_t>(vmax, INT_MAX)));
    verticalScrollBar()->setPageStep(visibleLines());
    verticalScrollBar()->setSingleStep(1);

    // The +1 leaves room for the cell after a line's last character, where the cursor can stand.
    const std::uint64_t width = (content_ ? content_->maxLineLength() : 0) + 1;
    const std::uint64_t hmaxChars =
        width > std::uint64_t(visibleColumns()) ? width - visibleColumns() : 0;
    // Taken before the scale changes, and restored through setColumn, so the view keeps its
    // column.
    const std::uint64_t firstColumn = firstVisibleColumn();
    // Scroll bars count in int: very long lines scroll in steps of several characters.
    columnScale_ = std::max<std::uint64_t>(1, hmaxChars / (INT_MAX / 2) + 1);
    horizontalScrollBar()->setRange(
        0, static_cast<int>(hmaxChars / columnScale_ + (hmaxChars % columnScale_ ? 1 : 0)));
    horizontalScrollBar()->setPageStep(std::max(1, visibleColumns() / int(columnScale_)));
    horizontalScrollBar()->setSingleStep(1);
    setColumn(firstColumn);
    adjusting_ = wasAdjusting;
}

std::uint64_t LogView::firstVisibleLine() const {
    if (wrap_)
        return topLine_;
    return static_cast<std::uint64_t>(verticalScrollBar()->value());
}

std::uint64_t LogView::firstVisibleColumn() const {
    if (wrap_)
        return topRow_ * wrapColumns_;
    return static_cast<std::uint64_t>(horizontalScrollBar()->value()) * columnScale_;
}

bool LogView::atEnd() const {
    // endTop is the top position that shows the log's last row at the bottom.
    if (wrap_)
        return RowPosition{topLine_, topRow_} >= endTop();
    if (verticalScrollBar()->value() != verticalScrollBar()->maximum())
        return false;
    if (!content_)
        return true;
    // The end of the last line is in view.
    const std::uint64_t lastLength = content_->lineLength(content_->lineCount() - 1);
    const std::uint64_t first = firstVisibleColumn();
    // Scroll positions land only on multiples of columnScale_, so the end may sit up to one step
    // past the last full column and still count as in view.
    return lastLength >= first && lastLength < first + visibleColumns() + columnScale_;
}

void LogView::scrollToEnd() {
    // Setting the top marks the view as following the end. Later changes from applyChange keep it
    // there.
    if (wrap_) {
        setTop(endTop());
        following_ = true;
        return;
    }
    const bool wasAdjusting = adjusting_;
    adjusting_ = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    const std::uint64_t lastLength = content_ ? content_->lineLength(content_->lineCount() - 1) : 0;
    const std::uint64_t cols = visibleColumns();
    // Puts the cell after the last character at the right edge: a last line of 100 characters in
    // 80 columns gives column 21, showing columns 21 to 100.
    setColumn(lastLength + 1 > cols ? lastLength + 1 - cols : 0);
    adjusting_ = wasAdjusting;
    following_ = true;
    viewport()->update();
}

void LogView::userScrolled() {
    // Values set by the view itself; only the user's scrolling changes the top or following_.
    if (adjusting_)
        return;
    if (wrap_) {
        const int value = verticalScrollBar()->value();
        // movedTo_ is a row-exact target set for this scroll value, and it is used only when the
        // bar actually reached that value.
        if (movedTo_ && scrollValueOf(*movedTo_) == value) {
            topLine_ = movedTo_->line;
            topRow_ = movedTo_->row;
        } else if (content_) {
            // A drag: the line of the value, and its row by the part of the
            // line's span.
            const std::uint64_t v = std::uint64_t(std::max(0, value));
            const std::uint64_t line = std::min(v / lineSpan_, content_->lineCount() - 1);
            const std::uint64_t row = (v - line * lineSpan_) * rowsOf(line) / lineSpan_;
            const RowPosition top =
                std::min(RowPosition{line, std::min(row, rowsOf(line) - 1)}, endTop());
            topLine_ = top.line;
            topRow_ = top.row;
        }
        movedTo_.reset();
    }
    // Scrolling back to the end resumes following; scrolling away from it stops it.
    following_ = atEnd();
}

void LogView::scrollContentsBy(int, int) {
    // The painter draws from the scroll positions itself, so the contents are repainted rather
    // than shifted.
    viewport()->update();
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    // A resize changes how many lines fit, so a view that follows the end moves back to it.
    if (following_)
        scrollToEnd();
    placeFindBar();
}

void LogView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    // framePainted is emitted on every return, including when there is no content.
    const auto painted = qScopeGuard([this] { emit framePainted(); });
    if (!content_)
        return;
    painter.setPen(palette().color(QPalette::Text));
    std::string bytes;
    QString text;
    // The three strings are reused by drawRow for each row, so painting a screen does not allocate
    // per row.
    QString marks; // the highlighted cells' characters, blanks elsewhere
    if (wrap_) {
        // Row after row from the top: each a slice of its line, the width of
        // the view.
        RowPosition at{topLine_, topRow_};
        const int columns = int(wrapColumns_);
        // Draws one row more than fits whole, so a partly shown row fills the bottom.
        for (int row = 0; row <= visibleLines(); ++row) {
            if (at.line >= content_->lineCount())
                break;
            drawRow(painter, at.line, at.row * wrapColumns_, columns, row * lineHeight_, bytes,
                    text, marks);
            if (at.row + 1 < rowsOf(at.line))
                ++at.row;
            else
                at = {at.line + 1, 0};
        }
        return;
    }
    const std::uint64_t firstLine = firstVisibleLine();
    const std::uint64_t firstColumn = firstVisibleColumn();
    // One extra column fills a partly shown cell at the right edge.
    const int columns = visibleColumns() + 1;
    for (int row = 0; row <= visibleLines(); ++row) {
        const std::uint64_t line = firstLine + row;
        if (line >= content_->lineCount())
            break;
        drawRow(painter, line, firstColumn, columns, row * lineHeight_, bytes, text, marks);
    }
}

// Draws characters [firstColumn, firstColumn + columns) of a line at height y.
void LogView::drawRow(QPainter& painter, std::uint64_t line, std::uint64_t firstColumn, int columns,
                      int y, std::string& bytes, QString& text, QString& marks) const {
    const QPalette& pal = palette();
    const int ascent = fontMetrics().ascent();
    const LogPosition selFrom = std::min(anchor_, cursor_);
    const LogPosition selTo = std::max(anchor_, cursor_);
    const bool dataBytes = content_->holdsDataBytes();
    bytes.clear();
    // Renders only the visible columns of the line into the reused byte buffer.
    content_->renderLine(line, firstColumn, std::uint64_t(columns), bytes);

    // Selection: the part of this line between the two ends, and the line
    // break after it when the selection goes on.
    if (selFrom < selTo && line >= selFrom.line && line <= selTo.line) {
        const std::uint64_t from = line == selFrom.line ? selFrom.column : 0;
        // On lines before the selection's last line, the highlight runs one cell past the rendered
        // text to show the line break as selected.
        const std::uint64_t to = line == selTo.line ? selTo.column : bytes.size() + firstColumn + 1;
        const std::int64_t x0 = std::int64_t(from) - std::int64_t(firstColumn);
        const std::int64_t x1 = std::int64_t(to) - std::int64_t(firstColumn);
        // Cells are clamped to the drawn width; a selection that starts or ends off screen still
        // fills its visible part.
        const std::int64_t a = std::clamp<std::int64_t>(x0, 0, columns);
        const std::int64_t b = std::clamp<std::int64_t>(x1, 0, columns);
        if (b > a)
            painter.fillRect(int(a) * charWidth_, y, int(b - a) * charWidth_, lineHeight_,
                             pal.color(QPalette::Highlight));
    }

    // text and marks have one cell per byte. Marked characters go into marks, and their cells in
    // text are blank, so the two draw over each other without clashing.
    text.resize(static_cast<qsizetype>(bytes.size()));
    marks.fill(QChar(u' '), static_cast<qsizetype>(bytes.size()));
    bool anyMarked = false;
    int runStart = -1; // a run of highlighted cells, drawn as one rectangle
    // The loop runs one step past the last byte, so a marked run that reaches the line's end is
    // still closed and filled.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        bool highlighted = false;
        if (i < bytes.size()) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (!dataBytes) {
                // In a log that holds no data bytes, each byte is drawn as the character with that
                // code value.
                text[qsizetype(i)] = QChar(char16_t(b));
            } else {
                const DisplayCell cell = DisplayCharacter(b);
                highlighted = cell.highlighted;
                text[qsizetype(i)] = highlighted ? QChar(u' ') : cell.character;
                if (highlighted)
                    marks[qsizetype(i)] = cell.character;
            }
        }
        if (highlighted && runStart < 0) {
            runStart = int(i);
        } else if (!highlighted && runStart >= 0) {
            painter.fillRect(runStart * charWidth_, y, (int(i) - runStart) * charWidth_,
                             lineHeight_, pal.color(QPalette::Mid));
            runStart = -1;
            anyMarked = true;
        }
    }
    // Marked backgrounds, then their characters in BrightText, then the plain text. The order
    // keeps each layer on top of the one below.
    if (anyMarked) {
        painter.setPen(pal.color(QPalette::BrightText));
        drawCells(painter, marks, y + ascent);
        painter.setPen(pal.color(QPalette::Text));
    }
    drawCells(painter, text, y + ascent);
}

// Draws one character per cell. Monospaced glyphs go straight to their cells
// (no text shaping, so a screen draws fast and columns never drift); a
// character the font lacks falls back to ordinary text drawing.
void LogView::drawCells(QPainter& painter, const QString& cells, int baseline) const {
    if (cells.isEmpty())
        return;
    const QList<quint32> glyphs =
        rawFont_.isValid() ? rawFont_.glyphIndexesForString(cells) : QList<quint32>();
    // A count that differs, or glyph index 0 (a character the font lacks), means the raw font
    // cannot draw this row.
    if (glyphs.size() != cells.size() || glyphs.contains(0u)) {
        for (qsizetype i = 0; i < cells.size(); ++i)
            painter.drawText(int(i) * charWidth_, baseline, QString(cells[i]));
        return;
    }
    QList<QPointF> positions(glyphs.size());
    for (qsizetype i = 0; i < positions.size(); ++i)
        positions[i] = QPointF(double(i * charWidth_), 0);
    QGlyphRun run;
    run.setRawFont(rawFont_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(0, baseline), run);
}

LogPosition LogView::positionAt(const QPoint& point) const {
    if (!content_)
        return {};
    if (wrap_) {
        // A point above the view counts as the row just before the top, so dragging upwards
        // selects up into it.
        const std::int64_t row = point.y() < 0 ? -1 : point.y() / lineHeight_;
        const RowPosition at = moveRows({topLine_, topRow_}, row);
        const std::uint64_t start = at.row * wrapColumns_;
        // Adding half a cell rounds to the nearest cell boundary: with 8-pixel cells, x = 13 gives
        // (13+4)/8 = 2, the gap before the third character.
        const std::uint64_t x = std::uint64_t(std::max(0, point.x() + charWidth_ / 2) / charWidth_);
        const std::uint64_t length = content_->lineLength(at.line);
        // The column stays within this row and within the line, so a click past a row's end lands
        // at that end.
        return {at.line, std::min({start + x, start + wrapColumns_, length})};
    }
    const std::int64_t row = point.y() < 0 ? -1 : point.y() / lineHeight_;
    std::int64_t line = std::int64_t(firstVisibleLine()) + row;
    // Points above or below the text snap to the first or last line.
    line = std::clamp<std::int64_t>(line, 0, std::int64_t(content_->lineCount()) - 1);
    const std::int64_t col =
        std::int64_t(firstVisibleColumn()) + std::max(0, (point.x() + charWidth_ / 2)) / charWidth_;
    const std::uint64_t length = content_->lineLength(std::uint64_t(line));
    return {std::uint64_t(line),
            std::min<std::uint64_t>(std::uint64_t(std::max<std::int64_t>(col, 0)), length)};
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    cursor_ = positionAt(event->position().toPoint());
    // Shift+click keeps the anchor, extending the selection to the click.
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor_ = cursor_;
    viewport()->update();
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint p = event->position().toPoint();
    // Dragging past an edge scrolls that way.
    if (p.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (p.y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    if (p.x() < 0)
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (p.x() > viewport()->width())
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // The cursor is placed after any edge scroll, so it uses the new position.
    cursor_ = positionAt(p);
    viewport()->update();
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click selects the whole line.
    const LogPosition p = positionAt(event->position().toPoint());
    anchor_ = {p.line, 0};
    cursor_ = {p.line, content_ ? content_->lineLength(p.line) : 0};
    viewport()->update();
}

void LogView::keyPressEvent(QKeyEvent* event) {
    // The order of tests matters: Find and F3 come first. Escape is taken only while the find bar
    // shows; otherwise it falls through to the base class.
    if (event->matches(QKeySequence::Find)) {
        openFindBar();
    } else if (event->key() == Qt::Key_F3) {
        findMatch(!(event->modifiers() & Qt::ShiftModifier));
    } else if (event->key() == Qt::Key_Escape && !findBar_->isHidden()) {
        closeFindBar();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::MoveToEndOfDocument)) {
        scrollToEnd();
    } else if (event->matches(QKeySequence::MoveToStartOfDocument)) {
        // In wrap mode the top is held in topLine_/topRow_ as well as in the scroll bar, so the
        // top is reset and following_ recomputed first.
        if (wrap_) {
            setTop({});
            following_ = atEnd();
        }
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
    } else if (event->key() == Qt::Key_Home) {
        horizontalScrollBar()->setValue(0);
    } else if (event->key() == Qt::Key_End) {
        horizontalScrollBar()->setValue(horizontalScrollBar()->maximum());
    } else {
        QAbstractScrollArea::keyPressEvent(event); // arrows and page keys
    }
}

QMenu* LogView::createContextMenu(QWidget* parent) {
    // The caller owns the menu; contextMenuEvent deletes it once exec returns.
    auto* menu = new QMenu(parent);
    QAction* copyAction = menu->addAction(tr("Kopyala"), this, &LogView::copy);
    copyAction->setEnabled(hasSelection());
    menu->addAction(tr("Tümünü Seç"), this, &LogView::selectAll);
    menu->addAction(tr("Bul (Ctrl+F)"), this, &LogView::openFindBar)->setEnabled(content_);
    menu->addSeparator();
    menu->addAction(tr("Kaydet..."), this, &LogView::save)->setEnabled(!saving() && content_);
    // Raw saving is offered only when a raw byte source was given to the view.
    if (raw_.copy)
        menu->addAction(tr("Ham veri olarak kaydet..."), this, &LogView::saveRaw)
            ->setEnabled(!saving());
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu(createContextMenu(this));
    menu->exec(event->globalPos());
}

void LogView::contentCleared() {
    // A save under way goes on: it holds the log it writes.
    lastQuery_.reset();
    // Clears the status shown in the find bar, since it no longer describes the log.
    findBar_->showStatus({});
    contentChanged();
}

// --- Find ------------------------------------------------------------------

void LogView::placeFindBar() {
    if (findBar_->isHidden())
        return;
    const QRect area = viewport()->geometry();
    // The bar sits in the bottom viewport margin reserved by showFindBar, right under the viewport
    // and as tall as that margin. raise keeps it above the scroll area's other children.
    findBar_->setGeometry(area.left(), area.bottom() + 1, area.width(), viewportMargins().bottom());
    findBar_->raise();
}

void LogView::openFindBar() {
    // A short selection on one line is what the user looks for.
    const LogPosition from = selectionStart();
    const LogPosition to = selectionEnd();
    // Up to 200 columns on one line are taken as the search text; a longer or multi-line selection
    // leaves the field as it was.
    if (hasSelection() && from.line == to.line && to.column - from.column <= 200)
        findBar_->findText->setText(selectedText());
    showFindBar();
}

void LogView::showFindBar() {
    // Set on each showing, because the content and its notation may have changed since the last
    // one.
    findBar_->setNotation(content_ ? content_->notation() : LogNotation::Text);
    if (findBar_->isHidden()) {
        // The margin makes room for the bar, so it covers no log text.
        setViewportMargins(0, 0, 0, findBar_->sizeHint().height());
        findBar_->show();
        placeFindBar();
    }
    findBar_->findText->setFocus(Qt::ShortcutFocusReason);
    // Selects the field's text, so typing replaces the last query.
    findBar_->findText->selectAll();
}

void LogView::closeFindBar() {
    if (!findBar_->isHidden()) {
        findBar_->hide();
        setViewportMargins(0, 0, 0, 0);
    }
    // Focus returns to the view, so F3, Escape and copy keys reach keyPressEvent again.
    setFocus(Qt::OtherFocusReason);
}

void LogView::findMatch(bool forward) {
    if (!content_)
        return;
    const QString typed = findBar_->findText->text();
    // With the bar hidden, F3 opens it and searches for the text it still holds. With an empty
    // field, only the bar opens.
    if (findBar_->isHidden() || typed.isEmpty()) {
        showFindBar(); // F3 with the bar closed: what it held last
        if (typed.isEmpty())
            return;
    }
    const LogNotation notation = content_->notation();
    const std::string entry = ToCp1254(typed);
    // The entry is parsed in the log's notation: text as bytes, decimal or hexadecimal as byte
    // values.
    const SearchBytes sought = ParseSearchText(entry, notation);
    // An entry that is no byte may still be a time the view shows.
    const bool times = ShowsTimes(*content_);
    const auto invalid = [&] {
        const QString value = FromCp1254(sought.invalid);
        findBar_->showStatus(notation == LogNotation::Hexadecimal
                                 ? tr("Geçersiz bayt: %1 (onaltılık 00-FF)").arg(value)
                                 : tr("Geçersiz bayt: %1 (0-255)").arg(value),
                             true);
    };
    // An entry with a part that is no byte is reported at once, unless the log shows times that it
    // might match.
    if (!sought.invalid.empty() && !times)
        return invalid();
    if (sought.bytes.empty() && !times) {
        findBar_->showStatus({});
        return;
    }
    const ShownQuery query{
        {sought.bytes, notation == LogNotation::Text && !findBar_->findCase->isChecked()},
        times ? entry : std::string()};
    // Onwards from the selection's end; a new query may match at the
    // selection itself.
    const LogPosition from = forward && lastQuery_ == query ? selectionEnd() : selectionStart();
    lastQuery_ = query;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const std::optional<FindResult> found = FindShownWrapping(*content_, query, from, forward);
    QApplication::restoreOverrideCursor();
    if (!found) {
        // When the entry had a part that is no byte, that is the more useful message than "not
        // found".
        if (!sought.invalid.empty())
            return invalid();
        findBar_->showStatus(tr("Bulunamadı"), true);
        return;
    }
    selectRange(found->match.from, found->match.to);
    // Without this, the next change would scroll to the end and the match would leave the screen.
    following_ = false; // the match stays on screen as the log grows
    findBar_->showStatus(!found->wrapped ? QString()
                         : forward       ? tr("Sona gelindi, baştan devam edildi")
                                         : tr("Başa gelindi, sondan devam edildi"));
}

void LogView::selectRange(LogPosition from, LogPosition to) {
    anchor_ = from;
    cursor_ = to;
    // Applies any pending change first, so the scroll ranges include a match in text that has just
    // arrived.
    flushPendingChange(); // the scroll bars know the log's size
    if (wrap_) {
        // The match's row on screen, a third down from the top when it was not.
        const RowPosition at{from.line, rowOfColumn(from.line, from.column)};
        const RowPosition top{topLine_, topRow_};
        // The view moves only when the match's first row is off screen, and then it moves so that
        // row is a third of the way down.
        if (at < top || at > moveRows(top, visibleLines() - 1))
            setTop(moveRows(at, -(visibleLines() / 3)));
        viewport()->update();
        return;
    }
    const std::uint64_t rows = std::uint64_t(visibleLines());
    const std::uint64_t first = firstVisibleLine();
    if (from.line < first || to.line >= first + rows) {
        const std::uint64_t top = from.line > rows / 3 ? from.line - rows / 3 : 0;
        verticalScrollBar()->setValue(
            int(std::min<std::uint64_t>(top, std::uint64_t(verticalScrollBar()->maximum()))));
    }
    const std::uint64_t cols = std::uint64_t(visibleColumns());
    const std::uint64_t left = firstVisibleColumn();
    const std::uint64_t end = std::max(to.column, from.column);
    // Checks the larger column, since a match that spans lines may end at a column before its
    // start.
    if (from.column < left || end > left + cols) {
        // The match's start a quarter into the view, or its end in view when
        // it fits, or its start at the left edge when it does not.
        std::uint64_t column = from.column > cols / 4 ? from.column - cols / 4 : 0;
        if (end > column + cols)
            column = end - from.column < cols ? end - cols + 1 : from.column;
        setColumn(column);
    }
    viewport()->update();
}

// --- Save ------------------------------------------------------------------

void LogView::save() {
    startSave(false);
}
void LogView::saveRaw() {
    startSave(true);
}

QString LogView::SuggestedFileName(const QString& direction, LogNotation notation, bool raw,
                                   const QDateTime& at) {
    // The name is direction-view-timestamp: "ham" with .bin for raw, otherwise hex, dec or metin
    // with .txt. An empty direction becomes "kayit".
    const QString view = raw                                    ? QStringLiteral("ham")
                         : notation == LogNotation::Hexadecimal ? QStringLiteral("hex")
                         : notation == LogNotation::Decimal     ? QStringLiteral("dec")
                                                                : QStringLiteral("metin");
    return QStringLiteral("%1-%2-%3.%4")
        .arg(direction.isEmpty() ? QStringLiteral("kayit") : direction, view,
             at.toString(QStringLiteral("yyyy-MM-dd-HHmmss")),
             raw ? QStringLiteral("bin") : QStringLiteral("txt"));
}

void LogView::startSave(bool raw) {
    // Only one save runs at a time.
    if (saving() || !content_ || (raw && !raw_.copy))
        return;
    const QString name =
        SuggestedFileName(direction_, content_->notation(), raw, QDateTime::currentDateTime());
    const QString path =
        raw ? FileDialog::save(this, tr("Ham veri olarak kaydet"), name, tr("Tüm dosyalar (*)"))
            : FileDialog::save(this, tr("Kaydet"), name,
                               tr("Metin dosyaları (*.txt);;Tüm dosyalar (*)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    std::unique_ptr<ExportSource> source;
    // A raw save uses the pinned source when there is one; otherwise it uses a raw byte export of
    // raw_.copy and raw_.size().
    if (raw && raw_.pinned)
        source = raw_.pinned();
    else if (raw)
        source = std::make_unique<RawBytesExport>(raw_.copy, raw_.size());
    else
        source = std::make_unique<LogTextExport>(*content_);
    saveJob_ = new LogSaveJob(std::move(source), path, this);
    saveProgress_ = new QProgressDialog(tr("%1 kaydediliyor...").arg(QFileInfo(path).fileName()),
                                        tr("İptal"), 0, 1000, this);
    saveProgress_->setObjectName(QStringLiteral("saveProgress"));
    saveProgress_->setWindowTitle(QStringLiteral("KM40R Ayar Programı"));
    // The dialog must not reset or close itself on reaching its maximum; saveFinished closes it.
    saveProgress_->setAutoReset(false);
    saveProgress_->setAutoClose(false);
    // A save that ends within half a second shows no dialog.
    saveProgress_->setMinimumDuration(500);
    saveProgress_->setValue(0);
    connect(saveProgress_, &QProgressDialog::canceled, saveJob_, &LogSaveJob::cancel);
    connect(saveJob_, &LogSaveJob::progressed, saveProgress_,
            [progress = saveProgress_](double done) { progress->setValue(int(done * 1000)); });
    connect(saveJob_, &LogSaveJob::finished, this, &LogView::saveFinished);
    saveJob_->start();
}

void LogView::saveFinished() {
    // The error is read first, because the job is deleted below.
    const QString error = saveJob_->error();
    saveJob_->disconnect(this);
    // Deleted later, since this runs inside the job's own finished signal. Clearing saveJob_ lets
    // saving() report false and a new save begin.
    saveJob_->deleteLater();
    saveJob_ = nullptr;
    // The dialog's canceled signal no longer reaches the job that is going away.
    saveProgress_->disconnect();
    // Closed for good before an error box shows: reset() also stops the
    // timer that would show a dialog still waiting for its delay.
    saveProgress_->reset();
    saveProgress_->hide();
    saveProgress_->deleteLater();
    saveProgress_ = nullptr;
    // The error box shows only after the dialog is gone, so the two never show together.
    if (!error.isEmpty())
        ErrorBox::showMessage(error);
}

void LogView::selectAll() {
    if (!content_)
        return;
    anchor_ = {};
    // The selection runs from the log's start to its end.
    cursor_ = content_->end();
    viewport()->update();
}

QString LogView::toDisplayCopy(const std::string& text) const {
    QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    // Data bytes copy as their code page 1254 characters; other logs copy each byte as the
    // character with its code value, as drawRow draws them.
    const bool dataBytes = content_ && content_->holdsDataBytes();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        out[qsizetype(i)] = dataBytes ? CopyCharacter(b) : QChar(char16_t(b));
    }
    return out;
}

QString LogView::toPlainText() const {
    return content_ ? toDisplayCopy(content_->text()) : QString();
}

QString LogView::selectedText() const {
    if (!content_ || !hasSelection())
        return {};
    // The ends are ordered, since the cursor may sit before the anchor after dragging backwards.
    return toDisplayCopy(content_->text(std::min(anchor_, cursor_), std::max(anchor_, cursor_)));
}

void LogView::copy() const {
    // An empty selection leaves the clipboard as it was.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

} // namespace km40r
