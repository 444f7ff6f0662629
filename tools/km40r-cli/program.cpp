/*
 * Builds the whole Program a run will carry out, before any link is opened: the compiled patterns,
 * the planned identify text and the steps. The steps are one Configure step, one exchange for
 * send, read or write, or one step per script line for run. A script is read from its file or from
 * standard input and loses a UTF-8 byte-order mark; it is then converted from code page 1254 or
 * checked as UTF-8 with line and column. Problems are thrown as UsageError, so a wrong command
 * stops the run before a byte is sent.
 */
#include "program.h"

#include "core/cp1254.h"
#include "core/errors.h"
#include "script.h"
#include "setting_commands.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace km40r::cli {
namespace {

// The length of the UTF-8 sequence starting at bytes[i], or 0 when it is not
// a valid one (overlong forms, surrogates and values above U+10FFFF
// included).
std::size_t Utf8Length(std::string_view bytes, std::size_t i) {
    // Bytes past the end read as 0, which is no continuation byte, so a sequence cut off at the
    // end gives 0 instead of reading beyond the view.
    const auto at = [&](std::size_t k) {
        return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u;
    };
    const unsigned c = at(i);
    const auto follows = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
    if (c < 0x80)
        return 1;
    // C0 and C1 could only encode ASCII in two bytes, which is an overlong form, so two-byte lead
    // bytes start at C2.
    if (c >= 0xC2 && c <= 0xDF)
        return follows(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned c1 = at(i + 1);
        // E0 must be followed by A0 or more, since less is overlong. ED must be followed by at
        // most 9F, since more encodes the surrogates U+D800 to U+DFFF (ED A0 80 gives 0).
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F))
            return 0;
        return follows(i + 1) && follows(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned c1 = at(i + 1);
        // F0 followed by less than 90 is overlong, and F4 followed by more than 8F lies past
        // U+10FFFF. Lead bytes F5 to FF and stray continuation bytes 80 to BF reach the final
        // return 0.
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
            return 0;
        return follows(i + 1) && follows(i + 2) && follows(i + 3) ? 4 : 0;
    }
    return 0;
}

std::string ReadScriptBytes(const std::string& path) {
    std::stringstream content;
    if (path == "-") {
        content << std::cin.rdbuf();
        return content.str();
    }
    std::ifstream file(path, std::ios::binary);
    // Binary mode passes the bytes to the UTF-8 check unchanged; a file that cannot be opened or
    // read is a UsageError.
    if (!file || !(content << file.rdbuf()))
        throw UsageError("cannot read the script " + path);
    return content.str();
}

} // namespace

QRegularExpression CompilePattern(const std::string& pattern, const std::string& what) {
    QRegularExpression regex(QString::fromStdString(pattern));
    if (!regex.isValid())
        throw UsageError(what + ": not a regular expression: '" + pattern +
                         "': " + regex.errorString().toStdString());
    return regex;
}

std::string ScriptText(const std::string& bytes, const std::string& encoding,
                       const std::string& file) {
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    if (encoding == "cp1254")
        return Cp1254ToUtf8(text);
    // Line and column count characters, not bytes. For 'aé' followed by an invalid byte, the error
    // names column 3. A lone 0xC3 at the end of the file is reported as 'byte 0xC3'.
    int line = 1, column = 1;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8Length(text, i);
        if (n == 0) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[i]));
            throw UsageError(file + ":" + std::to_string(line) + ":" + std::to_string(column) +
                             ": not UTF-8 (byte " + byte +
                             "); a script saved as code page 1254 needs --encoding cp1254");
        }
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
        i += n;
    }
    return std::string(text);
}

Program CompileProgram(const Options& options) {
    Program program;
    if (options.failOn)
        program.failOn = CompilePattern(*options.failOn, "--fail-on");
    if (options.identify)
        program.identify = PlanCommand(Utf8ToCp1254(*options.identify), options);
    if (options.identifyPattern)
        program.identifyPattern = CompilePattern(*options.identifyPattern, "--identify-pattern");
    const auto exchange = [&](std::string_view text, bool noAnswer) {
        ProgramStep step;
        step.parts = PlanCommand(text, options);
        // --timeout 0 turns every exchange into one that awaits no answer.
        step.noAnswer = noAnswer || options.timeoutMs == 0;
        return step;
    };
    const std::vector<std::string>& c = options.command;
    // When CompileConfiguration yields a configuration, that configuration stands for the whole
    // command as a single Configure step, and the command words below are not looked at.
    if ((program.config = CompileConfiguration(options))) {
        ProgramStep step;
        step.kind = ProgramStep::Kind::Configure;
        program.steps.push_back(std::move(step));
    } else if (c[0] == "send") {
        program.steps.push_back(exchange(Utf8ToCp1254(c[1]), options.noAnswer));
    } else if (c[0] == "read") {
        program.steps.push_back(exchange(ReadText(options, {c.begin() + 1, c.end()}), false));
    } else if (c[0] == "write") {
        program.steps.push_back(exchange(WriteText(options, {c.begin() + 1, c.end()}), false));
    } else if (c[0] == "run") {
        program.script = true;
        const std::string name = c[1] == "-" ? std::string("(standard input)") : c[1];
        const std::string text = ScriptText(ReadScriptBytes(c[1]), options.encoding, name);
        for (const ScriptStep& s : ParseScript(text, name)) {
            try {
                const auto& a = s.arguments;
                ProgramStep step;
                switch (s.kind) {
                case ScriptStep::Kind::Send:
                case ScriptStep::Kind::SendNoAnswer:
                    step = exchange(Utf8ToCp1254(a[0]), s.kind == ScriptStep::Kind::SendNoAnswer);
                    break;
                case ScriptStep::Kind::Read:
                    step = exchange(ReadText(options, a), false);
                    break;
                case ScriptStep::Kind::Write:
                    step = exchange(WriteText(options, a), false);
                    break;
                case ScriptStep::Kind::Wait:
                    step.kind = ProgramStep::Kind::Wait;
                    step.ms = std::stoi(a[0]);
                    break;
                case ScriptStep::Kind::Expect:
                    step.kind = ProgramStep::Kind::Expect;
                    step.patternText = a[0];
                    step.pattern = CompilePattern(a[0], "expect");
                    step.ms = a.size() > 1 ? std::stoi(a[1]) : options.timeoutMs;
                    break;
                }
                step.where = s.where;
                step.line = s.line;
                program.steps.push_back(std::move(step));
            } catch (const UsageError& e) {
                // A UsageError from planning a line is rethrown with the line's place before it,
                // so the message names where in the script the problem arose.
                throw UsageError(s.where + ": " + e.what());
            }
        }
    }
    return program;
}

} // namespace km40r::cli
