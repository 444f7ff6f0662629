// A number given on a command line: the tools' options (km40r-cli,
// km40r-device-sim) take ports, counts and times this way.
//
// NumberInRange reads the whole text as one decimal number of type T (an
// integer type, or double) with std::from_chars: no blanks, no '+' sign, no
// hexadecimal, nothing after it. The text is refused (nullopt) when it is
// empty, is no such number, or lies outside [low, high]. This is not the
// window's ParseInteger (integer.h), which follows the stored texts' rules.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace km40r {

template <typename T> std::optional<T> NumberInRange(std::string_view text, T low, T high) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high)
        return std::nullopt;
    return value;
}

} // namespace km40r
