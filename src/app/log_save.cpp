#include "app/log_save.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSaveFile>
#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace km40r {
namespace {

constexpr std::uint64_t kPiece = 1 << 20; // written to the file a megabyte at a time

std::uint64_t& sliceBytes() {
    static std::uint64_t bytes = 0;
    return bytes;
}

} // namespace

LogSaveJob::LogSaveJob(std::unique_ptr<ExportSource> source, QString path, QObject* parent)
    : QObject(parent), source_(std::move(source)), path_(std::move(path)) {
    next_.setSingleShot(true);
    next_.setInterval(0);
    connect(&next_, &QTimer::timeout, this, &LogSaveJob::slice);
}

// An unfinished file goes with the job: QSaveFile removes its temporary file.
LogSaveJob::~LogSaveJob() = default;

void LogSaveJob::setSliceBytes(std::uint64_t bytes) {
    sliceBytes() = bytes;
}

void LogSaveJob::start() {
    file_ = std::make_unique<QSaveFile>(path_);
    running_ = true;
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        fail(file_->errorString());
        return;
    }
    buffer_.reserve(kPiece + (300 << 10));
    next_.start();
}

void LogSaveJob::cancel() {
    if (running_)
        finish(false);
}

void LogSaveJob::slice() {
    if (!running_)
        return;
    QElapsedTimer clock;
    clock.start();
    const std::uint64_t limit = sliceBytes() > 0 ? sliceBytes() : UINT64_MAX;
    std::uint64_t written = 0;
    bool done = false;
    while (!done && written < limit) {
        const std::size_t before = buffer_.size();
        done = source_->writeSome(std::min(kPiece, limit - written),
                                  [this](std::string_view piece) { buffer_.append(piece); });
        written += buffer_.size() - before;
        if (const int error = source_->error(); error != 0) {
            // Bytes of the log could not be read back: no file of zeros.
            fail(QString::fromLocal8Bit(std::strerror(error)));
            return;
        }
        if ((buffer_.size() >= kPiece || done) && !writeBuffer())
            return;
        if (clock.elapsed() >= kSliceMs)
            break;
    }
    if (!done) {
        emit progressed(source_->progress());
        next_.start();
        return;
    }
    if (!file_->commit()) {
        fail(file_->errorString());
        return;
    }
    finish(true);
}

bool LogSaveJob::writeBuffer() {
    if (buffer_.empty())
        return true;
    // A write that stops short (the disk filled up within it) says nothing
    // of why: the next one, which writes nothing, gives the system's reason.
    qint64 done = 0;
    while (done < qint64(buffer_.size())) {
        const qint64 n = file_->write(buffer_.data() + done, qint64(buffer_.size()) - done);
        if (n <= 0) {
            fail(file_->errorString());
            return false;
        }
        done += n;
    }
    buffer_.clear();
    startWriteBack();
    return true;
}

// Hands what is written to the disk as it goes, so that the disk works while
// the log is rendered, and the flush before the file takes its name
// (QSaveFile::commit) is short instead of a pause of seconds at the end of a
// large file. A hint only: nothing depends on its outcome.
void LogSaveJob::startWriteBack() {
#if defined(__linux__)
    constexpr qint64 kWriteBackEvery = 8 << 20;
    const qint64 written = file_->pos();
    if (written - writtenBack_ >= kWriteBackEvery) {
        ::sync_file_range(file_->handle(), writtenBack_, written - writtenBack_,
                          SYNC_FILE_RANGE_WRITE);
        writtenBack_ = written;
    }
#endif
}

void LogSaveJob::fail(const QString& reason) {
    error_ =
        QStringLiteral("Dosya kaydedilemedi: %1 (%2)").arg(QDir::toNativeSeparators(path_), reason);
    finish(false);
}

void LogSaveJob::finish(bool saved) {
    running_ = false;
    next_.stop();
    file_.reset(); // uncommitted: the temporary file goes
    buffer_.clear();
    buffer_.shrink_to_fit();
    emit finished(saved);
}

} // namespace km40r
