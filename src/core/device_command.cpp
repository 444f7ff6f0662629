/*
 * Builds the device's read and write commands by joining the given codes and value with commas
 * inside angle brackets, as they stand, and turns an entered text or list choice into the value a
 * write carries.
 */
#include "core/device_command.h"

#include "core/text.h"

namespace km40r {

std::string ReadCommand(std::string_view group, std::string_view setting) {
    return "<OKU," + std::string(group) + "," + std::string(setting) + ",>";
}

std::string WriteCommand(std::string_view group, std::string_view setting, std::string_view value) {
    return "<YAZ," + std::string(group) + "," + std::string(setting) + "," + std::string(value) +
           ">";
}

std::string TypedValue(std::string_view typed) {
    return TrimControl(typed);
}

std::string ChoiceValue(std::string_view choice) {
    return TrimControl(TextBetween(choice, "", ":"));
}

} // namespace km40r
