// The links of km40r-cli over the program's own components: the serial
// port (TComPort), the TCP client (TClientSocket) and the TCP server
// (TServerSocket), set up as the window sets them up.
//
// Principles of operation: a link is open when OpenLink returns, and offers
// its devices: one for the serial port and the client, and for the server
// every device that connected, in the order they came ("ADDRESS (SOCKET)",
// as the window's connection list names them). OpenLink waits on the event
// loop: for the client's connection (at most the exchange timeout), or for
// the server's devices (at most --wait seconds; in station mode, --each, it
// returns as soon as the server listens, and devices join as they come).
// With --bind the server listens on that address alone; with --allow only
// connections from those addresses become devices, and any other is closed
// at once and named on standard error. A device keeps what it
// receives, chunk by chunk with the time of arrival, until the session takes
// it. Failures to open are Failures with status 1 and the window's messages:
// "TCOMPORT : cannot open PORT" and the reason, "TCP Client Hata Oluştu.
// Hata Kodu:N" with the code's text, and the socket layer's own messages.
#pragma once

#include "cli_options.h"
#include "output.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace km40r::cli {

struct Device {
    std::string name; // UTF-8
    // Sends bytes; throws what the component's send throws.
    std::function<void(std::string_view)> send;
    std::vector<ReceivedChunk> received;
    bool connected = true;
    std::string trouble; // why it is no longer connected, UTF-8
    // Set by whoever drives the device: called after a chunk has arrived,
    // and once when the device has gone (connected is false by then).
    std::function<void()> arrived;
    std::function<void()> gone;
};

class Link {
public:
    virtual ~Link() = default;
    // The devices connected so far, in the order they came.
    virtual std::vector<Device*> devices() = 0;
    // True when the devices are named in the output (several may take part).
    virtual bool namesDevices() const { return false; }
    // Closes a device's connection at once (the server link: a device turned
    // away); nothing more is raised for it.
    virtual void refuse(Device*) {}
    // The server link: called for every device that connects after OpenLink
    // has returned.
    std::function<void(Device*)> joined;
};

// Opens the link the options name. `announce` receives the line
// "listening on ADDRESS:PORT" as soon as the server listens, and the lines
// naming connections turned away by --allow.
std::unique_ptr<Link> OpenLink(const Options& options,
                               const std::function<void(const std::string&)>& announce);

// Processes events until done() holds or `ms` milliseconds have passed;
// done() as it is at the end.
bool WaitFor(const std::function<bool()>& done, std::int64_t ms);

} // namespace km40r::cli
