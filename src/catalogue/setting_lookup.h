// The catalogue as a command line sees it: open it, find a setting by its
// codes or its description, check a value against a list setting's choices,
// and list the settings as text or JSON lines.
//
// Principles of operation:
//   - Opening reads the catalogue as the window does (CatalogueConnection,
//     then the record set's query and order), keeps the rows and lets the
//     file go. Without an explicit password, the password is key "sifre" of
//     section "DB" of "DB.ini" in the catalogue's folder, the file the window
//     reads beside its catalogue; here it is only read, never created or
//     changed, and a missing file or key means no password.
//   - Texts in and out of the lookups are code page 1254, like the rest of
//     the catalogue; a command line converts its arguments with
//     Utf8ToCp1254 first. The error messages are code page 1254 too, as
//     every Error's (print them with Cp1254ToUtf8). Only the list renderings
//     below are UTF-8, ready for a terminal.
//   - By codes, a setting is the row whose "grup" and "ayar" equal the codes
//     byte for byte; when two rows share the codes, the first in the
//     catalogue's order counts (as the device simulator does).
//   - By description ("aciklama"), an exact match comes first; failing
//     that, a match without regard to letter case (FoldCp1254 of
//     core/log_find.h: the letters of code page 1254 and their capitals,
//     with I, ı, İ and i all alike), blanks and control characters around
//     either text not counting. A description that several settings share
//     is an error naming them, so the caller gives the codes instead.
//   - A list setting ("tur" is "Combo") has the choices of its "combo"
//     field, cut as the window cuts them (Split(',', ...), which drops '<'
//     and '>'). A choice "3:9600" has the value "3" (ChoiceValue: the text
//     before its first ':', trimmed; empty without ':') and the label
//     "9600" (the text after the first ':', trimmed; the whole choice
//     without ':'). A value given for a list setting is compared, trimmed,
//     first with every choice's value, then with every whole choice, then
//     with every label, then with every label without regard to letter
//     case; the first choice that matches gives the value to send. So a
//     value wins over a label that looks like another choice's value.
//   - A value given for any other setting is sent as the window sends a
//     typed value (TypedValue: without leading and trailing blanks and
//     control characters), so both front ends send the same bytes.
//   - Unknown settings and values raise ESettingError with a message that
//     names what was looked for and what is near it: the group's settings
//     for unknown codes, the settings whose descriptions contain the text
//     or nearly spell it for an unknown description (else a hint to run
//     "list"), the choices for an unknown value.
#pragma once

#include "catalogue/catalogue.h"
#include "core/errors.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace km40r {

// An unknown setting, a description several settings share, or a value that
// is none of a list setting's choices.
class ESettingError : public Error {
public:
    using Error::Error;
};

// The password the window would use for the catalogue at path (UTF-8 file
// system path): key "sifre" of section "DB" of "DB.ini" in its folder (code
// page 1254; empty when the file or the key is missing). Only reads.
std::string CataloguePasswordBeside(const std::string& path);

// One choice of a list setting.
struct SettingChoice {
    std::string text;  // the whole choice as the window lists it, trimmed ("3:9600")
    std::string value; // what is sent for it ("3")
    std::string label; // what it means ("9600")
};

// True for a list setting ("tur" is "Combo").
bool IsListSetting(const CatalogueRecord& setting);

// The choices of a list setting, in the catalogue's order; empty for any
// other setting.
std::vector<SettingChoice> SettingChoices(const CatalogueRecord& setting);

// How messages name a setting: "01 02 Seri port hızı" (code page 1254).
std::string SettingName(const CatalogueRecord& setting);

// The value to send for a value given for the setting (both code page
// 1254), by the rules above. Throws ESettingError
//   "\"<given>\" is not a choice of <name>; the choices are <c1>, <c2>, ..."
//   "<name> has no choices in the catalogue"    a list setting without any
std::string SettingValue(const CatalogueRecord& setting, std::string_view given);

// The settings of a catalogue, in its order.
class SettingCatalogue {
public:
    SettingCatalogue() = default;
    explicit SettingCatalogue(std::vector<CatalogueRecord> settings);

    // Opens the catalogue file at path (UTF-8 file system path) with the
    // password (code page 1254), or without one with
    // CataloguePasswordBeside(path), and reads its settings. Throws
    // EDatabaseError with the catalogue library's messages
    // (CatalogueConnection::open, CatalogueRecordSet::open), such as
    // "Could not find file '<path>'." and "Not a valid password.".
    static SettingCatalogue open(const std::string& path,
                                 const std::optional<std::string>& password = std::nullopt);

    const std::vector<CatalogueRecord>& settings() const { return settings_; }

    // The setting with these codes. Throws ESettingError
    //   "no setting with the codes <g> <a>; group <g> has <a1>, <a2>, ..."
    //   "no setting with the codes <g> <a>; run \"list\" to see the settings"
    const CatalogueRecord& find(std::string_view group, std::string_view setting) const;

    // The setting with this description. Throws ESettingError
    //   "\"<text>\" describes <n> settings: <name1>, <name2>, ...; give the
    //    group and setting codes instead"
    //   "no setting \"<text>\"; did you mean <name1>, <name2>, ...?"
    //     (at most five, those whose descriptions contain the text, or else
    //     nearly spell it)
    //   "no setting \"<text>\"; run \"list\" to see the settings"
    const CatalogueRecord& findByDescription(std::string_view description) const;

private:
    std::vector<CatalogueRecord> settings_;
};

// The settings as text, one line each in the given order, UTF-8:
//   "01 02  Combo  Seri port hızı  [0:1200, 1:2400, 3:9600]"
//   "01 05  Text   Cevap gecikmesi (ms)"
// The codes and the kind are padded to the widest of the list; the choices
// follow list settings only. Control characters inside a text show as
// blanks, so that every setting stays on its line.
std::string SettingListText(const std::vector<CatalogueRecord>& settings);

// One setting as a JSON object on one line (no line break), UTF-8, with the
// catalogue's fields by their names and the choices cut up:
//   {"id":"2","grup":"01","ayar":"02","aciklama":"Seri port hızı",
//    "tur":"Combo","combo":"<0:1200>,<1:2400>","grupaciklama":"Haberleşme",
//    "choices":[{"text":"0:1200","value":"0","label":"1200"}, ...]}
// "choices" is empty for a setting that is not a list setting.
std::string SettingJson(const CatalogueRecord& setting);

// The settings as JSON objects, one line each in the given order, each
// line ending in '\n'.
std::string SettingListJson(const std::vector<CatalogueRecord>& settings);

} // namespace km40r
