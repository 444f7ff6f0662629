// ByteCounter: the bytes received and sent, in the status bar.
//
// Principles of operation: the counters count bytes on the wire, as the logs
// take them in: every received chunk, and every sent data and framing text
// that went out. They are 64-bit, so a session of any length counts on. A
// change only marks the counter; one timer at the screen's rate writes the
// label, however many chunks arrived meanwhile. The window resets them when
// a link comes up (the traffic buttons come alive; a link that comes back
// after a loss counts again from zero) and on "Temizle".
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>

class QLabel;

namespace km40r {

class ByteCounter : public QObject {
    Q_OBJECT

public:
    static constexpr int kRefreshIntervalMs = 16;

    // Shows the counters in `label`, from zero.
    explicit ByteCounter(QLabel* label, QObject* parent = nullptr);

    void addReceived(std::uint64_t bytes);
    void addSent(std::uint64_t bytes);
    // Both back to zero.
    void reset();

    std::uint64_t received() const { return received_; }
    std::uint64_t sent() const { return sent_; }

    // Writes the label now instead of at the next frame.
    void flush();

    // The label's text, e.g. "Gelen: 1.234.567 bayt  Giden: 12 bayt".
    static QString Text(std::uint64_t received, std::uint64_t sent);

private:
    void changed();
    void show();

    QLabel* label_;
    QTimer refresh_;
    std::uint64_t received_ = 0;
    std::uint64_t sent_ = 0;
};

} // namespace km40r
