/*
 * Checks send pacing. NextPacedStep cuts the next step off the bytes still to send and gives the
 * wait after it, from a pause after each LF and a pause after each byte. SendPacingFromSettings
 * reads those pauses from stored options, and LineTimeNs gives how long bytes take on the line.
 * Plan drives NextPacedStep to the end of a piece, as a sender would.
 */
#include "core/send_pacing.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace km40r;

namespace {

struct Planned {
    std::string bytes;
    int waitMs;
    bool operator==(const Planned&) const = default;
};

// Lets gtest print a Planned, with its bytes escaped, when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Planned& p) {
    return out << '{' << testing::PrintToString(p.bytes) << ", " << p.waitMs << '}';
}

// Each step must take at least one byte and no more than remain; otherwise the loop would never
// end or would run past the piece.
std::vector<Planned> Plan(std::string_view bytes, SendPacing pacing) {
    std::vector<Planned> steps;
    while (!bytes.empty()) {
        const PacedStep step = NextPacedStep(bytes, pacing);
        EXPECT_GT(step.length, 0u);
        EXPECT_LE(step.length, bytes.size());
        steps.push_back({std::string(bytes.substr(0, step.length)), step.waitMs});
        bytes.remove_prefix(step.length);
    }
    return steps;
}

} // namespace

TEST(SendPacingTest, StepsAndTheirWaits) {
    const std::string text = "AB\r\nC\n\nD";
    const struct {
        SendPacing pacing;
        std::vector<Planned> steps;
    } cases[] = {
        // No pause: the whole piece at once, as a send without pacing.
        {{0, 0}, {{text, 0}}},
        // After each line end: up to and including each LF.
        {{50, 0}, {{"AB\r\n", 50}, {"C\n", 50}, {"\n", 50}, {"D", 0}}},
        // After each byte: one byte a step.
        {{0, 3},
         {{"A", 3}, {"B", 3}, {"\r", 3}, {"\n", 3}, {"C", 3}, {"\n", 3}, {"\n", 3}, {"D", 3}}},
        // Both: a line end waits for both pauses.
        {{50, 3},
         {{"A", 3}, {"B", 3}, {"\r", 3}, {"\n", 53}, {"C", 3}, {"\n", 53}, {"\n", 53}, {"D", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pacing.lineEndMs << '/' << c.pacing.byteMs);
        EXPECT_EQ(c.pacing.paced(), c.pacing.lineEndMs > 0 || c.pacing.byteMs > 0);
        EXPECT_EQ(Plan(text, c.pacing), c.steps);
    }
    // A lone CR ends no line; a piece without a line end is one step.
    EXPECT_EQ(Plan("AB\rCD", {50, 0}), (std::vector<Planned>{{"AB\rCD", 0}}));
    // An empty piece gives a zero-length step with no wait; Plan never asks for it, since it stops
    // when nothing remains.
    EXPECT_EQ(NextPacedStep("", {50, 3}), (PacedStep{0, 0}));
}

TEST(SendPacingTest, TheWaitsFallAfterTheSameBytesWhateverPiecesTheFileIsReadIn) {
    std::string file;
    // Every seventh byte, starting at the first, is an LF, so line ends fall inside pieces and at
    // their edges for each piece size tried.
    for (int i = 0; i < 300; ++i)
        file += (i % 7 == 0) ? '\n' : static_cast<char>('a' + i % 26);
    for (const SendPacing pacing : {SendPacing{20, 0}, SendPacing{0, 2}, SendPacing{20, 2}}) {
        // Waits are keyed by the total number of bytes written when they happen, so plans made
        // from different splits can be compared.
        std::map<std::size_t, int> whole; // byte count written -> wait after it
        std::size_t at = 0;
        for (const Planned& p : Plan(file, pacing))
            whole[at += p.bytes.size()] += p.waitMs;
        for (const std::size_t piece : {1u, 5u, 16u, 64u}) {
            std::map<std::size_t, int> pieces;
            std::size_t done = 0;
            for (std::size_t from = 0; from < file.size(); from += piece)
                for (const Planned& p : Plan(std::string_view(file).substr(from, piece), pacing))
                    pieces[done += p.bytes.size()] += p.waitMs;
            // A piece that ends without an LF makes a last step with no wait at a point the whole
            // file has none (as "AB\rCD" shows), so zero waits are dropped from both maps.
            std::erase_if(pieces, [](const auto& e) { return e.second == 0; });
            std::map<std::size_t, int> expected = whole;
            std::erase_if(expected, [](const auto& e) { return e.second == 0; });
            EXPECT_EQ(pieces, expected) << piece;
        }
    }
}

TEST(SendPacingTest, StoredPausesFollowTheRuleOfTheAddedOptions) {
    const struct {
        const char* line;
        const char* byte;
        int lineMs, byteMs;
    } cases[] = {
        {"", "", 0, 0},
        {"250", "5", 250, 5},
        {"0", "60000", 0, 60000},
        {"-1", "60001", 0, 0},
        {"abc", "5ms", 0, 0},
        {"$10", " 7", 16, 7},
        {"1.5", "99999999999", 0, 0},
    };
    // Per the cases, a pause is taken when it is a whole number from 0 to 60000, and "$10" counts
    // as 16; negative, larger, fractional or non-numeric text gives 0. A leading blank is
    // accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.line << '|' << c.byte);
        // Any key other than the two pause options fails the test, so SendPacingFromSettings may
        // read only those two.
        const SettingReader stored = [&](const SettingEntry& entry) -> std::string {
            EXPECT_EQ(entry.section, "ayar");
            if (entry.key == "cxsatirbekleme")
                return c.line;
            if (entry.key == "cxkarakterbekleme")
                return c.byte;
            ADD_FAILURE() << entry.key;
            return {};
        };
        const SendPacing pacing = SendPacingFromSettings(stored);
        EXPECT_EQ(pacing.lineEndMs, c.lineMs);
        EXPECT_EQ(pacing.byteMs, c.byteMs);
    }
}

TEST(SendPacingTest, LineTimeCountsTheBytesAtTheLinesPace) {
    EXPECT_EQ(LineTimeNs(100, 960), 104'166'667); // 100 bytes at 9600 baud, 10 bits a byte
    // One byte at 11520 bytes a second is about 86805.6 ns, which comes out as 86806.
    EXPECT_EQ(LineTimeNs(1, 11520), 86'806);
    EXPECT_EQ(LineTimeNs(0, 960), 0);
    EXPECT_EQ(LineTimeNs(100, 0), 0); // a socket: no line time of its own
    // 65536 seconds in nanoseconds still fits the result without overflowing.
    EXPECT_EQ(LineTimeNs(65536, 1), 65'536'000'000'000);
}
