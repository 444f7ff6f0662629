// Repeat send: the "Tekrarla" row of the "Ayarlar" page and its timer.
#include "app/error_box.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "core/integer.h"
#include "net/server_socket.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <cctype>

namespace km40r {

QLayout* TfMain::buildRepeatRow() {
    chtekrar = new QCheckBox(QStringLiteral("Tekrarla"));
    chtekrar->setObjectName(QStringLiteral("chtekrar"));
    cxtekrarms = new QSpinBox;
    cxtekrarms->setObjectName(QStringLiteral("cxtekrarms"));
    cxtekrarms->setRange(kRepeatMinMs, kRepeatMaxMs);
    cxtekrarms->setValue(kRepeatDefaultMs);
    cxtekrarms->setSuffix(QStringLiteral(" ms"));
    // One shot per period, armed again at each tick with the period shown
    // then: a change takes effect from the next period. Never early.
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

int TfMain::RepeatPeriod(std::string_view stored) {
    if (IsInteger(stored))
        return std::clamp(ParseInteger(stored), kRepeatMinMs, kRepeatMaxMs);
    // A decimal number too long for the integer conversion is still out of
    // range on its side.
    std::string_view digits = stored;
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
        digits.remove_prefix(1);
    const bool number = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (!number)
        return kRepeatDefaultMs;
    return negative ? kRepeatMinMs : kRepeatMaxMs;
}

void TfMain::chtekrarClick() {
    if (chtekrar->isChecked())
        tekrarTimer_->start(0); // at once, when a link is up
    else
        tekrarTimer_->stop();
}

void TfMain::tekrarTimerTimer() {
    if (!chtekrar->isChecked() || !trafficUp_)
        return; // no link: the repeat waits for one (repeatLinkUp)
    tekrarTimer_->start(cxtekrarms->value());
    // A tick inside an exchange's pause, or during a file send, is skipped.
    if (sendDepth_ > 0 || fileSender_ != nullptr)
        return;
    try {
        btngonderClick();
    } catch (const std::exception& e) {
        // Unticked first, so that no tick comes while the box is shown.
        chtekrar->setChecked(false);
        ErrorBox::show(e);
    }
}

void TfMain::repeatLinkUp() {
    if (chtekrar->isChecked())
        tekrarTimer_->start(0);
}

void TfMain::repeatLinkDown() {
    chtekrar->setChecked(false);
    tekrarTimer_->stop();
}

} // namespace km40r
