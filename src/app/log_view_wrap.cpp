// LogView with wrapping on: a line in rows of the view's width, the top of
// the view a line and a row of it, and the vertical scroll bar's steps
// shared out among the lines (see log_view.h).
#include "app/log_view.h"

#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>

namespace km40r {

// Switching on keeps the unwrapped top line and first column and takes the current visible column
// count as the row width. The top row is the row that holds that column, so the same text stays at
// the top. Switching off puts the vertical bar back at the old top line, clamped to the bar's
// maximum, and restores the saved column. adjusting_ stays set while the bars move, and its
// earlier value is restored afterwards rather than cleared. A view that follows the end goes back
// to it.
void LogView::setWrap(bool wrap) {
    if (wrap == wrap_)
        return;
    const bool wasAdjusting = adjusting_;
    adjusting_ = true;
    if (wrap) {
        topLine_ = firstVisibleLine();
        unwrappedColumn_ = firstVisibleColumn();
        wrapColumns_ = std::uint64_t(visibleColumns());
        topRow_ = content_ ? rowOfColumn(topLine_, unwrappedColumn_) : 0;
        wrap_ = true;
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        updateScrollBars();
    } else {
        const std::uint64_t line = topLine_;
        wrap_ = false;
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        updateScrollBars();
        verticalScrollBar()->setValue(
            int(std::min<std::uint64_t>(line, std::uint64_t(verticalScrollBar()->maximum()))));
        setColumn(unwrappedColumn_);
    }
    adjusting_ = wasAdjusting;
    if (following_)
        scrollToEnd();
    viewport()->update();
}

// The row count is the line's length divided by wrapColumns_, rounded up, and never below 1, so an
// empty line still takes a row. Lines past the end, or no content at all, count as one row.
// Example: 25 characters at 10 columns gives (25 + 9) / 10 = 3 rows.
std::uint64_t LogView::rowsOf(std::uint64_t line) const {
    if (!content_ || line >= content_->lineCount())
        return 1;
    const std::uint64_t length = content_->lineLength(line);
    return std::max<std::uint64_t>(1, (length + wrapColumns_ - 1) / wrapColumns_);
}

// A column past the line's last row clamps to that last row. Example: column 40 of a 25-character
// line at 10 columns gives min(4, 2) = 2.
std::uint64_t LogView::rowOfColumn(std::uint64_t line, std::uint64_t column) const {
    return std::min(column / wrapColumns_, rowsOf(line) - 1);
}

LogView::RowPosition LogView::moveRows(RowPosition at, std::int64_t rows) const {
    const std::uint64_t lines = content_ ? content_->lineCount() : 1;
    // Each step passes at least one row: as many steps as rows, at most.
    while (rows > 0) {
        const std::uint64_t left = rowsOf(at.line) - 1 - at.row;
        if (std::uint64_t(rows) <= left)
            return {at.line, at.row + std::uint64_t(rows)};
        if (at.line + 1 >= lines)
            return {at.line, at.row + left};
        rows -= std::int64_t(left) + 1;
        at = {at.line + 1, 0};
    }
    while (rows < 0) {
        if (std::uint64_t(-rows) <= at.row)
            return {at.line, at.row - std::uint64_t(-rows)};
        if (at.line == 0)
            return {0, 0};
        rows += std::int64_t(at.row) + 1;
        at = {at.line - 1, rowsOf(at.line - 1) - 1};
    }
    return at;
}

// The top that puts the last row of the last line on the view's bottom row: from that row, back
// visibleLines() - 1 rows.
LogView::RowPosition LogView::endTop() const {
    const std::uint64_t last = content_ ? content_->lineCount() - 1 : 0;
    return moveRows({last, rowsOf(last) - 1}, -(visibleLines() - 1));
}

int LogView::scrollValueOf(RowPosition at) const {
    const std::uint64_t value = at.line * lineSpan_ + at.row * lineSpan_ / rowsOf(at.line);
    return int(std::min<std::uint64_t>(value, INT_MAX));
}

// Clamping to endTop keeps the top from passing the point where the log's end fills the view. The
// bar is set with adjusting_ raised, so this move counts as the view's own.
void LogView::setTop(RowPosition top) {
    top = std::min(top, endTop());
    topLine_ = top.line;
    topRow_ = top.row;
    const bool wasAdjusting = adjusting_;
    adjusting_ = true;
    verticalScrollBar()->setValue(scrollValueOf(top));
    adjusting_ = wasAdjusting;
    viewport()->update();
}

// With wrapping on, the bar's arrow, page and end actions move the top by rows instead of by bar
// steps. A page is one row less than the view holds, and at least 1. The chosen top is kept in
// movedTo_ and set as the slider position, which the bar takes once the action is done.
void LogView::verticalAction(int action) {
    if (!wrap_)
        return;
    const RowPosition top{topLine_, topRow_};
    const std::int64_t page = std::max(1, visibleLines() - 1);
    RowPosition to;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        to = moveRows(top, 1);
        break;
    case QAbstractSlider::SliderSingleStepSub:
        to = moveRows(top, -1);
        break;
    case QAbstractSlider::SliderPageStepAdd:
        to = moveRows(top, page);
        break;
    case QAbstractSlider::SliderPageStepSub:
        to = moveRows(top, -page);
        break;
    case QAbstractSlider::SliderToMinimum:
        to = {};
        break;
    case QAbstractSlider::SliderToMaximum:
        to = endTop();
        break;
    default:
        return; // a drag: the value says where
    }
    to = std::min(to, endTop());
    topLine_ = to.line;
    topRow_ = to.row;
    movedTo_ = to;
    // The slider takes this value once the action is done.
    verticalScrollBar()->setSliderPosition(scrollValueOf(to));
    following_ = atEnd();
    viewport()->update();
}

// Wheel deltas add up in wheelRemainder_, and every 120 units make one notch, so small
// high-resolution deltas are not lost. A positive y moves up, hence the minus. Example: deltas 40,
// 40 and 50 make 130, which is 1 notch with 10 left; at 3 lines per notch the top moves up 3 rows.
void LogView::wheelEvent(QWheelEvent* event) {
    if (!wrap_) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    wheelRemainder_ += event->angleDelta().y();
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches != 0) {
        setTop(moveRows({topLine_, topRow_},
                        -std::int64_t(notches) * QApplication::wheelScrollLines()));
        following_ = atEnd();
    }
    event->accept();
}

// The horizontal bar counts columnScale_ characters per step. Example: column 1000 at scale 4
// gives value 250, clamped to the bar's maximum.
void LogView::setColumn(std::uint64_t column) {
    horizontalScrollBar()->setValue(static_cast<int>(std::min<std::uint64_t>(
        column / columnScale_, std::uint64_t(horizontalScrollBar()->maximum()))));
}

} // namespace km40r
