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
// progress dialog, modal to the window, shows how far the send has got and
// can cancel it.
//
// The send ends when the file has been read to its end, the user cancels,
// the link goes down (up() turns false), the file cannot be read further, or
// a write throws (the chunk that threw is not logged). Then the timer stops,
// the dialog closes, the error, if any, is shown once in the error box, and
// finished() is emitted. A file that cannot be opened (missing, a folder, no
// permission, not a regular file) ends the send in start(), with its error.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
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
};

// The chunk of a serial port: 50 ms of line time at its rate and character
// format (start bit, data bits, parity bit, stop bits), at least 16 bytes.
std::size_t SerialChunk(const TComPort& port);

// The chunk of a TCP connection.
inline constexpr std::size_t kSocketChunk = 64 * 1024;

// The error box's text for a file that cannot be read.
QString FileReadError(const QString& path, const QString& reason);

class FileSender : public QObject {
    Q_OBJECT

public:
    static constexpr int kStepMilliseconds = 10;
    static constexpr int kChunksPerStep = 16;

    using LogChunk = std::function<void(std::string_view bytes)>;
    using Hold = std::function<bool()>;

    // Nothing is opened or sent before start(). The progress dialog, when
    // one is needed, is a child of dialogParent.
    FileSender(QString path, PacedLink link, LogChunk log, Hold hold, QWidget* dialogParent);
    ~FileSender() override;

    // Opens the file and sends its first step at once; the rest follows on
    // the timer. Returns false when the send ended within the call (the
    // file could not be opened, was empty or went out whole); finished()
    // has been emitted then.
    bool start();

    // The file's size when opened, and the bytes written so far.
    std::uint64_t size() const { return size_; }
    std::uint64_t sent() const { return sent_; }
    bool running() const { return running_; }
    QProgressDialog* progress() const { return progress_; }

signals:
    void finished();

private:
    void step();
    // Ends the send: releases the file, the timer and the dialog, shows the
    // error, if any, and then emits finished().
    void finish(const QString& error = {});
    void release();

    QString path_;
    PacedLink link_;
    LogChunk log_;
    Hold hold_;
    QWidget* dialogParent_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t sent_ = 0;
    bool running_ = false;
    bool stepping_ = false;
    QTimer* timer_ = nullptr;
    QPointer<QProgressDialog> progress_;
};

} // namespace km40r
