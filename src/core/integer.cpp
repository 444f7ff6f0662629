/*
 * Converts text to a 32-bit signed integer written in decimal or hexadecimal. A single reader,
 * tryParse, does all the work and reports failure as an empty optional. ParseInteger turns that
 * failure into an EConvertError, while IsInteger only asks whether there is a value, so the two
 * always agree.
 */
#include "core/integer.h"

#include "core/errors.h"

#include <optional>
#include <string>

namespace km40r {
namespace {

std::optional<std::int32_t> tryParse(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i >= s.size())
        return std::nullopt;

    // The prefix comes after the sign, so "-$10" is read but "$-10" is not. A lone "0" has no
    // second character, so it is read as decimal zero.
    bool hex = false;
    if (s[i] == '$' || s[i] == 'x' || s[i] == 'X') {
        hex = true;
        ++i;
    } else if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= s.size())
        return std::nullopt; // a sign or prefix with no digit after it

    if (hex) {
        std::uint64_t value = 0;
        for (; i < s.size(); ++i) {
            const int d = HexDigitValue(s[i]);
            if (d < 0)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(d);
            // Leading zeros keep value at 0, so only significant digits count toward this limit.
            if (value > 0xFFFFFFFFull)
                return std::nullopt; // a ninth significant digit
        }
        auto pattern = static_cast<std::uint32_t>(value);
        // The negation wraps modulo 2^32: "-$1" gives the pattern FFFFFFFF, which reads back as
        // -1.
        if (negative)
            pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern);
    }

    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        value = value * 10 + (s[i] - '0');
        // A magnitude of 2147483648 is let through so that "-2147483648" parses; without the
        // minus, the range test below turns it away.
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

std::int32_t ParseInteger(std::string_view text) {
    if (const auto v = tryParse(text))
        return *v;
    throw EConvertError(FormatMessage("'%s' is not a valid integer value", text));
}

bool IsInteger(std::string_view text) { return tryParse(text).has_value(); }

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace km40r
