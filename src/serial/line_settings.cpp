/*
 * Turns the texts of the serial page's lists into line settings, and names parity and stop-bit
 * settings for messages. The parsers compare exact texts and fall back to none or one stop bit.
 * The namers fall back to the raw number.
 */
#include "serial/line_settings.h"

#include "core/integer.h"

namespace km40r {

std::uint32_t BaudFromText(std::string_view baud) {
    return static_cast<std::uint32_t>(ParseInteger(baud));
}

std::uint8_t DataBitsFromText(std::string_view dataBits) {
    // A text such as "264" gives 264 & 0xFF = 8, so a size out of range wraps instead of failing.
    return static_cast<std::uint8_t>(ParseInteger(dataBits) & 0xFF);
}

TParity ParityFromText(std::string_view parity) {
    return parity == "Even" ? ptEVEN : parity == "Odd" ? ptODD : ptNONE;
}

TStopBit StopBitsFromText(std::string_view stopBits) {
    return stopBits == "1.5" ? sbONE5 : stopBits == "2" ? snTWO : sbONE;
}

std::string ParityName(TParity parity) {
    switch (parity) {
    case ptNONE:
        return "no parity";
    case ptODD:
        return "odd parity";
    case ptEVEN:
        return "even parity";
    case ptMARK:
        return "mark parity";
    case ptSPACE:
        return "space parity";
    }
    return "parity " + std::to_string(static_cast<unsigned>(parity));
}

std::string StopBitsName(TStopBit stopBits) {
    switch (stopBits) {
    case sbONE:
        return "1 stop bit";
    case sbONE5:
        return "1.5 stop bits";
    case snTWO:
        return "2 stop bits";
    }
    return "stop bits " + std::to_string(static_cast<unsigned>(stopBits));
}

} // namespace km40r
