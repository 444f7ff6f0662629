// Writing a log out: its text as a copy of the whole log gives it, or the
// received bytes as they arrived.
//
// Principles of operation: an export is written in slices, so that a window
// can write a log of gigabytes between its events while the log goes on
// growing. Each slice asks the log for about a budget of bytes more
// (LogContent::writeText), from where the last one stopped. What is written
// is the log as it was when the export began: its end is taken then, and a
// log only ever grows after its end, so later traffic is left out.
#pragma once

#include "core/traffic_log.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace km40r {

// Something written out in slices.
class ExportSource {
public:
    virtual ~ExportSource() = default;
    // Writes about `budget` bytes more to sink; true once all is written.
    virtual bool writeSome(std::uint64_t budget, const TextSink& sink) = 0;
    // How far the export has come, from 0 to 1.
    virtual double progress() const = 0;
    // Why what was written is not the log: the errno of a failed read of its
    // bytes from the temporary file (they came out as zeros); 0 otherwise.
    virtual int error() const { return 0; }
};

// The text of a whole log, as text() gives it when the export begins. A log
// that can be held (LogContent::pinned) is held until the export ends, so a
// clear meanwhile does not take it away.
class LogTextExport final : public ExportSource {
public:
    explicit LogTextExport(const LogContent& log)
        : held_(log.pinned()), log_(held_ ? *held_ : log), end_(log_.end()), next_(LogPosition{}) {}
    bool writeSome(std::uint64_t budget, const TextSink& sink) override;
    // By lines, and within a line by its characters.
    double progress() const override;
    int error() const override { return error_; }

private:
    std::shared_ptr<const LogContent> held_;
    const LogContent& log_;
    LogPosition end_;
    std::optional<LogPosition> next_;
    int error_ = 0;
};

// Bytes [0, size) of a source that copies bytes [from, from + count) out.
// `trouble`, when given, tells the source's failed reads.
class RawBytesExport final : public ExportSource {
public:
    using Copy = std::function<void(std::uint64_t from, std::uint64_t count, std::string& out)>;
    RawBytesExport(Copy copy, std::uint64_t size, std::function<ReadTrouble()> trouble = {})
        : copy_(std::move(copy)), size_(size), trouble_(std::move(trouble)) {}
    bool writeSome(std::uint64_t budget, const TextSink& sink) override;
    double progress() const override { return size_ == 0 ? 1.0 : double(done_) / double(size_); }
    int error() const override { return error_; }

private:
    Copy copy_;
    std::uint64_t size_;
    std::function<ReadTrouble()> trouble_;
    int error_ = 0;
    std::uint64_t done_ = 0;
    bool exhausted_ = false; // the source ran out early
    std::string piece_;
};

} // namespace km40r
