// Sending a file: the paced sender, and the window's "Dosya Gönder" button.
#include "app/file_send.h"

#include "app/cp1254_qt.h"
#include "app/error_box.h"
#include "app/file_dialog.h"
#include "app/globals.h"
#include "app/main_window.h"
#include "core/errors.h"
#include "net/client_socket.h"
#include "serial/com_port.h"

#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace km40r {
namespace {

constexpr int kProgressSteps = 1000;

QString SystemReason(int errnoValue) {
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}

} // namespace

std::size_t SerialChunk(const TComPort& port) {
    // Half bits, so that 1.5 stop bits count exactly.
    const std::uint64_t stopHalves = port.StopBits == sbONE ? 2 : port.StopBits == sbONE5 ? 3 : 4;
    const std::uint64_t halves =
        2 * (1 + std::uint64_t{port.DataBits} + (port.Parity == ptNONE ? 0 : 1)) + stopHalves;
    const std::uint64_t bytesPerSecond = std::uint64_t{port.Baud} * 2 / halves;
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(bytesPerSecond / 20, 16, kSocketChunk));
}

QString FileReadError(const QString& path, const QString& reason) {
    return QStringLiteral("'%1' dosyası okunamıyor (%2)").arg(path, reason);
}

FileSender::FileSender(QString path, PacedLink link, LogChunk log, Hold hold, QWidget* dialogParent)
    : path_(std::move(path)), link_(std::move(link)), log_(std::move(log)), hold_(std::move(hold)),
      dialogParent_(dialogParent) {}

FileSender::~FileSender() {
    release();
}

bool FileSender::start() {
    // Not blocking, so that a pipe chosen by mistake cannot hold the window.
    const QByteArray name = QFile::encodeName(path_);
    fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        finish(FileReadError(path_, SystemReason(errno)));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        finish(FileReadError(path_, S_ISDIR(info.st_mode) ? SystemReason(EISDIR)
                                                          : QStringLiteral("Not a regular file")));
        return false;
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    running_ = true;

    progress_ =
        new QProgressDialog(QStringLiteral("%1 gönderiliyor...").arg(QFileInfo(path_).fileName()),
                            QStringLiteral("İptal"), 0, kProgressSteps, dialogParent_);
    progress_->setObjectName(QStringLiteral("dosyaGonderIlerleme"));
    progress_->setWindowTitle(QStringLiteral("Dosya Gönder"));
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(500); // a short send shows no dialog
    progress_->setValue(0);

    timer_ = new QTimer(this);
    timer_->setInterval(kStepMilliseconds);
    connect(timer_, &QTimer::timeout, this, &FileSender::step);
    timer_->start();
    step();
    return running_;
}

void FileSender::step() {
    // The dialog's progress serves events when it is shown; a step that
    // comes meanwhile waits for the next tick.
    if (!running_ || stepping_)
        return;
    const QScopedValueRollback<bool> stepping(stepping_, true);
    if (progress_ == nullptr || progress_->wasCanceled() || !link_.up())
        return finish();
    if (hold_ && hold_())
        return;
    std::string chunk;
    for (int n = 0; n < kChunksPerStep && link_.queued() < link_.chunk; ++n) {
        chunk.resize(link_.chunk);
        ssize_t got;
        do {
            got = ::read(fd_, chunk.data(), chunk.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            return finish(FileReadError(path_, SystemReason(errno)));
        if (got == 0)
            return finish();
        chunk.resize(static_cast<std::size_t>(got));
        try {
            link_.send(chunk);
        } catch (const std::exception& e) {
            return finish(FromCp1254(ErrorBoxText(MessageOf(e))));
        }
        sent_ += chunk.size();
        log_(chunk);
        if (!link_.up())
            break; // the write took the link down: the next step ends the send
    }
    if (size_ > 0 && progress_ != nullptr)
        progress_->setValue(static_cast<int>(std::min(sent_, size_) * kProgressSteps / size_));
}

void FileSender::finish(const QString& error) {
    running_ = false;
    release();
    if (!error.isEmpty())
        ErrorBox::showMessage(error);
    emit finished();
}

void FileSender::release() {
    if (timer_ != nullptr)
        timer_->stop();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (progress_ != nullptr) {
        progress_->hide();
        progress_->deleteLater();
        progress_ = nullptr;
    }
}

// --- the window's button ---

void TfMain::btndosyagonderClick() {
    if (fileSender_ != nullptr)
        return; // one file at a time
    PacedLink link;
    link.send = chooseTarget();
    if (!link.send)
        return; // no link chosen yet: nothing is sent or logged
    if (LinkMode == "com") {
        link.queued = [this] { return CP1->PendingOutput(); };
        link.up = [this] { return CP1->IsOpen(); };
        link.chunk = SerialChunk(*CP1);
    } else {
        // The connection the send goes to, as the send routine chooses it.
        const QPointer<TSocketConnection> connection =
            LinkMode == "client" ? CS1->Socket() : masterConnection();
        link.queued = [connection] { return connection ? connection->PendingOutput() : 0; };
        link.up = [connection] { return connection && connection->Connected(); };
        link.chunk = kSocketChunk;
    }
    const QString path = FileDialog::open(this, QStringLiteral("Gönderilecek Dosya"));
    if (path.isEmpty())
        return;
    auto* sender = new FileSender(
        path, std::move(link), [this](std::string_view bytes) { LogSent(bytes); },
        [this] { return sendDepth_ > 0; }, this);
    fileSender_ = sender;
    connect(sender, &FileSender::finished, this, [this, sender] {
        if (fileSender_ == sender)
            fileSender_ = nullptr;
        sender->deleteLater();
    });
    sender->start();
}

} // namespace km40r
