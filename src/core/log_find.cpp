/*
 * Finds byte patterns in chunked storage and in a log, and also text as the log shows it, times
 * included. ParseSearchText turns typed text into bytes, and BytePattern holds them, case-folded
 * when asked. FindInBytes scans each chunk in place and copies only the few bytes of starts that
 * straddle a chunk edge. BlockScanner does the scan within one range, using SSE2 where available
 * to filter 16 starts at once by their first and last bytes. FindShown merges the log's byte
 * search with a line-by-line search of the shown times, and the Wrapping variants retry from the
 * other end of the log.
 */
#include "core/log_find.h"

#include "core/integer.h"
#include "core/timed_log.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace km40r {
namespace {

// Each byte maps to one representative of its letter, so two bytes match ignoring case exactly
// when their entries are equal. A folded byte folds to itself, which lets BytePattern keep its
// bytes already folded. The overrides at the end put 'I' and the two letters marked İ and ı on
// ASCII 'i'.
constexpr std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = static_cast<unsigned char>(b);
    for (int b = 'A'; b <= 'Z'; ++b)
        t[b] = static_cast<unsigned char>(b + 0x20);
    // À..Þ and à..þ, Ğ ğ, İ ı, Ş ş among them; × (0xD7) and ÷ (0xF7) are no letters.
    for (int b = 0xC0; b <= 0xDE; ++b)
        if (b != 0xD7)
            t[b] = static_cast<unsigned char>(b + 0x20);
    t[0x8A] = 0x9A; // Š š
    t[0x8C] = 0x9C; // Œ œ
    t[0x9F] = 0xFF; // Ÿ ÿ
    t['I'] = 'i';
    t[0xDD] = 'i'; // İ
    t[0xFD] = 'i'; // ı
    return t;
}();

bool isSeparator(char c) {
    return c == '-' || c == ' ' || c == '\t';
}

// The byte a token of a decimal or hexadecimal search text stands for, or -1.
int byteValue(std::string_view token, bool hexadecimal) {
    int value = 0;
    if (hexadecimal) {
        if (token.size() > 2)
            return -1;
        for (char c : token) {
            const int d = HexDigitValue(c);
            if (d < 0)
                return -1;
            value = value * 16 + d;
        }
        return value;
    }
    if (token.size() > 3)
        return -1;
    for (char c : token) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value <= 255 ? value : -1;
}

// Holds every byte that folds like the given one, in ascending order and up to the capacity of
// values. Without folding, it holds just the byte itself.
BytePattern::ByteSet setOf(unsigned char byte, bool fold) {
    BytePattern::ByteSet set;
    if (!fold) {
        set.values[0] = byte;
        set.count = 1;
        return set;
    }
    for (int b = 0; b < 256; ++b)
        if (kFold[b] == kFold[byte] && set.count < int(set.values.size()))
            set.values[set.count++] = static_cast<unsigned char>(b);
    return set;
}

// Scans data for pattern starts s in [s0, s1) (s + size bytes readable for
// each), in order forward or backward, and returns the first for which
// accept(s) holds.
class BlockScanner {
public:
    explicit BlockScanner(const BytePattern& pattern) : pattern_(pattern) {
#if defined(__SSE2__)
        // Unused lanes repeat the set's last member.
        const auto load = [](const BytePattern::ByteSet& set, __m128i* lanes) {
            for (int i = 0; i < 4; ++i)
                lanes[i] = _mm_set1_epi8(static_cast<char>(set.values[std::min(i, set.count - 1)]));
        };
        load(pattern.firstSet(), first_);
        load(pattern.lastSet(), last_);
        firstCount_ = pattern.firstSet().count;
        lastCount_ = pattern.lastSet().count;
#endif
    }

    template <class Accept>
    std::optional<std::size_t> scan(const char* data, std::size_t s0, std::size_t s1, bool forward,
                                    Accept&& accept) const {
        // A start counts only if the full pattern matches there and accept agrees, so a rejected
        // candidate lets the scan go on. The order of the starts is the same with or without SSE2.
        const auto test = [&](std::size_t s) { return pattern_.matchesAt(data + s) && accept(s); };
        const std::size_t back = pattern_.size() - 1;
        if (forward) {
            std::size_t i = s0;
#if defined(__SSE2__)
            // The loads reach byte i + 15 + back, which is the last byte of the block's last
            // start, so they stay within the readable range. The lowest set bit is the earliest
            // candidate.
            for (; i + 16 <= s1; i += 16) {
                unsigned m = candidates(data + i, data + i + back);
                while (m != 0) {
                    const std::size_t s = i + static_cast<std::size_t>(__builtin_ctz(m));
                    if (test(s))
                        return s;
                    m &= m - 1;
                }
            }
#endif
            for (; i < s1; ++i)
                if (test(i))
                    return i;
        } else {
            std::size_t j = s1;
#if defined(__SSE2__)
            for (; j >= s0 + 16; j -= 16) {
                const std::size_t i = j - 16;
                unsigned m = candidates(data + i, data + i + back);
                while (m != 0) {
                    // The highest set bit is the latest candidate in this block.
                    const int bit = 31 - __builtin_clz(m);
                    if (test(i + static_cast<std::size_t>(bit)))
                        return i + static_cast<std::size_t>(bit);
                    m &= ~(1u << bit);
                }
            }
#endif
            for (; j > s0; --j)
                if (test(j - 1))
                    return j - 1;
        }
        return std::nullopt;
    }

private:
#if defined(__SSE2__)
    static __m128i inSet(__m128i v, const __m128i* lanes, int count) {
        __m128i eq = _mm_cmpeq_epi8(v, lanes[0]);
        for (int k = 1; k < count; ++k)
            eq = _mm_or_si128(eq, _mm_cmpeq_epi8(v, lanes[k]));
        return eq;
    }
    // Bit s set where the first byte at first + s and the last at last + s agree.
    unsigned candidates(const char* first, const char* last) const {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(inSet(a, first_, firstCount_), inSet(b, last_, lastCount_))));
    }
    __m128i first_[4];
    __m128i last_[4];
    int firstCount_ = 1;
    int lastCount_ = 1;
#endif
    const BytePattern& pattern_;
};

} // namespace

unsigned char FoldCp1254(unsigned char byte) {
    return kFold[byte];
}

// Text notation takes the typed bytes unchanged. Otherwise each token between '-', space or tab
// gives one byte, and an even-length hex token longer than two is read in pairs: "01-ff 4f4b"
// gives 01, FF, 4F, 4B. A failing token such as "4f4" clears the bytes and is returned in invalid.
SearchBytes ParseSearchText(std::string_view typed, LogNotation notation) {
    SearchBytes result;
    if (notation == LogNotation::Text) {
        result.bytes = typed;
        return result;
    }
    std::size_t i = 0;
    while (i < typed.size()) {
        if (isSeparator(typed[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < typed.size() && !isSeparator(typed[end]))
            ++end;
        const std::string_view token = typed.substr(i, end - i);
        const bool hexadecimal = notation == LogNotation::Hexadecimal;
        // Pairs of hexadecimal digits without separators: "4f4b".
        const std::size_t width =
            hexadecimal && token.size() > 2 && token.size() % 2 == 0 ? 2 : token.size();
        for (std::size_t at = 0; at < token.size(); at += width) {
            const int value = byteValue(token.substr(at, width), hexadecimal);
            if (value < 0) {
                result.bytes.clear();
                result.invalid = token;
                return result;
            }
            result.bytes += static_cast<char>(value);
        }
        i = end;
    }
    return result;
}

BytePattern::BytePattern(std::string_view bytes, bool ignoreCase)
    : bytes_(bytes), fold_(ignoreCase) {
    // The pattern is folded once here, so matchesAt folds only the log's side. The first and last
    // sets are built only for a non-empty pattern.
    if (fold_)
        for (char& c : bytes_)
            c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
    if (!bytes_.empty()) {
        first_ = setOf(static_cast<unsigned char>(bytes_.front()), fold_);
        last_ = setOf(static_cast<unsigned char>(bytes_.back()), fold_);
    }
}

bool BytePattern::matchesAt(const char* p) const {
    if (!fold_)
        return std::memcmp(p, bytes_.data(), bytes_.size()) == 0;
    for (std::size_t i = 0; i < bytes_.size(); ++i)
        if (kFold[static_cast<unsigned char>(p[i])] != static_cast<unsigned char>(bytes_[i]))
            return false;
    return true;
}

std::optional<std::uint64_t> FindInBytes(const ChunkedBytes& bytes, const BytePattern& pattern,
                                         std::uint64_t qlo, std::uint64_t qhi, std::uint64_t limit,
                                         bool forward,
                                         const std::function<bool(std::uint64_t)>& accept) {
    const std::uint64_t n = pattern.size();
    limit = std::min(limit, bytes.size());
    if (n == 0 || limit < n)
        return std::nullopt;
    // Keeps each match below limit: with limit 100 and a 3-byte pattern, the last start is 97, so
    // qhi becomes at most 98.
    qhi = std::min(qhi, limit - n + 1);
    if (qlo >= qhi)
        return std::nullopt;
    // The mask arithmetic below finds chunk boundaries only if the chunk size is a power of two.
    const std::uint64_t kChunk = bytes.chunkSize();
    const BlockScanner scanner(pattern);
    std::string around; // the bytes of matches that cross a chunk boundary

    // Starts in [s0, s1) whose bytes lie in [s0, windowEnd), within one chunk.
    const auto inChunk = [&](std::uint64_t s0, std::uint64_t s1, std::uint64_t windowEnd) {
        std::optional<std::uint64_t> found;
        // The starts and their bytes lie in one chunk, so they are scanned from its own memory,
        // and piece offsets are turned back into log offsets with off.
        bytes.forEachPiece(s0, windowEnd, [&](const char* data, std::size_t, std::uint64_t off) {
            const auto s = scanner.scan(data, 0, static_cast<std::size_t>(s1 - s0), forward,
                                        [&](std::size_t k) { return accept(off + k); });
            if (s)
                found = off + *s;
            return false;
        });
        return found;
    };
    // Starts in [s0, s1) whose bytes go past the chunk's end, from a copy.
    const auto acrossChunks = [&](std::uint64_t s0,
                                  std::uint64_t s1) -> std::optional<std::uint64_t> {
        around.clear();
        // A window holds at most n - 1 crossing starts, so at most 2n - 2 bytes are copied.
        bytes.copyTo(s0, std::min(limit, s1 + n - 1) - s0, around);
        const auto s = scanner.scan(around.data(), 0, static_cast<std::size_t>(s1 - s0), forward,
                                    [&](std::size_t k) { return accept(s0 + k); });
        if (s)
            return s0 + *s;
        return std::nullopt;
    };

    if (forward) {
        for (std::uint64_t q = qlo; q < qhi;) {
            // With 4096-byte chunks, q = 5000 gives windowEnd 8192. A 3-byte pattern then has
            // split 8190: starts up to 8189 are scanned in place, and 8190 and 8191 are scanned
            // from a copy. The lower in-chunk starts go first, so the first hit is the earliest.
            const std::uint64_t windowEnd = std::min((q | (kChunk - 1)) + 1, limit);
            // Starts whose match ends within the window, then the ones after.
            const std::uint64_t split =
                std::clamp(windowEnd + 1 > n ? windowEnd + 1 - n : 0, q, qhi);
            if (split > q)
                if (auto s = inChunk(q, split, windowEnd))
                    return s;
            const std::uint64_t end = std::min(qhi, windowEnd);
            if (split < end)
                if (auto s = acrossChunks(split, end))
                    return s;
            q = windowEnd;
        }
    } else {
        for (std::uint64_t q = qhi; q > qlo;) {
            // Backward, each window is the chunk that holds q - 1. Its crossing starts, which are
            // the highest, are tried before the in-chunk ones, so the first hit is the latest.
            const std::uint64_t chunkStart = (q - 1) & ~(kChunk - 1);
            const std::uint64_t windowStart = std::max(chunkStart, qlo);
            const std::uint64_t windowEnd = std::min(chunkStart + kChunk, limit);
            const std::uint64_t split =
                std::clamp(windowEnd + 1 > n ? windowEnd + 1 - n : 0, windowStart, q);
            if (split < q)
                if (auto s = acrossChunks(split, q))
                    return s;
            if (split > windowStart)
                if (auto s = inChunk(windowStart, split, windowEnd))
                    return s;
            q = windowStart;
        }
    }
    return std::nullopt;
}

namespace {

template <class Find>
std::optional<FindResult> wrapping(const LogContent& log, LogPosition from, bool forward,
                                   const Find& find) {
    // When the first pass finds nothing, a second pass starts from the log's start (forward) or
    // its end (backward) and marks its hit as wrapped. The second pass is skipped when the first
    // already began there.
    if (auto m = find(from))
        return FindResult{*m, false};
    const LogPosition restart = forward ? LogPosition{} : log.end();
    if (restart == from)
        return std::nullopt; // the whole log has been searched
    if (auto m = find(restart))
        return FindResult{*m, true};
    return std::nullopt;
}

// Whether a character can be one of a shown time's: "10:20:30.345",
// "2026-12-13T10:20:30.345" or "+0.012", and the blanks around them.
bool canStartTime(char c) {
    // A query that starts with any other character cannot begin inside a time, so FindShown skips
    // the time scan.
    return (c >= '0' && c <= '9') || c == ':' || c == '.' || c == ' ' || c == '+' || c == '-' ||
           c == 'T';
}

// Matches of the shown entry that start in the times of a log's lines.
class TimeMatcher {
public:
    TimeMatcher(const LogContent& log, const ShownQuery& query) : log_(log), query_(query) {}

    // The match that starts in the line's time, at a column in [c0, c1):
    // the first (forward) or the last.
    std::optional<LogMatch> inLine(std::uint64_t line, std::uint64_t c0, std::uint64_t c1,
                                   bool forward) {
        const std::optional<std::int64_t> time = log_.lineTime(line);
        if (!time)
            return std::nullopt;
        width_ = log_.timeWidth();
        // The time as the line shows it, in the log's format.
        prefix_.clear();
        log_.renderLine(line, 0, width_, prefix_);
        // Only starts inside the time are tried, though a match may run on into the line's text.
        // When c0 is at or past c1, nothing is tried.
        c1 = std::min(c1, width_);
        for (std::uint64_t k = 0; k < c1 - std::min(c0, c1); ++k) {
            const std::uint64_t c = forward ? c0 + k : c1 - 1 - k;
            if (matchesAt(line, c))
                return LogMatch{{line, c}, {line, c + query_.shown.size()}};
        }
        return std::nullopt;
    }

private:
    bool matchesAt(std::uint64_t line, std::uint64_t column) {
        const std::string_view shown = query_.shown;
        // The part of the query that falls in the time must equal prefix_ exactly. Any rest is
        // compared with as many columns rendered after the time, and a line too short to supply
        // them cannot match.
        const std::size_t inTime = std::min<std::size_t>(shown.size(), width_ - column);
        if (shown.substr(0, inTime) != std::string_view(prefix_).substr(column, inTime))
            return false;
        if (inTime == shown.size())
            return true;
        // The rest is the start of the line as it is shown after its time.
        const std::string_view rest = shown.substr(inTime);
        rendered_.clear();
        log_.renderLine(line, width_, rest.size(), rendered_);
        if (rendered_.size() != rest.size())
            return false;
        const bool text = log_.notation() == LogNotation::Text;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            auto a = static_cast<unsigned char>(rest[i]);
            auto b = static_cast<unsigned char>(rendered_[i]);
            // Text folds through the table only when ignoreCase is set. In the other notations
            // both sides are always uppercased, so "0a" matches a shown "0A".
            if (!text || query_.data.ignoreCase) {
                a = text ? kFold[a]
                         : static_cast<unsigned char>(a >= 'a' && a <= 'z' ? a - 0x20 : a);
                b = text ? kFold[b]
                         : static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 0x20 : b);
            }
            if (a != b)
                return false;
        }
        return true;
    }

    const LogContent& log_;
    const ShownQuery& query_;
    std::uint64_t width_ = 0;
    std::string prefix_;
    std::string rendered_;
};

} // namespace

std::optional<FindResult> FindWrapping(const LogContent& log, const LogQuery& query,
                                       LogPosition from, bool forward) {
    return wrapping(log, from, forward,
                    [&](LogPosition at) { return log.find(query, at, forward); });
}

bool ShowsTimes(const LogContent& log) {
    return log.showsTimes();
}

std::optional<LogMatch> FindShown(const LogContent& log, const ShownQuery& query, LogPosition from,
                                  bool forward) {
    std::optional<LogMatch> inBytes;
    // The time scan stops at the byte match's line, so whichever match comes first in the search
    // direction is returned. Forward, that line is included, because its time comes before its
    // bytes.
    if (!query.data.bytes.empty())
        inBytes = log.find(query.data, from, forward);
    if (!ShowsTimes(log) || query.shown.empty() || !canStartTime(query.shown.front()))
        return inBytes;
    // The times of the lines up to the match in the bytes: a match in a time
    // comes before one in the same line's bytes.
    TimeMatcher times(log, query);
    const std::uint64_t lines = log.lineCount();
    if (forward) {
        // With no byte match in an empty log, lines - 1 wraps around, and the line < lines test
        // ends the loop.
        const std::uint64_t last = inBytes ? inBytes->from.line : lines - 1;
        for (std::uint64_t line = from.line; line <= last && line < lines; ++line)
            if (auto m = times.inLine(line, line == from.line ? from.column : 0, UINT64_MAX, true))
                return m;
        return inBytes;
    }
    // Backward, in blocks of lines each read forward: the log finds a line
    // fastest right after the one before it.
    constexpr std::uint64_t kBlock = 1024;
    // Backward, the byte match's own line is left out: its time lies before the match, so the byte
    // match is the later one.
    const std::uint64_t first = inBytes ? inBytes->from.line + 1 : 0;
    for (std::uint64_t end = std::min(from.line + 1, lines); end > first;) {
        const std::uint64_t begin = end - std::min(end - first, kBlock);
        std::optional<LogMatch> last;
        for (std::uint64_t line = begin; line < end; ++line) {
            const std::uint64_t c1 = line == from.line ? from.column : UINT64_MAX;
            if (auto m = times.inLine(line, 0, c1, false))
                last = m;
        }
        if (last)
            return last;
        end = begin;
    }
    return inBytes;
}

std::optional<FindResult> FindShownWrapping(const LogContent& log, const ShownQuery& query,
                                            LogPosition from, bool forward) {
    return wrapping(log, from, forward,
                    [&](LogPosition at) { return FindShown(log, query, at, forward); });
}

} // namespace km40r
