/*
 * Turns the words of a read or write into the command text the device receives, converting each
 * word from UTF-8 to code page 1254 first. Without --catalogue the words are the codes themselves;
 * with it, Setting resolves them through one catalogue that is opened on first use and then kept
 * for the process. Both paths end in CheckCodes, and a write's value in CheckPart, before
 * ReadCommand or WriteCommand builds the text. Catalogue errors (ESettingError) come back as
 * UsageError with their message converted to UTF-8, so callers handle one kind of error.
 */
#include "setting_commands.h"

#include "catalogue/setting_lookup.h"
#include "core/cp1254.h"
#include "core/device_command.h"

#include <iostream>
#include <optional>

namespace km40r::cli {
namespace {

// The catalogue of --catalogue, read once.
const SettingCatalogue& Catalogue(const Options& options) {
    // Opened once per process: later calls return the same catalogue whatever options they pass,
    // so the first caller's --catalogue and --password count. The caller must have checked that
    // options.catalogue is set, since it is dereferenced here.
    static std::optional<SettingCatalogue> catalogue;
    if (!catalogue) {
        std::optional<std::string> password;
        if (options.password)
            password = Utf8ToCp1254(*options.password);
        catalogue = SettingCatalogue::open(*options.catalogue, password);
    }
    return *catalogue;
}

// The setting the words name (their last `valueWords` are not part of the
// name), with the catalogue.
const CatalogueRecord& Setting(const Options& options, const std::vector<std::string>& words,
                               std::size_t valueWords) {
    const SettingCatalogue& catalogue = Catalogue(options);
    try {
        // Two words before the value words are codes, anything else is a description in words[0].
        // Example for a write (valueWords 1): ["10","05","9600"] has size 3 and is looked up by
        // codes; ["Baud rate","9600"] has size 2 and is looked up by description.
        if (words.size() == valueWords + 2)
            return catalogue.find(Utf8ToCp1254(words[0]), Utf8ToCp1254(words[1]));
        return catalogue.findByDescription(Utf8ToCp1254(words[0]));
    } catch (const ESettingError& e) {
        throw UsageError(Cp1254ToUtf8(e.message()));
    }
}

// A code or value that would end the command early or start another one.
void CheckPart(const std::string& text, const char* what) {
    // Example: the value "1,2" finds ',' at index 1, and the message names that one byte; the hint
    // about --raw-values is added only when the value is being checked.
    const auto bad = text.find_first_of("<>,\r\n");
    if (bad == std::string::npos)
        return;
    throw UsageError(
        std::string(what) + " '" + Printable(Cp1254ToUtf8(text)) + "' holds '" +
        Printable(text.substr(bad, 1)) + "', which would end the command early" +
        (std::string_view(what) == "the value" ? " (--raw-values sends it as it is)" : ""));
}

void CheckCodes(const std::string& group, const std::string& setting) {
    if (group.empty() || setting.empty())
        throw UsageError("a group or setting code is empty");
    CheckPart(group, "the group code");
    CheckPart(setting, "the setting code");
}

void NeedsCatalogue(const Options& options, const std::vector<std::string>& words,
                    std::size_t valueWords) {
    // Without a catalogue only the two-code form can be resolved, so after this check a read has
    // exactly two words and a write exactly three.
    if (!options.catalogue && words.size() != valueWords + 2)
        throw UsageError("naming a setting by its description needs --catalogue FILE");
}

} // namespace

std::string ReadText(const Options& options, const std::vector<std::string>& words) {
    NeedsCatalogue(options, words, 0);
    if (!options.catalogue) {
        const std::string group = Utf8ToCp1254(words[0]), code = Utf8ToCp1254(words[1]);
        CheckCodes(group, code);
        return ReadCommand(group, code);
    }
    const CatalogueRecord& setting = Setting(options, words, 0);
    // Codes from the catalogue are checked too, because a catalogue row can hold any byte.
    CheckCodes(setting.grup, setting.ayar);
    return ReadCommand(setting.grup, setting.ayar);
}

std::string WriteText(const Options& options, const std::vector<std::string>& words) {
    const WriteParts parts = WriteValue(options, words);
    return WriteCommand(parts.group, parts.setting, parts.value);
}

std::vector<CatalogueRecord> CatalogueSettings(const Options& options, const std::string& group) {
    std::vector<CatalogueRecord> settings;
    // The group is compared byte for byte in code page 1254; an empty group keeps every row.
    for (const CatalogueRecord& r : Catalogue(options).settings())
        if (group.empty() || r.grup == group)
            settings.push_back(r);
    if (settings.empty())
        throw UsageError(group.empty() ? std::string("the catalogue has no settings")
                                       : "the catalogue has no group '" +
                                             Printable(Cp1254ToUtf8(group)) + "'");
    return settings;
}

const CatalogueRecord& CatalogueSetting(const Options& options, const std::string& group,
                                        const std::string& setting) {
    try {
        return Catalogue(options).find(group, setting);
    } catch (const ESettingError& e) {
        throw UsageError(Cp1254ToUtf8(e.message()));
    }
}

WriteParts WriteValue(const Options& options, const std::vector<std::string>& words) {
    NeedsCatalogue(options, words, 1);
    // The value is always the last word, whichever way the setting is named.
    const std::string typed = Utf8ToCp1254(words.back());
    std::string group, code, wire;
    if (!options.catalogue) {
        // The kind of setting is unknown: the value goes whole, as the text
        // editor sends it, unless --choice says it is a list's choice.
        group = Utf8ToCp1254(words[0]);
        code = Utf8ToCp1254(words[1]);
        wire = options.choice ? ChoiceValue(typed) : TypedValue(typed);
    } else {
        const CatalogueRecord& setting = Setting(options, words, 1);
        group = setting.grup;
        code = setting.ayar;
        try {
            // With a catalogue, --choice only affects settings that are not list settings; a list
            // setting always goes through SettingValue, which checks the value against its
            // choices.
            wire = options.choice && !IsListSetting(setting) ? ChoiceValue(typed)
                                                             : SettingValue(setting, typed);
        } catch (const ESettingError& e) {
            throw UsageError(Cp1254ToUtf8(e.message()));
        }
    }
    CheckCodes(group, code);
    // --raw-values only skips the check on the value: the codes were checked just above.
    if (!options.rawValues)
        CheckPart(wire, "the value");
    return {group, code, wire};
}

void ListSettings(const Options& options) {
    if (!options.catalogue)
        throw UsageError("list needs --catalogue FILE");
    const SettingCatalogue& catalogue = Catalogue(options);
    // Settings are printed in the catalogue's order, and the flush makes the output appear before
    // the command returns.
    std::cout << (options.format == OutputFormat::Json ? SettingListJson(catalogue.settings())
                                                       : SettingListText(catalogue.settings()));
    std::cout.flush();
}

} // namespace km40r::cli
