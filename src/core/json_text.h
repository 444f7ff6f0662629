// Texts in JSON output: a UTF-8 text as a JSON string, quotes included. '"'
// and '\' are escaped, CR, LF and tab as \r \n \t, other control characters
// as \u00XX; everything else passes as it is.
#pragma once

#include <string>
#include <string_view>

namespace km40r {

std::string JsonString(std::string_view utf8);

} // namespace km40r
