/*
 * Builds a one-row search bar for a log view, with a text field, previous and next arrows, a
 * case-sensitivity box, a status label and a close button. It does no searching itself. The
 * buttons and keys in the text field emit findRequested, with true for forward and false for
 * backward, or they emit closeRequested, and the owner reports the result through showStatus.
 * Editing the text or toggling the case box clears the status, so an old result never sits beside
 * a changed query. setNotation fits the bar to how the log shows bytes.
 */
#include "app/log_find_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace km40r {
namespace {

// Sets the object name and returns the widget, so each child is created and named in one
// expression and can later be looked up by that name.
template <class W> W* named(W* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

LogFindBar::LogFindBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("findBar"));
    // Together with the window background role, this makes the bar paint an opaque background.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    findText = named(new QLineEdit, "findText");
    findText->setClearButtonEnabled(true);
    // The bar filters the text field's own key presses; see eventFilter.
    findText->installEventFilter(this);
    findPrevious = named(new QToolButton, "findPrevious");
    findPrevious->setArrowType(Qt::UpArrow);
    findPrevious->setToolTip(QStringLiteral("Önceki (Shift+F3)"));
    findNext = named(new QToolButton, "findNext");
    findNext->setArrowType(Qt::DownArrow);
    findNext->setToolTip(QStringLiteral("Sonraki (F3)"));
    findCase = named(new QCheckBox(QStringLiteral("Büyük/küçük harf duyarlı")), "findCase");
    findCase->setChecked(true);
    findStatus = named(new QLabel, "findStatus");
    // With an ignored horizontal size policy, a long status text is clipped instead of widening
    // the bar; the full text is still in the tooltip.
    findStatus->setMinimumWidth(0);
    findStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    findClose = named(new QToolButton, "findClose");
    findClose->setText(QStringLiteral("×"));
    findClose->setAutoRaise(true);
    findClose->setToolTip(QStringLiteral("Kapat (Esc)"));
    // Tab focus only: clicking these controls leaves the focus in the text field, so typing goes
    // on there.
    for (QWidget* w : std::initializer_list<QWidget*>{findPrevious, findNext, findCase, findClose})
        w->setFocusPolicy(Qt::TabFocus);

    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 2, 2, 2);
    lay->setSpacing(4);
    lay->addWidget(new QLabel(QStringLiteral("Bul:")));
    // Stretch factors 2 and 3: spare width is shared two parts to the text field and three to the
    // status label.
    lay->addWidget(findText, 2);
    lay->addWidget(findPrevious);
    lay->addWidget(findNext);
    lay->addWidget(findCase);
    lay->addWidget(findStatus, 3);
    lay->addWidget(findClose);
    setFocusProxy(findText);

    connect(findPrevious, &QToolButton::clicked, this, [this] { emit findRequested(false); });
    connect(findNext, &QToolButton::clicked, this, [this] { emit findRequested(true); });
    connect(findClose, &QToolButton::clicked, this, &LogFindBar::closeRequested);
    connect(findText, &QLineEdit::textEdited, this, [this] { showStatus({}); });
    connect(findCase, &QCheckBox::toggled, this, [this] { showStatus({}); });
}

void LogFindBar::setNotation(LogNotation notation) {
    // The case box shows only in Text notation; hexadecimal and decimal get an example placeholder
    // of dash-separated values, and text gets none.
    findCase->setVisible(notation == LogNotation::Text);
    findText->setPlaceholderText(notation == LogNotation::Hexadecimal ? QStringLiteral("örn. 0D-0A")
                                 : notation == LogNotation::Decimal ? QStringLiteral("örn. 13-10")
                                                                    : QString());
}

void LogFindBar::showStatus(const QString& text, bool problem) {
    QPalette pal = findStatus->palette();
    // A problem shows in dark red; otherwise the bar's own text colour is used, so a red from an
    // earlier problem does not stay.
    pal.setColor(QPalette::WindowText,
                 problem ? QColor(Qt::darkRed) : palette().color(QPalette::WindowText));
    findStatus->setPalette(pal);
    findStatus->setText(text);
    findStatus->setToolTip(text);
}

bool LogFindBar::eventFilter(QObject* watched, QEvent* event) {
    // Return, Enter and F3 search forward, or backward with Shift, and Escape closes. Returning
    // true consumes the key, so the line edit does not handle it too.
    if (watched == findText && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F3:
            emit findRequested(!shift);
            return true;
        case Qt::Key_Escape:
            emit closeRequested();
            return true;
        default:
            break;
        }
    }
    // All other events go on to the base handling unchanged.
    return QWidget::eventFilter(watched, event);
}

} // namespace km40r
