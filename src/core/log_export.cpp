/*
 * Drives the two sliced exports. A zero budget is raised to 1 so that each slice makes progress.
 * Each writeSome compares the source's read-trouble record before and after its slice. A new
 * failure is kept in error_, and from then on writeSome returns true at once. LogTextExport
 * resumes from its saved position toward the end fixed at construction. RawBytesExport copies
 * pieces of at most 1 MiB by offset until it reaches size or the source gives back nothing.
 */
#include "core/log_export.h"

#include <algorithm>
#include <cerrno>

namespace km40r {

namespace {

// The errno of a read that failed between two looks at a source's trouble.
int FailedSince(const ReadTrouble& before, const ReadTrouble& after) {
    if (after.failures == before.failures)
        return 0;
    // A failure recorded without an errno still reports as EIO.
    return after.firstError != 0 ? after.firstError : EIO;
}

} // namespace

bool LogTextExport::writeSome(std::uint64_t budget, const TextSink& sink) {
    if (error_ != 0)
        return true;
    const ReadTrouble before = log_.readTrouble();
    if (next_)
        next_ = log_.writeText(*next_, end_, std::max<std::uint64_t>(budget, 1), sink);
    error_ = FailedSince(before, log_.readTrouble());
    return !next_ || error_ != 0;
}

double LogTextExport::progress() const {
    if (!next_)
        return 1.0;
    const std::uint64_t length = log_.lineLength(next_->line);
    const double inLine =
        length == 0 ? 0.0 : double(std::min(next_->column, length)) / double(length);
    return std::min(1.0, (double(next_->line) + inLine) / double(end_.line + 1));
}

bool RawBytesExport::writeSome(std::uint64_t budget, const TextSink& sink) {
    constexpr std::uint64_t kPiece = 1 << 20;
    if (error_ != 0)
        return true;
    const ReadTrouble before = trouble_ ? trouble_() : ReadTrouble{};
    std::uint64_t written = 0;
    while (done_ < size_ && !exhausted_ && written < std::max<std::uint64_t>(budget, 1)) {
        piece_.clear();
        copy_(done_, std::min(kPiece, size_ - done_), piece_);
        exhausted_ = piece_.empty(); // the source holds fewer bytes than it had
        sink(piece_);
        done_ += piece_.size();
        written += piece_.size();
    }
    if (trouble_)
        error_ = FailedSince(before, trouble_());
    return done_ >= size_ || exhausted_ || error_ != 0;
}

} // namespace km40r
