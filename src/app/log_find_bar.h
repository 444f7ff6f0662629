// LogFindBar: the find bar at the bottom of a log view.
//
// Principles of operation: the bar only gathers what to find and says how it
// went; the view it belongs to runs the search. Enter and F3 ask for the
// next match, Shift+Enter and Shift+F3 for the previous one, Escape closes
// the bar. What a search says ("Bulunamadı", that it went on from the other
// end, an entry that is no byte) is shown in the bar itself, never in a box.
#pragma once

#include "core/traffic_log.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace km40r {

class LogFindBar : public QWidget {
    Q_OBJECT

public:
    explicit LogFindBar(QWidget* parent = nullptr);

    // Text logs take text and offer the case toggle; decimal and hexadecimal
    // logs take byte values as they show them.
    void setNotation(LogNotation notation);
    // A search's outcome; `problem` shows it as one (nothing found, an entry
    // that is no byte).
    void showStatus(const QString& text, bool problem = false);

    QLineEdit* findText;
    QToolButton* findPrevious;
    QToolButton* findNext;
    QCheckBox* findCase; // ticked: upper and lower case differ
    QLabel* findStatus;
    QToolButton* findClose;

signals:
    void findRequested(bool forward);
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace km40r
