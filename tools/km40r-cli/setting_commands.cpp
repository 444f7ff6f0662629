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
        if (words.size() == valueWords + 2)
            return catalogue.find(Utf8ToCp1254(words[0]), Utf8ToCp1254(words[1]));
        return catalogue.findByDescription(Utf8ToCp1254(words[0]));
    } catch (const ESettingError& e) {
        throw UsageError(Cp1254ToUtf8(e.message()));
    }
}

void NeedsCatalogue(const Options& options, const std::vector<std::string>& words,
                    std::size_t valueWords) {
    if (!options.catalogue && words.size() != valueWords + 2)
        throw UsageError("naming a setting by its description needs --catalogue FILE");
}

} // namespace

std::string ReadText(const Options& options, const std::vector<std::string>& words) {
    NeedsCatalogue(options, words, 0);
    if (!options.catalogue)
        return ReadCommand(Utf8ToCp1254(words[0]), Utf8ToCp1254(words[1]));
    const CatalogueRecord& setting = Setting(options, words, 0);
    return ReadCommand(setting.grup, setting.ayar);
}

std::string WriteText(const Options& options, const std::vector<std::string>& words) {
    NeedsCatalogue(options, words, 1);
    const std::string typed = Utf8ToCp1254(words.back());
    if (!options.catalogue) {
        const std::string wire =
            typed.find(':') != std::string::npos ? ChoiceValue(typed) : TypedValue(typed);
        return WriteCommand(Utf8ToCp1254(words[0]), Utf8ToCp1254(words[1]), wire);
    }
    const CatalogueRecord& setting = Setting(options, words, 1);
    try {
        return WriteCommand(setting.grup, setting.ayar, SettingValue(setting, typed));
    } catch (const ESettingError& e) {
        throw UsageError(Cp1254ToUtf8(e.message()));
    }
}

void ListSettings(const Options& options) {
    if (!options.catalogue)
        throw UsageError("list needs --catalogue FILE");
    const SettingCatalogue& catalogue = Catalogue(options);
    std::cout << (options.format == OutputFormat::Json ? SettingListJson(catalogue.settings())
                                                       : SettingListText(catalogue.settings()));
    std::cout.flush();
}

} // namespace km40r::cli
