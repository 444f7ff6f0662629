// Code page 1254 (Windows Turkish), the program's 8-bit text encoding.
//
// Principles of operation: inside the core a text is a std::string of 1254
// bytes, exactly as the device and the settings file see it. Conversion to
// and from Unicode happens only at the edges (widgets, file system paths),
// through the one table in cp1254.cpp. Bytes 0x00..0x7F are ASCII; the seven
// bytes the code page leaves undefined (0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D,
// 0x9E) decode to the C1 control characters of the same number and encode
// back, as the system's own conversion does, so every byte survives a trip
// through a widget; a character with no byte in the code page encodes as '?'.
#pragma once

#include <string>
#include <string_view>

namespace km40r {

// The Unicode character of one byte (U+0081 for the undefined byte 0x81, and
// so on for the other six).
char16_t Cp1254ToUnicode(unsigned char byte);

// The byte of one Unicode character, or -1 when the code page has none.
int UnicodeToCp1254(char32_t ch);

// UTF-8 <-> 1254. Invalid UTF-8 and characters without a byte become '?'.
std::string Utf8ToCp1254(std::string_view utf8);
std::string Cp1254ToUtf8(std::string_view text);

} // namespace km40r
