// Finding bytes in the six logs, and writing a log out in slices: checked
// against the lines the logs show, across chunk boundaries, markers, status
// lines and bytes kept in the temporary file.
#include "core/byte_render.h"
#include "core/log_export.h"
#include "core/log_find.h"
#include "core/timed_log.h"
#include "core/traffic_log.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace km40r;
using km40r::test::TempDir;
using Log = TrafficLogs::Log;

namespace {

// Checks finding and slice-wise export in the six traffic logs against models built from each
// log's own text. Lines splits a log's text into the lines it shows, MatchesInLines finds every
// match of a query in those lines in the log's notation, Expected picks the match a find from a
// position should return, and Show turns results into strings so the two sides compare as text.
// Feed drives a TrafficLogs with seeded random received chunks, sends and status lines, and
// records where each send fell in the received stream. Tests that set a small memory budget and a
// spill folder assert spilledBytes() is nonzero, so part of the data is read back from the
// temporary file.
constexpr Log kAllLogs[] = {Log::MemoGiden,    Log::MemoGelen,    Log::memogidenhex,
                            Log::memogelenhex, Log::memogidendec, Log::memogelendec};

// Folds each byte with FoldCp1254, so the models compare case-folded text the same way on both the
// haystack and the needle.
std::string Fold(std::string s) {
    for (char& c : s)
        c = static_cast<char>(FoldCp1254(static_cast<unsigned char>(c)));
    return s;
}

// The lines a log shows, from its whole text: CR LF, a lone CR and a lone LF
// each end a line (a marker is written as CR LF; the decimal and hexadecimal
// logs hold no other CR or LF).
std::vector<std::string> Lines(const LogContent& log) {
    const std::string text = log.text();
    // Starts with one empty line, so empty text gives one line and a trailing break gives a final
    // empty line; the count is asserted equal to lineCount().
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // A CR directly followed by LF is consumed as one break: "ab\r\ncd" gives {"ab",
            // "cd"}, while "a\r\rb" gives {"a", "", "b"}.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out.emplace_back();
        } else {
            out.back() += text[i];
        }
    }
    return out;
}

// Every match of the query in the lines a log shows: the text within each
// line; in the decimal and hexadecimal logs the bytes' renderings, starting
// where a byte's starts.
std::vector<LogMatch> MatchesInLines(const std::vector<std::string>& lines, const LogQuery& query,
                                     LogNotation notation) {
    std::vector<LogMatch> out;
    // An empty query has no matches, as the "empty query" case expects.
    if (query.bytes.empty())
        return out;
    std::string needle = query.bytes;
    // In the decimal and hexadecimal logs the needle becomes the bytes' rendering; the "CR LF"
    // cases expect two bytes to span six columns in both, e.g. 0:6-0:12 in "ab\r\ncd".
    if (notation == LogNotation::Decimal)
        needle = BytesToDec(needle);
    else if (notation == LogNotation::Hexadecimal)
        needle = BytesToHex(needle);
    // Only the text notation folds case; renderings compare exactly, so the "no case in hex" case
    // expects no match for "ab" in "AB".
    const bool fold = notation == LogNotation::Text && query.ignoreCase;
    if (fold)
        needle = Fold(needle);
    for (std::uint64_t i = 0; i < lines.size(); ++i) {
        const std::string line = fold ? Fold(lines[i]) : lines[i];
        // Searching again from at + 1 finds overlapping matches too, e.g. "aa" twice in "aaa".
        for (std::size_t at = line.find(needle); at != std::string::npos;
             at = line.find(needle, at + 1))
            if (notation == LogNotation::Text || at == 0 || line[at - 1] == '-')
                out.push_back({{i, at}, {i, at + needle.size()}});
    }
    return out;
}

// The matches must be ordered by start. Forward returns the first match starting at or after the
// position, so one starting exactly there is found; backward returns the last starting strictly
// before it, so "backward before from" at 0:6 finds 0:0 rather than 0:6.
std::optional<LogMatch> Expected(const std::vector<LogMatch>& matches, LogPosition from,
                                 bool forward) {
    if (forward) {
        for (const LogMatch& m : matches)
            if (m.from >= from)
                return m;
    } else {
        for (auto it = matches.rbegin(); it != matches.rend(); ++it)
            if (it->from < from)
                return *it;
    }
    return std::nullopt;
}

// Renders "line:column-line:column" or "none", so a failed EXPECT prints both results readably.
std::string Show(const std::optional<LogMatch>& m) {
    if (!m)
        return "none";
    return std::to_string(m->from.line) + ":" + std::to_string(m->from.column) + "-" +
           std::to_string(m->to.line) + ":" + std::to_string(m->to.column);
}

struct Fed {
    std::vector<std::string> sent;      // the data sent
    // The receivedBytes() count right after each send was logged, i.e. the received offset where
    // that send's line break falls.
    std::vector<std::uint64_t> sendsAt; // the received bytes before each send
};

// Traffic of every kind: received text with line breaks of every kind, in
// mixed case with Turkish letters, and random bytes; sends in both modes;
// status lines.
Fed Feed(TrafficLogs& logs, std::uint64_t total, unsigned seed) {
    // Letters in both cases, some high bytes, '-', '0', space, CR and LF, so random text mixes
    // line breaks of every kind with pieces that look like renderings.
    static const std::string alphabet = "aAbBiI\xDD\xFD\xDE\xFE\xC7\xE7sS-0 \r\n";
    std::mt19937 random(seed);
    Fed out;
    std::uint64_t fed = 0;
    while (fed < total) {
        // Roughly 3% status lines, 7% sends and 90% received chunks.
        const unsigned kind = random() % 100;
        if (kind < 3) {
            // The status line carries the running byte count, so the fixed pattern "durum 1" has
            // status lines to match.
            logs.addSentTextLine("durum " + std::to_string(fed) + " aIb");
        } else if (kind < 10) {
            // A send is 0 to 199 bytes, so empty sends occur.
            std::string data(random() % 200, '\0');
            for (char& c : data)
                c = random() % 2 ? alphabet[random() % alphabet.size()]
                                 : static_cast<char>(random());
            // The mode flag follows the kind's parity, so both send modes occur.
            logs.logSent(data, kind % 2 == 0);
            out.sent.push_back(data);
            out.sendsAt.push_back(logs.receivedBytes());
        } else {
            // Chunks are 1 to 30000 bytes, three in four drawn from the alphabet.
            std::string chunk(1 + random() % 30000, '\0');
            for (char& c : chunk)
                c = random() % 4 ? alphabet[random() % alphabet.size()]
                                 : static_cast<char>(random());
            logs.appendReceived(chunk);
            // Only received bytes count toward total, so the loop stops once at least total bytes
            // arrived; the last chunk may overshoot.
            fed += chunk.size();
        }
    }
    return out;
}

} // namespace

// ParseSearchText turns typed text into bytes per notation, or puts the first bad token in invalid
// and leaves bytes empty. The table shows that '-' and spaces separate tokens and may trail,
// single hex digits and lowercase are taken, unseparated hex pairs split while an odd count is
// invalid, decimal values above 255 are invalid, and text passes through unchanged.
TEST(LogFind, SearchTextBecomesTheBytesItStandsFor) {
    using N = LogNotation;
    const struct {
        const char* typed;
        N notation;
        std::string bytes;
        std::string invalid;
    } cases[] = {
        {"0D-0A", N::Hexadecimal, "\r\n", ""},
        {"0d 0a-", N::Hexadecimal, "\r\n", ""},
        {" D  a ", N::Hexadecimal, "\r\n", ""},
        {"FF-00-", N::Hexadecimal, std::string("\xFF\0", 2), ""},
        {"0D-0G", N::Hexadecimal, "", "0G"},
        {"100", N::Hexadecimal, "", "100"},
        // Pairs of digits without separators, as hex editors take them.
        {"4f4b", N::Hexadecimal, "OK", ""},
        {"4F4B0d0a-", N::Hexadecimal, "OK\r\n", ""},
        {"4f4b 0D-0a0A", N::Hexadecimal, "OK\r\n\n", ""},
        {"4f4", N::Hexadecimal, "", "4f4"},
        {"4F4G", N::Hexadecimal, "", "4F4G"},
        {"0D-0A0G", N::Hexadecimal, "", "0A0G"},
        {"7975", N::Decimal, "", "7975"},
        {"13-10", N::Decimal, "\r\n", ""},
        {"0 255-", N::Decimal, std::string("\0\xFF", 2), ""},
        {"013", N::Decimal, "\r", ""},
        {"13-256", N::Decimal, "", "256"},
        {"1a", N::Decimal, "", "1a"},
        {"1000", N::Decimal, "", "1000"},
        {" - ", N::Decimal, "", ""},
        {"0D-0A", N::Text, "0D-0A", ""},
    };
    for (const auto& c : cases) {
        // Both outputs are checked, and the typed text is printed on a failure.
        const SearchBytes got = ParseSearchText(c.typed, c.notation);
        EXPECT_EQ(got.bytes, c.bytes) << c.typed;
        EXPECT_EQ(got.invalid, c.invalid) << c.typed;
    }
}

// FoldCp1254 maps ASCII capitals to lowercase and leaves digits and '-' as they are. In this table
// two distinct high bytes fold to plain 'i', like 'I', and some high bytes fold to other high
// bytes or stay unchanged.
TEST(LogFind, LettersFoldToOneCaseTurkishIncluded) {
    const std::pair<unsigned char, unsigned char> cases[] = {
        {'A', 'a'},   {'z', 'z'},   {'I', 'i'},   {'i', 'i'},   {0xDD, 'i'},  {0xFD, 'i'},
        {0xC7, 0xE7}, {0xD0, 0xF0}, {0xD6, 0xF6}, {0xDE, 0xFE}, {0xDC, 0xFC}, {0xFE, 0xFE},
        {0x8A, 0x9A}, {0x9F, 0xFF}, {0xD7, 0xD7}, {0xDF, 0xDF}, {'1', '1'},   {'-', '-'},
    };
    for (const auto& [byte, folded] : cases)
        EXPECT_EQ(FoldCp1254(byte), folded) << int(byte);
}

// Compares FindInBytes with a brute-force search over a string model of the same bytes.
TEST(LogFind, FindInBytesAgreesWithAPlainSearchAcrossChunks) {
    // Three chunks and a bit of a small alphabet: many matches, many of them
    // across chunk boundaries; the acceptance rejects every third start.
    std::mt19937 random(11);
    ChunkedBytes bytes;
    std::string model(3 * ChunkedBytes::kChunkSize + 777, '\0');
    for (char& c : model)
        c = "abcA"[random() % 4];
    bytes.append(model);
    // FindInBytes must honour this filter on start offsets; it rejects every start q with q % 3 ==
    // 1.
    const auto accept = [](std::uint64_t q) { return q % 3 != 1; };
    for (int i = 0; i < 300; ++i) {
        const bool ignoreCase = i % 2 == 1;
        // Patterns are 1 to 6 bytes long, or up to 40 in every tenth case.
        const std::uint64_t n = 1 + random() % (i % 10 == 0 ? 40 : 6);
        std::uint64_t at = random() % (model.size() - n);
        // at = k * kChunkSize - r with r in 0..n, so the pattern either straddles a chunk boundary
        // or starts right on one.
        if (i % 3 == 0) // around a chunk boundary
            at = (1 + random() % 3) * ChunkedBytes::kChunkSize - random() % (n + 1);
        const std::string pattern = model.substr(at, n);
        const std::uint64_t qlo = random() % model.size();
        // Starts are allowed in [qlo, qhi), which may be empty; limit, never below qhi, caps where
        // a match may end.
        const std::uint64_t qhi = qlo + random() % (model.size() - qlo + 1);
        const std::uint64_t limit = qhi + random() % (model.size() - qhi + 1);
        const bool forward = random() % 2 == 0;
        // The haystack is cut at limit, so a match running past it fails the compare below.
        const std::string hay = ignoreCase ? Fold(model.substr(0, limit)) : model.substr(0, limit);
        const std::string needle = ignoreCase ? Fold(pattern) : pattern;
        const auto occurs = [&](std::uint64_t q) {
            return hay.compare(q, n, needle) == 0 && accept(q);
        };
        // A start q must also satisfy q + n <= limit, hence q < limit + 1 - n: with limit 10 and n
        // 3, hi is at most 8. It is clamped to 0 when n exceeds limit.
        const std::uint64_t hi = std::min(qhi, limit + 1 > n ? limit + 1 - n : 0);
        std::optional<std::uint64_t> want;
        // Forward wants the lowest accepted start at or above qlo; backward the highest below hi.
        if (forward) {
            for (std::uint64_t q = qlo; q < hi && !want; ++q)
                if (occurs(q))
                    want = q;
        } else {
            for (std::uint64_t q = hi; q > qlo && !want; --q)
                if (occurs(q - 1))
                    want = q - 1;
        }
        const BytePattern p(pattern, ignoreCase);
        EXPECT_EQ(FindInBytes(bytes, p, qlo, qhi, limit, forward, accept), want)
            << "case " << i << " at " << at << " n " << n << " [" << qlo << "," << qhi << ") limit "
            << limit << (forward ? " forward" : " backward");
    }
}

TEST(LogFind, SmallCases) {
    struct Case {
        const char* name;
        std::function<void(TrafficLogs&)> traffic;
        Log log;
        std::string bytes;
        bool ignoreCase;
        LogPosition from;
        bool forward;
        std::optional<LogMatch> want;
    };
    // Logs the chunks with a one-byte send "x" between each pair; breakInText is the send's mode
    // flag, which decides whether the received text log gets a line break at the send.
    const auto received = [](std::vector<std::string> chunks, bool breakInText = true) {
        return [chunks, breakInText](TrafficLogs& logs) {
            for (std::size_t i = 0; i < chunks.size(); ++i) {
                if (i > 0)
                    logs.logSent("x", breakInText);
                logs.appendReceived(chunks[i]);
            }
        };
    };
    // A match within one line, from column to column.
    const auto match = [](std::uint64_t line, std::uint64_t from, std::uint64_t to) {
        return std::optional<LogMatch>(LogMatch{{line, from}, {line, to}});
    };
    const std::optional<LogMatch> none;
    const Case cases[] = {
        // A send's line break: the received text logs in the TCP modes only.
        {"across a marker", received({"ab", "cd"}), Log::MemoGelen, "bc", false, {}, true, none},
        {"no marker (com)",
         received({"ab", "cd"}, false),
         Log::MemoGelen,
         "bc",
         false,
         {},
         true,
         match(0, 1, 3)},
        {"hex across a send",
         received({"ab", "cd"}, false),
         Log::memogelenhex,
         "bc",
         false,
         {},
         true,
         none},
        {"text line breaks", received({"ab\r\ncd"}), Log::MemoGelen, "b\r", false, {}, true, none},
        {"after a break",
         received({"ab\r\ncd"}),
         Log::MemoGelen,
         "cd",
         false,
         {},
         true,
         match(1, 0, 2)},
        {"CR LF in hex",
         received({"ab\r\ncd"}),
         Log::memogelenhex,
         "\r\n",
         false,
         {},
         true,
         match(0, 6, 12)},
        {"CR LF in dec",
         received({"ab\r\ncd"}),
         Log::memogelendec,
         "\r\n",
         false,
         {},
         true,
         match(0, 6, 12)},
        {"starts a line after a send",
         received({"ab", "ab"}),
         Log::memogelendec,
         "ab",
         false,
         {0, 1},
         true,
         match(1, 0, 6)},
        {"from mid-byte, forward",
         received({"abab"}),
         Log::memogelendec,
         "ab",
         false,
         {0, 1},
         true,
         match(0, 6, 12)},
        {"from mid-byte, backward",
         received({"abab"}),
         Log::memogelendec,
         "ab",
         false,
         {0, 7},
         false,
         match(0, 6, 12)},
        {"backward before from",
         received({"abab"}),
         Log::memogelenhex,
         "ab",
         false,
         {0, 6},
         false,
         match(0, 0, 6)},
        {"backward from the end",
         received({"ab", "ab"}),
         Log::MemoGelen,
         "ab",
         false,
         {9, 9},
         false,
         match(1, 0, 2)},
        {"case counts", received({"xIstanbul"}), Log::MemoGelen, "istanbul", false, {}, true, none},
        {"case folded",
         received({"x\xDDSTANBUL \xFDstanbul"}),
         Log::MemoGelen,
         "istanbul",
         true,
         {0, 2},
         true,
         match(0, 10, 18)},
        {"Turkish letters folded",
         received({"\xDE"
                   "EKER"}),
         Log::MemoGelen,
         "\xFE"
         "eker",
         true,
         {},
         true,
         match(0, 0, 5)},
        {"no case in hex", received({"AB"}), Log::memogelenhex, "ab", true, {}, true, none},
        // The sent decimal and hexadecimal logs show the sent data alone.
        {"status lines skipped",
         [](TrafficLogs& logs) {
             // The status line shows in the sent text log but not in the decimal log, so "abc" is
             // found in the rendering of "zabc" after z's four columns, at 0:4-0:13.
             logs.addSentTextLine("abc");
             logs.logSent("zabc", false);
         },
         Log::memogidendec,
         "abc",
         false,
         {},
         true,
         match(0, 4, 13)},
        {"status line in the text log",
         [](TrafficLogs& logs) {
             // In the sent text log the status line comes first, so "abc" matches it at 0:0.
             logs.addSentTextLine("abc");
             logs.logSent("zabc", false);
         },
         Log::MemoGiden,
         "abc",
         false,
         {},
         true,
         match(0, 0, 3)},
        {"data across a status line",
         [](TrafficLogs& logs) {
             // The status line between the two sends keeps "b" and "c" apart in the hexadecimal
             // log, so "bc" is not found there.
             logs.logSent("ab", false);
             logs.addSentTextLine("c");
             logs.logSent("d", false);
         },
         Log::memogidenhex,
         "bc",
         false,
         {},
         true,
         none},
        {"sent data backward",
         [](TrafficLogs& logs) {
             // The status line between two equal sends is not in the hexadecimal log; searching
             // backward from 1:0 must find the first send's rendering at 0:0.
             logs.logSent("ab", false);
             logs.addSentTextLine("ab");
             logs.logSent("ab", false);
         },
         Log::memogidenhex,
         "ab",
         false,
         {1, 0},
         false,
         match(0, 0, 6)},
        {"empty query", received({"ab"}), Log::MemoGelen, "", false, {}, true, none},
    };
    for (const Case& c : cases) {
        // Each case gets fresh logs, so no state carries over from the one before.
        TrafficLogs logs;
        c.traffic(logs);
        const LogContent& log = logs.log(c.log);
        const auto got = log.find({c.bytes, c.ignoreCase}, c.from, c.forward);
        EXPECT_EQ(Show(got), Show(c.want)) << c.name;
    }
}

TEST(LogFind, WrapsAroundAtTheEndAndTheStart) {
    TrafficLogs logs;
    // The log shows the lines "ab", "xx ab" and "xx".
    logs.appendReceived("ab\r\nxx ab\r\nxx");
    const LogContent& log = logs.log(Log::MemoGelen);
    const LogQuery query{"ab", false};
    // From 1:5, past the last "ab" at 1:3, a forward search wraps to 0:0 and says so.
    auto r = FindWrapping(log, query, {1, 5}, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(Show(r->match), "0:0-0:2");
    EXPECT_TRUE(r->wrapped);
    // A match starting exactly at the position is found without wrapping.
    r = FindWrapping(log, query, {1, 3}, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(Show(r->match), "1:3-1:5");
    EXPECT_FALSE(r->wrapped);
    // Nothing lies before 0:0, so a backward search wraps to the last match, 1:3.
    r = FindWrapping(log, query, {0, 0}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(Show(r->match), "1:3-1:5");
    EXPECT_TRUE(r->wrapped);
    // A pattern found nowhere gives an empty result even after wrapping.
    EXPECT_FALSE(FindWrapping(log, {"zz", false}, {1, 1}, true));
}

TEST(LogFind, EveryLogFindsWhatItShowsWithBytesOnDisk) {
    TempDir dir;
    TrafficLogs logs;
    logs.setMemoryBudget(1 << 20);
    logs.setSpillFolder(dir.path());
    const Fed fed = Feed(logs, 3 << 20, 21);
    const std::vector<std::string>& sent = fed.sent;
    ASSERT_GT(logs.spilledBytes(), 0u);

    // Patterns from the data: around chunk boundaries, anywhere, from the
    // sent data and the status lines, with and without line breaks.
    std::mt19937 random(5);
    // Fixed patterns: alphabet pieces, line breaks, status line text, and a pair that folds alike.
    std::vector<std::string> patterns = {"aIb", "\r\n", "a\r", "durum 1", "i\xFD", "s-0"};
    for (std::uint64_t k = 1; k <= 4; ++k) {
        std::string piece;
        // Starts 2 + k bytes before the k-th chunk boundary and is 3 + k long, so its last byte
        // lies past the boundary: for k = 1, 4 bytes starting 3 before.
        logs.copyReceived(k * ChunkedBytes::kChunkSize - 2 - k, 3 + k, piece);
        patterns.push_back(piece);
    }
    for (int i = 0; i < 4; ++i) {
        std::string piece;
        // Across a send's line break, which the received text log has in the
        // TCP modes only.
        logs.copyReceived(fed.sendsAt[random() % fed.sendsAt.size()] - 2, 4, piece);
        patterns.push_back(piece);
        piece.clear();
        logs.copyReceived(random() % logs.receivedBytes(), 2 + random() % 5, piece);
        patterns.push_back(piece);
        const std::string& data = sent[random() % sent.size()];
        if (data.size() > 4)
            patterns.push_back(data.substr(random() % (data.size() - 4), 1 + random() % 4));
    }

    for (const Log which : kAllLogs) {
        const LogContent& log = logs.log(which);
        const std::vector<std::string> lines = Lines(log);
        // The model's lines must agree with lineCount(), or every model position would be off.
        ASSERT_EQ(lines.size(), log.lineCount());
        for (const std::string& pattern : patterns) {
            for (const bool ignoreCase : {false, true}) {
                // Case folding applies only to text notation, matching what MatchesInLines models.
                if (ignoreCase && log.notation() != LogNotation::Text)
                    continue;
                const LogQuery query{pattern, ignoreCase};
                const std::vector<LogMatch> matches = MatchesInLines(lines, query, log.notation());
                // Positions tried: the start, the end, random points including columns up to two
                // past a line's end, and ones at and around sampled matches.
                std::vector<LogPosition> froms = {{}, log.end()};
                for (int i = 0; i < 6; ++i) {
                    const std::uint64_t line = random() % lines.size();
                    froms.push_back({line, random() % (lines[line].size() + 2)});
                }
                for (const LogMatch& m : matches) // around matches: at, just before, just after
                    if (random() % (matches.size() / 4 + 1) == 0) {
                        froms.push_back(m.from);
                        froms.push_back(m.to);
                        if (m.from.column > 0)
                            froms.push_back({m.from.line, m.from.column - 1});
                    }
                for (const LogPosition from : froms)
                    for (const bool forward : {true, false}) {
                        const auto got = log.find(query, from, forward);
                        const auto want = Expected(matches, from, forward);
                        // ASSERT stops at the first disagreement, so one fault does not flood the
                        // output.
                        ASSERT_EQ(Show(got), Show(want))
                            << "log " << int(which) << " pattern " << BytesToHex(pattern)
                            << (ignoreCase ? " folded" : "") << " from " << from.line << ":"
                            << from.column << (forward ? " forward" : " backward");
                    }
            }
        }
    }
}

TEST(LogFind, AVisibleTimeIsFound) {
    TrafficLogs logs;
    std::int64_t clock = 1'700'000'000'000;
    // An injected clock makes every line's time known to the test.
    logs.setClock([&] { return clock; });
    logs.appendReceived("OK\r\n");
    logs.logSent("x", false); // a line break in the hexadecimal log
    clock += 3'723'456;       // an hour, two minutes and 3.456 s on
    logs.appendReceived("ab\r\n");
    const std::string second = FormatLogTime(clock);
    // timedLog gives the view of the log whose lines show times.
    const LogContent& hex = logs.timedLog(Log::memogelenhex);
    // "HH:MM" of the second line, in a log whose bytes do not hold it, and
    // which does not take it as bytes.
    const std::string hhmm = second.substr(0, 5);
    // "HH:MM" is no valid hexadecimal, so the query below has no data part and searches only what
    // the view shows.
    EXPECT_FALSE(ParseSearchText(hhmm, LogNotation::Hexadecimal).invalid.empty());
    const ShownQuery time{{}, hhmm};
    EXPECT_EQ(Show(FindShown(hex, time, {}, true)), "1:0-1:5")
        << "the first line's time " << FormatLogTime(clock - 3'723'456) << second;
    EXPECT_EQ(Show(FindShown(hex, time, {1, 1}, true)), "none");
    EXPECT_EQ(Show(FindShown(hex, time, hex.end(), false)), "1:0-1:5");
    // The second line's time, then its bytes as shown.
    const ShownQuery span{{}, second.substr(6) + "61-6"};
    EXPECT_EQ(Show(FindShown(hex, span, {}, true)), "1:6-1:17");
    const ShownQuery seconds{{}, second.substr(3, 9)};
    EXPECT_EQ(Show(FindShown(hex, seconds, {}, true)), "1:3-1:12");
    // Without times shown, a time is nothing the view shows.
    EXPECT_EQ(Show(FindShown(logs.log(Log::memogelenhex), seconds, {}, true)), "none");
}

TEST(LogFind, ALogShownWithTimesFindsWhatItShows) {
    TrafficLogs logs;
    std::mt19937 steps(11);
    std::int64_t clock = 1'700'000'000'000;
    // Each call advances the clock by a random step, a third of the time by zero, so neighbouring
    // lines may share or differ in time.
    logs.setClock([&] {
        clock += steps() % 3 == 0 ? 0 : steps() % 90'000;
        return clock;
    });
    Feed(logs, 200'000, 12);
    std::mt19937 random(13);
    for (const Log which : kAllLogs) {
        const LogContent& log = logs.timedLog(which);
        ASSERT_TRUE(ShowsTimes(log));
        const LogNotation notation = log.notation();
        const std::vector<std::string> lines = Lines(log);
        ASSERT_EQ(lines.size(), log.lineCount());
        // A line with a time shows kTimePrefixWidth columns of it before its bytes; a line without
        // one shows none.
        const auto prefixOf = [&](std::uint64_t line) {
            return log.lineTime(line) ? kTimePrefixWidth : 0;
        };
        // What the user might type: pieces of lines that start in a time,
        // and some that start in the bytes.
        std::vector<std::string> entries = {"0", ":", " ", "00", "4F4B", "aIb", "i\xFD"};
        // Pieces start within a line's first 16 columns, so most begin in the time.
        for (int i = 0; i < 12; ++i) {
            const std::uint64_t line = random() % lines.size();
            const std::string& text = lines[line];
            if (text.empty())
                continue;
            const std::uint64_t at = random() % std::min<std::uint64_t>(text.size(), 16);
            entries.push_back(text.substr(at, 1 + random() % 18));
        }
        for (const std::string& entry : entries) {
            for (const bool ignoreCase : {false, true}) {
                if (ignoreCase && notation != LogNotation::Text)
                    continue;
                const SearchBytes data = ParseSearchText(entry, notation);
                // The query carries both the entry parsed as bytes and the entry as typed.
                const ShownQuery query{{data.bytes, ignoreCase}, entry};
                // The model: the bytes' matches after the time, and the
                // entry's matches that start in a time.
                std::vector<std::string> bare;
                // The first half of the model: data matches in the lines with their times cut off,
                // shifted back by each line's prefix.
                for (std::uint64_t l = 0; l < lines.size(); ++l)
                    bare.push_back(lines[l].substr(prefixOf(l)));
                std::vector<LogMatch> want;
                for (LogMatch m : MatchesInLines(bare, query.data, notation)) {
                    m.from.column += prefixOf(m.from.line);
                    m.to.column += prefixOf(m.to.line);
                    want.push_back(m);
                }
                std::string needle = entry;
                // Shown text compares folded in text notation only with ignoreCase, and
                // upper-cased in the other notations, so typed lowercase hex digits match the
                // shown ones.
                const auto folded = [&](std::string s) {
                    if (notation == LogNotation::Text)
                        return ignoreCase ? Fold(s) : s;
                    for (char& c : s)
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    return s;
                };
                needle = folded(needle);
                for (std::uint64_t l = 0; l < lines.size(); ++l) {
                    const std::string line = folded(lines[l]);
                    // The second half: matches of the typed entry that start inside the time; ones
                    // starting in the bytes come from the first half.
                    for (std::uint64_t c = 0; c < prefixOf(l); ++c)
                        if (line.compare(c, needle.size(), needle) == 0)
                            want.push_back({{l, c}, {l, c + needle.size()}});
                }
                // The two halves interleave, and Expected needs matches ordered by start.
                std::sort(want.begin(), want.end(),
                          [](const LogMatch& a, const LogMatch& b) { return a.from < b.from; });
                std::vector<LogPosition> froms = {{}, log.end()};
                for (int i = 0; i < 6; ++i) {
                    const std::uint64_t line = random() % lines.size();
                    froms.push_back({line, random() % (lines[line].size() + 2)});
                }
                // About five matches are sampled, each tried at its start and one column inside
                // it.
                for (std::size_t i = 0; i < want.size(); i += 1 + want.size() / 5) {
                    froms.push_back(want[i].from);
                    froms.push_back({want[i].from.line, want[i].from.column + 1});
                }
                for (const LogPosition from : froms)
                    for (const bool forward : {true, false})
                        ASSERT_EQ(Show(FindShown(log, query, from, forward)),
                                  Show(Expected(want, from, forward)))
                            << "log " << int(which) << " entry " << BytesToHex(entry)
                            << (ignoreCase ? " folded" : "") << " from " << from.line << ":"
                            << from.column << (forward ? " forward" : " backward");
            }
        }
    }
}

TEST(LogExport, WritingInSlicesGivesTheTextOfTheRange) {
    TempDir dir;
    TrafficLogs logs;
    logs.setMemoryBudget(1 << 20);
    logs.setSpillFolder(dir.path());
    Feed(logs, 3 << 20, 31);
    // A 300000-byte sent line and a 400000-byte received line of one repeated byte, so slices fall
    // inside single long lines.
    logs.logSent(std::string(300000, 'L'), true); // a long sent line, and a long received one
    logs.appendReceived(std::string(400000, '\x07'));
    ASSERT_GT(logs.spilledBytes(), 0u);
    std::mt19937 random(3);
    for (const Log which : kAllLogs) {
        const LogContent& log = logs.log(which);
        // Columns reach two past a line's end, so positions beyond it are tried too.
        const auto place = [&] {
            const std::uint64_t line = random() % log.lineCount();
            return LogPosition{line, random() % (log.lineLength(line) + 3)};
        };
        for (int i = 0; i < 12; ++i) {
            // The whole log; a stretch anywhere; a few lines in tiny slices.
            LogPosition from = i == 0 ? LogPosition{} : place();
            LogPosition to = i == 0 ? log.end() : place();
            if (to < from)
                std::swap(from, to);
            // Odd cases span at most four lines and use tiny budgets of 1 to 300; even cases use
            // large ones.
            if (i % 2 == 1) {
                to.line = std::min(from.line + random() % 4, log.lineCount() - 1);
                to.column = random() % (log.lineLength(to.line) + 3);
                if (to < from)
                    std::swap(from, to);
            }
            const std::uint64_t budget = i % 2 ? 1 + random() % 300 : 1000 + random() % 300000;
            std::string got;
            int calls = 0;
            // writeText returns the position to resume from, or nothing once the range is written;
            // the call cap stops a loop that never ends.
            for (std::optional<LogPosition> next = from; next; ++calls) {
                ASSERT_LT(calls, 1000000);
                const std::size_t before = got.size();
                next =
                    log.writeText(*next, to, budget, [&](std::string_view piece) { got += piece; });
                // A slice stops at its budget, give or take the end of a
                // line break or of a byte's rendering.
                EXPECT_LE(got.size() - before, budget + 4);
            }
            // ASSERT_TRUE on == avoids printing megabytes of text when it fails.
            ASSERT_TRUE(got == log.text(from, to))
                << "log " << int(which) << " from " << from.line << ":" << from.column << " to "
                << to.line << ":" << to.column << " budget " << budget;
        }
    }
}

TEST(LogExport, AnExportWritesTheLogAsItWasWhenItBegan) {
    TempDir dir;
    TrafficLogs logs;
    logs.setMemoryBudget(1 << 20);
    logs.setSpillFolder(dir.path());
    Feed(logs, 2 << 20, 41);
    // The last received byte is no CR, which an LF arriving later would make
    // one line break with.
    logs.appendReceived("x");
    for (const Log which : kAllLogs) {
        const LogContent& log = logs.log(which);
        const std::string before = log.text();
        // The export begins here; its output must equal the text taken just before.
        LogTextExport exported(log);
        std::string got;
        double progress = 0;
        int slices = 0;
        const std::uint64_t budget = before.size() / 20 + 1;
        // writeSome returns true once everything has been written.
        while (!exported.writeSome(budget, [&](std::string_view piece) { got += piece; })) {
            // Progress never goes down and ends at exactly 1.0.
            EXPECT_GE(exported.progress(), progress);
            progress = exported.progress();
            if (++slices % 4 == 0)
                Feed(logs, 20000, slices); // traffic goes on meanwhile
        }
        EXPECT_GT(slices, 4);
        EXPECT_EQ(exported.progress(), 1.0);
        EXPECT_TRUE(got == before) << "log " << int(which);
    }
    std::string raw;
    logs.copyReceived(0, 1000, raw);
    // RawBytesExport reads through the callback and is given a count of 1000, matching the first
    // 1000 received bytes copied above.
    RawBytesExport rawExport([&](std::uint64_t from, std::uint64_t count,
                                 std::string& out) { logs.copyReceived(from, count, out); },
                             1000);
    std::string got;
    // Slices of 300 bytes, so the last one is partial.
    while (!rawExport.writeSome(300, [&](std::string_view piece) { got += piece; })) {
    }
    EXPECT_EQ(got, raw);
}
