// The six traffic logs: the program's window on the wire.
//
// Principles of operation:
//   - Bytes are kept once. All received bytes live in one chunked buffer, all
//     sent-log text (status lines, framing lines, sent data) in another.
//     Appending is amortised constant time; nothing is ever trimmed.
//   - Memory is bounded: when the bytes in memory and the indexes together
//     exceed the budget (kLogMemoryBudget unless set), the oldest chunks of
//     the larger buffer go to a temporary file without a name, in the spill
//     folder ($TMPDIR, else /tmp), and are read back on demand; "Temizle"
//     (clear) releases the file. Should the file fail (the disk full, the
//     folder missing or not writable), nothing already received is lost: the
//     logs stay in memory past the budget, and spillNotice() says so once.
//   - Line breaks that the program adds are markers (positions in a buffer),
//     not bytes: each send marks the received buffer (the decimal and
//     hexadecimal received logs always, the received-text log only in the TCP
//     modes), and each line added to the sent-text log ends with a marker.
//   - The six logs are views over the two buffers (LogContent). The text logs
//     show their bytes; CR LF, a lone CR, a lone LF and each marker are one
//     line break each (a CR and an LF that arrive in separate chunks with no
//     marker between them are one CR LF). The decimal and hexadecimal logs
//     show BytesToDec/BytesToHex of their bytes, one line per stretch between
//     markers (received) or per sent data (sent).
//   - The store keeps when the bytes were logged, beside them (TimeIndex): the
//     arrival of each received chunk and the time of each sent-text line, at
//     most one time per millisecond. Each log tells the time of a line's
//     first character (lineTime; an empty line has none); timedLog() gives
//     the logs as shown with timestamps (TimedLog). Shown so, the received
//     logs also break where data arrived after the line had been quiet for
//     kQuietLineBreakMs: those breaks are markers of their own, kept always
//     beside the sends' markers, so the logs without times never change.
//   - A clear ("Temizle") starts a new generation of the buffers, indexes and
//     times at once. A save holds the generation it writes (pinned()), which
//     lives on apart from the store until the save ends; then its memory and
//     its temporary file go back to the system.
//   - Nothing is turned into text until a view asks for the lines on screen.
//     A sparse line index (a checkpoint every 1024 lines or 64 KiB) finds any
//     line, and a sparse character index (every 16 KiB) finds any column of a
//     decimal line, so a screen renders in the same time at any log size and
//     at any scroll position of a line of any length, and the indexes take a
//     small fraction of the bytes (a checkpoint per 64 KiB of 64-byte lines).
//   - Finding and writing out work on the bytes as well. A search scans the
//     buffer for the bytes sought (log_find.h) and turns the offset of a
//     match into a line and column through the same indexes. Writing a log
//     out streams its bytes (a text log: as they are, with CR LF for each
//     marker) or renders them line after line into a buffer, and stops after
//     a budget at a position from which a later call goes on, so a log of
//     any size is written in slices between appends.
#pragma once

#include "core/chunked_bytes.h"
#include "core/time_index.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km40r {

// The memory the logs keep their bytes and indexes in, beyond which the
// oldest bytes go to a temporary file.
inline constexpr std::uint64_t kLogMemoryBudget = std::uint64_t{256} << 20;

// A place in a log: a line and a column (characters from the line's start).
struct LogPosition {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    auto operator<=>(const LogPosition&) const = default;
};

// How a log shows its bytes: as text, or each byte as a decimal or
// hexadecimal number.
enum class LogNotation { Text, Decimal, Hexadecimal };

// What to look for in a log: bytes of the data (the text logs' characters,
// the byte values of the decimal and hexadecimal logs). A match never spans
// a line break.
struct LogQuery {
    std::string bytes;
    bool ignoreCase = false; // letters of either case (text logs; see FoldCp1254)
    bool operator==(const LogQuery&) const = default;
};

// Where a match lies: from its first character to the one after its last, on
// one line. In the decimal and hexadecimal logs a match covers its bytes'
// whole renderings, each with its '-'.
struct LogMatch {
    LogPosition from;
    LogPosition to;
    bool operator==(const LogMatch&) const = default;
};

// Takes the next piece of a log's text; the piece is valid during the call.
using TextSink = std::function<void(std::string_view piece)>;

// Reading a log's bytes back from the temporary file: how many times it
// failed (those bytes read as zeros), and the errno of the first failure.
struct ReadTrouble {
    std::uint64_t failures = 0;
    int firstError = 0;
};

// One log as a view sees it: lines of characters, rendered on demand.
class LogContent {
public:
    virtual ~LogContent() = default;

    // At least 1: an empty log is one empty line, and a log whose text ends
    // with a line break has an empty last line.
    virtual std::uint64_t lineCount() const = 0;
    virtual std::uint64_t lineLength(std::uint64_t line) const = 0;
    virtual std::uint64_t maxLineLength() const = 0;

    // Appends characters [column, column + count) of a line to out (fewer at
    // the line's end): code page 1254 bytes for the text logs, ASCII for the
    // decimal and hexadecimal logs. A line never holds a line break.
    virtual void renderLine(std::uint64_t line, std::uint64_t column, std::uint64_t count,
                            std::string& out) const = 0;

    // The log's text between two positions, with its line breaks as the log
    // holds them (the break bytes of the data, CR LF for a marker).
    virtual std::string text(LogPosition from, LogPosition to) const = 0;

    // True for the text logs, whose characters are bytes of the data.
    virtual bool holdsDataBytes() const = 0;
    virtual LogNotation notation() const = 0;

    // Writes what text(from, to) gives to sink, piece by piece in order, and
    // stops soon after `budget` bytes: returns where to go on (a call from
    // there writes the rest exactly), or nothing once everything up to `to`
    // is written. A log that grows meanwhile keeps its earlier positions, so
    // a long write can be done in slices between appends (only a text log's
    // last CR, which an LF arriving later makes one line break with, then
    // comes out with that LF).
    virtual std::optional<LogPosition> writeText(LogPosition from, LogPosition to,
                                                 std::uint64_t budget,
                                                 const TextSink& sink) const = 0;

    // The first match of the query that starts at or after `from` (forward),
    // or the last one that starts before it (backward); searches the log's
    // bytes, not its rendering.
    virtual std::optional<LogMatch> find(const LogQuery& query, LogPosition from,
                                         bool forward) const = 0;

    // When the line's first byte was logged, in milliseconds since the
    // epoch: a received line's first byte arrived, a sent line was sent.
    // None for a line without bytes (nothing has arrived on it).
    virtual std::optional<std::int64_t> lineTime(std::uint64_t /*line*/) const {
        return std::nullopt;
    }

    // Whether each line is shown with the time of its first byte in front
    // (the logs of timedLog()); find then searches the times as well.
    virtual bool showsTimes() const { return false; }
    // The characters of the time shown before each line that has a time
    // (lineTime), in a log that shows times; 0 otherwise.
    virtual std::uint64_t timeWidth() const { return 0; }

    // Failed reads of the log's bytes from the temporary file so far.
    virtual ReadTrouble readTrouble() const { return {}; }

    // The log as it is now, held for as long as the pointer lives: it reads
    // the same however the log grows, and a clear does not take it away (a
    // save holds it). Null where the log cannot be held apart from itself.
    virtual std::shared_ptr<const LogContent> pinned() const { return nullptr; }

    LogPosition end() const { return {lineCount() - 1, lineLength(lineCount() - 1)}; }
    std::string text() const { return text({}, end()); }
};

class ExportSource;

// How the logs shown with timestamps show a line's time (timed_log.h): the
// time of day, the date and time, or the time since the line before.
enum class TimeFormat { TimeOfDay, DateTime, SincePrevious };

// With timestamps shown, received data that arrives after the line has been
// quiet this long starts a line of its own, with its own time.
inline constexpr std::int64_t kQuietLineBreakMs = 100;

class TrafficLogs {
public:
    enum class Log { MemoGiden, MemoGelen, memogidenhex, memogelenhex, memogidendec, memogelendec };

    // chunkBits: the store keeps its bytes in chunks of 2^chunkBits bytes
    // (tests take small ones, to cross chunks and spill with little data).
    explicit TrafficLogs(unsigned chunkBits = ChunkedBytes::kChunkBits);
    ~TrafficLogs();
    TrafficLogs(const TrafficLogs&) = delete;
    TrafficLogs& operator=(const TrafficLogs&) = delete;

    // Adds a line to the sent-text log alone: a status line or a framing line.
    void addSentTextLine(std::string_view text);

    // Appends one received chunk to the three received logs; no line break of
    // its own. An empty chunk changes nothing.
    void appendReceived(std::string_view chunk);

    // Logs sent data: a line in each sent log, then a line break at the end of
    // the received decimal and hexadecimal logs, and of the received-text log
    // when receivedTextBreak (the TCP modes).
    void logSent(std::string_view bytes, bool receivedTextBreak);

    // Empties all six logs at once. A log that a save holds (pinned()) stays
    // with the save, apart from the store, and is freed when the save ends.
    // Memory freed goes back to the system.
    void clear();

    // The logs, also after a clear (each reads the store's current logs).
    const LogContent& log(Log which) const;
    // The log as shown with timestamps: each line starts with its time; in
    // the received logs, data after a quiet line (kQuietLineBreakMs) starts
    // a new line.
    const LogContent& timedLog(Log which) const;
    // The format of the times timedLog() shows (timed_log.h), from now on.
    void setTimeFormat(TimeFormat format);

    // The clock the store reads when bytes are logged: milliseconds since the
    // epoch (the system's clock unless set; tests set their own).
    using Clock = std::function<std::int64_t()>;
    void setClock(Clock clock) { clock_ = std::move(clock); }

    std::uint64_t receivedBytes() const;
    // Appends the received bytes [from, from + count) to out, fewer at the
    // end: the bytes as they arrived, without the line breaks of sends.
    void copyReceived(std::uint64_t from, std::uint64_t count, std::string& out) const;
    // The received bytes as they are now, written out: held through a clear
    // until the export ends; it fails when the temporary file cannot be read.
    std::unique_ptr<ExportSource> receivedExport() const;
    // Bytes the store holds in memory, all logs together: the bytes in
    // memory, the read-back cache and the indexes.
    std::uint64_t memoryBytes() const;
    // Bytes the store holds in its temporary files.
    std::uint64_t spilledBytes() const;

    // The memory budget (kLogMemoryBudget by default); takes effect at the
    // next append.
    void setMemoryBudget(std::uint64_t bytes) { budget_ = bytes; }
    // The folder of the temporary files (empty: $TMPDIR, else /tmp), read
    // when the first file is made.
    void setSpillFolder(std::string folder) { spillFolder_ = std::move(folder); }
    // Makes the temporary files (the system's unless set; tests set a file
    // that fails).
    void setSpillFiles(SpillFileMaker make) { makeSpillFile_ = std::move(make); }

    // Once after the temporary file failed: what failed (code page 1254),
    // e.g. "No space left on device"; empty otherwise, and on later calls.
    // From then on the logs stay in memory, until clear() tries again.
    std::string spillNotice();

    // Once after reading the temporary file back failed: what failed (code
    // page 1254), e.g. "Input/output error"; empty otherwise, and on later
    // calls, until clear(). The bytes that could not be read show as zeros.
    std::string readNotice();
    // Called when reading the temporary file back first fails, from within
    // the read (a paint, a save): the listener only schedules its report.
    void setReadTroubleListener(std::function<void()> listener);

private:
    class TextLog;
    class RenderedLog;
    class ReceivedRenderedLog;
    class SentRenderedLog;
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
    };
    struct State;
    class View;

    // The clock's time now.
    std::int64_t now() const;

    // Spills the oldest chunks while memory exceeds the budget.
    void keepWithinBudget();

    unsigned chunkBits_;
    std::shared_ptr<State> state_;             // shared with the saves that hold its logs
    std::vector<std::unique_ptr<View>> views_; // the six logs, then the six timed
    Clock clock_;
    TimeFormat timeFormat_ = TimeFormat::TimeOfDay;

    std::uint64_t budget_ = kLogMemoryBudget;
    std::string spillFolder_;
    SpillFileMaker makeSpillFile_;
    bool spillFailed_ = false;
    std::string spillNotice_;
    bool readReported_ = false;
    std::function<void()> readListener_;
};

} // namespace km40r
