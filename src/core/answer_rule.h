// Understanding a device's answer to a read.
//
// Principles of operation: the program does not fix the device's answer
// format; a rule does. The rule has three parts, set by the user:
// - a value pattern, a regular expression whose first group is the
//   setting's value in the answer to a read; "{grup}" and "{ayar}" in it
//   stand for the group and setting codes asked for, matched literally;
// - a refusal pattern: an answer that matches it is the device refusing
//   (empty: no answer counts as a refusal);
// - a wait in milliseconds: how long a front end waits for the value or the
//   refusal before it calls the setting unanswered.
// A front end sends the read command, collects what arrives and asks
// AnswerMatcher::judge() after every chunk; the first verdict that is not
// Pending ends the wait at once, so a fast device is read fast. Whichever
// of the value and the refusal starts first in the received bytes wins, the
// refusal when both start at the same byte (a refusal frame that the value
// pattern also takes).
//
// Patterns and texts are code page 1254 bytes, matched byte for byte
// (Perl-compatible syntax, PCRE2 in 8-bit mode without UTF).
#pragma once

#include "core/errors.h"

#include <memory>
#include <string>
#include <string_view>

namespace km40r {

// The defaults, fit for a device that answers a read with a frame naming
// the group and setting: <OK,01,02,4>.
inline constexpr std::string_view kDefaultAnswerValuePattern = "<[^,<>]*,{grup},{ayar},([^>]*)>";
inline constexpr std::string_view kDefaultAnswerRefusalPattern = "";
inline constexpr int kDefaultAnswerWaitMs = 1000;
// The longest wait a rule takes (ten minutes).
inline constexpr int kMaxAnswerWaitMs = 600000;

struct AnswerRule {
    std::string valuePattern{kDefaultAnswerValuePattern};
    std::string refusalPattern{kDefaultAnswerRefusalPattern};
    int waitMs = kDefaultAnswerWaitMs;
};

// A pattern that does not compile, or a wait out of range. The message
// names the pattern and the reason, and the column of a syntax error.
class EAnswerRuleError : public Error {
public:
    using Error::Error;
};

struct AnswerVerdict {
    enum class Kind {
        Pending, // neither the value nor the refusal has arrived yet
        Value,   // `value` holds the setting's value
        Refused, // the device refused the read
    };
    Kind kind = Kind::Pending;
    std::string value;
    bool operator==(const AnswerVerdict&) const = default;
};

// One rule applied to one setting's answer.
class AnswerMatcher {
public:
    // Compiles the rule for the group and setting codes asked for. Throws
    // EAnswerRuleError for a pattern that does not compile, a value pattern
    // without a group, or a wait outside 0..kMaxAnswerWaitMs.
    AnswerMatcher(const AnswerRule& rule, std::string_view group, std::string_view setting);
    ~AnswerMatcher();
    AnswerMatcher(AnswerMatcher&&) noexcept;
    AnswerMatcher& operator=(AnswerMatcher&&) noexcept;

    // The verdict on everything that has arrived since the read was sent.
    AnswerVerdict judge(std::string_view received) const;

    int waitMs() const { return waitMs_; }

private:
    struct Compiled;
    static std::unique_ptr<Compiled> compile(const std::string& pattern, const std::string& what);
    std::unique_ptr<Compiled> value_;
    std::unique_ptr<Compiled> refusal_; // null when the refusal pattern is empty
    int waitMs_ = kDefaultAnswerWaitMs;
};

// Checks a rule without codes ("{grup}" and "{ayar}" as two digits): throws
// EAnswerRuleError as AnswerMatcher does. For front ends that check a rule
// when the user sets it.
void CheckAnswerRule(const AnswerRule& rule);

// The value pattern with "{grup}" and "{ayar}" replaced by the codes, each
// quoted so that it matches literally.
std::string AnswerValuePatternFor(std::string_view pattern, std::string_view group,
                                  std::string_view setting);

} // namespace km40r
