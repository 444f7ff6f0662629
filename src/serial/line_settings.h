// Line settings of a serial port: speed, character size, parity, stop bits.
//
// Principles of operation: the settings are plain values chosen by the user.
// Their members keep the order and numbering of the platform codes that the
// settings of earlier installations were written with (no parity 0, odd 1,
// even 2, mark 3, space 4; one stop bit 0, one and a half 1, two 2), and each
// is stored in one byte. The worker applies them to the terminal and reads
// them back, so a setting the driver does not take is reported, never
// silently replaced (see comm_thread.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace km40r {

// Parity bit of each character.
enum TParity : std::uint8_t { ptNONE, ptODD, ptEVEN, ptMARK, ptSPACE };

// Stop bits of each character. The third member is spelled with n in place
// of b, as settings written by earlier installations spell it.
enum TStopBit : std::uint8_t { sbONE, sbONE5, snTWO };

// The four line settings together.
struct TLineSettings {
    std::uint32_t Baud = 9600;
    std::uint8_t DataBits = 8;
    TParity Parity = ptNONE;
    TStopBit StopBits = sbONE;
};

// The choices of the "Seri Port" page, as its lists show them.
inline constexpr std::array<std::string_view, 9> kBaudChoices{
    "2400", "4800", "9600", "19200", "28800", "38400", "56000", "57600", "115200"};
inline constexpr std::array<std::string_view, 2> kDataBitChoices{"7", "8"};
inline constexpr std::array<std::string_view, 3> kParityChoices{"Yok", "Even", "Odd"};
inline constexpr std::array<std::string_view, 2> kStopBitChoices{"1", "2"};

// The line settings that the page's texts stand for, one by one, as the
// serial link's connect button takes them: the rate and the character size
// as ParseInteger reads them (the size cut to its low 8 bits), parity "Even"
// or "Odd" (any other text: none), stop bits "1.5" or "2" (any other text:
// one). The rate and size throw EConvertError for a text that is no integer.
// AssignLineSettings (serial/com_port.h) sets a port from them in turn.
std::uint32_t BaudFromText(std::string_view baud);
std::uint8_t DataBitsFromText(std::string_view dataBits);
TParity ParityFromText(std::string_view parity);
TStopBit StopBitsFromText(std::string_view stopBits);

// The name of a parity as messages show it: "no parity", "odd parity", ...
// A value outside the enumeration gives "parity N".
std::string ParityName(TParity parity);

// The name of a stop-bit setting as messages show it: "1 stop bit",
// "1.5 stop bits", "2 stop bits"; a value outside the enumeration gives
// "stop bits N".
std::string StopBitsName(TStopBit stopBits);

} // namespace km40r
