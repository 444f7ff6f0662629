// Finding bytes in the traffic logs.
//
// Principles of operation: a search never renders a log. What the user types
// becomes the bytes it stands for (ParseSearchText): the text itself, in code
// page 1254, for the text logs; the byte values, typed as the log shows them,
// for the decimal and hexadecimal logs. Those bytes are then looked for in the
// log's buffer directly, a chunk at a time (spilled chunks come back through
// the buffer's cache), with a vectorised scan that compares the pattern's
// first and last bytes at sixteen places at once and checks the full pattern
// only where both agree. A match that would cross a chunk boundary is checked
// in a small copy of the bytes around it. Each log then accepts or rejects a
// match (one that spans a line break, or lies outside the sent data) and maps
// the byte offset to a line and column through its own indexes, so the cost
// of a search is a pass over the bytes, at memory speed, whatever the view.
//
// A log shown with timestamps (TimedLog) shows, before each line, a time
// that is not in its bytes. The find bar searches what the view shows, so
// there the entry itself (ShownQuery::shown) is also compared with each
// line's time and what follows it: a match may start in a time ("09:56",
// "56.250 OK"). That is a pass over the lines' times, taken only as far as
// the first match in the bytes, and only for an entry that can start in a
// time (its first character a digit, ':', '.', '+', '-', 'T' or a blank).
#pragma once

#include "core/chunked_bytes.h"
#include "core/traffic_log.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace km40r {

// The byte a code page 1254 byte is compared as when case does not matter:
// the lower-case letter of an upper-case one (A-Z, the accented Latin
// letters, Ç Ğ Ö Ş Ü, Š Œ Ÿ), the byte itself otherwise. The four letters
// I ı İ i all fold to 'i': a byte table can hold only one class for them, and
// this one finds a word whichever of the Turkish or the English pairing
// (ı-I, i-İ or i-I) the device or the user wrote it with.
unsigned char FoldCp1254(unsigned char byte);

// The bytes a typed search text stands for in a log of a notation. Text logs:
// the text (code page 1254) as it is. Decimal and hexadecimal logs: byte
// values as the log shows them ("13-10" or "0D-0A"), separated by '-' or
// blanks, a trailing '-' allowed, hexadecimal digits of either case (one or
// two of them, or pairs without separators, as hex editors take them:
// "4f4b0d0a"), decimal values 0 to 255 (one to three digits, separated).
// When a value is not a byte, `invalid` holds it and `bytes` is empty.
struct SearchBytes {
    std::string bytes;
    std::string invalid;
};
SearchBytes ParseSearchText(std::string_view typed, LogNotation notation);

// A pattern of bytes, compared exactly or with letters folded.
class BytePattern {
public:
    BytePattern(std::string_view bytes, bool ignoreCase);

    std::uint64_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    // Whether the pattern's bytes occur at p (size() bytes readable).
    bool matchesAt(const char* p) const;

    // The values the first and the last byte of a match may have.
    struct ByteSet {
        std::array<unsigned char, 4> values{};
        int count = 0;
    };
    const ByteSet& firstSet() const { return first_; }
    const ByteSet& lastSet() const { return last_; }

private:
    std::string bytes_; // folded when letters fold
    bool fold_;
    ByteSet first_;
    ByteSet last_;
};

// Looks in `bytes` for a start q of the pattern with q in [qlo, qhi) and
// q + size() <= limit, which accept(q) takes: the first such start (forward)
// or the last (backward).
std::optional<std::uint64_t> FindInBytes(const ChunkedBytes& bytes, const BytePattern& pattern,
                                         std::uint64_t qlo, std::uint64_t qhi, std::uint64_t limit,
                                         bool forward,
                                         const std::function<bool(std::uint64_t)>& accept);

// A search as the find bar runs it: from `from` onwards (or backwards), and
// when nothing is found up to the log's end (start), once more from its start
// (end); `wrapped` says the second search found it.
struct FindResult {
    LogMatch match;
    bool wrapped = false;
};
std::optional<FindResult> FindWrapping(const LogContent& log, const LogQuery& query,
                                       LogPosition from, bool forward);

// What the find bar looks for: the bytes its entry stands for (`data`;
// empty when the entry is no byte), and the entry itself in code page 1254
// (`shown`), which a log shown with timestamps also finds where a line's
// time is shown. Letters fold as data.ignoreCase says in the text logs;
// the decimal and hexadecimal logs' digits are compared in either case.
struct ShownQuery {
    LogQuery data;
    std::string shown;
    bool operator==(const ShownQuery&) const = default;
};

// Whether a log shows a time before its lines.
bool ShowsTimes(const LogContent& log);

// The first match that starts at or after `from` (forward), or the last one
// that starts before it (backward): of the data bytes (LogContent::find),
// and in a log shown with timestamps also of the entry starting in a line's
// time.
std::optional<LogMatch> FindShown(const LogContent& log, const ShownQuery& query, LogPosition from,
                                  bool forward);

// FindWrapping for what the find bar looks for.
std::optional<FindResult> FindShownWrapping(const LogContent& log, const ShownQuery& query,
                                            LogPosition from, bool forward);

} // namespace km40r
