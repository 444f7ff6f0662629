#include "setting_commands.h"

#include "core/cp1254.h"
#include "core/device_command.h"

namespace km40r::cli {
namespace {

void RefuseCatalogue(const Options& options) {
    if (options.catalogue || options.password)
        throw UsageError("--catalogue and --password: naming settings through the catalogue is "
                         "not part of this build; give the group and setting codes");
}

} // namespace

std::string ReadText(const Options& options, std::string_view group, std::string_view setting) {
    RefuseCatalogue(options);
    return ReadCommand(Utf8ToCp1254(group), Utf8ToCp1254(setting));
}

std::string WriteText(const Options& options, std::string_view group, std::string_view setting,
                      std::string_view value) {
    RefuseCatalogue(options);
    const std::string typed = Utf8ToCp1254(value);
    const std::string wire =
        typed.find(':') != std::string::npos ? ChoiceValue(typed) : TypedValue(typed);
    return WriteCommand(Utf8ToCp1254(group), Utf8ToCp1254(setting), wire);
}

void ListSettings(const Options&) {
    throw UsageError("list: the catalogue listing is not part of this build");
}

} // namespace km40r::cli
