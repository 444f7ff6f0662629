#include "core/traffic_log.h"

#include "core/byte_render.h"
#include "core/cp1254.h"
#include "core/log_export.h"
#include "core/log_find.h"
#include "core/timed_log.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace km40r {
namespace {

// The indexes' steps, with the store's usual chunks of 256 KiB; with smaller
// chunks (tests) they shrink with the chunk, so that a little data crosses
// many of them.
constexpr std::uint64_t kCheckpointLines = 1024;
constexpr std::uint64_t kCheckpointBytes = 65536;
constexpr unsigned kDecIndexBits = 14; // a character-count checkpoint every 16 KiB

std::uint64_t checkpointLines(const ChunkedBytes& bytes) {
    return std::min(kCheckpointLines, bytes.chunkSize() / 4);
}
std::uint64_t checkpointBytes(const ChunkedBytes& bytes) {
    return std::min(kCheckpointBytes, bytes.chunkSize());
}
unsigned decIndexBits(const ChunkedBytes& bytes) {
    unsigned bits = 0;
    while ((std::uint64_t{2} << bits) <= bytes.chunkSize() && bits < kDecIndexBits)
        ++bits;
    return bits;
}

// The first CR or LF in [p, end), or end.
const char* findLineBreak(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        if (mask != 0)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p)
        if (*p == '\r' || *p == '\n')
            return p;
    return end;
}

// Characters of BytesToDec for every byte value.
constexpr std::array<std::uint8_t, 256> kDecWidths = [] {
    std::array<std::uint8_t, 256> w{};
    for (int b = 0; b < 256; ++b)
        w[b] = static_cast<std::uint8_t>(DecWidth(static_cast<unsigned char>(b)));
    return w;
}();

std::uint64_t decWidths(const char* data, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += kDecWidths[static_cast<unsigned char>(data[i])];
    return sum;
}

// Each byte's rendering, padded to four characters, and its length.
struct Renderings {
    std::array<std::array<char, 4>, 256> text{};
    std::array<std::uint8_t, 256> width{};
};

constexpr Renderings kDecRenderings = [] {
    Renderings r;
    for (int b = 0; b < 256; ++b) {
        int w = 0;
        if (b >= 100)
            r.text[b][w++] = static_cast<char>('0' + b / 100);
        if (b >= 10)
            r.text[b][w++] = static_cast<char>('0' + b / 10 % 10);
        r.text[b][w++] = static_cast<char>('0' + b % 10);
        r.text[b][w++] = '-';
        r.width[b] = static_cast<std::uint8_t>(w);
    }
    return r;
}();

constexpr Renderings kHexRenderings = [] {
    Renderings r;
    constexpr char digits[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        r.text[b] = {digits[b >> 4], digits[b & 15], '-', '\0'};
        r.width[b] = 3;
    }
    return r;
}();

} // namespace

// ---------------------------------------------------------------------------
// A text log: the bytes of a buffer, broken into lines by CR LF, lone CR, lone
// LF and markers.
class TrafficLogs::TextLog final : public LogContent {
public:
    TextLog(const ChunkedBytes& bytes, const std::vector<std::uint64_t>& markers,
            const TimeIndex& times)
        : bytes_(bytes), markers_(markers), times_(times), checkpointLines_(checkpointLines(bytes)),
          checkpointBytes_(checkpointBytes(bytes)) {}

    // Bytes [oldSize, size) were appended to the buffer.
    void appended(std::uint64_t oldSize) {
        lookup_.line = lookupBefore_.line = UINT64_MAX;
        const std::uint64_t marker = markers_.size();
        bytes_.forEachPiece(oldSize, bytes_.size(),
                            [&](const char* data, std::size_t n, std::uint64_t offset) {
                                const char* end = data + n;
                                for (const char* p = findLineBreak(data, end); p != end;
                                     p = findLineBreak(p + 1, end)) {
                                    const char c = *p;
                                    const std::uint64_t q = offset + std::uint64_t(p - data);
                                    if (c == '\n' && pendingCR_ && crPos_ + 1 == q) {
                                        // The second half of a CR LF: the line after the CR
                                        // starts after the LF instead.
                                        pendingCR_ = false;
                                        last_.pos = q + 1;
                                        if (checkpoints_.back().line == lines_ - 1)
                                            checkpoints_.back().start.pos = q + 1;
                                        continue;
                                    }
                                    newLine(q, {q + 1, marker});
                                    pendingCR_ = c == '\r';
                                    crPos_ = q;
                                }
                                return true;
                            });
    }

    // A marker was appended at the end of the buffer.
    void markerAdded() {
        lookup_.line = lookupBefore_.line = UINT64_MAX;
        pendingCR_ = false;
        newLine(bytes_.size(), {bytes_.size(), markers_.size()});
    }

    void clear() {
        lookup_.line = lookupBefore_.line = UINT64_MAX;
        checkpoints_.assign(1, Checkpoint{});
        lines_ = 1;
        last_ = {};
        maxCompleted_ = 0;
        pendingCR_ = false;
    }

    std::uint64_t lineCount() const override { return lines_; }

    std::uint64_t lineLength(std::uint64_t line) const override {
        const Extent e = extent(line);
        return e.contentEnd - e.start.pos;
    }

    std::uint64_t maxLineLength() const override {
        return std::max(maxCompleted_, bytes_.size() - last_.pos);
    }

    void renderLine(std::uint64_t line, std::uint64_t column, std::uint64_t count,
                    std::string& out) const override {
        if (line >= lines_)
            return;
        const Extent e = extent(line);
        const std::uint64_t length = e.contentEnd - e.start.pos;
        if (column >= length)
            return;
        bytes_.copyTo(e.start.pos + column, std::min(count, length - column), out);
    }

    std::string text(LogPosition from, LogPosition to) const override {
        std::string out;
        writeText(from, to, UINT64_MAX, [&](std::string_view piece) { out += piece; });
        return out;
    }

    // The bytes between the two positions go out as they are, a chunk piece
    // at a time, with CR LF for each marker between them.
    std::optional<LogPosition> writeText(LogPosition from, LogPosition to, std::uint64_t budget,
                                         const TextSink& sink) const override {
        if (to < from || from.line >= lines_)
            return std::nullopt;
        to.line = std::min(to.line, lines_ - 1);
        const Start a = lineStart(from.line);
        std::uint64_t p = a.pos + std::min(from.column, lineLength(from.line));
        std::uint64_t k = a.marker;
        const Start b = lineStart(to.line);
        const std::uint64_t pEnd = b.pos + std::min(to.column, lineLength(to.line));
        const std::uint64_t kEnd = b.marker;
        std::uint64_t written = 0;
        for (;;) {
            const std::uint64_t stop = k < kEnd ? markers_[k] : pEnd;
            while (p < stop) {
                const std::uint64_t n =
                    std::min({stop - p, bytes_.chunkSize() - (p & (bytes_.chunkSize() - 1)),
                              budget > written ? budget - written : 1});
                bytes_.forEachPiece(p, p + n,
                                    [&](const char* data, std::size_t length, std::uint64_t) {
                                        sink({data, length});
                                        return true;
                                    });
                p += n;
                written += n;
                if (written >= budget && p < stop) {
                    // Never between the CR and the LF of one line break.
                    if (bytes_.at(p - 1) == '\r' && bytes_.at(p) == '\n') {
                        sink("\n");
                        ++p;
                    }
                    return positionOf(p, k);
                }
            }
            if (k == kEnd)
                return std::nullopt;
            sink("\r\n");
            ++k;
            written += 2;
            if (written >= budget && (p < pEnd || k < kEnd))
                return positionOf(p, k);
        }
    }

    std::optional<LogMatch> find(const LogQuery& query, LogPosition from,
                                 bool forward) const override {
        const std::uint64_t n = query.bytes.size();
        // A line holds no line break, so neither does a match.
        if (n == 0 || query.bytes.find_first_of("\r\n") != std::string::npos)
            return std::nullopt;
        std::uint64_t p = bytes_.size();
        if (from.line < lines_)
            p = lineStart(from.line).pos + std::min(from.column, lineLength(from.line));
        const BytePattern pattern(query.bytes, query.ignoreCase);
        const auto withinLine = [&](std::uint64_t q) {
            const auto next = std::upper_bound(markers_.begin(), markers_.end(), q);
            return next == markers_.end() || *next >= q + n;
        };
        const std::optional<std::uint64_t> q =
            forward ? FindInBytes(bytes_, pattern, p, UINT64_MAX, UINT64_MAX, true, withinLine)
                    : FindInBytes(bytes_, pattern, 0, p, UINT64_MAX, false, withinLine);
        if (!q)
            return std::nullopt;
        // The markers at the match's start end the lines before it.
        const auto k = static_cast<std::uint64_t>(
            std::upper_bound(markers_.begin(), markers_.end(), *q) - markers_.begin());
        const LogPosition at = positionOf(*q, k);
        return LogMatch{at, {at.line, at.column + n}};
    }

    bool holdsDataBytes() const override { return true; }
    LogNotation notation() const override { return LogNotation::Text; }

    // A line that shows characters has the time of its first one; an empty
    // line has none.
    std::optional<std::int64_t> lineTime(std::uint64_t line) const override {
        if (line >= lines_ || lineLength(line) == 0)
            return std::nullopt;
        return times_.at(lineStart(line).pos);
    }

    ReadTrouble readTrouble() const override {
        return {bytes_.readFailures(), bytes_.firstReadError()};
    }

private:
    // Where a line starts: at byte pos, with the markers before index marker
    // behind it.
    struct Start {
        std::uint64_t pos = 0;
        std::uint64_t marker = 0;
    };
    struct Checkpoint {
        std::uint64_t line = 0;
        Start start;
    };
    struct Extent {
        Start start;
        std::uint64_t contentEnd = 0; // the line's characters are [start.pos, contentEnd)
        bool hasNext = false;
        Start next;
    };

    void newLine(std::uint64_t contentEnd, Start next) {
        maxCompleted_ = std::max(maxCompleted_, contentEnd - last_.pos);
        ++lines_;
        last_ = next;
        const Checkpoint& ck = checkpoints_.back();
        if (lines_ - 1 - ck.line >= checkpointLines_ || next.pos - ck.start.pos >= checkpointBytes_)
            checkpoints_.push_back({lines_ - 1, next});
    }

    // Finds where the line starting at s ends. Scans the line's bytes.
    Extent scan(Start s) const {
        const std::uint64_t size = bytes_.size();
        const bool markerAhead = s.marker < markers_.size();
        const std::uint64_t limit = markerAhead ? markers_[s.marker] : size;
        std::uint64_t found = limit;
        bytes_.forEachPiece(s.pos, limit, [&](const char* data, std::size_t n, std::uint64_t off) {
            const char* p = findLineBreak(data, data + n);
            if (p == data + n)
                return true;
            found = off + std::uint64_t(p - data);
            return false;
        });
        if (found < limit) {
            const bool crlf =
                bytes_.at(found) == '\r' && found + 1 < limit && bytes_.at(found + 1) == '\n';
            return {s, found, true, {found + (crlf ? 2 : 1), s.marker}};
        }
        if (markerAhead)
            return {s, limit, true, {limit, s.marker + 1}};
        return {s, size, false, {}};
    }

    Start lineStart(std::uint64_t line) const {
        // A line and the one after it are asked for again and again as a
        // screen is drawn or a log written out.
        if (line == lookup_.line)
            return lookup_.start;
        if (line == lookupBefore_.line)
            return lookupBefore_.start;
        auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), line,
                                   [](std::uint64_t l, const Checkpoint& c) { return l < c.line; });
        Checkpoint from = *std::prev(it);
        // A screen asks for its lines in order, each line and the one after
        // it: go on from the nearest of the last two found when it lies
        // between the checkpoint and this line.
        for (const Checkpoint& known : {lookup_, lookupBefore_})
            if (known.line != UINT64_MAX && known.line >= from.line && known.line <= line)
                from = known;
        Start s = from.start;
        for (std::uint64_t l = from.line; l < line; ++l)
            s = scan(s).next; // short lines only: a long one is followed by a checkpoint
        if (line != lookup_.line) {
            lookupBefore_ = lookup_;
            lookup_ = {line, s};
        }
        return s;
    }

    // A line's extent without scanning a long line: its end comes from the
    // start of the next line.
    Extent extent(std::uint64_t line) const {
        const Start s = lineStart(line);
        if (line + 1 >= lines_)
            return {s, bytes_.size(), false, {}};
        const Start n = lineStart(line + 1);
        std::uint64_t end;
        if (n.marker > s.marker)
            end = n.pos;
        else if (n.pos >= s.pos + 2 && bytes_.at(n.pos - 2) == '\r' && bytes_.at(n.pos - 1) == '\n')
            end = n.pos - 2;
        else
            end = n.pos - 1;
        return {s, end, true, n};
    }

    // The place of byte p, with the markers before index k behind it (so p
    // is on the line after them), p not between the CR and the LF of a line
    // break. From the last checkpoint at or before it, the lines are walked
    // within checkpointBytes_: no line starts further past a checkpoint
    // without a checkpoint of its own, so a long line is never scanned.
    LogPosition positionOf(std::uint64_t p, std::uint64_t k) const {
        const auto after = std::upper_bound(
            checkpoints_.begin(), checkpoints_.end(), std::pair{p, k},
            [](const std::pair<std::uint64_t, std::uint64_t>& v, const Checkpoint& c) {
                return v < std::pair{c.start.pos, c.start.marker};
            });
        const Checkpoint& ck = *std::prev(after);
        const std::uint64_t horizon = ck.start.pos + checkpointBytes_;
        std::uint64_t line = ck.line;
        Start s = ck.start;
        for (;;) {
            const std::uint64_t nextMarker =
                s.marker < markers_.size() ? markers_[s.marker] : bytes_.size();
            const std::uint64_t bound = std::min({nextMarker, p, horizon});
            std::uint64_t found = bound;
            bytes_.forEachPiece(s.pos, bound,
                                [&](const char* data, std::size_t n, std::uint64_t off) {
                                    const char* b = findLineBreak(data, data + n);
                                    if (b == data + n)
                                        return true;
                                    found = off + std::uint64_t(b - data);
                                    return false;
                                });
            if (found < bound) {
                const bool crlf = bytes_.at(found) == '\r' && found + 1 < nextMarker &&
                                  bytes_.at(found + 1) == '\n';
                const std::uint64_t next = found + (crlf ? 2 : 1);
                if (next > p)
                    return {line, found - s.pos}; // p inside a CR LF: the line's end
                ++line;
                s = {next, s.marker};
            } else if (s.marker < k && nextMarker <= p) {
                ++line;
                s = {nextMarker, s.marker + 1};
            } else {
                return {line, p - s.pos};
            }
        }
    }

    const ChunkedBytes& bytes_;
    const std::vector<std::uint64_t>& markers_;
    const TimeIndex& times_;
    const std::uint64_t checkpointLines_;
    const std::uint64_t checkpointBytes_;
    // A deque, not a vector: a log of short lines has a large index, and a
    // vector's growth would hold the old and the new copy at once.
    std::deque<Checkpoint> checkpoints_{Checkpoint{}};
    std::uint64_t lines_ = 1;
    Start last_;                    // where the last line starts
    std::uint64_t maxCompleted_ = 0; // the longest line before the last
    bool pendingCR_ = false;        // the last byte is a CR that an LF may complete
    std::uint64_t crPos_ = 0;
    mutable Checkpoint lookup_{UINT64_MAX, {}};       // the last line lineStart() found
    mutable Checkpoint lookupBefore_{UINT64_MAX, {}}; // the one before it

    friend class TrafficLogs;
    std::uint64_t indexBytes() const {
        // The deque's blocks of 512 bytes, and its map of block pointers.
        constexpr std::uint64_t kPerBlock = 512 / sizeof(Checkpoint);
        const std::uint64_t blocks = checkpoints_.size() / kPerBlock + 1;
        return blocks * (512 + 2 * sizeof(void*));
    }
};

// ---------------------------------------------------------------------------
// A decimal or hexadecimal log: each line renders a range of a buffer.
class TrafficLogs::RenderedLog : public LogContent {
public:
    RenderedLog(bool decimal, const ChunkedBytes& bytes)
        : decimal_(decimal), bytes_(bytes), decIndexBits_(decIndexBits(bytes)) {}

    // Bytes [oldSize, size) were appended to the buffer.
    void appended(std::uint64_t oldSize) {
        if (!decimal_ || index_ != this)
            return;
        const std::uint64_t kStep = std::uint64_t{1} << decIndexBits_;
        bytes_.forEachPiece(oldSize, bytes_.size(),
                            [&](const char* data, std::size_t n, std::uint64_t offset) {
                                // Runs up to each boundary, where a checkpoint goes.
                                std::size_t i = 0;
                                while (i < n) {
                                    const std::uint64_t pos = offset + i;
                                    if ((pos & (kStep - 1)) == 0)
                                        decIndex_.push_back(decTotal_);
                                    const std::size_t run = static_cast<std::size_t>(
                                        std::min<std::uint64_t>(n - i, kStep - (pos & (kStep - 1))));
                                    decTotal_ += decWidths(data + i, run);
                                    i += run;
                                }
                                return true;
                            });
    }

    void clearIndex() {
        decIndex_.clear();
        decTotal_ = 0;
        lastCount_ = {};
    }

    std::uint64_t lineLength(std::uint64_t line) const override {
        const Range r = range(line);
        return charsBefore(r.end) - charsBefore(r.begin);
    }

    void renderLine(std::uint64_t line, std::uint64_t column, std::uint64_t count,
                    std::string& out) const override {
        if (line >= lineCount() || count == 0)
            return;
        const Range r = range(line);
        const Seek at = seek(r, column);
        if (at.pos >= r.end)
            return;
        // Rendered straight into `out`, a byte's four table characters at a
        // time (the room is cut to the rendering's length afterwards),
        // starting `skip` characters before the column.
        const Renderings& table = decimal_ ? kDecRenderings : kHexRenderings;
        const std::uint64_t want = count + at.skip;
        const std::size_t base = out.size();
        out.resize(base + std::min<std::uint64_t>(want, (r.end - at.pos) * 4) + 4);
        char* const into = out.data() + base;
        std::uint64_t used = 0;
        bytes_.forEachPiece(at.pos, r.end, [&](const char* data, std::size_t n, std::uint64_t) {
            for (std::size_t i = 0; i < n && used < want; ++i) {
                const auto b = static_cast<unsigned char>(data[i]);
                std::memcpy(into + used, table.text[b].data(), 4);
                used += table.width[b];
            }
            return used < want;
        });
        const std::uint64_t shown = std::min(used, want) - at.skip;
        if (at.skip > 0)
            std::memmove(into, into + at.skip, shown);
        out.resize(base + shown);
    }

    std::uint64_t maxLineLength() const override {
        return std::max(maxCompleted_, lineLength(lineCount() - 1));
    }

    std::string text(LogPosition from, LogPosition to) const override {
        std::string out;
        writeText(from, to, UINT64_MAX, [&](std::string_view piece) { out += piece; });
        return out;
    }

    // Renders line after line into a buffer of its own, sent to the sink
    // whenever it fills; only the first and the last line need a column's
    // byte looked up.
    std::optional<LogPosition> writeText(LogPosition from, LogPosition to, std::uint64_t budget,
                                         const TextSink& sink) const override {
        const std::uint64_t lines = lineCount();
        if (to < from || from.line >= lines)
            return std::nullopt;
        to.line = std::min(to.line, lines - 1);
        // Up to the start of a line needs no counting of its length.
        const std::uint64_t lastColumn =
            to.column == 0 ? 0 : std::min(to.column, lineLength(to.line));
        const Renderings& table = decimal_ ? kDecRenderings : kHexRenderings;
        // On the stack: most calls write a few characters (a line break, a
        // stretch of a line), and a buffer from the heap would cost them
        // more than their rendering.
        constexpr std::size_t kPiece = 16 * 1024;
        std::array<char, kPiece + 8> buffer;
        std::size_t used = 0;
        std::uint64_t written = 0;
        // The buffer goes out when full, or when it holds the rest of the budget.
        std::size_t full = std::min<std::uint64_t>(kPiece, std::max<std::uint64_t>(budget, 1));
        const auto flush = [&] {
            if (used > 0)
                sink({buffer.data(), used});
            written += used;
            used = 0;
            full = std::min<std::uint64_t>(kPiece, budget > written ? budget - written : 1);
        };
        for (std::uint64_t line = from.line;; ++line) {
            const Range r = range(line);
            const std::uint64_t endColumn = line == to.line ? lastColumn : UINT64_MAX;
            Seek at{r.begin, 0, 0};
            if (line == from.line && from.column > 0)
                at = seek(r, from.column);
            std::uint64_t column = at.column;
            if (at.skip > 0 && column < endColumn) {
                // The rest of a byte's rendering that the line starts within.
                const unsigned char b = bytes_.at(at.pos++);
                const std::uint64_t n =
                    std::min<std::uint64_t>(table.width[b] - at.skip, endColumn - column);
                std::memcpy(buffer.data() + used, table.text[b].data() + at.skip, n);
                used += n;
                column += n;
            }
            bool stopped = false;
            if (column < endColumn) {
                bytes_.forEachPiece(
                    at.pos, r.end, [&](const char* data, std::size_t n, std::uint64_t off) {
                        for (std::size_t i = 0; i < n; ++i) {
                            const unsigned char b = static_cast<unsigned char>(data[i]);
                            const unsigned w = table.width[b];
                            if (column + w > endColumn) { // the last line ends within this byte
                                std::memcpy(buffer.data() + used, table.text[b].data(),
                                            endColumn - column);
                                used += endColumn - column;
                                column = endColumn;
                                return false;
                            }
                            std::memcpy(buffer.data() + used, table.text[b].data(), 4);
                            used += w;
                            column += w;
                            if (used >= full) {
                                flush();
                                if (written >= budget && (off + i + 1 < r.end || line < to.line)) {
                                    stopped = true;
                                    return false;
                                }
                            }
                        }
                        return true;
                    });
            }
            if (stopped)
                return LogPosition{line, column};
            if (line == to.line) {
                flush();
                return std::nullopt;
            }
            std::memcpy(buffer.data() + used, "\r\n", 2);
            used += 2;
            if (used >= full) {
                flush();
                if (written >= budget)
                    return LogPosition{line + 1, 0};
            }
        }
    }

    std::optional<LogMatch> find(const LogQuery& query, LogPosition from,
                                 bool forward) const override {
        const std::uint64_t n = query.bytes.size();
        if (n == 0)
            return std::nullopt;
        // The bytes are the data's: their case always counts.
        const BytePattern pattern(query.bytes, false);
        const std::uint64_t p =
            from.line < lineCount() ? seek(range(from.line), from.column, true).pos : bytes_.size();
        const Range shown = shownBytes();
        const auto inOneLine = [&](std::uint64_t q) { return holdsWhole(q, n); };
        const std::optional<std::uint64_t> q =
            forward ? FindInBytes(bytes_, pattern, std::max(p, shown.begin), shown.end, shown.end,
                                  true, inOneLine)
                    : FindInBytes(bytes_, pattern, shown.begin, std::min(p, shown.end), shown.end,
                                  false, inOneLine);
        if (!q)
            return std::nullopt;
        const std::uint64_t line = lineOf(*q);
        const std::uint64_t base = charsBefore(range(line).begin);
        return LogMatch{{line, charsBefore(*q) - base}, {line, charsBefore(*q + n) - base}};
    }

    bool holdsDataBytes() const override { return false; }
    LogNotation notation() const override {
        return decimal_ ? LogNotation::Decimal : LogNotation::Hexadecimal;
    }
    ReadTrouble readTrouble() const override {
        return {bytes_.readFailures(), bytes_.firstReadError()};
    }

    std::uint64_t indexBytes() const { return decIndex_.capacity() * sizeof(std::uint64_t); }

    // Reads the character index of `other`, a log of the same bytes whose
    // appended() runs: this one's appended() then has nothing to do.
    void sharesIndexOf(const RenderedLog& other) { index_ = &other; }

protected:
    virtual Range range(std::uint64_t line) const = 0;
    // The bytes the log shows (some bytes between them may belong to no line).
    virtual Range shownBytes() const = 0;
    // Whether bytes [q, q + n) are all on one line.
    virtual bool holdsWhole(std::uint64_t q, std::uint64_t n) const = 0;
    // The line byte q is shown on.
    virtual std::uint64_t lineOf(std::uint64_t q) const = 0;

    void lineCompleted(std::uint64_t line) {
        maxCompleted_ = std::max(maxCompleted_, lineLength(line));
    }
    void resetMax() { maxCompleted_ = 0; }

private:
    // A column of a line as a byte: the byte whose rendering holds the
    // column, `skip` characters into it; with `ceil`, the first byte whose
    // rendering starts at or after the column instead. Past the line's end:
    // its end.
    struct Seek {
        std::uint64_t pos;
        std::uint64_t skip;
        std::uint64_t column; // where the rendering of pos starts, plus skip
    };
    Seek seek(Range r, std::uint64_t column, bool ceil = false) const {
        const std::uint64_t base = charsBefore(r.begin);
        const std::uint64_t end = charsBefore(r.end);
        if (base + column >= end)
            return {r.end, 0, end - base};
        std::uint64_t pos;
        std::uint64_t chars;
        if (decimal_) {
            const std::uint64_t target = base + column;
            const std::uint64_t k = static_cast<std::uint64_t>(
                std::upper_bound(index_->decIndex_.begin(), index_->decIndex_.end(), target) -
                index_->decIndex_.begin() - 1);
            pos = std::max(k << decIndexBits_, r.begin);
            chars = charsBefore(pos);
            bytes_.forEachPiece(
                pos, r.end, [&](const char* data, std::size_t n, std::uint64_t off) {
                    for (std::size_t i = 0; i < n; ++i) {
                        const unsigned w = kDecWidths[static_cast<unsigned char>(data[i])];
                        if (chars + w > target) {
                            pos = off + i;
                            return false;
                        }
                        chars += w;
                    }
                    return true;
                });
        } else {
            pos = r.begin + column / kHexWidth;
            chars = pos * kHexWidth;
        }
        const std::uint64_t skip = base + column - chars;
        if (ceil && skip > 0)
            return {pos + 1, 0, chars + DecWidthOf(pos) - base};
        return {pos, skip, column};
    }
    std::uint64_t DecWidthOf(std::uint64_t pos) const {
        return decimal_ ? DecWidth(bytes_.at(pos)) : kHexWidth;
    }

    // Characters of the rendering of bytes [0, pos).
    std::uint64_t charsBefore(std::uint64_t pos) const {
        if (!decimal_)
            return pos * kHexWidth;
        if (pos >= bytes_.size())
            return index_->decTotal_;
        const std::uint64_t k = pos >> decIndexBits_;
        std::uint64_t from = k << decIndexBits_;
        std::uint64_t chars = index_->decIndex_[k];
        // Lines are asked for in order: the end of one is the start of the
        // next, and a later place goes on from the last one found.
        if (lastCount_.pos >= from && lastCount_.pos <= pos) {
            from = lastCount_.pos;
            chars = lastCount_.chars;
        }
        bytes_.forEachPiece(from, pos, [&](const char* data, std::size_t n, std::uint64_t) {
            chars += decWidths(data, n);
            return true;
        });
        lastCount_ = {pos, chars};
        return chars;
    }

    const bool decimal_;
    const ChunkedBytes& bytes_;
    const unsigned decIndexBits_;
    // The character index: this log's own, or that of another decimal log of
    // the same bytes (sharesIndexOf), which keeps it up to date.
    const RenderedLog* index_ = this;
    struct Count {
        std::uint64_t pos = 0;
        std::uint64_t chars = 0;
    };
    mutable Count lastCount_;             // the last place charsBefore() counted
    std::vector<std::uint64_t> decIndex_; // characters before every 16 KiB boundary
    std::uint64_t decTotal_ = 0;
    std::uint64_t maxCompleted_ = 0;
};

// The received decimal or hexadecimal log: a line per stretch between sends.
class TrafficLogs::ReceivedRenderedLog final : public RenderedLog {
public:
    ReceivedRenderedLog(bool decimal, const ChunkedBytes& bytes,
                        const std::vector<std::uint64_t>& markers, const TimeIndex& times)
        : RenderedLog(decimal, bytes), bytes_(bytes), markers_(markers), times_(times) {}

    std::optional<std::int64_t> lineTime(std::uint64_t line) const override {
        if (line >= lineCount())
            return std::nullopt;
        const Range r = range(line);
        return r.end > r.begin ? times_.at(r.begin) : std::nullopt;
    }

    std::uint64_t lineCount() const override { return markers_.size() + 1; }
    void markerAdded() { lineCompleted(markers_.size() - 1); }
    void clear() {
        clearIndex();
        resetMax();
    }

protected:
    Range range(std::uint64_t line) const override {
        return {line == 0 ? 0 : markers_[line - 1],
                line < markers_.size() ? markers_[line] : bytes_.size()};
    }
    Range shownBytes() const override { return {0, bytes_.size()}; }
    bool holdsWhole(std::uint64_t q, std::uint64_t n) const override {
        const auto next = std::upper_bound(markers_.begin(), markers_.end(), q);
        return next == markers_.end() || *next >= q + n;
    }
    std::uint64_t lineOf(std::uint64_t q) const override {
        // The markers at q end the lines before it.
        return static_cast<std::uint64_t>(std::upper_bound(markers_.begin(), markers_.end(), q) -
                                          markers_.begin());
    }

private:
    const ChunkedBytes& bytes_;
    const std::vector<std::uint64_t>& markers_;
    const TimeIndex& times_;
};

// The sent decimal or hexadecimal log: a line per sent data, and the empty
// line after the last line break.
class TrafficLogs::SentRenderedLog final : public RenderedLog {
public:
    SentRenderedLog(bool decimal, const ChunkedBytes& bytes, const std::vector<Range>& data,
                    const TimeIndex& times)
        : RenderedLog(decimal, bytes), bytes_(bytes), data_(data), times_(times) {}

    std::optional<std::int64_t> lineTime(std::uint64_t line) const override {
        if (line >= data_.size() || data_[line].end == data_[line].begin)
            return std::nullopt; // an empty line has no time
        return times_.at(data_[line].begin);
    }

    std::uint64_t lineCount() const override { return data_.size() + 1; }
    void dataAdded() { lineCompleted(data_.size() - 1); }
    void clear() {
        clearIndex();
        resetMax();
    }

protected:
    Range range(std::uint64_t line) const override {
        return line < data_.size() ? data_[line] : Range{bytes_.size(), bytes_.size()};
    }
    // The sent data, not the status and framing lines between them.
    Range shownBytes() const override {
        return data_.empty() ? Range{0, 0} : Range{data_.front().begin, data_.back().end};
    }
    bool holdsWhole(std::uint64_t q, std::uint64_t n) const override {
        const std::uint64_t line = lineOf(q);
        return line < data_.size() && q >= data_[line].begin && q + n <= data_[line].end;
    }
    std::uint64_t lineOf(std::uint64_t q) const override {
        // The last data starting at or before q (an empty data before it starts there too).
        const auto next =
            std::upper_bound(data_.begin(), data_.end(), q,
                             [](std::uint64_t v, const Range& r) { return v < r.begin; });
        return next == data_.begin() ? data_.size()
                                     : static_cast<std::uint64_t>(next - data_.begin() - 1);
    }

private:
    const ChunkedBytes& bytes_;
    const std::vector<Range>& data_;
    const TimeIndex& times_;
};

// ---------------------------------------------------------------------------
// The logs' bytes, indexes and times: one generation of the logs, from one
// "Temizle" to the next. A save holds its generation (LogContent::pinned), so
// a clear starts a new one and the old one lives on until the save ends.
namespace {

// Gives freed memory back to the system: the chunks of a cleared log are
// large blocks that the allocator would otherwise keep for itself.
void ReturnFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace

struct TrafficLogs::State {
    explicit State(unsigned chunkBits) : received(chunkBits), sent(chunkBits) {
        pausedGelenDec.sharesIndexOf(gelenDec);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::uint64_t memoryBytes() const;

    // The first member, so the last to go: once the others are freed, their
    // memory goes back to the system.
    struct TrimWhenFreed {
        TrimWhenFreed() = default;
        TrimWhenFreed(const TrimWhenFreed&) = delete;
        TrimWhenFreed& operator=(const TrimWhenFreed&) = delete;
        ~TrimWhenFreed() { ReturnFreedMemory(); }
    } trim;
    ChunkedBytes received;
    std::vector<std::uint64_t> receivedMarkers;     // every send
    std::vector<std::uint64_t> receivedTextMarkers; // sends in the TCP modes
    // With the times shown: every send and every quiet pause (the decimal and
    // hexadecimal logs), the sends in the TCP modes and the pauses (the text).
    std::vector<std::uint64_t> pausedMarkers;
    std::vector<std::uint64_t> pausedTextMarkers;
    ChunkedBytes sent;
    std::vector<std::uint64_t> sentMarkers;   // the end of every added line
    std::vector<Range> sentData;              // where each sent data lies in sent
    TimeIndex receivedTimes;                  // the arrival of received chunks
    TimeIndex sentTimes;                      // the time of each sent-text line
    std::optional<std::int64_t> lastReceived; // when the last chunk arrived

    TextLog memoGiden{sent, sentMarkers, sentTimes};
    TextLog memoGelen{received, receivedTextMarkers, receivedTimes};
    SentRenderedLog gidenDec{true, sent, sentData, sentTimes};
    SentRenderedLog gidenHex{false, sent, sentData, sentTimes};
    ReceivedRenderedLog gelenDec{true, received, receivedMarkers, receivedTimes};
    ReceivedRenderedLog gelenHex{false, received, receivedMarkers, receivedTimes};
    // The received logs as shown with times: broken at the pauses too.
    TextLog pausedGelen{received, pausedTextMarkers, receivedTimes};
    ReceivedRenderedLog pausedGelenDec{true, received, pausedMarkers, receivedTimes};
    ReceivedRenderedLog pausedGelenHex{false, received, pausedMarkers, receivedTimes};
    TimedLog timedGiden{memoGiden};
    TimedLog timedGelen{pausedGelen};
    TimedLog timedGidenHex{gidenHex};
    TimedLog timedGelenHex{pausedGelenHex};
    TimedLog timedGidenDec{gidenDec};
    TimedLog timedGelenDec{pausedGelenDec};

    const LogContent& content(Log which, bool timed) const {
        switch (which) {
        case Log::MemoGiden:
            return timed ? static_cast<const LogContent&>(timedGiden) : memoGiden;
        case Log::MemoGelen:
            return timed ? static_cast<const LogContent&>(timedGelen) : memoGelen;
        case Log::memogidenhex:
            return timed ? static_cast<const LogContent&>(timedGidenHex) : gidenHex;
        case Log::memogelenhex:
            return timed ? static_cast<const LogContent&>(timedGelenHex) : gelenHex;
        case Log::memogidendec:
            return timed ? static_cast<const LogContent&>(timedGidenDec) : gidenDec;
        case Log::memogelendec:
            return timed ? static_cast<const LogContent&>(timedGelenDec) : gelenDec;
        }
        return memoGiden;
    }
};

std::uint64_t TrafficLogs::State::memoryBytes() const {
    const auto vec = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return received.memoryBytes() + sent.memoryBytes() + vec(receivedMarkers) +
           vec(receivedTextMarkers) + vec(pausedMarkers) + vec(pausedTextMarkers) +
           vec(sentMarkers) + vec(sentData) + memoGiden.indexBytes() + memoGelen.indexBytes() +
           pausedGelen.indexBytes() + gidenDec.indexBytes() + gelenDec.indexBytes() +
           pausedGelenDec.indexBytes() + receivedTimes.memoryBytes() + sentTimes.memoryBytes();
}

// One of the logs as the store shows it now: it reads the current generation.
class TrafficLogs::View final : public LogContent {
public:
    View(const TrafficLogs& logs, Log which, bool timed)
        : logs_(logs), which_(which), timed_(timed) {}

    std::uint64_t lineCount() const override { return target().lineCount(); }
    std::uint64_t lineLength(std::uint64_t line) const override {
        return target().lineLength(line);
    }
    std::uint64_t maxLineLength() const override { return target().maxLineLength(); }
    void renderLine(std::uint64_t line, std::uint64_t column, std::uint64_t count,
                    std::string& out) const override {
        target().renderLine(line, column, count, out);
    }
    std::string text(LogPosition from, LogPosition to) const override {
        return target().text(from, to);
    }
    using LogContent::text;
    bool holdsDataBytes() const override { return target().holdsDataBytes(); }
    LogNotation notation() const override { return target().notation(); }
    std::optional<LogPosition> writeText(LogPosition from, LogPosition to, std::uint64_t budget,
                                         const TextSink& sink) const override {
        return target().writeText(from, to, budget, sink);
    }
    std::optional<LogMatch> find(const LogQuery& query, LogPosition from,
                                 bool forward) const override {
        return target().find(query, from, forward);
    }
    std::optional<std::int64_t> lineTime(std::uint64_t line) const override {
        return target().lineTime(line);
    }
    bool showsTimes() const override { return target().showsTimes(); }
    std::uint64_t timeWidth() const override { return target().timeWidth(); }
    ReadTrouble readTrouble() const override { return target().readTrouble(); }
    std::shared_ptr<const LogContent> pinned() const override {
        return std::shared_ptr<const LogContent>(logs_.state_, &target());
    }

private:
    const LogContent& target() const { return logs_.state_->content(which_, timed_); }

    const TrafficLogs& logs_;
    const Log which_;
    const bool timed_;
};

// ---------------------------------------------------------------------------

TrafficLogs::TrafficLogs(unsigned chunkBits)
    : chunkBits_(chunkBits), state_(std::make_shared<State>(chunkBits)) {
    for (const bool timed : {false, true})
        for (Log which : {Log::MemoGiden, Log::MemoGelen, Log::memogidenhex, Log::memogelenhex,
                          Log::memogidendec, Log::memogelendec})
            views_.push_back(std::make_unique<View>(*this, which, timed));
}

std::int64_t TrafficLogs::now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TrafficLogs::~TrafficLogs() {
    // A generation that a save still holds no longer reports here.
    state_->received.setReadFailureHook({});
    state_->sent.setReadFailureHook({});
}

namespace {

// Adds a line to the sent-text log; returns where its text starts.
template <class State>
std::uint64_t AddSentLine(State& s, std::string_view text, std::int64_t now) {
    // A line of its own: after a line break when the last line holds text.
    const LogContent& giden = s.memoGiden;
    if (giden.lineLength(giden.lineCount() - 1) > 0) {
        s.sentMarkers.push_back(s.sent.size());
        s.memoGiden.markerAdded();
    }
    const std::uint64_t begin = s.sent.size();
    s.sentTimes.add(begin, now);
    s.sent.append(text);
    s.memoGiden.appended(begin);
    s.gidenDec.appended(begin);
    s.gidenHex.appended(begin);
    s.sentMarkers.push_back(s.sent.size());
    s.memoGiden.markerAdded();
    return begin;
}

} // namespace

void TrafficLogs::addSentTextLine(std::string_view text) {
    AddSentLine(*state_, text, now());
    keepWithinBudget();
}

void TrafficLogs::appendReceived(std::string_view chunk) {
    if (chunk.empty())
        return;
    State& s = *state_;
    const std::uint64_t old = s.received.size();
    const std::int64_t time = now();
    if (s.lastReceived && time - *s.lastReceived >= kQuietLineBreakMs) {
        // After a quiet line, the data starts a line of its own where the
        // times are shown; a line that is empty already stays as it is.
        if (old > (s.pausedMarkers.empty() ? 0 : s.pausedMarkers.back())) {
            s.pausedMarkers.push_back(old);
            s.pausedGelenDec.markerAdded();
            s.pausedGelenHex.markerAdded();
        }
        const LogContent& text = s.pausedGelen;
        if (text.lineLength(text.lineCount() - 1) > 0) {
            s.pausedTextMarkers.push_back(old);
            s.pausedGelen.markerAdded();
        }
    }
    s.lastReceived = time;
    s.receivedTimes.add(old, time);
    s.received.append(chunk);
    s.memoGelen.appended(old);
    s.gelenDec.appended(old);
    s.gelenHex.appended(old);
    s.pausedGelen.appended(old);
    s.pausedGelenDec.appended(old);
    s.pausedGelenHex.appended(old);
    keepWithinBudget();
}

void TrafficLogs::logSent(std::string_view bytes, bool receivedTextBreak) {
    State& s = *state_;
    const std::uint64_t begin = AddSentLine(s, bytes, now());
    s.sentData.push_back({begin, begin + bytes.size()});
    s.gidenDec.dataAdded();
    s.gidenHex.dataAdded();

    const std::uint64_t at = s.received.size();
    s.receivedMarkers.push_back(at);
    s.gelenDec.markerAdded();
    s.gelenHex.markerAdded();
    s.pausedMarkers.push_back(at);
    s.pausedGelenDec.markerAdded();
    s.pausedGelenHex.markerAdded();
    if (receivedTextBreak) {
        s.receivedTextMarkers.push_back(at);
        s.memoGelen.markerAdded();
        s.pausedTextMarkers.push_back(at);
        s.pausedGelen.markerAdded();
    }
    keepWithinBudget();
}

void TrafficLogs::keepWithinBudget() {
    State& s = *state_;
    while (!spillFailed_ && s.memoryBytes() > budget_) {
        ChunkedBytes& from =
            s.received.spillableChunks() >= s.sent.spillableChunks() ? s.received : s.sent;
        if (from.spillableChunks() == 0)
            return; // nothing left to spill but the chunks being filled
        std::string folder = spillFolder_;
        if (folder.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        }
        const int error =
            makeSpillFile_ ? from.spillOldest(folder, makeSpillFile_) : from.spillOldest(folder);
        if (error != 0) {
            spillFailed_ = true;
            spillNotice_ = Utf8ToCp1254(std::strerror(error));
        }
    }
}

std::string TrafficLogs::spillNotice() {
    std::string notice;
    notice.swap(spillNotice_);
    return notice;
}

std::string TrafficLogs::readNotice() {
    if (readReported_)
        return {};
    for (const ChunkedBytes* bytes : {&state_->received, &state_->sent})
        if (bytes->readFailures() > 0) {
            readReported_ = true;
            return Utf8ToCp1254(std::strerror(bytes->firstReadError()));
        }
    return {};
}

void TrafficLogs::setReadTroubleListener(std::function<void()> listener) {
    readListener_ = std::move(listener);
    const auto hook = [this] {
        if (readListener_)
            readListener_();
    };
    state_->received.setReadFailureHook(hook);
    state_->sent.setReadFailureHook(hook);
}

void TrafficLogs::clear() {
    spillFailed_ = false;
    spillNotice_.clear();
    readReported_ = false;
    state_->received.setReadFailureHook({});
    state_->sent.setReadFailureHook({});
    // A new generation at once; the old one is freed now, or by the last save
    // that holds it when that ends.
    state_ = std::make_shared<State>(chunkBits_);
    setTimeFormat(timeFormat_);
    if (readListener_)
        setReadTroubleListener(readListener_);
}

void TrafficLogs::copyReceived(std::uint64_t from, std::uint64_t count, std::string& out) const {
    const ChunkedBytes& received = state_->received;
    if (from < received.size())
        received.copyTo(from, std::min(count, received.size() - from), out);
}

std::unique_ptr<ExportSource> TrafficLogs::receivedExport() const {
    std::shared_ptr<const State> held = state_;
    const ChunkedBytes& received = held->received;
    const std::uint64_t size = received.size();
    return std::make_unique<RawBytesExport>(
        [held](std::uint64_t from, std::uint64_t count, std::string& out) {
            if (from < held->received.size())
                held->received.copyTo(from, std::min(count, held->received.size() - from), out);
        },
        size,
        [held] {
            return ReadTrouble{held->received.readFailures(), held->received.firstReadError()};
        });
}

const LogContent& TrafficLogs::log(Log which) const {
    return *views_[static_cast<std::size_t>(which)];
}

void TrafficLogs::setTimeFormat(TimeFormat format) {
    timeFormat_ = format;
    for (TimedLog* log : {&state_->timedGiden, &state_->timedGelen, &state_->timedGidenHex,
                          &state_->timedGelenHex, &state_->timedGidenDec, &state_->timedGelenDec})
        log->setFormat(format);
}

const LogContent& TrafficLogs::timedLog(Log which) const {
    return *views_[6 + static_cast<std::size_t>(which)];
}

std::uint64_t TrafficLogs::memoryBytes() const {
    return state_->memoryBytes();
}

std::uint64_t TrafficLogs::receivedBytes() const {
    return state_->received.size();
}

std::uint64_t TrafficLogs::spilledBytes() const {
    return state_->received.spilledBytes() + state_->sent.spilledBytes();
}

} // namespace km40r
