/*
 * Turns a script's text into ScriptSteps, one per command line, and checks each line's shape
 * before anything runs. ParseScript walks the text line by line, strips a final CR, skips blank
 * and '#' lines, and takes the first blank-separated word as the command. Word, Rest and
 * SkipBlanks cut up what remains, and only space and tab count as blanks. Each step carries its
 * arguments as strings and the FILE:LINE it came from. A malformed line throws a UsageError
 * prefixed with that FILE:LINE, and numbers are checked here but kept as text.
 */
#include "script.h"

#include "cli_options.h"

#include <charconv>

namespace km40r::cli {
namespace {

// Only space and tab separate words; any other whitespace character stays part of a word.
bool Blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view SkipBlanks(std::string_view text) {
    while (!text.empty() && Blank(text.front()))
        text.remove_prefix(1);
    return text;
}

// The next blank-separated word of `rest`, taken off it.
std::string Word(std::string_view& rest) {
    // Leading blanks are dropped first, so `rest` is left starting at the blank after the word; an
    // empty or all-blank rest gives an empty word.
    rest = SkipBlanks(rest);
    std::size_t n = 0;
    while (n < rest.size() && !Blank(rest[n]))
        ++n;
    std::string word(rest.substr(0, n));
    rest.remove_prefix(n);
    return word;
}

// The rest of the line after the one blank that follows the command's
// previous word (further blanks belong to it).
std::string Rest(std::string_view rest) {
    // Only one blank is removed: for "send  AB" the text sent is " AB", with the second blank kept
    // as part of it.
    if (!rest.empty() && Blank(rest.front()))
        rest.remove_prefix(1);
    return std::string(rest);
}

} // namespace

std::vector<ScriptStep> ParseScript(std::string_view text, const std::string& file) {
    std::vector<ScriptStep> steps;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a final newline the last line runs to the end of the text; otherwise the line
        // and its newline are both consumed, so a text ending in '\n' yields no extra empty line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Skipped lines are counted too, so FILE:LINE matches the line in the file.
        ++number;
        // Only one CR is removed, so CR LF line ends read like LF ones.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::string_view rest = SkipBlanks(line);
        // '#' starts a comment only as the first non-blank character; later on a line it is
        // ordinary text.
        if (rest.empty() || rest.front() == '#')
            continue;
        const std::string where = file + ":" + std::to_string(number);
        const auto fail = [&](const std::string& why) { return UsageError(where + ": " + why); };
        const std::string command = Word(rest);
        // The kind is a placeholder that each branch below sets; the last branch throws instead.
        ScriptStep step{ScriptStep::Kind::Send, {}, where, number};
        if (command == "send" || command == "send!") {
            step.kind = command == "send" ? ScriptStep::Kind::Send : ScriptStep::Kind::SendNoAnswer;
            std::string text = Rest(rest);
            // "--no-answer" is 11 characters and counts only as a whole word, so "send
            // --no-answerX" sends that text as it stands; after the word, Rest again drops one
            // blank. On "send!" the words are sent as written.
            if (step.kind == ScriptStep::Kind::Send && text.starts_with("--no-answer") &&
                (text.size() == 11 || Blank(text[11]))) {
                step.kind = ScriptStep::Kind::SendNoAnswer;
                text = Rest(std::string_view(text).substr(11));
            }
            step.arguments.push_back(text);
        } else if (command == "expect") {
            step.kind = ScriptStep::Kind::Expect;
            std::string pattern = Rest(rest);
            // A last word of digits after a blank is the longest wait.
            const std::size_t blank = pattern.find_last_of(" \t");
            // Example: "expect OK 500" gives pattern "OK" and wait "500"; "expect 500" keeps "500"
            // as the pattern because no non-blank text comes before a blank; "expect a b" keeps "a
            // b" whole.
            if (blank != std::string::npos && blank + 1 < pattern.size() &&
                pattern.find_first_not_of("0123456789", blank + 1) == std::string::npos &&
                !SkipBlanks(std::string_view(pattern).substr(0, blank)).empty()) {
                const std::string ms = pattern.substr(blank + 1);
                int value = 0;
                const auto [p, error] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
                // Digits too large for an int, such as 99999999999, fail here rather than being
                // taken as part of the pattern.
                if (error != std::errc() || p != ms.data() + ms.size())
                    throw fail("usage: expect REGEX [MS]");
                pattern.erase(blank);
                step.arguments.push_back(pattern);
                step.arguments.push_back(ms);
            } else {
                step.arguments.push_back(pattern);
            }
            // Covers a bare "expect" line.
            if (step.arguments[0].empty())
                throw fail("expect needs a regular expression");
        } else if ((command == "read" || command == "write") && !SkipBlanks(rest).empty() &&
                   SkipBlanks(rest).front() == '"') {
            // A setting named by its description, in double quotes (with a
            // catalogue): read "DESCRIPTION", write "DESCRIPTION" VALUE.
            step.kind = command == "read" ? ScriptStep::Kind::Read : ScriptStep::Kind::Write;
            // The description starts just after the opening quote and ends at the next quote, so
            // it cannot hold one.
            rest = SkipBlanks(rest).substr(1);
            const std::size_t close = rest.find('"');
            // close == 0 is an empty description ("").
            if (close == std::string_view::npos || close == 0)
                throw fail("a description runs from one double quote to the next");
            // The quoted form yields one argument for read and two for write, where the GROUP
            // SETTING form yields two and three.
            step.arguments.emplace_back(rest.substr(0, close));
            rest.remove_prefix(close + 1);
            const std::string value(SkipBlanks(rest));
            if (step.kind == ScriptStep::Kind::Write) {
                if (value.empty())
                    throw fail("usage: write \"DESCRIPTION\" VALUE");
                step.arguments.push_back(value);
            } else if (!value.empty()) {
                throw fail("usage: read \"DESCRIPTION\"");
            }
        } else if (command == "read" || command == "write") {
            step.kind = command == "read" ? ScriptStep::Kind::Read : ScriptStep::Kind::Write;
            // Word gives "" once the words run out; the count check below turns that into the
            // usage message.
            step.arguments.push_back(Word(rest));
            step.arguments.push_back(Word(rest));
            // For write, VALUE is the rest of the line with its blanks: "write G S a b" gives the
            // value "a b".
            if (step.kind == ScriptStep::Kind::Write)
                step.arguments.push_back(std::string(SkipBlanks(rest)));
            else if (!SkipBlanks(rest).empty())
                step.arguments.push_back(std::string(SkipBlanks(rest)));
            // Text after read's two words is kept in the arguments only so that this count rejects
            // it.
            const std::size_t wanted = step.kind == ScriptStep::Kind::Read ? 2 : 3;
            bool missing = step.arguments.size() != wanted;
            for (const std::string& argument : step.arguments)
                missing = missing || argument.empty();
            if (missing)
                throw fail(step.kind == ScriptStep::Kind::Read
                               ? "usage: read GROUP SETTING"
                               : "usage: write GROUP SETTING VALUE");
        } else if (command == "wait") {
            step.kind = ScriptStep::Kind::Wait;
            const std::string ms = Word(rest);
            int value = 0;
            // from_chars takes a leading minus, hence the value < 0 test; trailing text such as
            // "wait 100 ms" is rejected too.
            const auto [p, error] = std::from_chars(ms.data(), ms.data() + ms.size(), value);
            if (ms.empty() || error != std::errc() || p != ms.data() + ms.size() || value < 0 ||
                !SkipBlanks(rest).empty())
                throw fail("usage: wait MS");
            step.arguments.push_back(ms);
        } else {
            throw fail("unknown command '" + Printable(command) +
                       "' (send, send!, read, write, wait or expect)");
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

} // namespace km40r::cli
