/*
 * Turns the parsed options into a Configuration for read-all, save-profile, diff or apply. It
 * builds the answer rule once. It then lists the settings to read, from the catalogue for read-all
 * and save-profile or from the profile file for diff and apply, giving each one its planned read
 * exchange and its matcher, and for apply its write exchange. Every problem found along the way is
 * thrown as a UsageError while compiling. Profile entries add the file, group and setting to the
 * front of the message.
 */
#include "configuration.h"

#include "catalogue/setting_lookup.h"
#include "core/cp1254.h"
#include "core/device_command.h"
#include "core/number_in_range.h"
#include "setting_commands.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace km40r::cli {
namespace {


// A rule that cannot be built for this group and setting becomes a UsageError, with the message
// turned from code page 1254 into UTF-8.
AnswerMatcher Matcher(const AnswerRule& rule, const std::string& group,
                      const std::string& setting) {
    try {
        return AnswerMatcher(rule, group, setting);
    } catch (const EAnswerRuleError& e) {
        throw UsageError(Cp1254ToUtf8(e.message()));
    }
}

Profile LoadProfile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    // Inserting a stream buffer that yields no characters sets failbit, so an empty profile file
    // is also reported as unreadable here.
    if (!file || !(content << file.rdbuf()))
        throw UsageError("cannot read the profile " + path);
    try {
        return ReadProfile(content.str());
    } catch (const EProfileError& e) {
        throw UsageError(path + ": " + Cp1254ToUtf8(e.message()));
    }
}

} // namespace

AnswerRule AnswerRuleOf(const Options& options) {
    AnswerRule rule;
    rule.valuePattern = options.answerValue.text;
    rule.refusalPattern = options.answerRefusal.text;
    const auto wait = NumberInRange(options.answerWait.text, 0, kMaxAnswerWaitMs);
    if (!wait)
        throw UsageError("invalid value for " + options.answerWait.where + ": '" +
                         Printable(Cp1254ToUtf8(options.answerWait.text)) + "' (0 to " +
                         std::to_string(kMaxAnswerWaitMs) + " ms)");
    rule.waitMs = *wait;
    // Each pattern is checked alone so the error names its own source: the value pattern is paired
    // with an empty refusal, and the refusal with the value pattern "(.*)". A bad --answer-refusal
    // is then reported under the refusal's own place, not the value's.
    for (const Options::RuleText* part : {&options.answerValue, &options.answerRefusal}) {
        AnswerRule one;
        one.valuePattern = part == &options.answerValue ? rule.valuePattern : "(.*)";
        one.refusalPattern = part == &options.answerRefusal ? rule.refusalPattern : "";
        try {
            CheckAnswerRule(one);
        } catch (const EAnswerRuleError& e) {
            throw UsageError(part->where + ": " + Cp1254ToUtf8(e.message()));
        }
    }
    return rule;
}

std::optional<Configuration> CompileConfiguration(const Options& options) {
    // Requires a non-empty command. Other commands return nothing before the rule is built, so
    // rule errors only reach the four configuration commands.
    const std::string& name = options.command.front();
    Configuration c;
    if (name == "read-all")
        c.command = Configuration::Command::ReadAll;
    else if (name == "save-profile")
        c.command = Configuration::Command::SaveProfile;
    else if (name == "diff")
        c.command = Configuration::Command::Diff;
    else if (name == "apply")
        c.command = Configuration::Command::Apply;
    else
        return std::nullopt;
    // The rule first: a bad pattern is reported whatever else is wrong.
    const AnswerRule rule = AnswerRuleOf(options);
    if (options.catalogue)
        c.catalogue = *options.catalogue;
    // Appends a setting with its read exchange and matcher, leaving wanted and write empty. The
    // returned reference is only good until the next call, because push_back may move the vector.
    const auto add = [&](const std::string& group, const std::string& setting,
                         const std::string& description) -> ConfigSetting& {
        c.settings.push_back({group,
                              setting,
                              description,
                              PlanCommand(ReadCommand(group, setting), options),
                              Matcher(rule, group, setting),
                              {},
                              {}});
        return c.settings.back();
    };
    if (c.command == Configuration::Command::ReadAll ||
        c.command == Configuration::Command::SaveProfile) {
        // Only read-all with a second word passes a group, turned into code page 1254; otherwise
        // an empty string is passed.
        const std::string group =
            c.command == Configuration::Command::ReadAll && options.command.size() > 1
                ? Utf8ToCp1254(options.command[1])
                : std::string();
        // Keyed on (group, setting): the first catalogue record of a pair is kept and later
        // duplicates are dropped, so each setting is read once, in catalogue order.
        std::set<std::pair<std::string, std::string>> seen;
        for (const CatalogueRecord& r : CatalogueSettings(options, group))
            if (seen.insert({r.grup, r.ayar}).second)
                add(r.grup, r.ayar, r.aciklama);
        if (c.command == Configuration::Command::SaveProfile)
            c.file = options.command[1];
        return c;
    }
    // For diff and apply the second word is the profile's path.
    c.file = options.command[1];
    const Profile profile = LoadProfile(c.file);
    if (profile.entries.empty())
        throw UsageError(c.file + ": the profile holds no settings");
    for (const ProfileEntry& e : profile.entries) {
        // Built before the try so that any UsageError from this entry is rethrown with it in
        // front, e.g. "p.csv: com baud: ...".
        const std::string where = c.file + ": " + Printable(Cp1254ToUtf8(e.group)) + " " +
                                  Printable(Cp1254ToUtf8(e.setting)) + ": ";
        try {
            std::string description = e.description;
            if (options.catalogue)
                description = CatalogueSetting(options, e.group, e.setting).aciklama;
            // The value as the setting editor sends it; a list value must be
            // one of the catalogue's choices.
            const WriteParts parts = WriteValue(
                options, {Cp1254ToUtf8(e.group), Cp1254ToUtf8(e.setting), Cp1254ToUtf8(e.value)});
            ConfigSetting& s = add(parts.group, parts.setting, description);
            s.wanted = parts.value;
            // Only apply plans a write. Diff compares what is read against wanted.
            if (c.command == Configuration::Command::Apply)
                s.write = PlanCommand(WriteCommand(parts.group, parts.setting, parts.value), options);
        } catch (const UsageError& error) {
            // Only UsageError gets the prefix; other exceptions pass through unchanged.
            throw UsageError(where + error.what());
        }
    }
    return c;
}

std::string DeviceProfilePath(const std::string& file, const std::string& device) {
    std::string tag;
    for (const char c : device) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (keep)
            tag += c;
        else if (!tag.empty() && tag.back() != '_')
            tag += '_';
    }
    while (!tag.empty() && tag.back() == '_')
        tag.pop_back();
    // The tag goes between stem and extension. A file without an extension just gets "-tag"
    // appended, and a name with no kept characters gives "profil-.csv".
    const std::filesystem::path path(file);
    const std::filesystem::path named =
        path.parent_path() / (path.stem().string() + "-" + tag + path.extension().string());
    return named.string();
}

std::vector<ExchangeStep> PlanCommand(std::string_view text, const Options& options) {
    try {
        return PlanExchange(text, options.exchange);
    } catch (const Error& e) {
        // Planning errors carry code page 1254 text and are rethrown as usage errors (status 2).
        throw UsageError(Cp1254ToUtf8(e.message()));
    }
}

} // namespace km40r::cli
