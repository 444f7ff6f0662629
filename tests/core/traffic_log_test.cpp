/*
 * Checks TrafficLogs through its six logs. appendReceived writes the raw bytes to MemoGelen and
 * their BytesToDec and BytesToHex renderings to memogelendec and memogelenhex. logSent writes the
 * data to MemoGiden, memogidendec and memogidenhex, while addSentTextLine writes only to
 * MemoGiden. Each send ends the current line of both received renderings, but it ends MemoGelen's
 * line only in the TCP mode. The tests compare whole texts, line splits through lines(),
 * copyReceived ranges across ChunkedBytes::kChunkSize, a random run against plain string models,
 * and memory against the bytes held.
 */
#include "core/byte_render.h"
#include "core/log_lines.h"
#include "core/traffic_log.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace km40r;
using namespace km40r::test;
using Log = TrafficLogs::Log;

namespace {

// Gives the whole text of one log, so an expectation can be a single string with its CR LF breaks.
std::string all(const TrafficLogs& logs, Log which) { return logs.log(which).text(); }

} // namespace

TEST(BytesRendering, DecimalAndHexadecimal) {
    // Every byte, printable or not, becomes its value followed by a dash, so a dash also ends the
    // last value and an empty input gives an empty string.
    EXPECT_EQ(BytesToDec("AB\r\n"), "65-66-13-10-");
    EXPECT_EQ(BytesToHex("AB\r\n"), "41-42-0D-0A-");
    // Built with an explicit length so the leading NUL is kept; 0xFF gives 255, which shows that
    // bytes are read as unsigned.
    EXPECT_EQ(BytesToDec(std::string("\0\x09\x63\xFF", 4)), "0-9-99-255-");
    EXPECT_EQ(BytesToHex(std::string("\0\xAB\xFF", 3)), "00-AB-FF-");
    EXPECT_EQ(BytesToDec(""), "");
    EXPECT_EQ(BytesToHex(""), "");
}

TEST(TrafficLogs, ReceivedChunksContinueTheSameLine) {
    TrafficLogs logs;
    logs.appendReceived("AB");
    // An empty chunk adds nothing and does not start a line.
    logs.appendReceived("");
    logs.appendReceived("C");
    EXPECT_EQ(all(logs, Log::MemoGelen), "ABC");
    EXPECT_EQ(all(logs, Log::memogelendec), "65-66-67-");
    EXPECT_EQ(all(logs, Log::memogelenhex), "41-42-43-");
    // Chunks without a break in them stay on one line.
    EXPECT_EQ(logs.log(Log::MemoGelen).lineCount(), 1u);
    // The sent logs are untouched.
    EXPECT_EQ(all(logs, Log::MemoGiden), "");
    EXPECT_EQ(all(logs, Log::memogidendec), "");
}

TEST(TrafficLogs, LineBreaksOfTheTextLogs) {
    // Each pair holds the chunks fed one by one and the lines expected of MemoGelen. Text after
    // the final break is an empty last line, so "OK\r\nOK\r\n" gives three lines.
    const std::pair<std::vector<std::string>, Lines> cases[] = {
        {{"OK\r\nOK\r\n"}, {"OK", "OK", ""}},
        {{"a\rb\nc"}, {"a", "b", "c"}},            // lone CR and lone LF
        {{"a\r", "\nb"}, {"a", "b"}},              // CR LF split across chunks
        {{"a\n\r", "b"}, {"a", "", "b"}},          // LF then CR are two breaks
        {{"a\r\r\n"}, {"a", "", ""}},
        {{"\r\n\r\n"}, {"", "", ""}},
        {{std::string("\0\x01\x7F", 3)}, {std::string("\0\x01\x7F", 3)}},
    };
    for (const auto& [chunks, expected] : cases) {
        TrafficLogs logs;
        std::string joined;
        for (const auto& c : chunks) {
            logs.appendReceived(c);
            joined += c;
        }
        // joined is printed on failure to show which case broke.
        EXPECT_EQ(lines(logs.log(Log::MemoGelen)), expected) << joined;
        // The text keeps the bytes as they arrived; breaks only decide where lines split.
        EXPECT_EQ(all(logs, Log::MemoGelen), joined);
        // The renderings hold no line break.
        EXPECT_EQ(logs.log(Log::memogelendec).lineCount(), 1u);
        EXPECT_EQ(all(logs, Log::memogelendec), BytesToDec(joined));
    }
}

TEST(TrafficLogs, SendInTcpModeBreaksAllReceivedLogs) {
    TrafficLogs logs;
    logs.appendReceived("X");
    logs.logSent("AB\r\n", true);
    // MemoGiden gets the data plus a CR LF of its own, so data ending in CR LF leaves an empty
    // line and then an empty last line.
    EXPECT_EQ(all(logs, Log::MemoGiden), "AB\r\n\r\n"); // the line AB, then an empty line
    EXPECT_EQ(lines(logs.log(Log::MemoGiden)), (Lines{"AB", "", ""}));
    EXPECT_EQ(all(logs, Log::memogidendec), "65-66-13-10-\r\n");
    EXPECT_EQ(all(logs, Log::memogidenhex), "41-42-0D-0A-\r\n");
    // In the TCP mode the send also ends MemoGelen's line.
    EXPECT_EQ(all(logs, Log::MemoGelen), "X\r\n");
    EXPECT_EQ(all(logs, Log::memogelendec), "88-\r\n");
    EXPECT_EQ(all(logs, Log::memogelenhex), "58-\r\n");
    logs.appendReceived("OK");
    // The next received bytes start a new line of each rendering.
    EXPECT_EQ(lines(logs.log(Log::memogelenhex)), (Lines{"58-", "4F-4B-"}));
}

TEST(TrafficLogs, SendInComModeLeavesTheReceivedTextLine) {
    TrafficLogs logs;
    logs.appendReceived("ans");
    logs.logSent("AB\r\n", false);
    logs.appendReceived("wer");
    // In the COM mode MemoGelen gets no break, so "ans" and "wer" join into "answer", while the
    // renderings still break.
    EXPECT_EQ(all(logs, Log::MemoGelen), "answer");
    EXPECT_EQ(all(logs, Log::memogelendec), "97-110-115-\r\n119-101-114-");
    // Two sends with nothing between them give an empty received line.
    logs.logSent("", false);
    logs.logSent("", false);
    // The two breaks from the empty sends give an empty line after "77-65-72-", then the empty
    // last line.
    EXPECT_EQ(lines(logs.log(Log::memogelenhex)), (Lines{"61-6E-73-", "77-65-72-", "", ""}));
    EXPECT_EQ(lines(logs.log(Log::memogidenhex)), (Lines{"41-42-0D-0A-", "", "", ""}));
}

TEST(TrafficLogs, CopyReceivedGivesTheBytesAsTheyArrived) {
    // Chunks across a buffer boundary, with sends (markers) between them.
    TrafficLogs logs;
    std::string model;
    // A fixed seed makes the chunks the same on each run.
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
        // The 40 chunks hold 400000 + 780 bytes in total, which is more than kChunkSize, as
        // asserted below.
        std::string chunk(10000 + i, '\0');
        for (char& c : chunk)
            c = static_cast<char>(random());
        logs.appendReceived(chunk);
        model += chunk;
        // Sends alternate between the TCP and COM modes. The model holds only the chunks, so
        // copyReceived reads the received bytes without the line breaks that the sends add to
        // MemoGelen.
        logs.logSent("\r\n", i % 2 == 0);
    }
    ASSERT_GT(model.size(), ChunkedBytes::kChunkSize);
    const std::uint64_t size = model.size();
    const std::uint64_t boundary = ChunkedBytes::kChunkSize;
    const struct {
        std::uint64_t from, count;
    } cases[] = {{0, size}, {boundary - 3, 7}, {size - 5, 100}, {size, 1}, {size + 9, 4}, {12, 0}};
    for (const auto& c : cases) {
        // The "pre" prefix checks that copyReceived appends to out instead of replacing it.
        std::string out = "pre";
        logs.copyReceived(c.from, c.count, out);
        const std::string want = c.from < size ? model.substr(c.from, c.count) : "";
        EXPECT_EQ(out, "pre" + want) << c.from << "+" << c.count;
    }
}

TEST(TrafficLogs, StatusAndFramingLinesGoToTheSentTextLogAlone) {
    TrafficLogs logs;
    logs.addSentTextLine("<BASLA>");
    logs.logSent("data", true);
    logs.addSentTextLine("<EXIT>");
    logs.addSentTextLine("Com Port Ba\xF0land\xFD");
    // An empty status line is still a line of its own.
    logs.addSentTextLine("");
    EXPECT_EQ(all(logs, Log::MemoGiden),
              "<BASLA>\r\ndata\r\n<EXIT>\r\nCom Port Ba\xF0land\xFD\r\n\r\n");
    // Only the data passed to logSent reaches the renderings; status lines do not.
    EXPECT_EQ(all(logs, Log::memogidendec), "100-97-116-97-\r\n");
    // The TCP send ended MemoGelen's empty line.
    EXPECT_EQ(all(logs, Log::MemoGelen), "\r\n");
}

TEST(TrafficLogs, ClearEmptiesAllSixAndStartsAtTheTop) {
    TrafficLogs logs;
    logs.appendReceived("abc\r\n");
    logs.logSent("x", true);
    logs.clear();
    for (Log l : {Log::MemoGiden, Log::MemoGelen, Log::memogidenhex, Log::memogelenhex,
                  Log::memogidendec, Log::memogelendec}) {
        EXPECT_EQ(all(logs, l), "");
        // An emptied log still has one line, of length 0.
        EXPECT_EQ(logs.log(l).lineCount(), 1u);
        EXPECT_EQ(logs.log(l).maxLineLength(), 0u);
    }
    // After clear the renderings begin with no leading break: "0-", not "\r\n0-".
    logs.appendReceived(std::string(1, '\0'));
    EXPECT_EQ(all(logs, Log::memogelendec), "0-");
    EXPECT_EQ(all(logs, Log::memogelenhex), "00-");
}

// Every log against a plain model of its text, through random operations
// rich in line breaks, with chunks that cross the store's internal boundaries.
TEST(TrafficLogs, AgreesWithAPlainModelOfEveryLog) {
    std::mt19937 rng(20261211);
    const auto randomBytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s) {
            // About one byte in eight is drawn as CR or LF, and random bytes can also be 13 or 10,
            // so lines stay short.
            const unsigned r = rng() % 16;
            c = r == 0 ? '\r' : r == 1 ? '\n' : static_cast<char>(rng() % 256);
        }
        return s;
    };
    TrafficLogs logs;
    std::string gelen, gelenDec, gelenHex, giden, gidenDec, gidenHex;
    // Models MemoGiden: each line goes in with its own CR LF, so data ending in CR splits into an
    // extra empty line.
    const auto addLine = [](std::string& model, const std::string& text) {
        if (!model.empty() && model.back() != '\n' && model.back() != '\r')
            model += "\r\n";
        model += text + "\r\n";
    };
    for (int step = 0; step < 400; ++step) {
        const unsigned op = rng() % 10;
        if (op < 6) {
            // Most chunks are under 200 bytes. In about one step in 80, a chunk of 70000 to 369999
            // bytes crosses the store's boundaries.
            const std::size_t n = op == 0 && rng() % 8 == 0 ? 70000 + rng() % 300000 : rng() % 200;
            const std::string chunk = randomBytes(n);
            logs.appendReceived(chunk);
            gelen += chunk, gelenDec += BytesToDec(chunk), gelenHex += BytesToHex(chunk);
        } else if (op < 9) {
            const std::string data = randomBytes(rng() % 40);
            const bool tcp = rng() % 2;
            logs.logSent(data, tcp);
            addLine(giden, data);
            gidenDec += BytesToDec(data) + "\r\n";
            gidenHex += BytesToHex(data) + "\r\n";
            // A send ends the current line of both received renderings, but it ends MemoGelen's
            // line only in the TCP mode.
            gelenDec += "\r\n", gelenHex += "\r\n";
            if (tcp)
                gelen += "\r\n";
        } else {
            const std::string status = randomBytes(rng() % 20);
            logs.addSentTextLine(status);
            addLine(giden, status);
        }
    }
    const std::pair<Log, const std::string*> models[] = {
        {Log::MemoGelen, &gelen},        {Log::memogelendec, &gelenDec},
        {Log::memogelenhex, &gelenHex},  {Log::MemoGiden, &giden},
        {Log::memogidendec, &gidenDec},  {Log::memogidenhex, &gidenHex},
    };
    for (const auto& [which, model] : models) {
        const LogContent& log = logs.log(which);
        // The enum's number names the failing log.
        SCOPED_TRACE(static_cast<int>(which));
        ASSERT_EQ(log.text(), *model);
        // Split the model into lines: CR LF, lone CR and lone LF each end one.
        std::vector<std::uint64_t> starts{0};
        Lines expected;
        std::string current;
        // starts holds each line's offset in the model, so a LogPosition can be turned into a text
        // offset below.
        for (std::size_t i = 0; i < model->size(); ++i) {
            const char c = (*model)[i];
            if (c == '\r' || c == '\n') {
                // A CR LF is taken as one break.
                if (c == '\r' && i + 1 < model->size() && (*model)[i + 1] == '\n')
                    ++i;
                expected.push_back(current);
                current.clear();
                starts.push_back(i + 1);
            } else {
                current += c;
            }
        }
        // The text after the last break, even if empty, is always a line.
        expected.push_back(current);
        ASSERT_EQ(lines(log), expected);
        std::uint64_t longest = 0;
        for (const auto& l : expected)
            longest = std::max<std::uint64_t>(longest, l.size());
        EXPECT_EQ(log.maxLineLength(), longest);
        // Windows into lines, and stretches of text between two places.
        for (int probe = 0; probe < 300; ++probe) {
            const std::uint64_t line = rng() % expected.size();
            const std::uint64_t length = expected[line].size();
            // Columns go up to length + 2, so probes past the end must give an empty string.
            const std::uint64_t column = rng() % (length + 3);
            const std::uint64_t count = rng() % 50;
            std::string got;
            log.renderLine(line, column, count, got);
            EXPECT_EQ(got, column < length ? expected[line].substr(column, count) : "");
            // a and b are up to 19 lines apart and are clamped to the last line, then ordered.
            // text(a, b) must equal the model's bytes between them, with the breaks as stored.
            LogPosition a{rng() % expected.size(), 0}, b{a.line + rng() % 20, 0};
            b.line = std::min<std::uint64_t>(b.line, expected.size() - 1);
            a.column = rng() % (expected[a.line].size() + 1);
            b.column = rng() % (expected[b.line].size() + 1);
            if (b < a)
                std::swap(a, b);
            const auto offset = [&](LogPosition p) { return starts[p.line] + p.column; };
            EXPECT_EQ(log.text(a, b), model->substr(offset(a), offset(b) - offset(a)));
        }
    }
}

TEST(TrafficLogs, MemoryStaysNearTheBytesHeld) {
    // Long lines, and a line break in every byte (the largest line index).
    for (const char fill : {'x', '\n'}) {
        TrafficLogs logs;
        std::string chunk(1024, fill);
        // 8192 chunks of 1 KiB give 8 MiB, with a TCP send after every 64 chunks.
        for (int i = 0; i < 8 * 1024; ++i) { // 8 MiB, a send every 64 KiB
            // Changes one byte on each pass, so the chunks differ from each other.
            if (fill == 'x')
                chunk[i % 1024] = static_cast<char>(i);
            logs.appendReceived(chunk);
            if (i % 64 == 63)
                logs.logSent("ping", true);
        }
        // Total memory, with the line index of the '\n' fill, stays within twice the received
        // bytes.
        EXPECT_LE(logs.memoryBytes(), 2 * logs.receivedBytes()) << "fill " << int(fill);
    }
}
