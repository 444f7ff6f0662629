#include "core/timed_log.h"

#include <algorithm>
#include <ctime>

namespace km40r {

namespace {

// "HH:MM:SS.mmm " into out, kTimePrefixWidth characters.
void formatTime(std::int64_t ms, char* out) {
    // Floor division: a time before the epoch still has its milliseconds
    // counted forward from the second.
    std::int64_t seconds = ms / 1000;
    int millis = static_cast<int>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    // Lines come in runs of the same second: it is converted once.
    thread_local std::int64_t cachedSecond = INT64_MIN;
    thread_local std::tm cached{};
    if (seconds != cachedSecond) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        if (localtime_r(&t, &cached) == nullptr)
            cached = std::tm{};
        cachedSecond = seconds;
    }
    const auto two = [&](int at, int value) {
        out[at] = static_cast<char>('0' + value / 10 % 10);
        out[at + 1] = static_cast<char>('0' + value % 10);
    };
    two(0, cached.tm_hour);
    out[2] = ':';
    two(3, cached.tm_min);
    out[5] = ':';
    two(6, cached.tm_sec);
    out[8] = '.';
    out[9] = static_cast<char>('0' + millis / 100);
    two(10, millis % 100);
    out[12] = ' ';
}

} // namespace

std::string FormatLogTime(std::int64_t ms) {
    std::string text(kTimePrefixWidth, ' ');
    formatTime(ms, text.data());
    return text;
}

std::uint64_t TimedLog::lineLength(std::uint64_t line) const {
    return prefixWidth(line) + base_.lineLength(line);
}

std::uint64_t TimedLog::maxLineLength() const {
    // At most the prefix more than the base's longest line; the scroll bars
    // need a bound, not the exact figure.
    return base_.maxLineLength() + kTimePrefixWidth;
}

void TimedLog::renderLine(std::uint64_t line, std::uint64_t column, std::uint64_t count,
                          std::string& out) const {
    if (line >= lineCount() || count == 0)
        return;
    const std::optional<std::int64_t> time = base_.lineTime(line);
    if (!time) {
        base_.renderLine(line, column, count, out);
        return;
    }
    if (column < kTimePrefixWidth) {
        const std::uint64_t n = std::min(count, kTimePrefixWidth - column);
        char shown[kTimePrefixWidth];
        formatTime(*time, shown);
        out.append(shown + column, n);
        count -= n;
        column = kTimePrefixWidth;
    }
    if (count > 0)
        base_.renderLine(line, column - kTimePrefixWidth, count, out);
}

std::string TimedLog::text(LogPosition from, LogPosition to) const {
    std::string out;
    for (std::optional<LogPosition> next = from; next;)
        next = writeText(*next, to, UINT64_MAX, [&](std::string_view piece) { out += piece; });
    return out;
}

std::optional<LogPosition> TimedLog::writeText(LogPosition from, LogPosition to,
                                               std::uint64_t budget, const TextSink& sink) const {
    if (to < from || from.line >= lineCount())
        return std::nullopt;
    to.line = std::min(to.line, lineCount() - 1);
    std::uint64_t written = 0;
    const TextSink counted = [&](std::string_view piece) {
        written += piece.size();
        sink(piece);
    };
    for (std::uint64_t line = from.line;; ++line) {
        const std::optional<std::int64_t> time = base_.lineTime(line);
        const std::uint64_t prefix = time ? kTimePrefixWidth : 0;
        const bool last = line == to.line;
        // Only the first and the last line need their length: the others
        // go out whole.
        const std::uint64_t length =
            line == from.line || last ? base_.lineLength(line) : UINT64_MAX - prefix;
        const std::uint64_t c0 = line == from.line ? std::min(from.column, prefix + length) : 0;
        const std::uint64_t c1 = last ? std::min(to.column, prefix + length) : prefix + length;
        if (c0 < std::min(c1, prefix)) {
            char shown[kTimePrefixWidth];
            formatTime(*time, shown);
            counted(std::string_view(shown + c0, std::min(c1, prefix) - c0));
        }
        const std::uint64_t b0 = std::max(c0, prefix) - prefix;
        const std::uint64_t b1 = c1 > prefix ? c1 - prefix : 0;
        // The rest of the line, and its line break as the base log holds it
        // unless it is the last line, in one call; a long line goes out in
        // slices too: the base stops within it.
        const LogPosition until = last ? LogPosition{line, b1} : LogPosition{line + 1, 0};
        if (last ? b1 > b0 : true) {
            const std::uint64_t left = budget > written ? budget - written : 0;
            const std::optional<LogPosition> next =
                base_.writeText({line, b0}, until, std::max<std::uint64_t>(left, 4096), counted);
            if (next && next->line == line)
                return LogPosition{line, next->column + prefix};
            if (next)
                return *next; // the start of the next line, before its time
        }
        if (last)
            return std::nullopt;
        if (written >= budget)
            return LogPosition{line + 1, 0};
    }
}

std::optional<LogMatch> TimedLog::find(const LogQuery& query, LogPosition from,
                                       bool forward) const {
    const std::uint64_t skip = prefixWidth(from.line);
    from.column = from.column > skip ? from.column - skip : 0;
    std::optional<LogMatch> match = base_.find(query, from, forward);
    if (match) {
        match->from.column += prefixWidth(match->from.line);
        match->to.column += prefixWidth(match->to.line);
    }
    return match;
}

} // namespace km40r
