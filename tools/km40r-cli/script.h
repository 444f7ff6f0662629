// Scripts of km40r-cli ("run SCRIPT").
//
// Principles of operation: a script is UTF-8 text, one command a line:
//   send TEXT            an exchange of TEXT (the rest of the line, as it stands)
//   send! TEXT, send --no-answer TEXT
//                        TEXT sent, no answer awaited
//   read GROUP SETTING   an exchange of the read command
//   write GROUP SETTING VALUE
//                        an exchange of the write command (VALUE: the rest of
//                        the line)
//   wait MS              a pause of MS milliseconds (what arrives meanwhile
//                        belongs to the next exchange)
//   expect REGEX [MS]    what the last exchange received, and what arrives
//                        within MS ms after it (default the timeout), must
//                        hold a match of REGEX (Perl-like syntax); a last
//                        word of digits after a blank is MS
// Blank lines and lines whose first non-blank character is '#' are skipped;
// a line's ending CR (CR LF line ends) is no part of it. The script is
// checked whole before anything is sent: a wrong line is a UsageError
// naming FILE:LINE.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace km40r::cli {

struct ScriptStep {
    enum class Kind { Send, SendNoAnswer, Read, Write, Wait, Expect };
    Kind kind;
    std::vector<std::string> arguments;
    std::string where; // FILE:LINE
    int line = 0;
};

// The steps of a script's text; `file` names it in messages.
std::vector<ScriptStep> ParseScript(std::string_view text, const std::string& file);

} // namespace km40r::cli
