// Sending a file: the paced sender, and the window's "Dosya Gönder" button.
#include "app/file_send.h"

#include "app/cp1254_qt.h"
#include "app/error_box.h"
#include "app/file_dialog.h"
#include "app/globals.h"
#include "app/log_view.h"
#include "app/main_window.h"
#include "core/errors.h"
#include "net/client_socket.h"
#include "serial/com_port.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QTabBar>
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
constexpr qint64 kFiguresEveryMs = 250; // the panel's figures change at most this often
constexpr qint64 kRateAfterMs = 500;    // the rate is told once the send has run this long

QString SystemReason(int errnoValue) {
    return QString::fromLocal8Bit(std::strerror(errnoValue));
}

// "11,5 KB/s": one decimal, a decimal comma, steps of a thousand.
QString Rate(double bytesPerSecond) {
    static const char* const units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
    int unit = 0;
    while (bytesPerSecond >= 999.95 && unit < 3) {
        bytesPerSecond /= 1000;
        ++unit;
    }
    return QString::number(bytesPerSecond, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')) +
           QLatin1Char(' ') + QLatin1String(units[unit]);
}

// "4:33" or "1:02:03".
QString Duration(std::uint64_t seconds) {
    const auto two = [](std::uint64_t v) {
        return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
    };
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(two(seconds / 60 % 60), two(seconds % 60));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(two(seconds % 60));
}

// Input the window's controls take during a send: it is held back, except
// in the logs and on the tabs.
bool IsInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Shortcut:
        return true;
    default:
        return false;
    }
}

} // namespace

std::uint64_t SerialBytesPerSecond(const TComPort& port) {
    // Half bits, so that 1.5 stop bits count exactly.
    const std::uint64_t stopHalves = port.StopBits == sbONE ? 2 : port.StopBits == sbONE5 ? 3 : 4;
    const std::uint64_t halves =
        2 * (1 + std::uint64_t{port.DataBits} + (port.Parity == ptNONE ? 0 : 1)) + stopHalves;
    return std::uint64_t{port.Baud} * 2 / halves;
}

std::size_t SerialChunk(const TComPort& port) {
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(SerialBytesPerSecond(port) / 20, 16, kSocketChunk));
}

QString FileReadError(const QString& path, const QString& reason) {
    return QStringLiteral("'%1' dosyası okunamıyor (%2)").arg(path, reason);
}

QString FileSendFigures(std::uint64_t sent, std::uint64_t size, std::int64_t elapsedMs) {
    QString text = QStringLiteral("%1 / %2 bayt").arg(sent).arg(size);
    if (elapsedMs < kRateAfterMs || sent == 0)
        return text;
    const double rate = double(sent) * 1000.0 / double(elapsedMs);
    text += QStringLiteral(", ") + Rate(rate);
    const std::uint64_t left = size > sent ? size - sent : 0;
    text += QStringLiteral(", kalan ") +
            Duration(static_cast<std::uint64_t>(double(left) / rate + 0.999));
    return text;
}

FileSender::FileSender(QString path, PacedLink link, LogChunk log, Hold hold, Status status,
                       QWidget* dialogParent)
    : path_(std::move(path)), link_(std::move(link)), log_(std::move(log)), hold_(std::move(hold)),
      status_(std::move(status)), dialogParent_(dialogParent) {}

FileSender::~FileSender() {
    release();
}

bool FileSender::start() {
    // Not blocking, so that a pipe chosen by mistake cannot hold the window.
    const QByteArray name = QFile::encodeName(path_);
    fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        const int failure = errno;
        release();
        finishQuietly(FileReadError(path_, SystemReason(failure)));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        release();
        finishQuietly(FileReadError(path_, S_ISDIR(info.st_mode)
                                               ? SystemReason(EISDIR)
                                               : QStringLiteral("Not a regular file")));
        return false;
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    if (size_ == 0) {
        release();
        if (status_)
            status_(QStringLiteral("Dosya boş"));
        finishQuietly({});
        return false;
    }
    running_ = true;
    clock_.start();

    progress_ =
        new QProgressDialog(QStringLiteral("%1 gönderiliyor...").arg(QFileInfo(path_).fileName()),
                            QStringLiteral("İptal"), 0, kProgressSteps, dialogParent_);
    progress_->setObjectName(QStringLiteral("dosyaGonderIlerleme"));
    progress_->setWindowTitle(QStringLiteral("Dosya Gönder"));
    // Modal to nothing: the window stays open to reading meanwhile.
    progress_->setWindowModality(Qt::NonModal);
    // It shows up after a while: the keys go on to where the user types.
    progress_->setAttribute(Qt::WA_ShowWithoutActivating);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(500); // a short send shows no panel
    progress_->setValue(0);
    showFigures();
    if (dialogParent_ != nullptr) {
        qApp->installEventFilter(this);
        gating_ = true;
    }

    timer_ = new QTimer(this);
    timer_->setInterval(kStepMilliseconds);
    connect(timer_, &QTimer::timeout, this, &FileSender::step);
    if (pacing_.paced()) {
        // Each step arms the next one, at the time its wait ends.
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
    }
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
    if (progress_ == nullptr || progress_->wasCanceled())
        return finish(QStringLiteral("iptal edildi"));
    if (!link_.up())
        return finish(QStringLiteral("bağlantı kesildi"));
    if (pacing_.paced()) {
        if (hold_ && hold_())
            return timer_->start(kStepMilliseconds);
        return pacedStep();
    }
    if (hold_ && hold_())
        return;
    std::string chunk;
    for (int n = 0; n < kChunksPerStep && link_.queued() < link_.chunk; ++n) {
        chunk.resize(link_.chunk);
        ssize_t got;
        do {
            got = ::read(fd_, chunk.data(), chunk.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const QString reason = SystemReason(errno);
            return finish(QStringLiteral("dosya okunamıyor: ") + reason,
                          FileReadError(path_, reason));
        }
        if (got == 0)
            return finish(sent_ < size_ ? QStringLiteral("dosya kısaldı") : QString());
        chunk.resize(static_cast<std::size_t>(got));
        try {
            link_.send(chunk);
        } catch (const std::exception& e) {
            const QString message = FromCp1254(ErrorBoxText(MessageOf(e)));
            return finish(FromCp1254(MessageOf(e)), message);
        }
        sent_ += chunk.size();
        log_(chunk);
        if (!link_.up())
            break; // the write took the link down: the next step ends the send
    }
    showProgress();
}

void FileSender::showProgress() {
    if (size_ > 0 && progress_ != nullptr)
        progress_->setValue(static_cast<int>(std::min(sent_, size_) * kProgressSteps / size_));
    const qint64 now = clock_.elapsed();
    if (figuresShownAt_ < 0 || now - figuresShownAt_ >= kFiguresEveryMs)
        showFigures();
}

bool FileSender::fillPaced() {
    buffer_.resize(link_.chunk);
    bufferAt_ = 0;
    ssize_t got;
    do {
        got = ::read(fd_, buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        buffer_.clear();
        const QString reason = SystemReason(errno);
        finish(QStringLiteral("dosya okunamıyor: ") + reason, FileReadError(path_, reason));
        return false;
    }
    buffer_.resize(static_cast<std::size_t>(got));
    if (got == 0) {
        finish(sent_ < size_ ? QStringLiteral("dosya kısaldı") : QString());
        return false;
    }
    return true;
}

void FileSender::pacedStep() {
    qint64 wait = resumeAt_ - clock_.nsecsElapsed();
    // Steps whose time has come go out while the link takes them; a step
    // that asks for a wait ends the round.
    while (wait <= 0 && link_.queued() < link_.chunk) {
        if (bufferAt_ == buffer_.size() && !fillPaced())
            return;
        const std::string_view rest = std::string_view(buffer_).substr(bufferAt_);
        const PacedStep planned = NextPacedStep(rest, pacing_);
        const std::string_view bytes = rest.substr(0, planned.length);
        try {
            link_.send(bytes);
        } catch (const std::exception& e) {
            const QString message = FromCp1254(ErrorBoxText(MessageOf(e)));
            return finish(FromCp1254(MessageOf(e)), message);
        }
        const qint64 now = clock_.nsecsElapsed();
        lineFreeAt_ = std::max(lineFreeAt_, now) + LineTimeNs(bytes.size(), link_.bytesPerSecond);
        sent_ += bytes.size();
        bufferAt_ += bytes.size();
        unlogged_ += bytes;
        if (bytes.back() == kPacedLineEnd || bufferAt_ == buffer_.size())
            logWritten();
        // The end of the file ends the send at once, without a last pause.
        if (bufferAt_ == buffer_.size() && !fillPaced())
            return;
        if (planned.waitMs > 0) {
            // The pause is silence on the line: it begins once the bytes
            // written have gone out.
            resumeAt_ = std::max(lineFreeAt_, now) + qint64{planned.waitMs} * 1'000'000;
            wait = resumeAt_ - clock_.nsecsElapsed();
        }
        if (!link_.up())
            break; // the write took the link down: the next step ends the send
    }
    showProgress();
    // The next round comes when the wait ends, and at least every tick
    // meanwhile, so that a cancel or the link going down is seen at once.
    const qint64 waitMs = (wait + 999'999) / 1'000'000;
    timer_->start(wait > 0 ? static_cast<int>(std::min<qint64>(waitMs, kStepMilliseconds))
                           : kStepMilliseconds);
}

void FileSender::logWritten() {
    if (unlogged_.empty())
        return;
    const std::string bytes = std::move(unlogged_);
    unlogged_.clear();
    log_(bytes);
}

void FileSender::showFigures() {
    if (progress_ == nullptr)
        return;
    figuresShownAt_ = clock_.elapsed();
    progress_->setLabelText(
        QStringLiteral("%1 gönderiliyor...\n%2")
            .arg(QFileInfo(path_).fileName(), FileSendFigures(sent_, size_, figuresShownAt_)));
}

void FileSender::stop(const QString& reason) {
    if (running_)
        finish(reason);
}

void FileSender::finish(const QString& reason, const QString& error) {
    running_ = false;
    release();
    logWritten(); // a paced send's bytes written since its last log line
    if (status_)
        status_(reason.isEmpty() ? QStringLiteral("Dosya gönderildi: %1 bayt").arg(sent_)
                                 : QStringLiteral("Dosya gönderimi durdu: %1 / %2 bayt (%3)")
                                       .arg(sent_)
                                       .arg(size_)
                                       .arg(reason));
    finishQuietly(error);
}

void FileSender::finishQuietly(const QString& error) {
    running_ = false;
    if (!error.isEmpty())
        ErrorBox::showMessage(error);
    emit finished();
}

void FileSender::release() {
    if (gating_) {
        qApp->removeEventFilter(this);
        gating_ = false;
    }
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

bool FileSender::eventFilter(QObject* watched, QEvent* event) {
    if (!running_ || !IsInput(event->type()) || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (dialogParent_ == nullptr || widget->window() != dialogParent_->window())
        return false; // the panel, menus, dialogs, other windows
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget())
        if (qobject_cast<const LogView*>(w) != nullptr ||
            qobject_cast<const QTabBar*>(w) != nullptr)
            return false;
    return true;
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
        link.bytesPerSecond = SerialBytesPerSecond(*CP1);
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
        [this] { return sendDepth_ > 0; }, [this](const QString& line) { Bilgi(ToCp1254(line)); },
        this);
    sender->setPacing({cxsatirbekleme->value(), cxkarakterbekleme->value()});
    fileSender_ = sender;
    connect(sender, &FileSender::finished, this, [this, sender] {
        if (fileSender_ == sender)
            fileSender_ = nullptr;
        sender->deleteLater();
    });
    sender->start();
}

} // namespace km40r
