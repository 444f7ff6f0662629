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
//
// The time has one of three formats (TimeFormat), chosen at any moment, for
// every line at once: the time of day "HH:MM:SS.mmm " (the default), the
// date and time "YYYY-MM-DDTHH:MM:SS.mmm " (ISO 8601, local time, without
// the offset from UTC), or the time since the line before that has a time,
// in seconds, "+S.mmm" right-aligned in 12 characters and a blank; the
// first line with a time (and one after more than kSincePreviousLookback
// lines without one) counts from itself, +0.000. Copies, saves and finding
// read the lines as shown, in the format chosen.
#pragma once

#include "core/traffic_log.h"

#include <cstdint>
#include <optional>
#include <string>

namespace km40r {

inline constexpr std::uint64_t kTimePrefixWidth = 13;

// The characters a format's time takes before a line, its blank included.
std::uint64_t TimeWidth(TimeFormat format);
inline constexpr std::uint64_t kMaxTimeWidth = 24;
// How many lines without a time the time since the line before looks back.
inline constexpr std::uint64_t kSincePreviousLookback = 1000;

// "HH:MM:SS.mmm " for a time in milliseconds since the epoch, in local time.
std::string FormatLogTime(std::int64_t ms);
// A time as a format shows it, TimeWidth(format) characters; `previous` is
// the time of the line before (SincePrevious; none: from itself).
std::string FormatLogTime(std::int64_t ms, TimeFormat format,
                          std::optional<std::int64_t> previous = std::nullopt);

class TimedLog final : public LogContent {
public:
    explicit TimedLog(const LogContent& base) : base_(base) {}

    const LogContent& base() const { return base_; }

    void setFormat(TimeFormat format) { format_ = format; }
    TimeFormat format() const { return format_; }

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
    std::uint64_t timeWidth() const override { return TimeWidth(format_); }

private:
    std::uint64_t prefixWidth(std::uint64_t line) const {
        return base_.lineTime(line) ? TimeWidth(format_) : 0;
    }
    // The time of a line as shown, TimeWidth(format_) characters into out.
    void showTime(std::uint64_t line, std::int64_t time, char* out) const;

    const LogContent& base_;
    TimeFormat format_ = TimeFormat::TimeOfDay;
    // The last line whose time showTime() saw: the next line's previous.
    mutable std::uint64_t seenLine_ = UINT64_MAX;
    mutable std::int64_t seenTime_ = 0;
};

} // namespace km40r
