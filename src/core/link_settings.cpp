#include "core/link_settings.h"

#include "core/boolean.h"

namespace km40r {

std::string SettingOrDefault(const SettingReader& stored, const SettingEntry& entry) {
    std::string value = stored(entry);
    if (value.empty())
        value = entry.defaultValue;
    return value;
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
