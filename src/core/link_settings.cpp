/*
 * Reads option values from stored setting texts. Each read goes through SettingOrDefault, where an
 * empty stored text counts as missing and takes the entry's default. The added-option readers
 * answer a conversion failure or an out-of-range number with the default, whereas
 * ExchangeOptionsFromSettings lets ParseBoolean's EConvertError escape.
 */
#include "core/link_settings.h"

#include "core/boolean.h"
#include "core/errors.h"
#include "core/integer.h"

namespace km40r {

std::string SettingOrDefault(const SettingReader& stored, const SettingEntry& entry) {
    std::string value = stored(entry);
    if (value.empty())
        value = entry.defaultValue;
    return value;
}

bool AddedOptionFlag(const SettingReader& stored, const SettingEntry& entry) {
    try {
        return ParseBoolean(SettingOrDefault(stored, entry));
    } catch (const EConvertError&) {
        // The fallback parses the default text, so each entry's default must itself be a truth
        // value.
        return ParseBoolean(entry.defaultValue);
    }
}

int AddedOptionNumber(const SettingReader& stored, const SettingEntry& entry, int min, int max) {
    // The default is not range-checked, so it is returned as is even when it lies outside [min,
    // max].
    const int fallback = ParseInteger(entry.defaultValue);
    const std::string text = SettingOrDefault(stored, entry);
    if (!IsInteger(text))
        return fallback;
    const int value = ParseInteger(text);
    return value >= min && value <= max ? value : fallback;
}

ExchangeOptions ExchangeOptionsFromSettings(const SettingReader& stored) {
    const auto flag = [&](const SettingEntry& entry) {
        return ParseBoolean(SettingOrDefault(stored, entry));
    };
    ExchangeOptions options;
    options.outgoing.crlf = flag(kCrlfEntry);
    options.outgoing.dec = flag(kDecEntry);
    options.outgoing.hex = flag(kHexEntry);
    options.startText = flag(kStartTextOnEntry);
    options.start = SettingOrDefault(stored, kStartTextEntry);
    options.exitText = flag(kExitTextOnEntry);
    return options;
}

} // namespace km40r
