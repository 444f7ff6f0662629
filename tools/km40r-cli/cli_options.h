// The command line of km40r-cli: its options, where they come from, and the
// command to carry out.
//
// Principles of operation: an option takes its value from, in rising order
// of precedence, the program's defaults (those of a first run of the window),
// the settings file named by --settings (its sections "com", "client",
// "master" and "ayar", key for key as the window writes them; the file is
// only read), and the flags. Options and the command's words may come in
// any order; "--" ends the options, so a text starting with '-' can be sent.
// Everything wrong with the command line, or with a value taken from the
// settings file, is a UsageError (exit status 2). Texts from the command
// line are UTF-8 and are turned into code page 1254, the device's text.
#pragma once

#include "core/exchange.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace km40r::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitLink = 1;     // the link failed
inline constexpr int kExitUsage = 2;    // a wrong command line, script or text
inline constexpr int kExitNoAnswer = 3; // nothing arrived, or an expect failed

// A failure that ends the program with `status` and prints its message
// (UTF-8) on standard error.
class Failure : public std::runtime_error {
public:
    Failure(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct UsageError : Failure {
    explicit UsageError(const std::string& message) : Failure(kExitUsage, message) {}
};

enum class LinkKind { None, Serial, Tcp, Listen };
enum class OutputFormat { Text, Hex, Dec, Json };

struct Options {
    LinkKind link = LinkKind::None;
    // --serial: the port (code page 1254) and the line settings as the
    // "Seri Port" page's lists write them.
    std::string serialPort;
    std::string baud = "9600";
    std::string dataBits = "8";
    std::string parity = "Yok";
    std::string stopBits = "1";
    // --tcp
    std::string host;
    int port = 0;
    // --listen
    int listenPort = 0;
    int devices = 1;
    int waitSeconds = 30;

    ExchangeOptions exchange{{true, false, false}, false, {}, false};
    int idleMs = 300;
    int timeoutMs = 5000;

    OutputFormat format = OutputFormat::Text;
    bool timestamps = false;

    // The catalogue lookup's options (see setting_commands.h).
    std::optional<std::string> catalogue;
    std::optional<std::string> password;

    // The command and its arguments (UTF-8), e.g. {"read", "01", "02"}.
    std::vector<std::string> command;
    bool help = false;
};

// Parses the arguments (without the program's name). Throws UsageError.
Options ParseCommandLine(const std::vector<std::string>& arguments);

} // namespace km40r::cli
