// TimedLog: a log as it is shown with timestamps.
//
// Principles of operation: the store keeps, beside the bytes and never in
// them, when they were logged (TimeIndex), and each log tells the time of a
// line's first byte (LogContent::lineTime). TimedLog is a view over another
// log that starts every line having a time with that time, "HH:MM:SS.mmm "
// in local time (kTimePrefixWidth characters), and leaves lines without one
// (nothing has arrived on them yet) as they are. Nothing is stored: the
// prefix is made when a line is rendered, so showing and hiding the times is
// instant at any log size, and the bytes are the same either way.
#pragma once

#include "core/traffic_log.h"

#include <cstdint>
#include <string>

namespace km40r {

inline constexpr std::uint64_t kTimePrefixWidth = 13;

// "HH:MM:SS.mmm " for a time in milliseconds since the epoch, in local time.
std::string FormatLogTime(std::int64_t ms);

class TimedLog final : public LogContent {
public:
    explicit TimedLog(const LogContent& base) : base_(base) {}

    const LogContent& base() const { return base_; }

    std::uint64_t lineCount() const override { return base_.lineCount(); }
    std::uint64_t lineLength(std::uint64_t line) const override;
    std::uint64_t maxLineLength() const override;
    void renderLine(std::uint64_t line, std::uint64_t column, std::uint64_t count,
                    std::string& out) const override;
    std::string text(LogPosition from, LogPosition to) const override;
    using LogContent::text;
    bool holdsDataBytes() const override { return base_.holdsDataBytes(); }
    LogNotation notation() const override { return base_.notation(); }
    std::optional<LogPosition> writeText(LogPosition from, LogPosition to, std::uint64_t budget,
                                         const TextSink& sink) const override;
    // Searches the bytes as the base log does; a match's columns count the
    // time before it.
    std::optional<LogMatch> find(const LogQuery& query, LogPosition from,
                                 bool forward) const override;
    bool showsTimes() const override { return true; }
    std::optional<std::int64_t> lineTime(std::uint64_t line) const override {
        return base_.lineTime(line);
    }
    ReadTrouble readTrouble() const override { return base_.readTrouble(); }

private:
    std::uint64_t prefixWidth(std::uint64_t line) const {
        return base_.lineTime(line) ? kTimePrefixWidth : 0;
    }

    const LogContent& base_;
};

} // namespace km40r
