#include "core/timed_log.h"

#include <algorithm>
#include <ctime>

namespace km40r {

namespace {

// The local date and time of a second, converted once for a run of lines.
const std::tm& localSecond(std::int64_t seconds) {
    thread_local std::int64_t cachedSecond = INT64_MIN;
    thread_local std::tm cached{};
    if (seconds != cachedSecond) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        if (localtime_r(&t, &cached) == nullptr)
            cached = std::tm{};
        cachedSecond = seconds;
    }
    return cached;
}

void putDigits(char* at, long long value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
        at[i] = static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DDTHH:MM:SS.mmm " into out, 24 characters.
void formatDateTime(std::int64_t ms, char* out) {
    std::int64_t seconds = ms / 1000;
    int millis = static_cast<int>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    const std::tm& t = localSecond(seconds);
    putDigits(out, std::clamp(t.tm_year + 1900LL, 0LL, 9999LL), 4);
    out[4] = '-';
    putDigits(out + 5, t.tm_mon + 1, 2);
    out[7] = '-';
    putDigits(out + 8, t.tm_mday, 2);
    out[10] = 'T';
    putDigits(out + 11, t.tm_hour, 2);
    out[13] = ':';
    putDigits(out + 14, t.tm_min, 2);
    out[16] = ':';
    putDigits(out + 17, t.tm_sec, 2);
    out[19] = '.';
    putDigits(out + 20, millis, 3);
    out[23] = ' ';
}

// "+S.mmm" right-aligned in 12 characters and a blank into out, 13
// characters: the seconds from `previous` to `ms` (a clock set back gives
// "-S.mmm"; beyond 9999999.999 seconds either way, that).
void formatSince(std::int64_t ms, std::int64_t previous, char* out) {
    constexpr std::int64_t kMost = 9'999'999'999;
    const bool back = ms < previous;
    std::int64_t size = std::min(back ? previous - ms : ms - previous, kMost);
    // From the right: the milliseconds, the point, the seconds, the sign.
    int at = 11;
    for (int i = 0; i < 3; ++i, size /= 10)
        out[at--] = static_cast<char>('0' + size % 10);
    out[at--] = '.';
    do {
        out[at--] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size > 0);
    out[at--] = back ? '-' : '+';
    std::fill(out, out + at + 1, ' ');
    out[12] = ' ';
}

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
    const std::tm& cached = localSecond(seconds);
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

std::uint64_t TimeWidth(TimeFormat format) {
    return format == TimeFormat::DateTime ? 24 : kTimePrefixWidth;
}

std::string FormatLogTime(std::int64_t ms, TimeFormat format,
                          std::optional<std::int64_t> previous) {
    std::string text(TimeWidth(format), ' ');
    switch (format) {
    case TimeFormat::TimeOfDay:
        formatTime(ms, text.data());
        break;
    case TimeFormat::DateTime:
        formatDateTime(ms, text.data());
        break;
    case TimeFormat::SincePrevious:
        formatSince(ms, previous.value_or(ms), text.data());
        break;
    }
    return text;
}

void TimedLog::showTime(std::uint64_t line, std::int64_t time, char* out) const {
    switch (format_) {
    case TimeFormat::TimeOfDay:
        formatTime(time, out);
        return;
    case TimeFormat::DateTime:
        formatDateTime(time, out);
        return;
    case TimeFormat::SincePrevious:
        break;
    }
    // The line before that has a time: the last line shown, when it is the
    // one before (lines are mostly shown in order), else looked for.
    std::optional<std::int64_t> previous;
    if (line > 0 && seenLine_ == line - 1) {
        previous = seenTime_;
    }
    for (std::uint64_t back = 1; !previous && back <= kSincePreviousLookback && back <= line;
         ++back)
        previous = base_.lineTime(line - back);
    formatSince(time, previous.value_or(time), out);
    seenLine_ = line;
    seenTime_ = time;
}

std::uint64_t TimedLog::lineLength(std::uint64_t line) const {
    return prefixWidth(line) + base_.lineLength(line);
}

std::uint64_t TimedLog::maxLineLength() const {
    // At most the prefix more than the base's longest line; the scroll bars
    // need a bound, not the exact figure.
    return base_.maxLineLength() + TimeWidth(format_);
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
    const std::uint64_t width = TimeWidth(format_);
    if (column < width) {
        const std::uint64_t n = std::min(count, width - column);
        char shown[kMaxTimeWidth];
        showTime(line, *time, shown);
        out.append(shown + column, n);
        count -= n;
        column = width;
    }
    if (count > 0)
        base_.renderLine(line, column - width, count, out);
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
        const std::uint64_t prefix = time ? TimeWidth(format_) : 0;
        const bool last = line == to.line;
        // Only the first and the last line need their length: the others
        // go out whole.
        const std::uint64_t length =
            line == from.line || last ? base_.lineLength(line) : UINT64_MAX - prefix;
        const std::uint64_t c0 = line == from.line ? std::min(from.column, prefix + length) : 0;
        const std::uint64_t c1 = last ? std::min(to.column, prefix + length) : prefix + length;
        if (c0 < std::min(c1, prefix)) {
            char shown[kMaxTimeWidth];
            showTime(line, *time, shown);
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
