// The configuration commands of km40r-cli: read-all, save-profile, diff and
// apply, compiled whole before anything is sent.
//
// Principles of operation: each command is a list of settings to read (and
// for apply, to write), each with its planned read exchange, its planned
// write exchange and the answer rule compiled for its codes. The rule comes
// from the settings file's [ayar] cxcevapdeger, cxcevaphata and cxcevapsure
// (missing or empty: the defaults) and from --answer-value,
// --answer-refusal and --answer-wait, which override the file; a pattern
// that does not compile or a wait out of range is a UsageError here, before
// the link opens. read-all and save-profile read the catalogue's settings
// (all, or one group's); diff and apply read the profile's settings, and with
// a catalogue every one of them must be in it and a list setting's value
// must be one of its choices (checked before anything is sent).
//
// Each device then runs the command in its session (session.h): one read
// exchange after the other, each ending as soon as the rule finds the value
// or the refusal in what arrived, or when the rule's wait has passed.
#pragma once

#include "cli_options.h"
#include "core/answer_rule.h"
#include "core/exchange.h"
#include "core/profile_file.h"

#include <optional>
#include <string>
#include <vector>

namespace km40r::cli {

// The parts of an exchange of `text` (code page 1254); a text that does not
// convert is a command-line error (status 2), found before anything is sent.
std::vector<ExchangeStep> PlanCommand(std::string_view text, const Options& options);

struct ConfigSetting {
    std::string group, setting, description; // code page 1254
    std::vector<ExchangeStep> read;          // the read exchange's parts
    AnswerMatcher matcher;                   // the rule for these codes
    // diff and apply: the profile's value, as it is sent and as the device
    // should answer it ("3" for a list's "3:9600").
    std::string wanted;
    std::vector<ExchangeStep> write; // apply: the write exchange's parts
};

struct Configuration {
    enum class Command { ReadAll, SaveProfile, Diff, Apply };
    Command command = Command::ReadAll;
    std::vector<ConfigSetting> settings;
    std::string file;      // save-profile, diff, apply: FILE as given (UTF-8)
    std::string catalogue; // the catalogue's path (UTF-8), empty without one
};

// The answer rule of the options. Throws UsageError naming the source of a
// wrong part.
AnswerRule AnswerRuleOf(const Options& options);

// The configuration command of the options, or nothing for other commands.
// Throws UsageError.
std::optional<Configuration> CompileConfiguration(const Options& options);

// save-profile's file for a device on the server link: FILE with the
// device's name before its extension ("profil.csv", "127.0.0.1 (7)" ->
// "profil-127.0.0.1_7.csv"); characters other than letters, digits, '.',
// '-' and '_' become '_'.
std::string DeviceProfilePath(const std::string& file, const std::string& device);

} // namespace km40r::cli
