// Repeat send: the "Tekrarla" row of the "Ayarlar" page, its timer and its
// sign in the status bar.
#include "app/error_box.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "core/boolean.h"
#include "core/link_settings.h"
#include "core/settings_file.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>

#include <QValidator>

#include <algorithm>
#include <utility>

namespace km40r {
namespace {

// The period's box. Any number may be typed; one outside the range is
// refused when the user ends the entry (Enter, or leaving the box): the box
// shows the period in effect again and the error box says what the range
// is. Nothing is clamped or reverted silently.
class RepeatPeriodBox : public QSpinBox {
public:
    RepeatPeriodBox() {
        setRange(kRepeatMinMs, kRepeatMaxMs);
        setValue(kRepeatDefaultMs);
        setSuffix(QStringLiteral(" ms"));
        setKeyboardTracking(false);
    }

protected:
    QValidator::State validate(QString& input, int& pos) const override {
        const QValidator::State state = QSpinBox::validate(input, pos);
        if (state != QValidator::Invalid)
            return state;
        // A number out of range may be typed in full, to be refused as a whole.
        const QString digits = numberPart(input);
        const bool number =
            !digits.isEmpty() && digits.size() <= 12 &&
            std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); });
        return number ? QValidator::Intermediate : QValidator::Invalid;
    }
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const bool refused = enter && refuseOutOfRange();
        QSpinBox::keyPressEvent(event);
        if (refused)
            showRefusal();
    }
    void focusOutEvent(QFocusEvent* event) override {
        const bool refused = refuseOutOfRange();
        QSpinBox::focusOutEvent(event);
        if (refused)
            showRefusal();
    }

private:
    QString numberPart(QString text) const {
        if (text.endsWith(suffix()))
            text.chop(suffix().size());
        return text.trimmed();
    }
    // When the typed text is no period of the range: shows the period in
    // effect again and keeps what was refused, to be said once the box has
    // ended the entry. True if refused.
    bool refuseOutOfRange() {
        const QString typed = numberPart(lineEdit()->text());
        bool ok = false;
        const int period = typed.toInt(&ok);
        if (ok && period >= minimum() && period <= maximum())
            return false;
        refused_ = typed;
        lineEdit()->setText(textFromValue(value()) + suffix());
        return true;
    }
    void showRefusal() {
        const QString typed = std::exchange(refused_, QString());
        ErrorBox::showMessage(
            QStringLiteral("Tekrar süresi %1 ile %2 ms arasında olmalı ('%3' alınmadı).")
                .arg(grouped(minimum()), grouped(maximum()), typed));
    }
    // A number with its digits in groups of three: "3 600 000".
    static QString grouped(int n) {
        QString digits = QString::number(n);
        for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
            digits.insert(at, QLatin1Char(' '));
        return digits;
    }

    QString refused_;
};

} // namespace

QLayout* TfMain::buildRepeatRow() {
    chtekrar = new QCheckBox(QStringLiteral("Tekrarla"));
    chtekrar->setObjectName(QStringLiteral("chtekrar"));
    cxtekrarms = new RepeatPeriodBox;
    cxtekrarms->setObjectName(QStringLiteral("cxtekrarms"));
    // One shot per period, armed again at each tick (before its send) with
    // the period shown then: a change takes effect from the next period.
    // Never early.
    tekrarTimer_ = new QTimer(this);
    tekrarTimer_->setObjectName(QStringLiteral("tekrarTimer"));
    tekrarTimer_->setSingleShot(true);
    tekrarTimer_->setTimerType(Qt::PreciseTimer);

    auto* row = new QHBoxLayout;
    row->addWidget(chtekrar);
    row->addWidget(cxtekrarms);
    row->addStretch(1);
    return row;
}

void TfMain::chtekrarClick() {
    if (chtekrar->isChecked())
        tekrarTimer_->start(0); // at once, when a link is up
    else
        tekrarTimer_->stop();
    showRepeat();
}

void TfMain::chtekrarUserClick() {
    WriteIniValue(kRepeatOnEntry.section, kRepeatOnEntry.key,
                  BooleanToNumberText(chtekrar->isChecked()));
}

void TfMain::cxtekrarmsChosen() {
    const int period = cxtekrarms->value();
    if (period == storedPeriod_)
        return; // not changed
    WriteIniValue(kRepeatPeriodEntry.section, kRepeatPeriodEntry.key, std::to_string(period));
    storedPeriod_ = period;
}

void TfMain::tekrarTimerTimer() {
    if (!chtekrar->isChecked() || !trafficUp_)
        return; // no link: the repeat waits for one (repeatLinkUp)
    // Armed before the send: the period runs from one send's start to the
    // next one's, however long the exchange lasts.
    tekrarTimer_->start(cxtekrarms->value());
    // A tick inside an exchange's pause, or during a file send, is skipped.
    if (sendDepth_ > 0 || fileSender_ != nullptr)
        return;
    try {
        btngonderClick();
    } catch (const std::exception& e) {
        // Unticked first, so that no tick comes while the box is shown.
        repeatStopped();
        ErrorBox::show(e);
    }
}

void TfMain::repeatLinkUp() {
    if (chtekrar->isChecked())
        tekrarTimer_->start(0);
}

void TfMain::repeatLinkDown() {
    if (chtekrar->isChecked())
        repeatStopped();
    tekrarTimer_->stop();
}

void TfMain::repeatStopped() {
    chtekrar->setChecked(false);
    tekrarTimer_->stop();
    Bilgi("Tekrar durdu");
}

void TfMain::showRepeat() {
    const bool runs = chtekrar->isChecked() && trafficUp_;
    if (runs)
        lbltekrar->setText(QStringLiteral("Tekrar: %1 ms").arg(cxtekrarms->value()));
    lbltekrar->setVisible(runs);
}

} // namespace km40r
