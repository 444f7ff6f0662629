// The texts of the setting commands, from the words of the command line or
// of a script.
//
// Principles of operation: "read GROUP SETTING" and "write GROUP SETTING
// VALUE" become the commands the window's setting editor sends
// (ReadCommand, WriteCommand): GROUP and SETTING are the device's codes as
// they stand, and VALUE is taken as the editor takes it: the text editor's
// whole text (TypedValue), or, for a list setting, the choice "3:9600"
// standing for the text before the ':' (ChoiceValue). Without a catalogue
// the kind is unknown: the value goes whole, and as a choice with --choice.
// A code that is empty, or a code or value holding '<', '>', ',', CR or LF
// (which would end the command and could start another) is a UsageError;
// --raw-values lets a value through as it is.
//
// With a catalogue (--catalogue FILE, and --password TEXT or the DB.ini
// beside it), the codes must name one of its settings, a setting may be
// named by its description instead ("read DESCRIPTION", "write DESCRIPTION
// VALUE"), and a list setting's value must be one of its choices, given as
// its value, its label or the whole choice (SettingValue). A setting or a
// value the catalogue does not have is a UsageError naming what is near or
// the choices; a catalogue that cannot be read is the catalogue's error.
#pragma once

#include "catalogue/catalogue.h"
#include "cli_options.h"

#include <string>
#include <vector>

namespace km40r::cli {

// The text of "read", from the words after the command: GROUP SETTING, or
// with a catalogue DESCRIPTION. UTF-8 in; code page 1254 out.
std::string ReadText(const Options& options, const std::vector<std::string>& words);

// The text of "write", from GROUP SETTING VALUE, or with a catalogue
// DESCRIPTION VALUE.
std::string WriteText(const Options& options, const std::vector<std::string>& words);

// The parts of a write: the codes and the value as sent (code page 1254),
// checked as WriteText checks them.
struct WriteParts {
    std::string group, setting, value;
};
WriteParts WriteValue(const Options& options, const std::vector<std::string>& words);

// The catalogue's settings, all of them or those of one group (code page
// 1254; an empty group: all). Needs --catalogue; a group the catalogue does
// not have is a UsageError.
std::vector<CatalogueRecord> CatalogueSettings(const Options& options, const std::string& group);

// The catalogue's setting with these codes (code page 1254), or a
// UsageError naming what is near. Needs --catalogue.
const CatalogueRecord& CatalogueSetting(const Options& options, const std::string& group,
                                        const std::string& setting);

// Carries out "list": the catalogue's settings on standard output, as text
// lines or, with --json, JSON lines.
void ListSettings(const Options& options);

} // namespace km40r::cli
