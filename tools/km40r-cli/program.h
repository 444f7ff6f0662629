// What km40r-cli carries out, compiled whole before anything is sent.
//
// Principles of operation: the command of the options (send, read, write,
// or run SCRIPT) becomes a list of steps: exchanges with their planned parts
// (PlanExchange with the exchange options), pauses, and expectations with
// their compiled patterns. Everything that can be wrong with it is found
// here, before the link is opened: a script that does not parse or is not
// valid text in its encoding, a '$' escape that is no number, a setting or
// value the catalogue does not have, a code or value holding a character
// that would end the command early, a pattern that does not compile. Each is
// a UsageError (status 2), naming FILE:LINE for a script's line.
//
// A script is UTF-8 (a byte-order mark at its start is skipped), or code
// page 1254 with --encoding cp1254; "-" reads it from standard input.
#pragma once

#include "cli_options.h"
#include "configuration.h"
#include "core/exchange.h"

#include <QRegularExpression>

#include <string>
#include <vector>

namespace km40r::cli {

struct ProgramStep {
    enum class Kind { Exchange, Wait, Expect, Configure };
    Kind kind = Kind::Exchange;
    std::vector<ExchangeStep> parts; // Exchange: the planned parts
    bool noAnswer = false;           // Exchange: no answer is awaited
    int ms = 0;                      // Wait: the pause; Expect: the longest wait
    QRegularExpression pattern;      // Expect
    std::string patternText;         // Expect, UTF-8 as written
    std::string where;               // "FILE:LINE" of a script's line, else empty
    int line = 0;                    // the script's line, else 0
};

struct Program {
    std::vector<ProgramStep> steps;
    bool script = false; // from run SCRIPT
    std::optional<QRegularExpression> failOn;
    std::vector<ExchangeStep> identify; // --identify's exchange, empty without
    std::optional<QRegularExpression> identifyPattern;
    // read-all, save-profile, diff, apply: the one step is Configure.
    std::optional<Configuration> config;
};

// Compiles the options' command. Throws UsageError.
Program CompileProgram(const Options& options);

// A pattern (UTF-8) compiled as expect and --fail-on use it; `what` names it
// in the message of a pattern that does not compile.
QRegularExpression CompilePattern(const std::string& pattern, const std::string& what);

// The script's text in UTF-8: a leading byte-order mark dropped; from code
// page 1254 with `encoding` "cp1254"; otherwise it must be valid UTF-8, and
// the first invalid byte is a UsageError "FILE:LINE:COLUMN: ...".
std::string ScriptText(const std::string& bytes, const std::string& encoding,
                       const std::string& file);

} // namespace km40r::cli
