// Sending a file over a link: the file's bytes exactly as they are, paced to
// the link.
//
// Principles of operation
//
// A FileSender reads its file one chunk at a time and writes a chunk to the
// link whenever the link holds less than one chunk that it has not yet taken
// (PacedLink::queued): so the link's own queue stays under two chunks, only
// one chunk of the file is in memory at a time, and a slow line slows the
// send instead of the window. The work is done in steps on a timer of the
// user-interface thread, each step at most kChunksPerStep chunks, so the
// window stays responsive between them; while an exchange of the send
// routine runs (hold()), steps write nothing, so no file byte comes between
// the start text, the data and "<EXIT>" of an exchange.
//
// Each chunk written is logged (the log callback) before the next, so the
// logs show exactly the bytes that were written, whenever the send stops. A
// progress panel, a window of its own over the program's window and modal to
// nothing, shows the bytes sent of the file's size, the rate and the time
// left, and can cancel the send; closing the panel (Alt+F4) cancels it too,
// and says so in the status line. The window stays open to reading: during a
// send the logs scroll, can be selected, copied, searched and saved, the
// tabs change and the window can be closed (the window ends the send first,
// stop()). Other input to the window's controls is held back until the send
// ends, so nothing else is started meanwhile.
//
// The send ends when the file has been read to its end, the user cancels,
// the link goes down (up() turns false), the file cannot be read further, or
// a write throws (the chunk that threw is not logged). Then the timer stops,
// the panel closes, one status line says how the send ended (the status
// callback: "Dosya gönderildi: M bayt", or "Dosya gönderimi durdu: N / M
// bayt (reason)"), the error, if any, is shown once in the error box, and
// finished() is emitted. A file that cannot be opened (missing, a folder, no
// permission, not a regular file) ends the send in start(), with its error
// and no status line; an empty file ends it with "Dosya boş".
//
// A device without flow control may need the send to pause after each line
// end or each byte (setPacing, send_pacing.h). A paced send cuts what it
// reads into the steps of NextPacedStep and writes one step at a time; after
// a step that asks for a wait, the next write comes once that time has
// passed on a steady clock, counted from when the bytes before it have left
// the line (a serial line's own time, LineTimeNs). The wait is a timer,
// never a loop: meanwhile the window handles its events, the panel's
// figures go on (so the rate and the time left show the pace the pauses
// make) and a cancel ends the send within one tick. The logs get the bytes written line by line (and at the end of
// each piece read), and whatever was written when the send ends. Without
// pauses the send runs exactly as described above.
#pragma once

#include "core/send_pacing.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QTimer;
class QWidget;

namespace km40r {

class TComPort;

// A link as a file send sees it.
struct PacedLink {
    // Writes bytes; may throw (the error ends the send).
    std::function<void(std::string_view bytes)> send;
    // Written bytes the link has queued and not yet handed on.
    std::function<std::size_t()> queued;
    // False once the link has gone down.
    std::function<bool()> up;
    // The bytes of one write.
    std::size_t chunk = 0;
    // The line's pace, bytes a second, where the link has one of its own (a
    // serial line); 0 where written bytes leave at once (a socket).
    std::uint64_t bytesPerSecond = 0;
};

// The bytes a second a serial port's line carries at its rate and character
// format (start bit, data bits, parity bit, stop bits).
std::uint64_t SerialBytesPerSecond(const TComPort& port);

// The chunk of a serial port: 50 ms of line time at its rate and character
// format (start bit, data bits, parity bit, stop bits), at least 16 bytes.
std::size_t SerialChunk(const TComPort& port);

// The chunk of a TCP connection.
inline constexpr std::size_t kSocketChunk = 64 * 1024;

// The error box's text for a file that cannot be read.
QString FileReadError(const QString& path, const QString& reason);

// The progress panel's figures: "N / M bayt", the rate since the start and
// the time left at that rate, e.g. "1048576 / 4194304 bayt, 11,5 KB/s, kalan
// 4:33" ("kalan" only once the rate is known, i.e. after some bytes and
// some time).
QString FileSendFigures(std::uint64_t sent, std::uint64_t size, std::int64_t elapsedMs);

class FileSender : public QObject {
    Q_OBJECT

public:
    static constexpr int kStepMilliseconds = 10;
    static constexpr int kChunksPerStep = 16;

    using LogChunk = std::function<void(std::string_view bytes)>;
    using Hold = std::function<bool()>;
    using Status = std::function<void(const QString& line)>;

    // Nothing is opened or sent before start(). The progress panel, when
    // one is needed, is a child of dialogParent, and input to the rest of
    // dialogParent's window is held back while the send runs.
    FileSender(QString path, PacedLink link, LogChunk log, Hold hold, Status status,
               QWidget* dialogParent);
    ~FileSender() override;

    // Opens the file and sends its first step at once; the rest follows on
    // the timer. Returns false when the send ended within the call (the
    // file could not be opened, was empty or went out whole); finished()
    // has been emitted then.
    bool start();

    // The pauses of the send (none unless set); set before start().
    void setPacing(const SendPacing& pacing) { pacing_ = pacing; }
    const SendPacing& pacing() const { return pacing_; }

    // The file's size when opened, and the bytes written so far.
    std::uint64_t size() const { return size_; }
    std::uint64_t sent() const { return sent_; }
    bool running() const { return running_; }
    QProgressDialog* progress() const { return progress_; }

    // Ends a running send early, e.g. "pencere kapatıldı": the status line
    // gives the reason.
    void stop(const QString& reason);

signals:
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step();
    // A step of a paced send: writes the next steps whose time has come.
    void pacedStep();
    // Reads the next piece of the file into buffer_. False when the send
    // ended (end of the file, or an error).
    bool fillPaced();
    // Logs the bytes written and not yet logged.
    void logWritten();
    // Sets the progress bar and, now and then, the figures.
    void showProgress();
    // Ends the send: releases the file, the timer and the panel, writes the
    // status line (a complete send when `reason` is empty), shows the error,
    // if any, and then emits finished().
    void finish(const QString& reason, const QString& error = {});
    // Ends a send that never started: no status line.
    void finishQuietly(const QString& error);
    void release();
    void showFigures();

    QString path_;
    PacedLink link_;
    LogChunk log_;
    Hold hold_;
    Status status_;
    QWidget* dialogParent_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t sent_ = 0;
    bool running_ = false;
    bool stepping_ = false;
    QTimer* timer_ = nullptr;
    QPointer<QProgressDialog> progress_;
    QElapsedTimer clock_;        // since the send started
    qint64 figuresShownAt_ = -1; // when the panel's figures were last set
    bool gating_ = false;        // the input filter is installed
    SendPacing pacing_;
    std::string buffer_;       // a paced send: the piece read last,
    std::size_t bufferAt_ = 0; // of which this many bytes are written,
    std::string unlogged_;     // and the bytes written but not yet logged
    qint64 resumeAt_ = 0;      // when the next step may be written (ns on clock_)
    qint64 lineFreeAt_ = 0;    // when the bytes written will have left (ns on clock_)
};

} // namespace km40r
