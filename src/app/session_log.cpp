/*
 * Appends the session to the files a user chose. start opens each name from FileNames through the
 * opener, hands the files to one SessionWriter and sets written_ to every log's current end, so
 * only later text goes out. In Raw mode received passes each chunk straight to the writer's file
 * 0. In Shown mode each timer tick runs flush, which renders every log from written_ onward in
 * bounded slices through catchUp and then hands the batch over. A writer that fails or falls
 * behind, or logs behind for too many ticks, goes through fail, which drops the writer and emits
 * stopped.
 */
#include "app/session_log.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <limits>

namespace km40r {
namespace {

// A function-local static, so one opener serves every SessionLog; while it is empty, start uses
// OpenSessionFile.
SessionFileOpener& opener() {
    static SessionFileOpener o;
    return o;
}

// The six logs in the store's order (TrafficLogs::Log), as their files are named.
constexpr std::array<const char*, 6> kLogNames = {"giden-metin", "gelen-metin", "giden-hex",
                                                  "gelen-hex",   "giden-dec",   "gelen-dec"};

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

SessionLog::SessionLog(const TrafficLogs& logs, QObject* parent) : QObject(parent), logs_(logs) {
    timer_.setInterval(kFlushMs);
    connect(&timer_, &QTimer::timeout, this, [this] { flush(); });
}

SessionLog::~SessionLog() {
    stop();
}

void SessionLog::setOpener(SessionFileOpener o) {
    opener() = std::move(o);
}

// The stem drops the complete suffix: "dir/oturum.log" gives "dir/oturum-giden-metin.log" and five
// more, "a.tar.gz" gives "a-giden-metin.tar.gz", and a name with no suffix gets no dot.
QStringList SessionLog::FileNames(const QString& path, Content content) {
    if (content == Content::Raw)
        return {path};
    const QFileInfo info(path);
    const QString suffix = info.completeSuffix();
    const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    QStringList names;
    for (const char* name : kLogNames)
        names << stem + '-' + QLatin1String(name) + (suffix.isEmpty() ? QString() : '.' + suffix);
    return names;
}

QString SessionLog::start(const QString& path, Content content, bool timesShown) {
    stop();
    std::vector<std::unique_ptr<SessionFile>> files;
    for (const QString& name : FileNames(path, content)) {
        int error = 0;
        const std::string system = QFile::encodeName(name).toStdString();
        auto file = opener() ? opener()(system, error) : OpenSessionFile(system, error);
        // The first file that fails ends the start with no writer; the old log was already
        // stopped, and the files opened before it go with the local vector.
        if (!file)
            return QStringLiteral("Kayıt dosyası açılamadı (%1): %2").arg(Reason(error), name);
        files.push_back(std::move(file));
    }
    writer_ = std::make_unique<SessionWriter>(std::move(files));
    path_ = path;
    content_ = content;
    times_ = timesShown;
    behind_ = 0;
    // Each log's current end, so the files begin with what comes after the start.
    for (std::size_t i = 0; i < written_.size(); ++i)
        written_[i] = shown(i).end();
    timer_.start();
    return {};
}

void SessionLog::stop() {
    if (!writer_)
        return;
    timer_.stop();
    // No budget: all rendered text goes out before the writer is reset.
    if (content_ == Content::Shown && writer_->state() == SessionWriter::State::Writing)
        catchUp(std::numeric_limits<std::uint64_t>::max());
    writer_.reset(); // writes what was handed over
}

void SessionLog::received(std::string_view chunk) {
    if (writer_ && content_ == Content::Raw)
        writer_->add(0, chunk);
}

void SessionLog::setTimesShown(bool shown) {
    // The text so far goes out in its old form; then written_ restarts at the ends of the other
    // form, since the timed and plain logs are separate contents with their own positions.
    if (writer_ && content_ == Content::Shown && shown != times_) {
        catchUp(std::numeric_limits<std::uint64_t>::max());
        times_ = shown;
        for (std::size_t i = 0; i < written_.size(); ++i)
            written_[i] = this->shown(i).end();
    }
    times_ = shown;
}

void SessionLog::beforeClear() {
    if (writer_ && content_ == Content::Shown)
        catchUp(std::numeric_limits<std::uint64_t>::max());
}

// Back to the start of the emptied logs; beforeClear must run first, or text added since the last
// tick is lost.
void SessionLog::afterClear() {
    written_.fill(LogPosition{});
}

const LogContent& SessionLog::shown(std::size_t log) const {
    const auto which = static_cast<TrafficLogs::Log>(log);
    return times_ ? logs_.timedLog(which) : logs_.log(which);
}

// writeText returns a position when the budget ran out, and nothing when it reached the end; with
// a 4 MiB budget and 6 MiB pending, the log stops about 4 MiB in, all becomes false, and the next
// tick goes on from there.
bool SessionLog::catchUp(std::uint64_t budget) {
    bool all = true;
    for (std::size_t i = 0; i < written_.size(); ++i) {
        const LogContent& log = shown(i);
        const LogPosition end = log.end();
        if (written_[i] >= end)
            continue;
        const auto next = log.writeText(written_[i], end, budget,
                                        [&](std::string_view piece) { writer_->add(i, piece); });
        written_[i] = next.value_or(end);
        all = all && !next;
    }
    return all;
}

void SessionLog::flush() {
    if (!writer_)
        return;
    if (content_ == Content::Shown) {
        // behind_ counts ticks in a row that left text unrendered; with kBehindTicks at 5, the
        // sixth such tick stops the files.
        behind_ = catchUp(kShownSliceBytes) ? 0 : behind_ + 1;
        if (behind_ > kBehindTicks) {
            fail(QStringLiteral("Kayıt dosyası bağlantıya yetişemedi, kayıt durduruldu: %1")
                     .arg(path_));
            return;
        }
    }
    writer_->handOver();
    switch (writer_->state()) {
    case SessionWriter::State::Writing:
        return;
    case SessionWriter::State::FellBehind:
        fail(
            QStringLiteral("Kayıt dosyası bağlantıya yetişemedi, kayıt durduruldu: %1").arg(path_));
        return;
    case SessionWriter::State::Failed:
        // failedFile indexes the same list FileNames gives; value yields an empty name when the
        // index is out of range.
        fail(QStringLiteral("Kayıt dosyası yazılamadı (%1), kayıt durduruldu: %2")
                 .arg(Reason(writer_->error()),
                      FileNames(path_, content_).value(int(writer_->failedFile()))));
        return;
    }
}

// The timer stops before the writer is reset, so no later tick reaches a null writer.
void SessionLog::fail(const QString& statusLine) {
    timer_.stop();
    writer_.reset();
    emit stopped(statusLine);
}

} // namespace km40r
