// The serial port's modem lines as the "Seri Port" page shows and sets them.
//
// Principles of operation: the device drives CTS, DSR, DCD and RI, and the
// page shows them as they change (lblmodem); the program drives DTR and RTS,
// which the port holds low unless the user ticks "DTR" or "RTS" (chdtr,
// chrts; devices are reset or put into boot mode with them). A tick is kept
// while no port is open and applied by the next open, which then raises that
// line instead of lowering it. Both boxes are options added since: read by
// the rule of those options, written only once the user changes them.
#pragma once

#include "core/link_settings.h"

#include <optional>
#include <string>

namespace km40r {

inline constexpr SettingEntry kDtrEntry{"com", "chdtr", "False"};
inline constexpr SettingEntry kRtsEntry{"com", "chrts", "False"};

// The lines the device drives (true: on).
struct DeviceModemLines {
    bool cts = false;
    bool dsr = false;
    bool dcd = false;
    bool ri = false;
};

// The lines as lblmodem shows them while the port is open: "CTS:1 DSR:0
// DCD:1 RI:0", or "Modem hatları yok" (code page 1254) when the port's
// driver has no modem lines to read (a pseudo-terminal, some USB devices).
std::string ModemLinesText(const std::optional<DeviceModemLines>& lines);

} // namespace km40r
