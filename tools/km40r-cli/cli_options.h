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

#include "core/allow_list.h"
#include "core/exchange.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace km40r::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitLink = 1;     // the link failed
inline constexpr int kExitUsage = 2;    // a wrong command line, script or text
inline constexpr int kExitNoAnswer = 3; // nothing arrived, or an answer was wrong
inline constexpr int kExitDiffers = 4;  // the device's settings differ from the profile

// Of the statuses of several devices, the worst: 2, then 1, then 3, then 4,
// then 0.
int WorseStatus(int a, int b);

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
    // --each: station mode, each device runs the whole script as it comes.
    bool each = false;
    // --bind: the IPv4 address listened on (host byte order); 0: every one.
    std::uint32_t bindAddress = 0;
    // --allow: the addresses and networks devices may connect from; none
    // given: every address.
    AllowList allow;

    ExchangeOptions exchange{{true, false, false}, false, {}, false};
    int idleMs = 300;
    int timeoutMs = 5000;
    // --fail-on: a pattern (UTF-8) whose match in an answer fails the device.
    std::optional<std::string> failOn;
    // --stop-on-first-failure: the first failing device ends the run.
    bool stopOnFirstFailure = false;
    // --identify TEXT and --identify-pattern REGEX (UTF-8).
    std::optional<std::string> identify;
    std::optional<std::string> identifyPattern;
    // --raw-values: values of read and write may hold < > , CR and LF.
    bool rawValues = false;
    // send --no-answer: the text is sent and no answer awaited.
    bool noAnswer = false;
    // --choice: a written value is a list choice, "3:9600" sends 3.
    bool choice = false;
    // --encoding: the script's encoding, "utf-8" (default) or "cp1254".
    std::string encoding = "utf-8";

    OutputFormat format = OutputFormat::Text;
    bool timestamps = false;
    bool quiet = false; // -q, --quiet: no output but errors and the summary

    // The catalogue lookup's options (see setting_commands.h).
    std::optional<std::string> catalogue;
    std::optional<std::string> password;

    // The answer rule's parts as the settings file and the flags give them
    // (code page 1254), and where each came from, for messages. They are
    // checked only by the commands that use the rule.
    struct RuleText {
        std::string text;
        std::string where;
    };
    RuleText answerValue, answerRefusal, answerWait;

    // The command and its arguments (UTF-8), e.g. {"read", "01", "02"}.
    std::vector<std::string> command;
    bool help = false;
    bool version = false;
};

// A text for a message: control bytes and DEL as \r \n \t \xHH, a
// backslash doubled; everything else as it stands.
std::string Printable(std::string_view text);

// Parses the arguments (without the program's name). Throws UsageError.
Options ParseCommandLine(const std::vector<std::string>& arguments);

} // namespace km40r::cli
