// The formats of the times the logs show before their lines.
#include "core/log_find.h"
#include "core/log_lines.h"
#include "core/timed_log.h"
#include "core/traffic_log.h"
#include "core/utc_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace km40r;
using namespace km40r::test;
using Log = TrafficLogs::Log;

namespace {

std::string whole(const LogContent& log, std::uint64_t budget) {
    std::string out;
    for (std::optional<LogPosition> next = LogPosition{}; next;)
        next = log.writeText(*next, log.end(), budget, [&](std::string_view p) { out += p; });
    return out;
}

} // namespace

TEST(TimeFormat, OneTimeInEachFormat) {
    const UtcZone utc;
    const struct {
        std::int64_t ms;
        TimeFormat format;
        std::optional<std::int64_t> previous;
        const char* shown;
    } cases[] = {
        {kBase + 345, TimeFormat::TimeOfDay, {}, "10:20:30.345 "},
        {kBase + 345, TimeFormat::DateTime, {}, "2026-12-13T10:20:30.345 "},
        {-1, TimeFormat::DateTime, {}, "1969-12-31T23:59:59.999 "},
        {kBase + 12, TimeFormat::SincePrevious, kBase, "      +0.012 "},
        {kBase, TimeFormat::SincePrevious, {}, "      +0.000 "}, // the first line
        {kBase + 3'723'456, TimeFormat::SincePrevious, kBase, "   +3723.456 "},
        {kBase, TimeFormat::SincePrevious, kBase + 500, "      -0.500 "}, // a clock set back
        {kBase + 9'999'999'999, TimeFormat::SincePrevious, kBase, "+9999999.999 "},
        {kBase + 99'999'999'999, TimeFormat::SincePrevious, kBase, "+9999999.999 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogTime(c.ms, c.format, c.previous), c.shown);
        EXPECT_EQ(FormatLogTime(c.ms, c.format, c.previous).size(), TimeWidth(c.format));
    }
}

TEST(TimeFormat, TheLogsShowCopyWriteAndFindTheTimesInTheFormatChosen) {
    const UtcZone utc;
    TrafficLogs logs;
    std::int64_t clock = kBase;
    logs.setClock([&] { return clock; });
    logs.addSentTextLine("TCP Client Ba\xF0land\xFD");
    clock += 5;
    logs.appendReceived("HEL");
    clock += 7;
    logs.appendReceived("LO\r\nNEXT");
    clock += 100;
    logs.logSent("A\r\n", true);
    clock += 1;
    logs.logSent("", true); // nothing arrives between two sends: an empty line
    clock += 2;
    logs.appendReceived("Z");
    const std::string bytes = logs.log(Log::MemoGelen).text();
    const Lines ofDay = lines(logs.timedLog(Log::MemoGelen));
    EXPECT_EQ(ofDay, (Lines{"10:20:30.005 HELLO", "10:20:30.012 NEXT", "", "10:20:30.115 Z"}));

    logs.setTimeFormat(TimeFormat::DateTime);
    const LogContent& gelen = logs.timedLog(Log::MemoGelen);
    EXPECT_EQ(lines(gelen), (Lines{"2026-12-13T10:20:30.005 HELLO", "2026-12-13T10:20:30.012 NEXT",
                                   "", "2026-12-13T10:20:30.115 Z"}));
    EXPECT_EQ(lines(logs.timedLog(Log::memogidenhex)),
              (Lines{"2026-12-13T10:20:30.112 41-0D-0A-", "", ""}));
    EXPECT_EQ(gelen.text({1, 11}, {3, 30}), "10:20:30.012 NEXT\r\n\r\n2026-12-13T10:20:30.115 Z");
    EXPECT_EQ(whole(gelen, 7), gelen.text());
    // Find looks in what is shown, and places matches after the wider time.
    const ShownQuery date{{"", false}, "13T10:20:30.01"};
    const std::optional<LogMatch> inTime = FindShown(gelen, date, {}, true);
    ASSERT_TRUE(inTime);
    EXPECT_EQ(inTime->from, (LogPosition{1, 8}));
    const std::optional<LogMatch> inBytes = gelen.find({"Z", false}, {}, true);
    ASSERT_TRUE(inBytes);
    EXPECT_EQ(inBytes->from, (LogPosition{3, 24}));

    // Since the line before with a time: the empty line is passed over; the
    // first line counts from itself.
    logs.setTimeFormat(TimeFormat::SincePrevious);
    EXPECT_EQ(lines(gelen),
              (Lines{"      +0.000 HELLO", "      +0.007 NEXT", "", "      +0.103 Z"}));
    EXPECT_EQ(lines(logs.timedLog(Log::MemoGiden)),
              (Lines{"      +0.000 TCP Client Ba\xF0land\xFD", "      +0.112 A", "", "", ""}));
    // Rendered alone, out of order, or written in slices: the same.
    std::string last;
    gelen.renderLine(3, 0, 13, last);
    EXPECT_EQ(last, "      +0.103 ");
    EXPECT_EQ(gelen.text({3, 6}, {3, 14}), "+0.103 Z");
    EXPECT_EQ(whole(gelen, 1), gelen.text());
    const std::optional<LogMatch> since = FindShown(gelen, {{"", false}, "+0.103 Z"}, {}, true);
    ASSERT_TRUE(since);
    EXPECT_EQ(since->from, (LogPosition{3, 6}));
    EXPECT_FALSE(FindShown(gelen, {{"", false}, "10:20"}, {}, true));

    // The time of day again: exactly as before; the bytes never changed.
    logs.setTimeFormat(TimeFormat::TimeOfDay);
    EXPECT_EQ(lines(gelen), ofDay);
    EXPECT_EQ(logs.log(Log::MemoGelen).text(), bytes);
    // A clear keeps the format.
    logs.setTimeFormat(TimeFormat::DateTime);
    logs.clear();
    logs.appendReceived("Q");
    EXPECT_EQ(lines(logs.timedLog(Log::MemoGelen)), (Lines{"2026-12-13T10:20:30.115 Q"}));
}
