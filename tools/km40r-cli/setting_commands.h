// The texts of the setting commands, from the words of the command line or
// of a script.
//
// Principles of operation: "read GROUP SETTING" and "write GROUP SETTING
// VALUE" become the commands the window's setting editor sends
// (ReadCommand, WriteCommand): GROUP and SETTING are the device's codes as
// they stand, and VALUE is taken as the editor takes it: a text holding ':'
// is a list setting's choice, "3:9600", and stands for the text before the
// ':' (ChoiceValue); any other text is typed free text (TypedValue).
//
// This is where the catalogue lookup plugs in (--catalogue FILE,
// --password TEXT and the command "list"): naming a group and setting by
// their descriptions, and checking a list setting's value against its
// choices, resolve here to the same codes and value before the command is
// built. Until that lookup is part of the program, a catalogue option or
// "list" is refused with a UsageError.
#pragma once

#include "cli_options.h"

#include <string>
#include <string_view>

namespace km40r::cli {

// The text of "read": group and setting in UTF-8; the result in code page 1254.
std::string ReadText(const Options& options, std::string_view group, std::string_view setting);

// The text of "write".
std::string WriteText(const Options& options, std::string_view group, std::string_view setting,
                      std::string_view value);

// Carries out "list". Throws UsageError while no catalogue lookup is built in.
void ListSettings(const Options& options);

} // namespace km40r::cli
