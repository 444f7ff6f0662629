/*
 * Checks two helpers. ModemLinesText turns an optional DeviceModemLines into a fixed text of CTS,
 * DSR, DCD and RI, or a separate message when there are none. AddedOptionFlag reads one stored
 * option and says whether its box is ticked.
 */
#include "core/modem_lines.h"

#include <gtest/gtest.h>

using namespace km40r;

TEST(ModemLinesTest, TextShowsEachLineInItsPlaceOrThatThereAreNone) {
    EXPECT_EQ(ModemLinesText(DeviceModemLines{}), "CTS:0 DSR:0 DCD:0 RI:0");
    EXPECT_EQ(ModemLinesText(DeviceModemLines{true, false, false, false}),
              "CTS:1 DSR:0 DCD:0 RI:0");
    EXPECT_EQ(ModemLinesText(DeviceModemLines{false, true, false, false}),
              "CTS:0 DSR:1 DCD:0 RI:0");
    EXPECT_EQ(ModemLinesText(DeviceModemLines{false, false, true, false}),
              "CTS:0 DSR:0 DCD:1 RI:0");
    EXPECT_EQ(ModemLinesText(DeviceModemLines{false, false, false, true}),
              "CTS:0 DSR:0 DCD:0 RI:1");
    EXPECT_EQ(ModemLinesText(std::nullopt), "Modem hatlar\xFD yok");
}

TEST(ModemLinesTest, TheBoxesFollowTheRuleOfTheAddedOptions) {
    const struct {
        const char* dtr;
        const char* rts;
        bool dtrOn, rtsOn;
    } cases[] = {{"", "", false, false},
                 {"-1", "0", true, false},
                 {"True", "1", true, true},
                 {"evet", "ja", false, false},
                 {"0", "True", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dtr << '|' << c.rts);
        // The reader asserts the section is "com" and answers "chdtr" with the DTR text and every
        // other key with the RTS text. Per the cases, "-1", "1" and "True" tick a box, while
        // empty, "0" and other words leave it clear.
        const SettingReader stored = [&](const SettingEntry& entry) -> std::string {
            EXPECT_EQ(entry.section, "com");
            return entry.key == "chdtr" ? c.dtr : c.rts;
        };
        EXPECT_EQ(AddedOptionFlag(stored, kDtrEntry), c.dtrOn);
        EXPECT_EQ(AddedOptionFlag(stored, kRtsEntry), c.rtsOn);
    }
}
