// The device's setting commands, as the setting editor builds them.
//
// A read is "<OKU,group,setting,>"; a write is "<YAZ,group,setting,value>".
// The group and setting are the catalogue's codes as they stand. A value
// typed as free text is taken without its leading and trailing control
// characters and blanks (TrimControl); a list setting's choice "3:9600"
// gives the text before its first ':' ("3"), trimmed the same way; a
// choice without ':' gives an empty value (TextBetween finds no end).
#pragma once

#include <string>
#include <string_view>

namespace km40r {

std::string ReadCommand(std::string_view group, std::string_view setting);
std::string WriteCommand(std::string_view group, std::string_view setting, std::string_view value);

// The value a free-text entry stands for.
std::string TypedValue(std::string_view typed);
// The value a list setting's choice stands for: the text before its ':'.
std::string ChoiceValue(std::string_view choice);

} // namespace km40r
