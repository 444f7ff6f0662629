// The links' status texts and the name a device on the server link is
// known by, shared by the window, km40r-cli and the device simulator.
//
// The texts are code page 1254, as the window shows them in its status line
// and km40r-cli prints them (as UTF-8) in its messages.
#pragma once

#include <string>
#include <string_view>

namespace km40r {

// The client link's error, followed by the error's code.
inline constexpr std::string_view kClientErrorText = "TCP Client Hata Olu\xFEtu. Hata Kodu:";
// The client link's connection ended.
inline constexpr std::string_view kClientGoneText = "TCP Client Ba\xF0lant\xFD Kesildi";
// A device left the server link.
inline constexpr std::string_view kServerClientGoneText =
    "TCP Master porta client ba\xF0lant\xFD kesildi";

// A device turned away by the server link's allow list, before its address.
inline constexpr std::string_view kServerRefusedText =
    "TCP Master: izin verilmeyen ba\xF0lant\xFD ";

// "TCP Master: izin verilmeyen bağlantı ADDRESS".
std::string ServerRefusedStatus(std::string_view address);

// "TCP Client Hata Oluştu. Hata Kodu:N".
std::string ClientErrorStatus(int code);

// The name of a device connected to the server link, as its connection list
// shows it: "ADDRESS (SOCKET)", the peer's dotted address and the socket
// number.
std::string DeviceName(std::string_view address, int socket);

} // namespace km40r
