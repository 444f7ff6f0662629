/*
 * Checks AnswerMatcher, which judges the bytes received from a device against an AnswerRule for
 * one group code and one setting code, and CheckAnswerRule, which refuses rules that cannot work.
 * A rule holds a value pattern, whose capture group becomes the value, and an optional refusal
 * pattern. The placeholders {grup} and {ayar} in either pattern stand for the two codes, inserted
 * literally. judge gives a Value verdict, a Refused one, or the default verdict while nothing for
 * that setting has arrived, and throws EAnswerRuleError on a pattern that backtracks without end.
 */
#include "core/answer_rule.h"
#include "core/cp1254.h"

#include <gtest/gtest.h>

using namespace km40r;
using Kind = AnswerVerdict::Kind;

namespace {

// One row of the table: a description for the trace, the rule, the two codes, the received bytes
// and the verdict expected, where a default-constructed verdict means no answer yet.
struct Case {
    const char* what;
    AnswerRule rule;
    const char* group;
    const char* setting;
    std::string received;
    AnswerVerdict verdict;
};

// Declared ahead so that the default argument sits here and the definition below, which Refusing
// does not need, can leave it out.
AnswerRule Valued(std::string value, std::string refusal = "");

// A device that answers <OK,...> and refuses with <ERR,...>.
AnswerRule Refusing(std::string refusal) {
    // Sets a value pattern for OK frames next to the given refusal pattern; with an empty refusal,
    // error frames are not recognised at all and stay no answer.
    AnswerRule rule;
    rule.valuePattern = "<OK,{grup},{ayar},([^>]*)>";
    rule.refusalPattern = std::move(refusal);
    return rule;
}

AnswerRule Valued(std::string value, std::string refusal) {
    AnswerRule rule;
    rule.valuePattern = std::move(value);
    rule.refusalPattern = std::move(refusal);
    return rule;
}

// The default value pattern, reused to show that a refusal wins even where the value pattern would
// take the same frame.
const std::string kAny{kDefaultAnswerValuePattern};

} // namespace

TEST(AnswerRule, ATableOfAnswersAndWhatTheRuleMakesOfThem) {
    const std::vector<Case> cases = {
        {"the default rule takes the value of the setting asked for",
         {},
         "01",
         "02",
         "<OK,01,02,4>\r\n",
         {Kind::Value, "4"}},
        {"an empty value is a value", {}, "01", "02", "<OK,01,02,>", {Kind::Value, ""}},
        {"another setting's answer is not this one's", {}, "01", "02", "<OK,01,03,4>", {}},
        {"nothing yet", {}, "01", "02", "", {}},
        {"half a frame is still pending", {}, "01", "02", "<OK,01,02,4", {}},
        {"the frame after noise",
         {},
         "01",
         "02",
         "BUSY\r\n<OK,01,02,19200>\r\n",
         {Kind::Value, "19200"}},
        {"Turkish letters and blanks pass through",
         {},
         "05",
         "02",
         Utf8ToCp1254("<OK,05,02,İstasyon Çıkışı>"),
         {Kind::Value, Utf8ToCp1254("İstasyon Çıkışı")}},
        {"the default takes any frame naming the setting, an error frame too",
         {},
         "01",
         "02",
         "<ERR,01,02,unknown>",
         {Kind::Value, "unknown"}},
        {"without a refusal pattern an error is no answer",
         Refusing(""),
         "01",
         "02",
         "<ERR,01,02,unknown>",
         {}},
        {"the refusal pattern names a refusal",
         Refusing("<ERR,{grup},{ayar}"),
         "01",
         "02",
         "<ERR,01,02,unknown>",
         {Kind::Refused, ""}},
        {"a refusal that the value pattern also takes is a refusal", Valued(kAny, "<ERR,{grup},{ayar}"),
         "01", "02", "<ERR,01,02,unknown>", {Kind::Refused, ""}},
        {"another setting's refusal is not this one's",
         Refusing("<ERR,{grup},{ayar}"),
         "01",
         "02",
         "<ERR,01,03,unknown>",
         {}},
        {"the first to arrive wins: refusal first",
         Refusing("<ERR"),
         "01",
         "02",
         "<ERR,01,02,x><OK,01,02,4>",
         {Kind::Refused, ""}},
        {"the first to arrive wins: value first",
         Refusing("<ERR"),
         "01",
         "02",
         "<OK,01,02,4><ERR,01,02,x>",
         {Kind::Value, "4"}},
        {"codes are matched literally, not as patterns",
         {},
         "1.",
         "(2",
         "<OK,1.,(2,v>",
         {Kind::Value, "v"}},
        {"a code's dot matches only a dot", {}, "1.", "2", "<OK,1x,2,v>", {}},
        {"a code holding a placeholder's text stays literal",
         {},
         "{ayar}",
         "9",
         "<OK,{ayar},9,v>",
         {Kind::Value, "v"}},
        {"a rule of the user's own",
         Valued("^{grup}{ayar}=(\\d+)$"),
         "01",
         "02",
         "0102=77",
         {Kind::Value, "77"}},
        {"a group that took part in no match gives an empty value",
         Valued("OK(?:=(\\d+))?"),
         "1",
         "2",
         "OK",
         {Kind::Value, ""}},
    };
    // A matcher is built per row and given the whole received text, so noise before the frame, a
    // half frame and two frames in a row are all the matcher's to sort out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const AnswerMatcher matcher(c.rule, c.group, c.setting);
        EXPECT_EQ(matcher.judge(c.received), c.verdict);
    }
}

TEST(AnswerRule, RulesThatCannotWorkAreRefusedWithTheirReason) {
    const auto message = [](const AnswerRule& rule) -> std::string {
        try {
            CheckAnswerRule(rule);
        } catch (const EAnswerRuleError& error) {
            return Cp1254ToUtf8(error.message());
        }
        return "";
    };
    EXPECT_EQ(message(AnswerRule{}), "");
    // rfind at position 0 checks only that the message starts with the given text, leaving the
    // rest of the pattern engine's wording free.
    EXPECT_EQ(message(Valued("<OK,([^>]*")).rfind("Cevap kuralı geçersiz (değer, sütun 11)", 0), 0u)
        << message(Valued("<OK,([^>]*"));
    EXPECT_EQ(message(Valued("<OK,{grup},{ayar},[^>]*>")),
              "Cevap kuralı geçersiz (değer): değeri gösteren bir grup yok");
    EXPECT_EQ(message(Valued("<OK,(.*)>", "<ERR[")).rfind("Cevap kuralı geçersiz (hata, ", 0), 0u);
    // The wait has to lie between 0 and 600000 ms, and 0 itself passes.
    AnswerRule wait;
    wait.waitMs = -1;
    EXPECT_EQ(message(wait), "Cevap bekleme süresi 0 ile 600000 ms arasında olmalı");
    wait.waitMs = 0;
    EXPECT_EQ(message(wait), "");
}

TEST(AnswerRule, APatternThatBacktracksWithoutEndIsStoppedAndReported) {
    const AnswerMatcher matcher(Valued("^(a+)+$"), "1", "2");
    // Forty a's and a final b give the nested quantifier an exponential number of paths; the
    // matcher has to stop and throw instead of running on.
    EXPECT_THROW(matcher.judge(std::string(40, 'a') + "b"), EAnswerRuleError);
}
