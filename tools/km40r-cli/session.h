// The exchanges of km40r-cli, carried out over a link.
//
// Principles of operation: an exchange of a text is the window's send
// routine: PlanExchange with the options gives its steps (start text,
// pause, data, pause, "<EXIT>" as the options ask); every part is sent as it
// stands, and every pause lasts at least kExchangePauseMs while what arrives
// is kept. After the last part the exchange collects what arrives: it ends
// once something has arrived and the line has then been quiet for the idle
// time, or when the timeout has passed since the last part went out. With
// several devices (the server link) every device takes part in each step at
// once (each device's bytes in the exchange's order), so a hundred devices
// take as long as one; each has its own collection, and what a device sent
// between exchanges belongs to its next one. The records are printed when
// the exchange has ended for every device, in the order they connected.
//
// Failures: a text that does not convert is a UsageError (nothing is sent);
// a device that is gone, or a send that fails, is a link Failure (1);
// nothing arriving from a device within the timeout, or an expect that does
// not match, is a Failure with status 3.
#pragma once

#include "cli_options.h"
#include "core/exchange.h"
#include "links.h"
#include "output.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace km40r::cli {

class Session {
public:
    Session(Link& link, const Options& options, std::FILE* out);

    // One exchange of `text` (code page 1254) with every device.
    void exchange(std::string_view text);
    // Processes events for `ms` milliseconds; what arrives is kept.
    void wait(int ms);
    // Fails with status 3 unless every device's part of the last exchange
    // holds a match of `pattern` (UTF-8; the received bytes are read as code
    // page 1254). A pattern that does not compile is a UsageError.
    void expect(const std::string& pattern);
    // Carries out the script in the file at `path`; the first failure ends
    // it, its message prefixed with FILE:LINE.
    void run(const std::string& path);
    // Carries out the command of the options.
    void command();

private:
    std::vector<ExchangeRecord> exchangeWith(const std::vector<Device*>& devices,
                                             const std::vector<ExchangeStep>& steps);

    Link& link_;
    const Options& options_;
    std::FILE* out_;
    std::vector<ExchangeRecord> last_;
};

} // namespace km40r::cli
