// Texts in JSON output: a UTF-8 text as a JSON string, quotes included, as
// JSON.stringify writes it: '"' and '\' are escaped, backspace, form feed,
// LF, CR and tab as \b \f \n \r \t, other control characters as \u00xx;
// everything else passes as it is.
#pragma once

#include <string>
#include <string_view>

namespace km40r {

std::string JsonString(std::string_view utf8);

} // namespace km40r
