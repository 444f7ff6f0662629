// Fuzz target: the six traffic logs.
//
// The input is decoded into a sequence of operations (received chunks, long
// repeated chunks that cross the store's internal boundaries, sends in the
// serial and the TCP modes, added lines, clears), which run both on the
// store and on a naive model: six strings holding each log's text. Then every
// log must agree with its string: the whole text, the line count, every
// line's length and rendering, the longest line, and random windows into
// lines and stretches of text between two places. The text written out in
// slices of any budget is the whole text; the log as shown with times is
// every line with its time in front, or none, in a format chosen for the run
// (the time of day, the date and time, or the time since the line before);
// and a search finds the first
// and the last place of a piece of a line's bytes that a naive search of the
// lines finds.
//
// A quarter of the runs give the store small chunks (64 bytes to 1 KiB) and
// a memory budget of a few KiB, so that most of the bytes go to its temporary
// file and come back through its read-back cache: every check above then
// reads spilled bytes, across chunk boundaries, and clears empty spilled
// logs. An export (a save) may start at any step, go on in slices between
// the later steps and clears, and must write the log as it was when it began.
// On large logs the checks sample lines and places instead of taking all.
#include "fuzz_check.h"

#include "core/timed_log.h"
#include "core/traffic_log.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "core/log_export.h"
#include "core/spill_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace km40r;
using Log = TrafficLogs::Log;

namespace {

// Bytes of data in one run: enough, with the small chunks of most runs, to
// cross many chunks and checkpoints of the indexes. A large run (one in
// 65536, chosen by two bytes) has chunks of 128 KiB, the smallest size at
// which the indexes take their usual steps (1024 lines, 64 KiB, and a
// character count every 16 KiB), and data enough to cross such a chunk. It
// takes as long as a hundred small ones.
constexpr std::size_t kMaxBytes = std::size_t{2} << 10;
constexpr unsigned kLargeChunkBits = 17;
constexpr std::size_t kMaxBytesLarge = std::size_t{150} << 10;
// Logs of more lines have every line checked near their start and end, and
// one in 64 between (the whole text is always checked).
constexpr std::uint64_t kAllLines = 64;
// A log of more text gets fewer random probes, and fewer lines checked whole.
constexpr std::size_t kLargeText = 8192;

// The store's temporary file, kept in memory: the store's spilling and
// reading back are fuzzed, without a system call per chunk (the system's
// file has tests of its own).
class MemorySpillFile final : public SpillFile {
public:
    int write(const char* data, std::size_t n, std::uint64_t offset) override {
        if (bytes_.size() < offset + n)
            bytes_.resize(offset + n);
        std::copy(data, data + n, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
        return 0;
    }
    int read(char* data, std::size_t n, std::uint64_t offset) override {
        if (offset + n > bytes_.size())
            return EIO;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, data);
        return 0;
    }

private:
    std::string bytes_;
};

std::string decimal(std::string_view bytes) {
    std::string out(4 * bytes.size(), '\0');
    std::size_t n = 0;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 100)
            out[n++] = static_cast<char>('0' + b / 100);
        if (b >= 10)
            out[n++] = static_cast<char>('0' + b / 10 % 10);
        out[n++] = static_cast<char>('0' + b % 10);
        out[n++] = '-';
    }
    out.resize(n);
    return out;
}

std::string hexadecimal(std::string_view bytes) {
    std::string out(3 * bytes.size(), '-');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[3 * i] = "0123456789ABCDEF"[b >> 4];
        out[3 * i + 1] = "0123456789ABCDEF"[b & 15];
    }
    return out;
}

// The bytes a decimal or hexadecimal line renders.
std::string fromRendering(std::string_view line, bool hex) {
    std::string bytes;
    unsigned value = 0;
    for (const char c : line) {
        if (c == '-') {
            bytes += static_cast<char>(value);
            value = 0;
        } else {
            value =
                value * (hex ? 16 : 10) + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
        }
    }
    return bytes;
}

struct Model {
    std::string gelen, gelenDec, gelenHex, giden, gidenDec, gidenHex;
    std::string received; // the received bytes as they arrived
    // The received logs as shown with times: also broken where data arrived
    // after the line had been quiet (kQuietLineBreakMs).
    std::string gelenP, gelenDecP, gelenHexP;
    std::optional<std::int64_t> lastReceived;

    void receive(const std::string& chunk, std::int64_t now) {
        if (chunk.empty())
            return;
        const auto open = [](const std::string& log) {
            return !log.empty() && log.back() != '\n' && log.back() != '\r';
        };
        if (lastReceived && now - *lastReceived >= kQuietLineBreakMs) {
            if (open(gelenDecP))
                gelenDecP += "\r\n", gelenHexP += "\r\n";
            if (open(gelenP))
                gelenP += "\r\n";
        }
        lastReceived = now;
        const std::string dec = decimal(chunk), hex = hexadecimal(chunk);
        gelen += chunk, gelenDec += dec, gelenHex += hex;
        gelenP += chunk, gelenDecP += dec, gelenHexP += hex;
        received += chunk;
    }
    void sendBreaks(bool tcp) {
        gelenDec += "\r\n", gelenHex += "\r\n", gelenDecP += "\r\n", gelenHexP += "\r\n";
        if (tcp)
            gelen += "\r\n", gelenP += "\r\n";
    }

    // A line of its own, after a line break when the last line holds text.
    void addLine(std::string_view text) {
        if (!giden.empty() && giden.back() != '\n' && giden.back() != '\r')
            giden += "\r\n";
        giden += text;
        giden += "\r\n";
    }
};

// The lines of a text and where each starts: CR LF, a lone CR and a lone LF
// each end one. The lines are views into the text.
struct Lines {
    std::vector<std::string_view> text;
    std::vector<std::uint64_t> start;
};

Lines splitLines(const std::string& s) {
    Lines lines;
    lines.start.push_back(0);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            lines.text.push_back(std::string_view(s).substr(begin, i - begin));
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                ++i;
            begin = i + 1;
            lines.start.push_back(begin);
        }
    }
    lines.text.push_back(std::string_view(s).substr(begin));
    return lines;
}

// The time before a line as `format` shows it, or nothing for a line
// without a time: the time since the previous line is counted from the
// nearest line before with a time, at most kSincePreviousLookback lines up.
std::string shownTime(const LogContent& log, std::uint64_t line, TimeFormat format) {
    const std::optional<std::int64_t> time = log.lineTime(line);
    if (!time)
        return {};
    std::optional<std::int64_t> previous;
    if (format == TimeFormat::SincePrevious)
        for (std::uint64_t back = 1; !previous && back <= kSincePreviousLookback && back <= line;
             ++back)
            previous = log.lineTime(line - back);
    return FormatLogTime(*time, format, previous);
}

// Text written out piece by piece, compared with the expected text as it
// comes, without keeping it.
class TextMatcher {
public:
    explicit TextMatcher(std::string_view expected) : expected_(expected) {}

    TextSink sink() {
        return [this](std::string_view piece) {
            if (!mismatch_ &&
                expected_.substr(std::min(at_, expected_.size()), piece.size()) != piece)
                mismatch_ = at_;
            at_ += piece.size();
        };
    }
    bool whole() const { return !mismatch_ && at_ == expected_.size(); }
    std::string report() const {
        if (mismatch_)
            return "differs from byte " + std::to_string(*mismatch_) + " on, expected " +
                   fuzz::Quote(expected_.substr(*mismatch_, 80));
        return std::to_string(at_) + " bytes, expected " + std::to_string(expected_.size());
    }

private:
    std::string_view expected_;
    std::size_t at_ = 0;
    std::optional<std::size_t> mismatch_;
};

void checkLog(const LogContent& log, const std::string& model, bool dataBytes, TimeFormat format,
              std::minstd_rand& rng, const char* name) {
    const std::string where = std::string(name) + ": ";
    FUZZ_CHECK(log.holdsDataBytes() == dataBytes, where + "kind");
    const Lines lines = splitLines(model);
    const std::uint64_t count = lines.text.size();
    const bool large = model.size() > kLargeText;
    // Lines checked whole: all of a small log, and near the ends of a large
    // one, with one in 64 between.
    const std::uint64_t edge = large ? 16 : kAllLines / 2;
    const auto checked = [&](std::uint64_t i) {
        return count <= 2 * edge || i < edge || i + edge >= count || rng() % 64 == 0;
    };
    FUZZ_CHECK(log.lineCount() == count, where + "line count " + std::to_string(log.lineCount()) +
                                             ", expected " + std::to_string(count));
    std::uint64_t longest = 0;
    std::string got;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::string_view expected = lines.text[i];
        longest = std::max<std::uint64_t>(longest, expected.size());
        if (!checked(i))
            continue;
        FUZZ_CHECK(log.lineLength(i) == expected.size(),
                   where + "length of line " + std::to_string(i));
        got.clear();
        log.renderLine(i, 0, expected.size(), got);
        FUZZ_CHECK(got == expected, where + "line " + std::to_string(i) + " " + fuzz::Quote(got) +
                                        "\n expected " + fuzz::Quote(expected));
    }
    FUZZ_CHECK(log.maxLineLength() == longest, where + "longest line " +
                                                   std::to_string(log.maxLineLength()) +
                                                   ", expected " + std::to_string(longest));
    for (int probe = 0, probes = large ? 2 : 4; probe < probes; ++probe) {
        const std::uint64_t line = rng() % count;
        const std::string_view expected = lines.text[line];
        const std::uint64_t column = rng() % (expected.size() + 3);
        const std::uint64_t n = rng() % 3 == 0 ? rng() % 9000 : rng() % 20;
        std::string got = "kept";
        log.renderLine(line, column, n, got);
        const std::string want =
            "kept" + std::string(column < expected.size() ? expected.substr(column, n) : "");
        FUZZ_CHECK(got == want, where + "window of line " + std::to_string(line) + " at " +
                                    std::to_string(column) + " of " + std::to_string(n) + ": " +
                                    fuzz::Quote(got));

        // A stretch of up to 9000 bytes of the text, from a place in a line
        // (or its end) to another.
        const auto place = [&](std::uint64_t offset) {
            const auto next = std::upper_bound(lines.start.begin(), lines.start.end(), offset);
            const auto line = static_cast<std::uint64_t>(next - lines.start.begin() - 1);
            return LogPosition{
                line, std::min<std::uint64_t>(offset - lines.start[line], lines.text[line].size())};
        };
        const LogPosition a = place(rng() % (model.size() + 1));
        const std::uint64_t from = lines.start[a.line] + a.column;
        const std::uint64_t length = rng() % 4 == 0 ? rng() % 9000 : rng() % 300;
        const LogPosition b = place(std::min<std::uint64_t>(model.size(), from + length));
        const std::uint64_t to = lines.start[b.line] + b.column;
        FUZZ_CHECK(log.text(a, b) == model.substr(from, to - from),
                   where + "text from " + std::to_string(a.line) + ":" + std::to_string(a.column) +
                       " to " + std::to_string(b.line) + ":" + std::to_string(b.column));
    }

    // Written out in slices of any budget: the whole text.
    // Of any size, but not so small that a slice per character is written.
    const std::uint64_t budget =
        std::max<std::uint64_t>(1 + rng() % (large ? model.size() / 4 : 5000), model.size() / 64);
    TextMatcher written(model);
    int slices = 0;
    for (std::optional<LogPosition> next = LogPosition{}; next && slices < 1 << 20; ++slices)
        next = log.writeText(*next, log.end(), budget, written.sink());
    FUZZ_CHECK(written.whole(), where + "text written out in slices of " + std::to_string(budget) +
                                    ": " + written.report());

    // Finding a piece of a line's bytes: the first place and the last that a
    // naive search of the lines gives (a match never spans a line break).
    const LogNotation notation = log.notation();
    // A line's bytes: the text itself, or what its rendering stands for.
    std::string converted;
    const auto bytesOf = [&](std::uint64_t line) -> std::string_view {
        if (notation == LogNotation::Text)
            return lines.text[line];
        converted = fromRendering(lines.text[line], notation == LogNotation::Hexadecimal);
        return converted;
    };
    const auto columnOf = [&](std::string_view line, std::size_t index) -> std::uint64_t {
        if (notation == LogNotation::Text)
            return index;
        return notation == LogNotation::Hexadecimal ? 3 * index
                                                    : decimal(line.substr(0, index)).size();
    };
    const std::uint64_t chosen = rng() % count;
    if (const std::string_view source = bytesOf(chosen); !source.empty()) {
        const std::size_t at = rng() % source.size();
        const std::string piece(source.substr(at, 1 + rng() % 4));
        // The first line that holds it, and the last.
        std::optional<LogMatch> first, last;
        for (std::uint64_t l = 0; l < count && !first; ++l) {
            const std::string_view line = bytesOf(l);
            if (const std::size_t f = line.find(piece); f != std::string::npos)
                first = LogMatch{{l, columnOf(line, f)}, {l, columnOf(line, f + piece.size())}};
        }
        for (std::uint64_t l = count; l-- > 0 && !last;) {
            const std::string_view line = bytesOf(l);
            if (const std::size_t b = line.rfind(piece); b != std::string::npos)
                last = LogMatch{{l, columnOf(line, b)}, {l, columnOf(line, b + piece.size())}};
        }
        const LogQuery query{piece, false};
        const auto shown = [](const std::optional<LogMatch>& m) {
            return m ? std::to_string(m->from.line) + ":" + std::to_string(m->from.column) + "-" +
                           std::to_string(m->to.line) + ":" + std::to_string(m->to.column)
                     : std::string("none");
        };
        const std::optional<LogMatch> forward = log.find(query, {}, true);
        FUZZ_CHECK(forward == first, where + "find " + fuzz::Quote(piece) + " forward: " +
                                         shown(forward) + ", expected " + shown(first));
        const std::optional<LogMatch> backward = log.find(query, log.end(), false);
        // Backward from the end finds a match that starts before the end.
        FUZZ_CHECK(backward == last || (last && last->from == log.end()),
                   where + "find " + fuzz::Quote(piece) + " backward: " + shown(backward) +
                       ", expected " + shown(last));
    }

    // As shown with times: each line with its time in front, or as it is.
    // Written out in slices: the whole log when it has few lines, else a
    // stretch of up to 64 lines from a random one.
    TimedLog timed(log);
    timed.setFormat(format);
    const bool all = count <= 2 * edge;
    const std::uint64_t first = all ? 0 : rng() % count;
    const std::uint64_t final = all ? count - 1 : std::min(count - 1, first + 63);
    std::string timedModel;
    for (std::uint64_t i = 0; i < count; ++i) {
        const bool written = i >= first && i <= final;
        if (!written && !checked(i))
            continue;
        const std::optional<std::int64_t> time = log.lineTime(i);
        // A line has a time exactly when it shows characters.
        FUZZ_CHECK(time.has_value() == !lines.text[i].empty(), where + "line " + std::to_string(i) +
                                                                   (time ? " without" : " with") +
                                                                   " characters has a time");
        const std::string prefix = shownTime(log, i, format);
        // Rendered alone: some of the lines that are written out below.
        if (!written || i < first + 4 || i + 4 > final || rng() % 4 == 0) {
            got.clear();
            timed.renderLine(i, 0, timed.lineLength(i), got);
            FUZZ_CHECK(got.size() == prefix.size() + lines.text[i].size() &&
                           got.starts_with(prefix) && got.ends_with(lines.text[i]),
                       where + "timed line " + std::to_string(i));
        }
        if (written) {
            timedModel += prefix;
            timedModel += lines.text[i];
            const std::uint64_t lineEnd = lines.start[i] + lines.text[i].size();
            if (i < final)
                timedModel += model.substr(lineEnd, lines.start[i + 1] - lineEnd);
        }
    }
    TextMatcher timedWritten(timedModel);
    const LogPosition timedEnd{final, timed.lineLength(final)};
    for (std::optional<LogPosition> next = LogPosition{first, 0}; next;)
        next = timed.writeText(*next, timedEnd, budget, timedWritten.sink());
    FUZZ_CHECK(timedWritten.whole(), where + "timed lines " + std::to_string(first) + " to " +
                                         std::to_string(final) +
                                         " written out in slices: " + timedWritten.report());

    // Places outside the log: a line past the end renders nothing, and a
    // stretch given backwards, or with columns past a line's end, is read
    // without harm (its text is not pinned down).
    got.clear();
    log.renderLine(count + rng() % 3, 0, 10, got);
    FUZZ_CHECK(got.empty(), where + "a line past the end rendered " + fuzz::Quote(got));
    const LogPosition last = log.end();
    const auto read = [&log](LogPosition from, LogPosition to) {
        log.writeText(from, to, UINT64_MAX, [](std::string_view) {});
    };
    read(last, LogPosition{});
    // From the first line, or in a large log one near the end.
    const std::uint64_t from = large && last.line > 2 ? last.line - 2 : 0;
    read(LogPosition{from, 1 + rng() % 9000},
         LogPosition{last.line, last.column + 1 + rng() % 9000});
    read(LogPosition{rng() % count, 1 << 20}, LogPosition{count + rng() % 3, 0});
}

// A received log as the store shows it with times (TrafficLogs::timedLog)
// against the model of it with the quiet pauses' breaks: every line has its
// time in front when it shows characters, and the whole text.
void checkTimed(const LogContent& timed, const std::string& model, TimeFormat format,
                std::minstd_rand& rng, const char* name) {
    const std::string where = std::string(name) + " with times: ";
    const Lines lines = splitLines(model);
    const std::uint64_t count = lines.text.size();
    FUZZ_CHECK(timed.lineCount() == count, where + "line count " +
                                               std::to_string(timed.lineCount()) + ", expected " +
                                               std::to_string(count));
    const bool all = count <= kAllLines;
    std::string expected;
    std::string got;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!all && i >= kAllLines / 2 && i + kAllLines / 2 < count && rng() % 64 != 0)
            continue;
        const std::optional<std::int64_t> time = timed.lineTime(i);
        FUZZ_CHECK(time.has_value() == !lines.text[i].empty(),
                   where + "time of line " + std::to_string(i));
        std::string want = shownTime(timed, i, format);
        want += lines.text[i];
        got.clear();
        timed.renderLine(i, 0, timed.lineLength(i), got);
        FUZZ_CHECK(got == want, where + "line " + std::to_string(i) + " " + fuzz::Quote(got) +
                                    "\n expected " + fuzz::Quote(want));
        if (all) {
            const std::uint64_t lineEnd = lines.start[i] + lines.text[i].size();
            const std::uint64_t next = i + 1 < count ? lines.start[i + 1] : lineEnd;
            expected += want;
            expected += std::string_view(model).substr(lineEnd, next - lineEnd);
        }
    }
    if (all) {
        TextMatcher text(expected);
        for (std::optional<LogPosition> next = LogPosition{}; next;)
            next = timed.writeText(*next, timed.end(), UINT64_MAX, text.sink());
        FUZZ_CHECK(text.whole(), where + "text " + text.report());
    }
}

// An export under way: the log's text when it began, and what it wrote.
struct PendingExport {
    std::unique_ptr<ExportSource> source;
    std::string expected;
    std::string written;
    const char* name;

    bool step(std::uint64_t budget) {
        return source->writeSome(budget, [this](std::string_view piece) { written += piece; });
    }
    void finish() {
        int slices = 0;
        while (!step(1 << 16) && ++slices < 1 << 20) {
        }
        FUZZ_CHECK(source->error() == 0, std::string(name) + ": export failed");
        // A text log's last CR that an LF arriving later completes comes
        // out with that LF (LogContent::writeText).
        const bool crCompleted =
            !expected.empty() && expected.back() == '\r' && written == expected + "\n";
        FUZZ_CHECK(written == expected || crCompleted,
                   std::string(name) + ": export of " + std::to_string(written.size()) +
                       " bytes, expected " + std::to_string(expected.size()));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto mode = input.ConsumeIntegral<std::uint8_t>();
    const bool large = mode == 0xFF && input.ConsumeIntegral<std::uint8_t>() == 0xFF;
    const std::size_t maxBytes = large ? kMaxBytesLarge : kMaxBytes;
    // One run in four spills: small chunks (64 bytes to 1 KiB) and a budget
    // of a few KiB; five in eight have small chunks in memory, and one in
    // eight the usual chunks (each log's first chunk costs such a run more
    // than all its checks).
    const bool spill = mode % 4 == 1;
    const bool small = !large && (spill || mode % 8 != 0);
    const unsigned chunkBits = small   ? 6 + mode / 4 % 5
                               : large ? kLargeChunkBits
                                       : ChunkedBytes::kChunkBits;
    TrafficLogs logs(chunkBits);
    if (spill) {
        // Now and then less than a chunk: nothing read back stays cached.
        logs.setMemoryBudget(mode >= 0xE0 ? std::uint64_t{1} << (chunkBits - 1)
                                          : std::uint64_t{1024} << (mode / 32 % 4));
        logs.setSpillFiles([](const std::string&, int&) -> std::unique_ptr<SpillFile> {
            return std::make_unique<MemorySpillFile>();
        });
    }
    std::int64_t clock = 1797157230000;
    logs.setClock([&clock] { return clock; });
    Model m;
    std::size_t total = 0;
    std::optional<PendingExport> pending;
    constexpr Log kLogs[] = {Log::MemoGelen, Log::memogelendec, Log::memogelenhex,
                             Log::MemoGiden, Log::memogidendec, Log::memogidenhex};
    const auto modelOf = [&m](Log which) -> const std::string& {
        switch (which) {
        case Log::MemoGelen:
            return m.gelen;
        case Log::memogelendec:
            return m.gelenDec;
        case Log::memogelenhex:
            return m.gelenHex;
        case Log::MemoGiden:
            return m.giden;
        case Log::memogidendec:
            return m.gidenDec;
        case Log::memogidenhex:
            return m.gidenHex;
        }
        return m.gelen;
    };
    for (int step = 0; step < 64 && total < maxBytes && input.remaining_bytes() > 4; ++step) {
        const auto op = input.ConsumeIntegralInRange<unsigned>(0, 17);
        // Often the same millisecond; now and then a quiet pause.
        const auto tick = input.ConsumeIntegralInRange(0, 15);
        clock += tick < 13 ? tick % 3 : tick == 13 ? 99 : tick == 14 ? 100 : 250;
        if (op < 6) { // a received chunk
            const std::string chunk =
                input.ConsumeBytesAsString(input.ConsumeIntegralInRange(0, 80));
            logs.appendReceived(chunk);
            m.receive(chunk, clock);
            total += chunk.size();
        } else if (op < 8) { // a long chunk: a pattern repeated, up to 2^17 times
            const std::string pattern =
                input.ConsumeBytesAsString(input.ConsumeIntegralInRange(1, 6));
            const auto times = input.ConsumeIntegralInRange<std::size_t>(
                1, std::size_t{1} << input.ConsumeIntegralInRange(0, 17));
            if (pattern.empty() || total + pattern.size() * times > maxBytes)
                continue;
            std::string chunk;
            for (std::size_t i = 0; i < times; ++i)
                chunk += pattern;
            logs.appendReceived(chunk);
            m.receive(chunk, clock);
            total += chunk.size();
        } else if (op < 12) { // a send, in the serial (false) or a TCP mode (true)
            const bool tcp = input.ConsumeBool();
            const std::string bytes =
                input.ConsumeBytesAsString(input.ConsumeIntegralInRange(0, 40));
            logs.logSent(bytes, tcp);
            m.addLine(bytes);
            m.gidenDec += decimal(bytes) + "\r\n";
            m.gidenHex += hexadecimal(bytes) + "\r\n";
            m.sendBreaks(tcp);
            total += bytes.size();
        } else if (op < 15) { // a status or framing line
            const std::string text =
                input.ConsumeBytesAsString(input.ConsumeIntegralInRange(0, 30));
            logs.addSentTextLine(text);
            m.addLine(text);
            total += text.size();
        } else if (op == 15) {
            logs.clear();
            m = Model{};
        } else if (op == 16) { // a save begins: a log's text, or the received bytes
            if (pending)
                pending->finish();
            const auto which = input.ConsumeIntegralInRange<std::size_t>(0, 6);
            if (which == 6)
                pending = PendingExport{logs.receivedExport(), m.received, {}, "received bytes"};
            else
                pending = PendingExport{std::make_unique<LogTextExport>(logs.log(kLogs[which])),
                                        modelOf(kLogs[which]),
                                        {},
                                        "log"};
        } else if (pending) { // a slice of the save
            if (pending->step(1 + input.ConsumeIntegralInRange(0, 3000))) {
                pending->finish();
                pending.reset();
            }
        }
    }
    if (pending)
        pending->finish();
    std::minstd_rand rng(input.ConsumeIntegral<std::uint32_t>());
    // Each run checks three of the six logs in full, one received and one
    // sent among them (a large run: one received log); the others only by
    // their whole text.
    const std::array<const char*, 6> names = {"MemoGelen", "memogelendec", "memogelenhex",
                                              "MemoGiden", "memogidendec", "memogidenhex"};
    const std::size_t received = rng() % 3;
    const std::size_t sent = 3 + rng() % 3;
    const std::string* paused[] = {&m.gelenP, &m.gelenDecP, &m.gelenHexP};
    // The times in one of their formats, chosen for the whole run.
    const auto format = static_cast<TimeFormat>(rng() % 3);
    logs.setTimeFormat(format);
    checkTimed(logs.timedLog(kLogs[received]), *paused[received], format, rng, names[received]);
    const std::size_t third = rng() % 6;
    const std::size_t second = large ? received : sent;
    for (std::size_t i = 0; i < 6; ++i) {
        const LogContent& log = logs.log(kLogs[i]);
        if (i == received || i == second || (!large && i == third))
            checkLog(log, modelOf(kLogs[i]), i == 0 || i == 3, format, rng, names[i]);
        else {
            TextMatcher text(modelOf(kLogs[i]));
            log.writeText({}, log.end(), UINT64_MAX, text.sink());
            FUZZ_CHECK(text.whole(), std::string(names[i]) + ": text " + text.report());
        }
    }
    return 0;
}
