// km40r-device-sim: a simulated KM40R device for demonstrations, training and
// tests. See kHelp for the command line and the answers it gives; the
// workings are in device_protocol.h (commands and answers) and simulator.h
// (transports, stream, log).
#include "catalogue/catalogue.h"
#include "catalogue/setting_lookup.h"
#include "core/cp1254.h"
#include "core/errors.h"
#include "core/number_in_range.h"
#include "device_protocol.h"
#include "simulator.h"
#include "test_pattern.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Printed unchanged for -h or --help, after which main returns 0. The ranges it states, such as 1
// to 100000000 for --stream, are the ones Parse checks, and the answer table describes what
// DeviceSession is expected to produce.
constexpr const char* kHelp = R"(usage: km40r-device-sim --listen PORT [--bind ADDR] [options]
       km40r-device-sim --connect HOST:PORT [--count N] [options]
       km40r-device-sim --pty [options]

A simulated KM40R device for demonstrations, training and tests. It keeps a
value for every setting of a catalogue database and answers the program's
read and write commands.

Modes (exactly one):
  --listen PORT        Accept TCP connections on PORT (0: any free port), as
                       the device of the program's TCP client link. Any number
                       of connections, all to the same device. The first line
                       on standard output is the address listened on,
                       ADDR:PORT.
  --bind ADDR          The IP address to listen on (default 127.0.0.1;
                       0.0.0.0 for every IPv4 address of this machine).
  --connect HOST:PORT  Connect to the program's TCP server link.
  --count N            ...as N devices (default 1), each with settings of its
                       own. The simulator ends when none of them is connected
                       any longer: exit status 0, or 1 if one could not
                       connect. It does not reconnect.
  --pty                Open a pseudo-terminal and serve the device on it. The
                       first line on standard output is the path to open with
                       the program's serial link; it can be opened and closed
                       again while the simulator runs. A stream runs whether
                       the path is open or not.

Settings:
  --catalogue FILE     The catalogue database (default: km400.kmd beside this
                       program, or the installed sample catalogue; when
                       neither is there, the simulator runs as with
                       --no-catalogue).
  --password TEXT      The catalogue's password (default: key "sifre" of
                       section "DB" of DB.ini in the catalogue's folder, which
                       is only read).
  --no-catalogue       Use no catalogue: every group and setting code is
                       accepted, and every value starts empty.
  --start-text TEXT    The start text (default "<BASLA>"; empty: none).
  A list setting (kind "Combo") starts with the value of its first choice,
  the text before ":"; any other setting starts empty.

Stream:
  --stream RATE        Send test data to every connected peer at RATE bytes
                       per second (1 to 100000000). A peer that does not take
                       the data fast enough gets less; the sequence has no
                       gaps.
  --pattern NAME       text (default): numbered lines of 61 bytes,
                         "KM40R 00000000 The quick brown fox jumps over the
                         lazy dog.\r\n", the number counting from 0 per peer;
                       counter: the bytes 00 01 02 ... FF 00 ...;
                       random: pseudo-random bytes.

Misbehaving (for tests of the program; per connection):
  --fault KIND         Once --fault-after units have been answered: silent
                       (answer nothing more), drop (close the connection on
                       the next unit instead of answering), error (answer
                       every unit with <ERR,FAIL>) or garbage (answer every
                       unit with bytes that are no answer).
  --fault-after N      Units (commands, start texts, <EXIT>) answered as
                       usual before the fault (default 0).
  --delay MS           Send each answer MS milliseconds late.
  --busy MS            Answer each unit with BUSY at once and the answer MS
                       milliseconds later.
  --refuse G,S         Answer every read and write of group G, setting S with
                       <ERR,G,S,REFUSED>.
  --no-answer G,S      Never answer a read of group G, setting S.
  --ignore-write G,S   Answer a write of group G, setting S as usual, but keep
                       the old value: a read shows the value before it.
                       These three may be given several times, for any
                       settings; every device of --connect has them.
  --from ADDRESS       With --connect: connect from this local address (for
                       example 127.0.0.3, another loopback address).
  --serial-number PREFIX
                       With --connect: setting 00 01 of each device starts as
                       PREFIX and the device's number (1, 2, ...), for
                       telling the units apart (without a catalogue, or one
                       that has 00 01).

Log:
  --log FILE           Append the log to FILE instead of standard error. One
                       line per received chunk and per answered unit, UTF-8,
                       with bytes that are not printable as \r \n \t \xHH.
  -h, --help           Show this text.

Answers. These are this simulator's own, not those of a real device. Each is
one line ending in CR LF (\r\n):
  <OKU,g,a,>           <OK,g,a,value>        the stored value
  <YAZ,g,a,v>          <OK,g,a,v>            v is stored; it may hold commas
  the start text       <OK,START>
  <EXIT>               <OK,EXIT>
  a g,a the catalogue does not have
                       <ERR,UNKNOWN,g,a>
  a g,a of --refuse    <ERR,g,a,REFUSED>
  anything else        <ERR,SYNTAX>
Commands may arrive in any pieces, several in one piece, with or without
CR LF, and with or without the start text and <EXIT> around them. Blanks and
control characters between them are skipped. Text outside a command is
answered with <ERR,SYNTAX> once it ends at "<", CR or LF; a command left open
when the next "<" arrives, or longer than 4096 bytes, likewise. Texts on the
wire and in the catalogue are code page 1254; the log shows them as UTF-8.

Stops on SIGINT or SIGTERM with exit status 0. Exit status 1: the catalogue,
the port, the pseudo-terminal or the log file could not be opened; 2: a wrong
command line.
)";

// Holds the parsed command line. Members that are not given keep these defaults. The optionals
// tell an absent option from a given one: an engaged listenPort means --listen mode and an engaged
// connectHost means --connect mode. Parse accepts exactly one mode.
struct Arguments {
    // Engaged only by --listen. 0 is a real value here (any free port), so absence cannot be shown
    // with a sentinel.
    std::optional<quint16> listenPort;
    std::string bind = "127.0.0.1";
    std::optional<std::string> connectHost;
    // Meaningful only while connectHost is engaged; Parse then sets it between 1 and 65535.
    quint16 connectPort = 0;
    int count = 1;
    bool pty = false;
    std::optional<std::string> catalogue;
    std::optional<std::string> password;
    bool noCatalogue = false;
    // Code page 1254 bytes, as Parse converts --start-text. Empty means no start text.
    std::string startText{km40r::sim::kDefaultStartText};
    // 0 means no stream; Parse only stores values from 1 to 1e8.
    double streamRate = 0;
    km40r::sim::Pattern pattern = km40r::sim::Pattern::Text;
    std::optional<std::string> logFile;
    km40r::sim::Fault fault = km40r::sim::Fault::None;
    int faultAfter = 0;
    int delayMs = 0;
    int busyMs = 0;
    // Empty means the outgoing sockets bind no local address.
    std::string from;
    // Code page 1254. Empty leaves the serial setting at its catalogue start value.
    std::string serialPrefix;
    // --refuse, --no-answer, --ignore-write: the option and the codes (1254).
    struct Quirk {
        // option is the full option text, such as "--refuse". LoadSettingsWithQuirks compares it
        // to pick the flag and strips its first two characters for the log.
        std::string option, group, setting;
    };
    // Kept in command-line order. Repeats and several options for one pair are all kept.
    std::vector<Quirk> quirks;
    // When set, Parse returns at once, so nothing else on the line is checked.
    bool help = false;
};

// Parses the command line; an error's text on failure.
std::optional<Arguments> Parse(int argc, char** argv, std::string& error) {
    // bindGiven, countGiven and patternGiven record that an option was given even when its value
    // equals the default. The cross-option checks at the end need this.
    Arguments a;
    bool bindGiven = false, countGiven = false, patternGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns before the mode check, so "--help" alone is accepted. Arguments after it are
        // never read, but an invalid option before it has already failed.
        if (arg == "-h" || arg == "--help") {
            a.help = true;
            return a;
        }
        if (arg == "--pty") {
            a.pty = true;
            continue;
        }
        if (arg == "--no-catalogue") {
            a.noCatalogue = true;
            continue;
        }
        // Every option that takes the next argument as its value. A repeated option overwrites the
        // earlier value, except the three quirk options, which add up.
        static const char* const withValue[] = {
            "--listen",        "--bind",        "--connect",   "--count",       "--catalogue",
            "--password",      "--start-text",  "--stream",    "--pattern",     "--log",
            "--fault",         "--fault-after", "--delay",     "--busy",        "--from",
            "--serial-number", "--refuse",      "--no-answer", "--ignore-write"};
        // Any argument not matched above and not in this list fails here, including a stray
        // positional argument.
        if (std::find(std::begin(withValue), std::end(withValue), arg) == std::end(withValue)) {
            error = "unknown option '" + arg + "'";
            return std::nullopt;
        }
        // An option at the very end has no value to take.
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return std::nullopt;
        }
        // Takes the next argument even when it looks like an option: "--log --pty" logs to a file
        // named "--pty".
        const std::string value = argv[++i];
        // Sets the message and yields an empty optional, so each check can end with "return
        // bad();".
        const auto bad = [&] {
            error = "invalid value for " + arg + ": '" + value + "'";
            return std::nullopt;
        };
        if (arg == "--listen") {
            // Accepts 0, meaning any free port, unlike --connect below.
            if (!(a.listenPort = km40r::NumberInRange<quint16>(value, 0, 65535)))
                return bad();
        } else if (arg == "--bind") {
            a.bind = value;
            bindGiven = true;
        } else if (arg == "--connect") {
            // Splits at the last colon, so a host may contain colons: "::1:5000" gives host "::1"
            // and port 5000. Port 0 is rejected, and colon == 0 rejects an empty host such as
            // ":5000".
            const auto colon = value.rfind(':');
            const auto port = colon == std::string::npos
                                  ? std::nullopt
                                  : km40r::NumberInRange<quint16>(
                                        std::string_view(value).substr(colon + 1), 1, 65535);
            if (!port || colon == 0)
                return bad();
            a.connectHost = value.substr(0, colon);
            a.connectPort = *port;
        } else if (arg == "--count") {
            // At most 10000 devices; --count 0 is rejected.
            const auto count = km40r::NumberInRange<int>(value, 1, 10000);
            if (!count)
                return bad();
            a.count = *count;
            countGiven = true;
        } else if (arg == "--catalogue") {
            a.catalogue = value;
        } else if (arg == "--password") {
            a.password = value;
        } else if (arg == "--start-text") {
            // Converted to code page 1254 because texts on the wire are in that code page.
            a.startText = km40r::Utf8ToCp1254(value);
        } else if (arg == "--stream") {
            // Parsed as a double, so fractional rates such as 2.5 pass; the log line in main
            // truncates them.
            const auto rate = km40r::NumberInRange<double>(value, 1, 1e8);
            if (!rate)
                return bad();
            a.streamRate = *rate;
        } else if (arg == "--pattern") {
            const auto pattern = km40r::sim::ParsePattern(value);
            if (!pattern)
                return bad();
            a.pattern = *pattern;
            patternGiven = true;
        } else if (arg == "--fault") {
            using km40r::sim::Fault;
            // Only these four lowercase names are accepted; anything else, including "none",
            // fails.
            if (value == "silent")
                a.fault = Fault::Silent;
            else if (value == "drop")
                a.fault = Fault::Drop;
            else if (value == "error")
                a.fault = Fault::Error;
            else if (value == "garbage")
                a.fault = Fault::Garbage;
            else
                return bad();
        } else if (arg == "--fault-after" || arg == "--delay" || arg == "--busy") {
            // One range serves all three options. For --delay and --busy it is milliseconds (up to
            // one hour); for --fault-after it is a count of units.
            const auto n = km40r::NumberInRange<int>(value, 0, 3600000);
            if (!n)
                return bad();
            (arg == "--fault-after" ? a.faultAfter : arg == "--delay" ? a.delayMs : a.busyMs) = *n;
        } else if (arg == "--refuse" || arg == "--no-answer" || arg == "--ignore-write") {
            // Needs exactly one comma and no angle bracket: "00,01" gives group "00" and setting
            // "01", while "0,0,1" and "<0,1" fail. Empty codes on either side of the comma pass.
            const auto comma = value.find(',');
            if (comma == std::string::npos || value.find(',', comma + 1) != std::string::npos ||
                value.find_first_of("<>") != std::string::npos)
                return bad();
            a.quirks.push_back({arg, km40r::Utf8ToCp1254(value.substr(0, comma)),
                                km40r::Utf8ToCp1254(value.substr(comma + 1))});
        } else if (arg == "--serial-number") {
            a.serialPrefix = km40r::Utf8ToCp1254(value);
        } else if (arg == "--from") {
            // Only a literal IP address makes a non-null QHostAddress, so a host name is rejected
            // here.
            if (QHostAddress(QString::fromStdString(value)).isNull())
                return bad();
            a.from = value;
        } else {
            // Only --log is left, since every other option in withValue is handled above.
            a.logFile = value;
        }
    }
    // Counts the modes given; zero and two both fail.
    const int modes = int(a.listenPort.has_value()) + int(a.connectHost.has_value()) + int(a.pty);
    // The rules are checked in this order and only the first that fails is reported.
    if (modes != 1)
        error = "give exactly one of --listen, --connect and --pty";
    else if (bindGiven && !a.listenPort)
        error = "--bind goes with --listen";
    else if (!a.from.empty() && !a.connectHost)
        error = "--from goes with --connect";
    else if (!a.serialPrefix.empty() && !a.connectHost)
        error = "--serial-number goes with --connect";
    else if (countGiven && !a.connectHost)
        error = "--count goes with --connect";
    else if (patternGiven && a.streamRate == 0)
        error = "--pattern goes with --stream";
    else if (a.noCatalogue && (a.catalogue || a.password))
        error = "--no-catalogue excludes --catalogue and --password";
    else if (a.listenPort && QHostAddress(QString::fromStdString(a.bind)).isNull())
        error = "invalid value for --bind: '" + a.bind + "'";
    // error was empty on entry only if the caller passed it so; main does.
    if (!error.empty())
        return std::nullopt;
    return a;
}

// The device's settings as they start.
km40r::sim::SettingStore LoadSettings(const Arguments& a, km40r::sim::Log& log) {
    // Returns a default-constructed store with no catalogue settings.
    if (a.noCatalogue) {
        log.line({}, "no catalogue: every group and setting code is accepted");
        return {};
    }
    // By default the catalogue beside this program (a build folder), or else
    // the installed sample (<prefix>/share/km40r beside <prefix>/bin).
    const std::string here = QCoreApplication::applicationDirPath().toStdString();
    // Checks the build-folder catalogue first. The installed one is used only when this path does
    // not exist.
    std::string path = here + "/" + std::string(km40r::kCatalogueFileName);
    const std::string installed =
        here + "/../share/km40r/" + std::string(km40r::kCatalogueFileName);
    // An explicit --catalogue is never replaced by the installed sample, and it skips the
    // existence check below, so a missing file reaches db.open.
    if (a.catalogue)
        path = *a.catalogue;
    else if (!std::filesystem::exists(path) && std::filesystem::exists(installed))
        path = std::filesystem::weakly_canonical(installed).string();
    // The silent fallback to no catalogue applies only when no --catalogue was given.
    if (!a.catalogue && !std::filesystem::exists(path)) {
        log.line({}, "no catalogue at " + path + ": every group and setting code is accepted");
        return {};
    }
    std::string password;
    // A password from the command line is converted to code page 1254; otherwise it is read from
    // the file beside the catalogue.
    if (a.password) {
        password = km40r::Utf8ToCp1254(*a.password);
    } else {
        password = km40r::CataloguePasswordBeside(path);
    }
    // Anything thrown while opening or reading reaches main's handlers, which log it and exit with
    // status 1.
    km40r::CatalogueConnection db;
    db.open(path, password);
    km40r::CatalogueRecordSet tayar(db);
    tayar.open();
    // Built from the records of the opened record set, so the catalogue must be open before this.
    km40r::sim::SettingStore store(tayar.records());
    log.line({}, "catalogue " + path + ": " + std::to_string(store.size()) + " settings");
    return store;
}

// The settings with the quirks of the command line.
km40r::sim::SettingStore LoadSettingsWithQuirks(const Arguments& a, km40r::sim::Log& log) {
    // Quirks are applied after loading, so they also apply to codes the catalogue does not have,
    // and the store given to Simulator already carries them.
    km40r::sim::SettingStore store = LoadSettings(a, log);
    for (const Arguments::Quirk& q : a.quirks) {
        // Gives the flags of one group and setting pair; the conditional below sets exactly one
        // flag per option.
        km40r::sim::Quirks& quirks = store.quirks(q.group, q.setting);
        (q.option == "--refuse"      ? quirks.refuse
         : q.option == "--no-answer" ? quirks.noAnswer
                                     : quirks.ignoreWrite) = true;
        // Logs the option name without its dashes, such as "refuse 00,01", in the log's escaped
        // form.
        log.line({}, q.option.substr(2) + " " + km40r::sim::EscapeBytes(q.group) + "," +
                         km40r::sim::EscapeBytes(q.setting));
    }
    return store;
}

// SIGINT and SIGTERM reach the event loop through this socket pair.
int signalPipe[2] = {-1, -1};

// Does only a write of the signal number. The handler cannot use the event loop, so the byte wakes
// the notifier in main. The write end is non-blocking, so a full socket loses the byte instead of
// blocking the handler.
void OnSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const auto n = write(signalPipe[1], &byte, 1);
}

// Must run before any socket or thread exists. It returns false only when the socket pair cannot
// be made; the results of fcntl and sigaction are not checked.
bool InstallSignalHandlers() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return false;
    // Sets only the write end to non-blocking; the read end is read once per notifier activation
    // in main.
    fcntl(signalPipe[1], F_SETFL, fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writes to a closed socket or pseudo-terminal then fail with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Serves events until `exitCode` is set. With many peers, each round of
// events is followed by a short pause, so that one wake-up serves the many
// connections that became ready meanwhile: a wake-up costs the event loop
// time for every connection, ready or not.
int Serve(const km40r::sim::Simulator& simulator, const std::optional<int>& exitCode) {
    // Above this many peers, each round of events is followed by a 2 ms pause.
    constexpr std::size_t kManyPeers = 64;
    while (!exitCode) {
        // Blocks until at least one event has arrived, then handles what is pending. exitCode is
        // checked only between rounds.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (simulator.peerCount() > kManyPeers)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return *exitCode;
}

// Flushes at once because stdout to a pipe is fully buffered, and a caller waiting for the address
// or path would otherwise not see it.
void PrintFirstLine(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

// The order matters: arguments first, so --help and usage errors need no Qt; then signal handling
// and QT_NO_GLIB before QCoreApplication; then the log; then the simulator.
int main(int argc, char** argv) {
    std::string error;
    const auto arguments = Parse(argc, argv, error);
    if (!arguments) {
        std::cerr << "km40r-device-sim: " << error << "\n(--help shows the options)\n";
        return 2;
    }
    if (arguments->help) {
        std::cout << kHelp;
        return 0;
    }
    const Arguments& a = *arguments;
    // Set up before the application object, so a signal that comes early already lands in the
    // socket pair.
    if (!InstallSignalHandlers()) {
        std::cerr << "km40r-device-sim: cannot set up signal handling\n";
        return 1;
    }
    // Qt's own event dispatcher rather than GLib's: GLib's looks a
    // connection up in a list of every connection each time its watch
    // changes, which makes thousands of devices cost the square of it.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // Built after QT_NO_GLIB is set, so the event dispatcher it creates follows that setting.
    QCoreApplication app(argc, argv);

    // The log goes to standard error unless --log gives a file.
    std::FILE* logOut = stderr;
    if (a.logFile) {
        // Opened for appending, so runs add to the same file.
        logOut = std::fopen(a.logFile->c_str(), "a");
        if (logOut == nullptr) {
            std::cerr << "km40r-device-sim: cannot open " << *a.logFile << ": "
                      << std::strerror(errno) << '\n';
            return 1;
        }
    }
    // All later messages go through this one log.
    km40r::sim::Log log(logOut);
    // A reason to give up goes to the log and, when that is a file, also to
    // standard error.
    const auto fatal = [&](const std::string& message) {
        log.line({}, message);
        if (logOut != stderr)
            std::cerr << "km40r-device-sim: " << message << '\n';
    };
    // Stays 1 if anything below throws before Serve returns.
    int status = 1;
    try {
        // Copies the command-line values the Simulator needs. The Simulator keeps its own copy,
        // which its peers refer to.
        km40r::sim::SimulatorOptions options;
        options.startText = a.startText;
        options.streamRate = a.streamRate;
        options.pattern = a.pattern;
        options.fault = a.fault;
        options.faultAfter = a.faultAfter;
        options.delayMs = a.delayMs;
        options.busyMs = a.busyMs;
        options.from = a.from;
        options.serialPrefix = a.serialPrefix;
        // Settings are loaded inside the try, so a catalogue that cannot be opened is handled by
        // the catch blocks below.
        km40r::sim::Simulator simulator(options, LoadSettingsWithQuirks(a, log), log);
        // Stays empty until a signal or the end of every --connect device. Serve loops until then.
        std::optional<int> exitCode;

        // Turns the byte written by OnSignal into a Qt event on this thread.
        QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
            char byte = 0;
            // Reads one byte per activation. exitCode becomes 0 even if the read fails.
            if (read(signalPipe[0], &byte, 1) == 1)
                log.line({}, std::string("stopping on ") + (byte == SIGINT ? "SIGINT" : "SIGTERM"));
            exitCode = 0;
        });

        if (!a.startText.empty())
            log.line({}, "start text " + km40r::sim::EscapeBytes(a.startText));
        if (a.streamRate > 0) {
            // Indexed by the Pattern value, so this array must keep the order of Pattern's
            // enumerators.
            static const char* const names[] = {"text", "counter", "random"};
            // The rate is truncated for the log: 2.5 shows as 2.
            log.line({}, "streaming " + std::to_string(static_cast<long long>(a.streamRate)) +
                             " bytes per second of " + names[static_cast<int>(a.pattern)] +
                             " to every peer");
        }
        if (a.listenPort) {
            // Returns the address actually bound, so --listen 0 prints the port the system chose.
            const std::string address =
                simulator.listen(QHostAddress(QString::fromStdString(a.bind)), *a.listenPort);
            PrintFirstLine(address);
            log.line({}, "listening on " + address);
        } else if (a.pty) {
            // Throws if no pseudo-terminal can be opened; that is reported as fatal with status 1.
            const std::string path = simulator.openPty();
            PrintFirstLine(path);
            log.line({}, "serving on " + path);
        } else {
            log.line({}, "connecting " + std::to_string(a.count) +
                             (a.count == 1 ? " device to " : " devices to ") + *a.connectHost +
                             ":" + std::to_string(a.connectPort));
            // The callback sets exitCode through a zero timer on the event loop, so the Serve loop
            // sees it after its current round.
            simulator.connectTo(QString::fromStdString(*a.connectHost), a.connectPort, a.count,
                                [&app, &exitCode](int code) {
                                    // Also when it comes before the loop runs.
                                    QTimer::singleShot(0, &app,
                                                       [code, &exitCode] { exitCode = code; });
                                });
        }
        // Blocks until a signal or the end of the devices sets exitCode.
        status = Serve(simulator, exitCode);
        log.line({}, "stopped");
    } catch (const km40r::Error& e) {
        // The program's messages are code page 1254 text.
        fatal(km40r::Cp1254ToUtf8(e.what()));
    } catch (const std::exception& e) {
        fatal(e.what());
    }
    // Closes only a log file that main opened itself, never standard error.
    if (logOut != stderr)
        std::fclose(logOut);
    // 0 after a signal, 0 or 1 from --connect, and 1 after a fatal error.
    return status;
}
