/*
 * Turns km40r-cli's argument words into an Options value. ParseCommandLine scans the words once,
 * checks each option against the two name tables and stores its value in a map where the last
 * occurrence wins; --allow values and the order of the link options are kept apart. It then layers
 * the settings: values from the optional settings file (only read, through ReadProfileString) or
 * their defaults, then the flags over them. It checks each value and throws UsageError naming
 * where the value came from. Finally it checks the command word and its number of words against a
 * table. WorseStatus and Printable help with exit statuses and messages.
 */
#include "cli_options.h"

#include "core/cp1254.h"
#include "core/errors.h"
#include "core/ini_file.h"
#include "core/link_settings.h"
#include "core/number_in_range.h"
#include "serial/line_settings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace km40r::cli {
namespace {

// The options that take a value.
const char* const kWithValue[] = {"--serial",
                                  "--baud",
                                  "--data-bits",
                                  "--parity",
                                  "--stop-bits",
                                  "--tcp",
                                  "--listen",
                                  "--devices",
                                  "--wait",
                                  "--settings",
                                  "--link",
                                  "--start-text",
                                  "--idle",
                                  "--timeout",
                                  "--catalogue",
                                  "--password",
                                  "--fail-on",
                                  "--identify",
                                  "--identify-pattern",
                                  "--encoding",
                                  "--bind",
                                  "--allow",
                                  "--answer-value",
                                  "--answer-refusal",
                                  "--answer-wait"};

// The options without a value, and what they set.
const char* const kFlags[] = {"--crlf",
                              "--no-crlf",
                              "--dec-escapes",
                              "--no-dec-escapes",
                              "--hex-escapes",
                              "--no-hex-escapes",
                              "--start",
                              "--no-start",
                              "--exit",
                              "--no-exit",
                              "--text",
                              "--hex",
                              "--dec",
                              "--json",
                              "--timestamps",
                              "--help",
                              "-h",
                              "--each",
                              "--stop-on-first-failure",
                              "--raw-values",
                              "--choice",
                              "--version",
                              "-q",
                              "--quiet",
                              "--no-answer"};

// Joins the choices with ", ": {"7", "8"} gives "7, 8", and an empty list gives an empty string.
template <typename Choices> std::string ChoiceList(const Choices& choices) {
    std::string list;
    for (const auto& choice : choices)
        list += (list.empty() ? "" : ", ") + std::string(choice);
    return list;
}

// Checks a line setting against the page's list; `where` names its source.
template <typename Choices>
void CheckChoice(const std::string& value, const Choices& choices, const std::string& where) {
    // The comparison is exact; the value is code page 1254 text, so it is converted to UTF-8 for
    // the message.
    if (std::find(choices.begin(), choices.end(), value) == choices.end())
        throw UsageError("invalid value for " + where + ": '" + Cp1254ToUtf8(value) + "' (one of " +
                         ChoiceList(choices) + ")");
}

// HOST:PORT, or [ADDRESS]:PORT for an address holding ':' (IPv6).
void SplitAddress(const std::string& text, const std::string& where, std::string& host, int& port) {
    // The last colon splits host from port, so "[::1]:8080" gives the name "[::1]", then "::1"
    // once the brackets are removed, and port 8080.
    const auto colon = text.rfind(':');
    const auto number = colon == std::string::npos
                            ? std::nullopt
                            : NumberInRange(std::string_view(text).substr(colon + 1), 1, 65535);
    // Without a colon the name is empty, and the check below rejects the text.
    std::string name = colon == std::string::npos ? std::string() : text.substr(0, colon);
    // An unbracketed name that still holds ':' or a stray bracket, such as "::1" from "::1:80", is
    // cleared so that it is rejected.
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    else if (name.find_first_of("[]:") != std::string::npos)
        name.clear();
    // Both parts are required; "host:0" fails because the port range starts at 1.
    if (!number || name.empty())
        throw UsageError("invalid value for " + where + ": '" + Printable(Cp1254ToUtf8(text)) +
                         "' (HOST:PORT or [ADDRESS]:PORT)");
    host = name;
    port = *number;
}

} // namespace

// Ranks statuses: a usage error 4, a link error 3, any other status that is not known here 2,
// differs 1, ok 0. Ties keep a. For example, WorseStatus(kExitDiffers, kExitLink) gives kExitLink.
int WorseStatus(int a, int b) {
    const auto rank = [](int status) {
        return status == kExitUsage     ? 4
               : status == kExitLink    ? 3
               : status == kExitDiffers ? 1
               : status == kExitOk      ? 0
                                        : 2;
    };
    return rank(a) >= rank(b) ? a : b;
}

// The backslash is escaped too, so the output can be read back without ambiguity. Control bytes
// and DEL become \x with two uppercase hex digits, for example byte 0x1B gives "\x1B". Bytes from
// 0x80 up pass through unchanged.
std::string Printable(std::string_view text) {
    static const char* const kDigits = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            shown += "\\\\";
        else if (c == '\r')
            shown += "\\r";
        else if (c == '\n')
            shown += "\\n";
        else if (c == '\t')
            shown += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
            shown += std::string("\\x") + kDigits[byte >> 4] + kDigits[byte & 15];
        else
            shown += c;
    }
    return shown;
}

Options ParseCommandLine(const std::vector<std::string>& arguments) {
    // The flags as given, the last of each winning; the words of the command.
    std::map<std::string, std::string> given;
    std::vector<std::string> links;   // the link options in the order given
    std::vector<std::string> allowed; // every --allow
    Options o;
    // After "--", every word is a command word, even one starting with '-'.
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string arg = arguments[i];
        // Empty words, words not starting with '-', and "-" alone are command words, so options
        // and command words may be mixed in any order.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            o.command.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::optional<std::string> value;
        // Only double-dash options split at '=': "--serial=" gives an empty value, while "-q=1"
        // stays whole and is rejected as unknown.
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        const bool takesValue =
            std::find_if(std::begin(kWithValue), std::end(kWithValue),
                         [&](const char* name) { return arg == name; }) != std::end(kWithValue);
        const bool isFlag =
            std::find_if(std::begin(kFlags), std::end(kFlags),
                         [&](const char* name) { return arg == name; }) != std::end(kFlags);
        if (!takesValue && !isFlag)
            throw UsageError("unknown option '" + Printable(arg) + "'");
        if (isFlag && value)
            throw UsageError(arg + " takes no value");
        // The next word is taken as the value even if it starts with '-', as in "--start-text -x".
        if (takesValue && !value) {
            if (i + 1 >= arguments.size())
                throw UsageError(arg + " needs a value");
            value = arguments[++i];
        }
        // Returns at once, so the words after it are not looked at and nothing else is checked;
        // --version does the same.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
            return o;
        }
        if (arg == "--version") {
            o.version = true;
            return o;
        }
        // Each occurrence is recorded, so "--serial a --serial b" is rejected later as two links
        // even though the map keeps only b.
        if (arg == "--serial" || arg == "--tcp" || arg == "--listen" || arg == "--link")
            links.push_back(arg);
        // Kept apart because the map keeps only the last --allow.
        if (arg == "--allow")
            allowed.push_back(*value);
        // Flags are stored with an empty value; only their presence is used.
        given[arg] = value.value_or("");
    }
    const auto has = [&](const char* name) { return given.count(name) != 0; };
    const auto bad = [&](const std::string& name) {
        // The message shows the value as given, without Printable.
        return UsageError("invalid value for " + name + ": '" + given[name] + "'");
    };

    // The settings file: only read, never written.
    const std::string settingsFile = has("--settings") ? given["--settings"] : std::string();
    // The error_code overload turns a failed status check into false instead of an exception.
    if (has("--settings")) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(settingsFile, error))
            throw UsageError("cannot read the settings file " + settingsFile);
    }
    // With no settings file every entry reads as an empty string, which fromFile passes to
    // SettingOrDefault.
    const SettingReader stored = [&](const SettingEntry& entry) {
        return settingsFile.empty() ? std::string()
                                    : ReadProfileString(settingsFile, entry.section, entry.key);
    };
    const auto fromFile = [&](const SettingEntry& entry) {
        return SettingOrDefault(stored, entry);
    };
    const auto fileWhere = [&](const SettingEntry& entry) {
        return settingsFile + " [" + std::string(entry.section) + "] " + std::string(entry.key);
    };

    try {
        // Errors in the file's exchange settings become usage errors prefixed with the file's
        // name.
        o.exchange = ExchangeOptionsFromSettings(stored);
    } catch (const Error& e) {
        throw UsageError(settingsFile + ": " + Cp1254ToUtf8(e.message()));
    }

    // The answer rule: the file's entries, then the flags.
    const auto rule = [&](const SettingEntry& entry, const char* flag, Options::RuleText& part) {
        // Each part keeps its text and its source: the flag, the file entry, or "the default".
        // Flag text is converted from UTF-8 to code page 1254.
        if (has(flag))
            part = {Utf8ToCp1254(given[flag]), flag};
        else
            part = {fromFile(entry),
                    settingsFile.empty() ? std::string("the default") : fileWhere(entry)};
    };
    rule(kAnswerValueEntry, "--answer-value", o.answerValue);
    rule(kAnswerRefusalEntry, "--answer-refusal", o.answerRefusal);
    rule(kAnswerWaitEntry, "--answer-wait", o.answerWait);

    // The link.
    if (links.size() > 1)
        throw UsageError("give only one of --serial, --tcp, --listen and --link");
    // At most one link option is left by this point.
    std::string linkName = links.empty() ? std::string() : links.front();
    // --link takes the link's details from the settings file instead of the command line.
    if (linkName == "--link") {
        const std::string& kind = given["--link"];
        if (kind == "serial") {
            o.link = LinkKind::Serial;
            o.serialPort = fromFile(kComPortEntry);
        } else if (kind == "tcp") {
            o.link = LinkKind::Tcp;
            o.host = fromFile(kClientIpEntry);
            // A client port must be 1 to 65535.
            const auto port = NumberInRange(fromFile(kClientPortEntry), 1, 65535);
            if (!port)
                throw UsageError("invalid value for " + fileWhere(kClientPortEntry) + ": '" +
                                 Cp1254ToUtf8(fromFile(kClientPortEntry)) + "'");
            o.port = *port;
        } else if (kind == "listen") {
            o.link = LinkKind::Listen;
            // The listening port may be 0, unlike a client port.
            const auto port = NumberInRange(fromFile(kMasterPortEntry), 0, 65535);
            if (!port)
                throw UsageError("invalid value for " + fileWhere(kMasterPortEntry) + ": '" +
                                 Cp1254ToUtf8(fromFile(kMasterPortEntry)) + "'");
            o.listenPort = *port;
        } else {
            throw UsageError("invalid value for --link: '" + kind + "' (serial, tcp or listen)");
        }
    } else if (linkName == "--serial") {
        o.link = LinkKind::Serial;
        o.serialPort = Utf8ToCp1254(given["--serial"]);
        // Rejects an empty port name such as "--serial=".
        if (o.serialPort.empty())
            throw bad("--serial");
    } else if (linkName == "--tcp") {
        o.link = LinkKind::Tcp;
        SplitAddress(Utf8ToCp1254(given["--tcp"]), "--tcp", o.host, o.port);
    } else if (linkName == "--listen") {
        o.link = LinkKind::Listen;
        const auto port = NumberInRange(given["--listen"], 0, 65535);
        if (!port)
            throw bad("--listen");
        o.listenPort = *port;
    }

    // The line settings: the file's, then the flags; both from the page's lists.
    struct Line {
        const char* flag;
        const SettingEntry& entry;
        std::string& value;
    };
    // Binds each flag to its settings entry and to the Options field it fills.
    const Line line[] = {{"--baud", kComBaudEntry, o.baud},
                         {"--data-bits", kComDataBitEntry, o.dataBits},
                         {"--parity", kComParityEntry, o.parity},
                         {"--stop-bits", kComStopBitEntry, o.stopBits}};
    for (const Line& l : line) {
        const bool flag = has(l.flag);
        // The value is filled even for other links; the check below decides whether it is
        // validated.
        l.value = flag ? given[l.flag] : fromFile(l.entry);
        // The file's line settings matter to the serial link alone.
        if (!flag && o.link != LinkKind::Serial)
            continue;
        const std::string where = flag ? std::string(l.flag) : fileWhere(l.entry);
        // The list to check against is chosen by the entry's key.
        if (l.entry.key == kComBaudEntry.key)
            CheckChoice(l.value, kBaudChoices, where);
        else if (l.entry.key == kComDataBitEntry.key)
            CheckChoice(l.value, kDataBitChoices, where);
        else if (l.entry.key == kComParityEntry.key)
            CheckChoice(l.value, kParityChoices, where);
        else
            CheckChoice(l.value, kStopBitChoices, where);
        // A flag is checked for its value first, so a bad value is reported before it is rejected
        // for a link that is not serial.
        if (flag && o.link != LinkKind::Serial)
            throw UsageError(std::string(l.flag) + " goes with --serial or --link serial");
    }
    // When both are given, the message names --devices.
    if ((has("--devices") || has("--wait")) && o.link != LinkKind::Listen)
        throw UsageError(std::string(has("--devices") ? "--devices" : "--wait") +
                         " goes with --listen or --link listen");
    if (has("--devices")) {
        // From 1 to 10000 devices; the wait is 0 to 86400 seconds.
        const auto n = NumberInRange(given["--devices"], 1, 10000);
        if (!n)
            throw bad("--devices");
        o.devices = *n;
    }
    if (has("--wait")) {
        const auto n = NumberInRange(given["--wait"], 0, 86400);
        if (!n)
            throw bad("--wait");
        o.waitSeconds = *n;
    }
    // These three go with a listening link only.
    for (const char* name : {"--each", "--bind", "--allow"})
        if (has(name) && o.link != LinkKind::Listen)
            throw UsageError(std::string(name) + " goes with --listen or --link listen");
    o.each = has("--each");
    if (has("--bind")) {
        // Only an IPv4 address is accepted.
        const auto address = ParseIpv4Address(given["--bind"]);
        if (!address)
            throw UsageError("invalid value for --bind: '" + Printable(given["--bind"]) +
                             "' (an IPv4 address of this machine)");
        o.bindAddress = *address;
    }
    // Each --allow is added in the order given; an EAllowListError becomes a usage error.
    for (const std::string& text : allowed) {
        try {
            o.allow.Add(text);
        } catch (const EAllowListError&) {
            throw UsageError("invalid value for --allow: '" + Printable(text) +
                             "' (ADDRESS or ADDRESS/BITS)");
        }
    }

    // The exchange.
    const auto toggle = [&](const char* on, const char* off, bool& value) {
        // Giving neither flag keeps the value taken from the settings file; giving one overrides
        // it.
        if (has(on) && has(off))
            throw UsageError(std::string(on) + " and " + off + " exclude each other");
        if (has(on))
            value = true;
        if (has(off))
            value = false;
    };
    toggle("--crlf", "--no-crlf", o.exchange.outgoing.crlf);
    toggle("--dec-escapes", "--no-dec-escapes", o.exchange.outgoing.dec);
    toggle("--hex-escapes", "--no-hex-escapes", o.exchange.outgoing.hex);
    toggle("--exit", "--no-exit", o.exchange.exitText);
    toggle("--start", "--no-start", o.exchange.startText);
    // --start-text turns the start text on, so it conflicts with --no-start but not with --start.
    if (has("--start-text")) {
        if (has("--no-start"))
            throw UsageError("--start-text and --no-start exclude each other");
        o.exchange.start = Utf8ToCp1254(given["--start-text"]);
        o.exchange.startText = true;
    }
    if (has("--idle")) {
        // Both --idle and --timeout take 0 to 3600000 milliseconds, one hour at most.
        const auto n = NumberInRange(given["--idle"], 0, 3600000);
        if (!n)
            throw bad("--idle");
        o.idleMs = *n;
    }
    if (has("--timeout")) {
        const auto n = NumberInRange(given["--timeout"], 0, 3600000);
        if (!n)
            throw bad("--timeout");
        o.timeoutMs = *n;
    }

    // The output.
    int formats = 0;
    // Counts the format flags given; with none, o.format keeps the value set by Options.
    for (const auto& [name, format] :
         {std::pair{"--text", OutputFormat::Text}, std::pair{"--hex", OutputFormat::Hex},
          std::pair{"--dec", OutputFormat::Dec}, std::pair{"--json", OutputFormat::Json}})
        if (has(name)) {
            o.format = format;
            ++formats;
        }
    if (formats > 1)
        throw UsageError("give only one of --text, --hex, --dec and --json");
    o.timestamps = has("--timestamps");
    // JSON output carries its own times, so --timestamps is refused with it.
    if (o.timestamps && o.format == OutputFormat::Json)
        throw UsageError("--timestamps goes with --text, --hex or --dec (--json has its times)");

    if (has("--fail-on"))
        o.failOn = given["--fail-on"];
    o.stopOnFirstFailure = has("--stop-on-first-failure");
    if (has("--identify"))
        o.identify = given["--identify"];
    if (has("--identify-pattern")) {
        // A pattern is used only together with --identify.
        if (!o.identify)
            throw UsageError("--identify-pattern goes with --identify");
        o.identifyPattern = given["--identify-pattern"];
    }
    o.rawValues = has("--raw-values");
    o.choice = has("--choice");
    if (has("--encoding")) {
        const std::string& name = given["--encoding"];
        // The accepted spellings come down to two names, "utf-8" and "cp1254".
        if (name == "utf-8" || name == "utf8" || name == "UTF-8")
            o.encoding = "utf-8";
        else if (name == "cp1254" || name == "windows-1254" || name == "1254")
            o.encoding = "cp1254";
        else
            throw UsageError("invalid value for --encoding: '" + Printable(name) +
                             "' (utf-8 or cp1254)");
    }
    o.quiet = has("-q") || has("--quiet");
    o.noAnswer = has("--no-answer");

    if (has("--catalogue"))
        o.catalogue = given["--catalogue"];
    if (has("--password"))
        o.password = given["--password"];

    // The command.
    if (o.command.empty())
        throw UsageError("no command given (send, read, write, run, list, read-all, save-profile, "
                         "diff or apply)");
    // The first command word names the command; count is the number of words after it.
    const std::string& name = o.command.front();
    const std::size_t count = o.command.size() - 1;
    // Words after the command: the fewest and the most. With a catalogue a
    // setting may be named by its description, one word instead of two.
    struct Form {
        std::size_t fewest, most;
        const char* usage;
    };
    // For example, "read" with one word takes the description form, and "write" with two words
    // does the same.
    const std::map<std::string, Form> commands = {
        {"send", {1, 1, "send TEXT"}},
        {"read", {1, 2, "read GROUP SETTING | read DESCRIPTION (with --catalogue)"}},
        {"write", {2, 3, "write GROUP SETTING VALUE | write DESCRIPTION VALUE (with --catalogue)"}},
        {"run", {1, 1, "run SCRIPT"}},
        {"list", {0, 0, "list --catalogue FILE"}},
        {"read-all", {0, 1, "read-all [GROUP] --catalogue FILE"}},
        {"save-profile", {1, 1, "save-profile FILE --catalogue FILE"}},
        {"diff", {1, 1, "diff FILE"}},
        {"apply", {1, 1, "apply FILE"}}};
    const auto command = commands.find(name);
    if (command == commands.end())
        throw UsageError("unknown command '" + Printable(name) +
                         "' (send, read, write, run, list, read-all, save-profile, diff or apply)");
    // For example, "send" with no words gives a count of 0, below its fewest of 1, so the usage
    // for send is shown.
    if (count < command->second.fewest || count > command->second.most)
        throw UsageError(std::string("usage: km40r-cli [options] ") + command->second.usage);
    if ((name == "read" && count == 1) || (name == "write" && count == 2))
        if (!o.catalogue)
            throw UsageError("naming a setting by its description needs --catalogue FILE");
    if (o.noAnswer && name != "send")
        throw UsageError("--no-answer goes with send");
    if ((name == "list" || name == "read-all" || name == "save-profile") && !o.catalogue)
        throw UsageError(name + " needs --catalogue FILE");
    // list is the only command that needs no link.
    if (name != "list" && o.link == LinkKind::None)
        throw UsageError("no link given (--serial, --tcp, --listen or --link)");
    return o;
}

} // namespace km40r::cli
