// SessionLog: the session on disk as it happens ("Kayıt dosyası").
//
// Principles of operation: while it runs, what the window receives, or the
// six logs as they are shown, is appended to files the user chose, after
// what they held. The received bytes go to one file, exactly as they
// arrived; the logs as shown go to six files named after it (the name with
// "-giden-metin", "-gelen-hex"... before its extension), each holding what
// copying its log would give, with the times when the logs show them. Both
// start with what comes after the start.
//
// Nothing here slows the link. A received chunk is only copied into a batch
// (SessionWriter); the logs as shown are rendered at each tick of a timer
// (kFlushMs), in slices of bounded size, on the thread that appends to them;
// each tick hands the batch to the writer's own thread, which writes it. So
// the files are at most a tick and a write behind the traffic, and a crash
// loses at most that. When the disk fails or fills, or cannot keep up with
// the link (the writer's backlog limit, or logs that stay more than a second
// behind their slices), the files stop where they are, complete up to there,
// and stopped() tells the line the window shows; the link and the logs go
// on untouched.
#pragma once

#include "core/session_file.h"
#include "core/session_writer.h"
#include "core/traffic_log.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <memory>
#include <string_view>

namespace km40r {

class SessionLog : public QObject {
    Q_OBJECT

public:
    enum class Content { Raw = 0, Shown = 1 };
    static constexpr int kFlushMs = 200;
    // The most of a log's text rendered for its file at one tick.
    static constexpr std::uint64_t kShownSliceBytes = std::uint64_t{4} << 20;
    // Ticks in a row the logs as shown may stay behind before the file stops.
    static constexpr int kBehindTicks = 1000 / kFlushMs;

    explicit SessionLog(const TrafficLogs& logs, QObject* parent = nullptr);
    // Writes what is left and closes the files.
    ~SessionLog() override;

    // The files a session log at `path` writes.
    static QStringList FileNames(const QString& path, Content content);

    // Opens the files and starts: empty, or the status line of what failed
    // (nothing runs then). A session log that runs is stopped first.
    QString start(const QString& path, Content content, bool timesShown);
    // Writes what is left and closes the files.
    void stop();
    bool running() const { return writer_ != nullptr; }
    const QString& path() const { return path_; }
    Content content() const { return content_; }

    // A chunk the window received.
    void received(std::string_view chunk);
    // The logs are shown with times, or without, from now on.
    void setTimesShown(bool shown);
    // "Temizle": the logs' text so far goes out first; then they start anew.
    void beforeClear();
    void afterClear();

    // The timer's work: renders what the logs gained, hands it over, and
    // stops the files when the writer stopped.
    void flush();
    QTimer* flushTimer() { return &timer_; }
    const SessionWriter* writer() const { return writer_.get(); }

    // Opens the files (the system's unless set; tests open their own).
    static void setOpener(SessionFileOpener opener);

signals:
    // The files stopped by themselves; the line says why.
    void stopped(const QString& statusLine);

private:
    const LogContent& shown(std::size_t log) const;
    // Writes the logs' text up to their ends, at most `budget` bytes of each;
    // true when all of it is out.
    bool catchUp(std::uint64_t budget);
    void fail(const QString& statusLine);

    const TrafficLogs& logs_;
    QTimer timer_;
    std::unique_ptr<SessionWriter> writer_;
    QString path_;
    Content content_ = Content::Raw;
    bool times_ = false;
    std::array<LogPosition, 6> written_{};
    int behind_ = 0;
};

} // namespace km40r
