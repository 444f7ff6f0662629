/*
 * Builds status texts and device names by appending a number or an address to fixed text; socket
 * 12 appears as " (12)" after the address.
 */
#include "core/link_texts.h"

namespace km40r {

std::string ClientErrorStatus(int code) {
    return std::string(kClientErrorText) + std::to_string(code);
}

std::string DeviceName(std::string_view address, int socket) {
    return std::string(address) + " (" + std::to_string(socket) + ")";
}

std::string ServerRefusedStatus(std::string_view address) {
    return std::string(kServerRefusedText) + std::string(address);
}

} // namespace km40r
