/*
 * Keeps running totals of received and sent bytes and writes them into a label at most once per
 * refresh interval. Additions and reset only arm a single-shot timer, whose timeout calls show to
 * format both totals and set the label; flush stops the timer and shows at once.
 */
#include "app/byte_counter.h"

#include <QLabel>
#include <QLocale>

namespace km40r {

ByteCounter::ByteCounter(QLabel* label, QObject* parent) : QObject(parent), label_(label) {
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshIntervalMs);
    connect(&refresh_, &QTimer::timeout, this, &ByteCounter::show);
    show();
}

void ByteCounter::addReceived(std::uint64_t bytes) {
    if (bytes == 0)
        return;
    received_ += bytes;
    changed();
}

void ByteCounter::addSent(std::uint64_t bytes) {
    if (bytes == 0)
        return;
    sent_ += bytes;
    changed();
}

void ByteCounter::reset() {
    received_ = sent_ = 0;
    changed();
}

void ByteCounter::changed() {
    // Starting only when idle keeps the first change's deadline, so a burst of chunks within 16 ms
    // gives a single label write.
    if (!refresh_.isActive())
        refresh_.start();
}

void ByteCounter::flush() {
    refresh_.stop();
    show();
}

void ByteCounter::show() {
    const QString text = Text(received_, sent_);
    // Skipping an unchanged text avoids a needless relayout of the label.
    if (label_->text() != text)
        label_->setText(text);
}

QString ByteCounter::Text(std::uint64_t received, std::uint64_t sent) {
    // Digits in groups of three, as Turkish writes them: 1.234.567.
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    return QStringLiteral("Gelen: %1 bayt  Giden: %2 bayt")
        .arg(turkish.toString(qulonglong(received)), turkish.toString(qulonglong(sent)));
}

} // namespace km40r
