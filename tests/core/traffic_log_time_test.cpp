#include "core/log_lines.h"
#include "core/time_index.h"
#include "core/timed_log.h"
#include "core/traffic_log.h"
#include "core/utc_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace km40r;
using namespace km40r::test;
using Log = TrafficLogs::Log;

TEST(TimeIndex, OneRecordPerMillisecondAndTheFirstRecordAtAPosition) {
    TimeIndex times;
    EXPECT_FALSE(times.at(0));
    times.add(0, 100);
    times.add(5, 100); // the same millisecond: nothing new
    times.add(10, 101);
    times.add(10, 102); // a line without bytes, then one at the same place
    times.add(20, 103);
    EXPECT_EQ(times.at(0), 100);
    EXPECT_EQ(times.at(7), 100);
    EXPECT_EQ(times.at(10), 101);
    EXPECT_EQ(times.at(15), 102);
    EXPECT_EQ(times.at(1000), 103);

    // Records far apart in place and time start new blocks, and lookups
    // across block boundaries still find the first record at a place.
    TimeIndex far;
    far.add(0, 0);
    far.add(std::uint64_t{5} << 32, 1);             // past 32 bits of place
    far.add(std::uint64_t{5} << 32, 3'000'000'000); // past 32 bits of time
    far.add((std::uint64_t{5} << 32) + 1, -5);      // a clock set back
    EXPECT_EQ(far.at((std::uint64_t{5} << 32) - 1), 0);
    EXPECT_EQ(far.at(std::uint64_t{5} << 32), 1);
    EXPECT_EQ(far.at((std::uint64_t{5} << 32) + 1), -5);

    // Many records: a block holds 4096.
    TimeIndex many;
    for (std::uint64_t i = 0; i < 10000; ++i)
        many.add(i * 3, static_cast<std::int64_t>(i));
    for (std::uint64_t i : {0u, 4095u, 4096u, 4097u, 8191u, 8192u, 9999u})
        EXPECT_EQ(many.at(i * 3 + 2), static_cast<std::int64_t>(i)) << i;
}

TEST(TimedLog, TimesFormatInLocalTime) {
    const UtcZone utc;
    EXPECT_EQ(FormatLogTime(kBase), "10:20:30.000 ");
    EXPECT_EQ(FormatLogTime(kBase + 999), "10:20:30.999 ");
    EXPECT_EQ(FormatLogTime(kBase + 13 * 3600 * 1000 + 1), "23:20:30.001 ");
    EXPECT_EQ(FormatLogTime(-1), "23:59:59.999 "); // just before the epoch
}

TEST(TimedLog, EveryLineOfTheSixLogsStartsWithTheTimeOfItsFirstByte) {
    const UtcZone utc;
    TrafficLogs logs;
    std::int64_t clock = kBase;
    logs.setClock([&] { return clock; });

    logs.addSentTextLine("TCP Client Ba\xF0land\xFD");
    clock += 5;
    logs.appendReceived("HEL");
    clock += 7;
    logs.appendReceived("LO\r\nNEXT"); // the line after the break starts in this chunk
    clock += 100;
    logs.logSent("A\r\n", true);
    clock += 1;
    logs.logSent("", true); // nothing arrives between two sends
    clock += 2;
    logs.appendReceived("Z");

    // An empty line has no time, in every log: the empty line after the
    // sent line break, the empty send, the received line between two sends.
    EXPECT_EQ(lines(logs.timedLog(Log::MemoGiden)),
              (Lines{"10:20:30.000 TCP Client Ba\xF0land\xFD", "10:20:30.112 A", "", "", ""}));
    EXPECT_EQ(lines(logs.timedLog(Log::MemoGelen)),
              (Lines{"10:20:30.005 HELLO", "10:20:30.012 NEXT", "", "10:20:30.115 Z"}));
    EXPECT_EQ(lines(logs.timedLog(Log::memogelenhex)),
              (Lines{"10:20:30.005 48-45-4C-4C-4F-0D-0A-4E-45-58-54-", "", "10:20:30.115 5A-"}));
    EXPECT_EQ(lines(logs.timedLog(Log::memogelendec)),
              (Lines{"10:20:30.005 72-69-76-76-79-13-10-78-69-88-84-", "", "10:20:30.115 90-"}));
    EXPECT_EQ(lines(logs.timedLog(Log::memogidenhex)), (Lines{"10:20:30.112 41-0D-0A-", "", ""}));
    EXPECT_EQ(lines(logs.timedLog(Log::memogidendec)), (Lines{"10:20:30.112 65-13-10-", "", ""}));

    // The bytes are the same either way: the logs without times are as before.
    EXPECT_EQ(logs.log(Log::MemoGelen).text(), "HELLO\r\nNEXT\r\n\r\nZ");
    // Copying takes the times with the text, and the log's own line breaks.
    const LogContent& gelen = logs.timedLog(Log::MemoGelen);
    EXPECT_EQ(gelen.text(), "10:20:30.005 HELLO\r\n10:20:30.012 NEXT\r\n\r\n10:20:30.115 Z");
    EXPECT_EQ(gelen.text({0, 3}, {1, 15}), "20:30.005 HELLO\r\n10:20:30.012 NE");
    EXPECT_EQ(gelen.text({1, 16}, {3, 2}), "T\r\n\r\n10");
    std::string piece;
    gelen.renderLine(0, 10, 6, piece);
    EXPECT_EQ(piece, "05 HEL");
    EXPECT_EQ(gelen.lineLength(0), kTimePrefixWidth + 5);
    EXPECT_EQ(gelen.lineLength(2), 0u);

    // Emptied, the logs start again without times.
    logs.clear();
    EXPECT_EQ(lines(logs.timedLog(Log::MemoGelen)), (Lines{""}));
    clock += 1000;
    logs.appendReceived("Q");
    EXPECT_EQ(lines(logs.timedLog(Log::MemoGelen)), (Lines{"10:20:31.115 Q"}));
}

TEST(TimedLog, ADeviceWritingOneByteAtATimeCostsOneTimePerMillisecond) {
    TrafficLogs logs;
    std::int64_t clock = kBase;
    logs.setClock([&] { return clock; });
    logs.appendReceived("x");
    const std::uint64_t start = logs.memoryBytes();
    // 100 000 one-byte chunks over 100 ms.
    for (int i = 0; i < 100000; ++i) {
        logs.appendReceived("y");
        if (i % 1000 == 999)
            ++clock;
    }
    const std::uint64_t grown = logs.memoryBytes() - start;
    // The bytes themselves, their chunk and at most 100 times (a few bytes
    // each), not a time per chunk.
    EXPECT_LT(grown, 100000u + 65536u + 4096u);
    EXPECT_EQ(logs.timedLog(Log::memogelenhex).lineLength(0), kTimePrefixWidth + 100001 * 3);
}

TEST(TimedLog, FindsAndWritesInSlicesWithTheTimes) {
    const UtcZone utc;
    TrafficLogs logs;
    std::int64_t clock = kBase;
    logs.setClock([&] { return clock; });
    logs.setMemoryBudget(64 << 10); // most of it in the temporary file
    std::string endless(300000, 'a');
    endless[123456] = 'Q';
    logs.appendReceived(endless); // one long line of the hexadecimal log
    clock += 7;
    logs.logSent("go", true);
    logs.logSent("", true); // an empty line, without a time
    clock += 9;
    logs.appendReceived("x\r\nQ");

    for (Log which : {Log::MemoGelen, Log::memogelenhex, Log::memogelendec, Log::MemoGiden}) {
        const LogContent& timed = logs.timedLog(which);
        const std::string whole = timed.text();
        std::string sliced;
        std::uint64_t slices = 0;
        for (std::optional<LogPosition> next = LogPosition{}; next; ++slices)
            next = timed.writeText(*next, timed.end(), 5000,
                                   [&](std::string_view piece) { sliced += piece; });
        EXPECT_EQ(sliced, whole) << static_cast<int>(which);
        if (which != Log::MemoGiden) {
            EXPECT_GT(slices, 5u) << "the long line goes out in slices";
        }
        // From the middle of a time to the middle of a line's bytes.
        std::string part;
        timed.writeText({0, 5}, {0, 20}, 1 << 20, [&](std::string_view p) { part += p; });
        EXPECT_EQ(part, timed.text({0, 5}, {0, 20}));
        EXPECT_EQ(part.substr(0, 8), which == Log::MemoGiden ? ":30.007 " : ":30.000 ");
    }

    // Matches are where the view shows them: after the line's time.
    const LogContent& hex = logs.timedLog(Log::memogelenhex);
    const LogQuery q{"Q", false};
    const std::optional<LogMatch> first = hex.find(q, {0, 0}, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->from, (LogPosition{0, kTimePrefixWidth + 123456 * 3}));
    std::string shown;
    hex.renderLine(0, first->from.column, 3, shown);
    EXPECT_EQ(shown, "51-");
    // The next one, searched from just after the first, is on the last line.
    const std::optional<LogMatch> second = hex.find(q, first->to, true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->from, (LogPosition{2, kTimePrefixWidth + 3 * 3}));
    // Backwards from inside the last line's time: the first one again.
    const std::optional<LogMatch> back = hex.find(q, {2, 4}, false);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->from, first->from);
    // The empty line has no time, and nothing shifts there.
    EXPECT_EQ(hex.lineLength(1), 0u);
    EXPECT_FALSE(hex.lineTime(1));
}

TEST(TimedLog, DataAfterAQuietLineStartsALineOfItsOwnWithItsTime) {
    const UtcZone utc;
    TrafficLogs logs;
    std::int64_t clock = kBase;
    logs.setClock([&] { return clock; });
    logs.appendReceived("ST");
    clock += 60; // no pause: the same line
    logs.appendReceived("RE");
    clock += 100; // quiet for 100 ms: a new line
    logs.appendReceived("AM\r\n");
    clock += 150; // the text line is empty already; the others break
    logs.appendReceived("X");
    clock += 99;
    logs.appendReceived("Y");
    clock += 500;
    logs.logSent("go", false); // the serial mode: no break in the text log
    clock += 200;              // the text line breaks; the others are empty after the send
    logs.appendReceived("Z");

    EXPECT_EQ(lines(logs.timedLog(Log::MemoGelen)),
              (Lines{"10:20:30.000 STRE", "10:20:30.160 AM", "10:20:30.310 XY", "10:20:31.109 Z"}));
    EXPECT_EQ(lines(logs.timedLog(Log::memogelenhex)),
              (Lines{"10:20:30.000 53-54-52-45-", "10:20:30.160 41-4D-0D-0A-",
                     "10:20:30.310 58-59-", "10:20:31.109 5A-"}));
    EXPECT_EQ(lines(logs.timedLog(Log::memogelendec)),
              (Lines{"10:20:30.000 83-84-82-69-", "10:20:30.160 65-77-13-10-",
                     "10:20:30.310 88-89-", "10:20:31.109 90-"}));
    // Copied, the break is a line break like any other.
    EXPECT_EQ(logs.timedLog(Log::MemoGelen).text(),
              "10:20:30.000 STRE\r\n10:20:30.160 AM\r\n10:20:30.310 XY\r\n10:20:31.109 Z");
    const std::optional<LogMatch> found =
        logs.timedLog(Log::memogelenhex).find({"\x59", false}, {}, true);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->from, (LogPosition{2, kTimePrefixWidth + 3}));
    // Without the times, the logs are as they always were.
    EXPECT_EQ(logs.log(Log::MemoGelen).text(), "STREAM\r\nXYZ");
    EXPECT_EQ(logs.log(Log::memogelenhex).text(), "53-54-52-45-41-4D-0D-0A-58-59-\r\n5A-");
    EXPECT_EQ(logs.log(Log::memogelendec).lineCount(), 2u);
    // The sent logs have no pauses.
    EXPECT_EQ(lines(logs.timedLog(Log::memogidenhex)), (Lines{"10:20:30.909 67-6F-", ""}));
}
