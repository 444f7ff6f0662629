/*
 * Formats the modem lines the device drives as the label's text, or a fixed message when none are
 * readable.
 */
#include "core/modem_lines.h"

namespace km40r {

std::string ModemLinesText(const std::optional<DeviceModemLines>& lines) {
    if (!lines)
        return "Modem hatlar\xFD yok";
    const auto state = [](bool on) { return on ? std::string("1") : std::string("0"); };
    return "CTS:" + state(lines->cts) + " DSR:" + state(lines->dsr) + " DCD:" + state(lines->dcd) +
           " RI:" + state(lines->ri);
}

} // namespace km40r
