/*
 * Builds the program's error messages and the text shown for them; messages stay code page 1254
 * bytes, and only a file path is converted from UTF-8 first.
 */
#include "core/errors.h"

#include "core/cp1254.h"

namespace km40r {

EListError EListError::outOfBounds(long long index) {
    std::string msg = "List index out of bounds (";
    msg += std::to_string(index);
    msg += ')';
    return EListError(msg);
}

EIniFileError EIniFileError::unableToWrite(const std::string& path) {
    // File system paths are UTF-8 here; the message is code page 1254.
    return EIniFileError(FormatMessage("Unable to write to %s", Utf8ToCp1254(path)));
}

std::string MessageOf(const std::exception& error) {
    // The program's own errors give message(), which keeps any bytes after a NUL that what() would
    // drop.
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return error.what();
}

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    // Compared as unsigned bytes, so a last 1254 letter at 0x80 or above also gets a full stop;
    // ')' (0x29) does not.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

std::string FormatMessage(std::string_view format, std::string_view text) {
    std::string out(format);
    const auto at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, text);
    return out;
}

} // namespace km40r
