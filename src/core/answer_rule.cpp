/*
 * Compiles an answer rule's patterns with PCRE2 and judges a device's received bytes against them.
 * The codes are first substituted into each pattern, quoted. compile() then builds a Compiled
 * holding the code, its own match data and a context with a match limit. judge() runs both
 * matchers over the whole received text and picks a verdict by which match starts first. It keeps
 * no state between calls, so it can be asked again as bytes arrive.
 */
#include "core/answer_rule.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/cp1254.h"

#include <cctype>

namespace km40r {

namespace {

// A pattern that backtracks without end is stopped after this many steps
// and reported, instead of holding the window.
constexpr uint32_t kMatchLimit = 2'000'000;

// pcre2_get_error_message returns a negative code when the code is unknown or the message does not
// fit; then the bare number is reported.
std::string Pcre2Message(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
        return "error " + std::to_string(code);
    }
    return reinterpret_cast<const char*>(buffer);
}

std::string Quoted(std::string_view code) {
    std::string out;
    for (char c : code) {
        const auto byte = static_cast<unsigned char>(c);
        // Backslashes every printable ASCII byte that is neither a letter nor a digit, and space,
        // so "0.1" becomes "0\.1". Letters and digits stay bare, since a backslash before them
        // could start an escape such as \d.
        const bool asciiPunct = byte > 0x20 && byte < 0x7F && !std::isalnum(byte);
        if (asciiPunct || c == ' ') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

} // namespace

struct AnswerMatcher::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    // Frees what was made, so a compile() that throws part way releases its partial Compiled
    // through the unique_ptr.
    ~Compiled() {
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }

    // The first match in `text`: its start and the ovector, or false.
    bool find(std::string_view text, const std::string& what) const {
        // Matches from offset 0 every time, so a verdict always covers the whole received text;
        // the match data keeps the ovector for start() and group().
        const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                   0, data, context);
        if (rc == PCRE2_ERROR_NOMATCH) {
            return false;
        }
        // Any other negative code, such as exceeding kMatchLimit, is an error rather than no
        // match.
        if (rc < 0) {
            throw EAnswerRuleError(Utf8ToCp1254("Cevap kuralı uygulanamadı (" + what + "): ") +
                                   Pcre2Message(rc));
        }
        return true;
    }
    size_t start() const { return pcre2_get_ovector_pointer(data)[0]; }
    std::string group(std::string_view text, uint32_t index) const {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        // An index beyond the pattern's groups, or a group that took no part in the match, gives
        // an empty string.
        if (index >= pcre2_get_ovector_count(data) || ov[2 * index] == PCRE2_UNSET) {
            return {};
        }
        return std::string(text.substr(ov[2 * index], ov[2 * index + 1] - ov[2 * index]));
    }
};

std::unique_ptr<AnswerMatcher::Compiled> AnswerMatcher::compile(const std::string& pattern,
                                                                const std::string& what) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto compiled = std::make_unique<AnswerMatcher::Compiled>();
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                                   &error, &offset, nullptr);
    if (!compiled->code) {
        // PCRE2's offset counts from 0, so an error at the fifth byte is reported as column 5.
        throw EAnswerRuleError(Utf8ToCp1254("Cevap kuralı geçersiz (" + what + ", sütun " +
                                            std::to_string(offset + 1) + "): ") +
                               Pcre2Message(error));
    }
    compiled->data = pcre2_match_data_create_from_pattern(compiled->code, nullptr);
    compiled->context = pcre2_match_context_create(nullptr);
    if (!compiled->data || !compiled->context) {
        throw std::bad_alloc();
    }
    // Applies kMatchLimit to every pcre2_match made with this context.
    pcre2_set_match_limit(compiled->context, kMatchLimit);
    return compiled;
}

std::string AnswerValuePatternFor(std::string_view pattern, std::string_view group,
                                  std::string_view setting) {
    const std::string_view out = pattern;
    // Replaced in one pass each, so a code holding "{ayar}" stays literal.
    const std::string quotedGroup = Quoted(group);
    const std::string quotedSetting = Quoted(setting);
    std::string result;
    for (size_t at = 0; at < out.size();) {
        // substr clamps at the text's end, so a tail shorter than six bytes simply misses and is
        // copied byte by byte.
        if (out.substr(at, 6) == "{grup}") {
            result += quotedGroup;
            at += 6;
        } else if (out.substr(at, 6) == "{ayar}") {
            result += quotedSetting;
            at += 6;
        } else {
            result += out[at++];
        }
    }
    return result;
}

AnswerMatcher::AnswerMatcher(const AnswerRule& rule, std::string_view group,
                             std::string_view setting) {
    if (rule.waitMs < 0 || rule.waitMs > kMaxAnswerWaitMs) {
        throw EAnswerRuleError(Utf8ToCp1254("Cevap bekleme süresi 0 ile " +
                                            std::to_string(kMaxAnswerWaitMs) +
                                            " ms arasında olmalı"));
    }
    waitMs_ = rule.waitMs;
    value_ = compile(AnswerValuePatternFor(rule.valuePattern, group, setting), "değer");
    uint32_t groups = 0;
    // The first capturing group is the value; a pattern with none could never yield one.
    pcre2_pattern_info(value_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    if (groups < 1) {
        throw EAnswerRuleError(
            Utf8ToCp1254("Cevap kuralı geçersiz (değer): değeri gösteren bir grup yok"));
    }
    if (!rule.refusalPattern.empty()) {
        refusal_ = compile(AnswerValuePatternFor(rule.refusalPattern, group, setting), "hata");
    }
}

AnswerMatcher::~AnswerMatcher() = default;
AnswerMatcher::AnswerMatcher(AnswerMatcher&&) noexcept = default;
AnswerMatcher& AnswerMatcher::operator=(AnswerMatcher&&) noexcept = default;

AnswerVerdict AnswerMatcher::judge(std::string_view received) const {
    const bool value = value_->find(received, "değer");
    const bool refused = refusal_ && refusal_->find(received, "hata");
    // Each matcher has its own match data, so value_->start() still holds the value match after
    // the refusal search. With a refusal at byte 3 and the value at 10 the verdict is Refused;
    // swapped, it is Value.
    if (refused && (!value || refusal_->start() <= value_->start())) {
        return {AnswerVerdict::Kind::Refused, {}};
    }
    if (value) {
        return {AnswerVerdict::Kind::Value, value_->group(received, 1)};
    }
    return {};
}

void CheckAnswerRule(const AnswerRule& rule) {
    // The temporary is built and dropped at once; only what its constructor throws matters.
    AnswerMatcher(rule, "00", "00");
}

} // namespace km40r
