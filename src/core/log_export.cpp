#include "core/log_export.h"

#include <algorithm>

namespace km40r {

bool LogTextExport::writeSome(std::uint64_t budget, const TextSink& sink) {
    if (next_)
        next_ = log_.writeText(*next_, end_, std::max<std::uint64_t>(budget, 1), sink);
    return !next_;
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
    std::uint64_t written = 0;
    while (done_ < size_ && !exhausted_ && written < std::max<std::uint64_t>(budget, 1)) {
        piece_.clear();
        copy_(done_, std::min(kPiece, size_ - done_), piece_);
        exhausted_ = piece_.empty(); // the source holds fewer bytes than it had
        sink(piece_);
        done_ += piece_.size();
        written += piece_.size();
    }
    return done_ >= size_ || exhausted_;
}

} // namespace km40r
