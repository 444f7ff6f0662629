// Saving a log to a file without holding up the window.
//
// Principles of operation: the file is written as a temporary file beside
// the target (QSaveFile; one without a name where the file system allows) and
// takes the target's name only once it is complete and on disk, so a
// cancelled or failed save leaves neither the file nor a temporary one
// behind, and an existing file stays as it was. The
// writing is done in slices on the user-interface thread, the thread that
// appends to the logs, so the logs are never read while they change: each
// slice writes for a few milliseconds (ExportSource::writeSome, a megabyte at
// a time) and goes back to the event loop, and the window goes on receiving
// and painting. What is written is what the export took when it began; the
// export holds those logs, so "Temizle" meanwhile does not take them away. A
// save fails, and leaves no file, when the disk fails (with the system's
// reason) or when the export could not read the log's bytes back from the
// logs' temporary file.
#pragma once

#include "core/log_export.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <string>

class QSaveFile;

namespace km40r {

class LogSaveJob : public QObject {
    Q_OBJECT

public:
    static constexpr int kSliceMs = 15;

    LogSaveJob(std::unique_ptr<ExportSource> source, QString path, QObject* parent = nullptr);
    ~LogSaveJob() override;

    // Makes the temporary file and schedules the first slice. When the file
    // cannot be made, finished(false) comes at once, with error() set.
    void start();
    // Stops and removes the temporary file; finished(false), error() empty.
    void cancel();

    bool running() const { return running_; }
    double progress() const { return source_->progress(); }
    const QString& path() const { return path_; }
    // Why the save failed: a message naming the file; empty otherwise.
    const QString& error() const { return error_; }

    // At most this many bytes in one slice (0: as many as the slice's time
    // allows), so that tests can act between slices of a small log.
    static void setSliceBytes(std::uint64_t bytes);

signals:
    void progressed(double fraction);
    void finished(bool saved);

private:
    void slice();
    bool writeBuffer();
    void startWriteBack();
    void fail(const QString& reason);
    void finish(bool saved);

    std::unique_ptr<ExportSource> source_;
    std::unique_ptr<QSaveFile> file_;
    QString path_;
    QString error_;
    std::string buffer_;
    qint64 writtenBack_ = 0; // bytes of the file handed to the disk
    QTimer next_;
    bool running_ = false;
};

} // namespace km40r
