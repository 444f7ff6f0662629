#include "core/device_command.h"
#include "core/errors.h"
#include "core/exchange.h"

#include <gtest/gtest.h>

using namespace km40r;
using Kind = ExchangeStep::Kind;
using Steps = std::vector<ExchangeStep>;

TEST(Exchange, TheStepsOfAnExchangeAsTheOptionsSay) {
    ExchangeOptions plain;
    plain.outgoing.crlf = true;
    EXPECT_EQ(PlanExchange("AB", plain), (Steps{{Kind::Data, "AB\r\n"}}));

    ExchangeOptions framed = plain;
    framed.startText = true;
    framed.start = "<S>#065$41"; // the start text goes out as it stands
    framed.exitText = true;
    framed.outgoing.dec = framed.outgoing.hex = true;
    EXPECT_EQ(PlanExchange("#065$42", framed), (Steps{{Kind::Framing, "<S>#065$41"},
                                                      {Kind::Pause, ""},
                                                      {Kind::Data, "AB\r\n"},
                                                      {Kind::Pause, ""},
                                                      {Kind::Framing, "<EXIT>"}}));

    // An empty start text is still a step, and its pause still comes.
    ExchangeOptions emptyStart;
    emptyStart.startText = true;
    EXPECT_EQ(PlanExchange("", emptyStart),
              (Steps{{Kind::Framing, ""}, {Kind::Pause, ""}, {Kind::Data, ""}}));

    // A bad escape fails before any step.
    ExchangeOptions hex = framed;
    EXPECT_THROW(PlanExchange("$G1", hex), EConvertError);
}

TEST(Exchange, EachFramingOptionCountsAsItStandsWhenItsStepComes) {
    ExchangeOptions options;
    options.startText = true;
    options.start = "<S>";
    ExchangeRun run("D", options.outgoing);
    // The start text as it stands at the first step ...
    options.start = "<T>";
    EXPECT_EQ(run.next(options), (ExchangeStep{Kind::Framing, "<T>"}));
    options.startText = false; // too late to matter
    EXPECT_EQ(run.next(options), (ExchangeStep{Kind::Pause, ""}));
    EXPECT_EQ(run.next(options), (ExchangeStep{Kind::Data, "D"}));
    // ... "<EXIT>"'s option once the data has gone.
    options.exitText = true;
    EXPECT_EQ(run.next(options), (ExchangeStep{Kind::Pause, ""}));
    options.exitText = false; // decided already
    EXPECT_EQ(run.next(options), (ExchangeStep{Kind::Framing, "<EXIT>"}));
    EXPECT_EQ(run.next(options), std::nullopt);

    ExchangeOptions exitFirst;
    exitFirst.exitText = true;
    ExchangeRun unticked("D", exitFirst.outgoing);
    EXPECT_EQ(unticked.next(exitFirst), (ExchangeStep{Kind::Data, "D"}));
    exitFirst.exitText = false;
    EXPECT_EQ(unticked.next(exitFirst), std::nullopt);
}

TEST(DeviceCommand, ReadAndWriteCommandsAsTheSettingEditorBuildsThem) {
    EXPECT_EQ(ReadCommand("01", "02"), "<OKU,01,02,>");
    EXPECT_EQ(WriteCommand("01", "02", "17"), "<YAZ,01,02,17>");
    EXPECT_EQ(WriteCommand("01", "02", ""), "<YAZ,01,02,>");
    EXPECT_EQ(TypedValue(" \t17\r\n"), "17");
    EXPECT_EQ(ChoiceValue("3:9600"), "3");
    EXPECT_EQ(ChoiceValue(" 3 :9600:x"), "3");
    EXPECT_EQ(ChoiceValue("20"), ""); // no colon: nothing, as TextBetween gives
}
