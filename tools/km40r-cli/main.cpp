// km40r-cli: the program's exchanges from the command line, over the same
// serial port, socket and exchange rules as the window. See kHelp for the
// command line; the workings are in cli_options.h (options and settings
// file), links.h (the links), session.h (exchanges and scripts), output.h
// (what is printed) and setting_commands.h (read and write commands).
#include "cli_options.h"
#include "links.h"
#include "program.h"
#include "session.h"
#include "setting_commands.h"

#include "core/cp1254.h"
#include "core/errors.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The text -h/--help prints, verbatim on standard output. It states the command forms, each
// option's default and the exit statuses, including that with several devices the worst status
// wins in the order 2, 1, 3, 4. Any change to an option, a default or a status made elsewhere has
// to be made here too, or the help no longer matches the program.
constexpr const char* kHelp = R"(usage: km40r-cli LINK [options] send TEXT
       km40r-cli LINK [options] read GROUP SETTING
       km40r-cli LINK [options] write GROUP SETTING VALUE
       km40r-cli LINK [options] run SCRIPT
       km40r-cli LINK [options] --catalogue FILE read-all [GROUP]
       km40r-cli LINK [options] --catalogue FILE save-profile FILE
       km40r-cli LINK [options] [--catalogue FILE] diff FILE
       km40r-cli LINK [options] [--catalogue FILE] apply FILE

Exchanges with KM40R devices from the command line, each made exactly as the
program's window makes it: the same outgoing transformation, start text,
pauses and "<EXIT>", the same setting commands. Options may stand before or
after the command; "--" ends the options (for a TEXT that starts with '-').

Link (exactly one):
  --serial PORT        The serial port: a name such as COM1 (/dev/ttyS0) or
                       ttyUSB0, or a path such as /dev/pts/3.
    --baud RATE        2400, 4800, 9600 (default), 19200, 28800, 38400, 56000,
                       57600 or 115200.
    --data-bits N      7 or 8 (default).
    --parity NAME      Yok (none, default), Even or Odd.
    --stop-bits N      1 (default) or 2.
  --tcp HOST:PORT      The TCP client link: connect to a device (at most
                       --timeout milliseconds for the connection); an
                       address holding ':' in brackets, [ADDRESS]:PORT.
  --listen PORT        The TCP server link: listen on PORT of every IPv4
                       address (0: any free port) and wait for devices. The
                       first line on standard error is
                       "listening on 0.0.0.0:PORT", with the port taken.
    --devices N        Wait for N devices (default 1).
    --wait SECONDS     Wait at most this long for them (default 30); fewer:
                       exit status 1, nothing sent. Each device then runs
                       the command in a session of its own; one that
                       connects later is turned away (status 1).
    --each             Station mode: every device that connects runs the
                       whole command from its first line, until N devices
                       have been done or --wait has passed.
    --bind ADDRESS     Listen on this IPv4 address alone.
    --allow ADDRESS[/BITS]
                       Accept devices only from there (repeatable); other
                       connections are closed at once and named.
  --link KIND          serial, tcp or listen: that link, with the port or
                       address of the settings file (sections "com",
                       "client", "master"; without --settings the defaults
                       COM1, 127.0.0.1:7890 and 7890).

Settings:
  --settings FILE      Take the line settings and the exchange options from a
                       settings file of the program (only read): [com] port,
                       baud, databit, parity, stopbit; [client] ip, port;
                       [master] port; [ayar] chcrlf, chhex, chdec,
                       chbaslangic, chexit, cxbaslangic, and the answer rule
                       cxcevapdeger, cxcevaphata, cxcevapsure. A missing
                       entry takes the program's default; the flags below
                       override.

Exchange (defaults: those of the program's first run):
  --crlf, --no-crlf    Append CR LF to the text (default on).
  --dec-escapes, --no-dec-escapes
                       '#' and three digits stand for one byte (default off).
  --hex-escapes, --no-hex-escapes
                       '$' and two hexadecimal digits stand for one byte
                       (default off); a '$' group that is no number fails
                       the exchange before anything is sent (exit status 2).
  --start-text TEXT    Send TEXT before each exchange, then pause.
  --start, --no-start  Send the start text of the settings file, or not
                       (default off).
  --exit, --no-exit    Pause and send "<EXIT>" after each exchange (default
                       off).
  Pauses between the parts last at least 100 ms.
  --idle MS            After the last part, the exchange ends once something
                       has arrived and nothing more for MS ms (default 300).
  --timeout MS         ...or MS ms after the last part at the latest (default
                       5000). Nothing arrived by then: exit status 3.
                       --idle 0 ends at the first chunk; --timeout 0 awaits
                       no answer.
  --fail-on REGEX      An answer holding a match fails its device (status 3).
  --stop-on-first-failure
                       The first failing device ends the run for all.
  --identify TEXT      Send TEXT to each device first; its answer names it.
  --identify-pattern REGEX
                       ...the answer's match (its first group) names it.

Commands:
  send TEXT            An exchange of TEXT.
  read GROUP SETTING   An exchange of the read command "<OKU,GROUP,SETTING,>".
  send --no-answer TEXT
                       TEXT sent, no answer awaited.
  write GROUP SETTING VALUE
                       An exchange of "<YAZ,GROUP,SETTING,VALUE>". VALUE is
                       sent whole without its leading and trailing blanks and
                       control characters; with --choice, or for a list
                       setting of the catalogue, "3:9600" sends 3. Codes and
                       values holding < > , CR or LF are refused (status 2;
                       --raw-values lets values through).
  read DESCRIPTION, write DESCRIPTION VALUE
                       With --catalogue: the setting named by its
                       description (exact, else ignoring case).
  run SCRIPT           The commands of a script file ("-": standard input),
                       one a line:
                         send TEXT | send! TEXT | read GROUP SETTING |
                         write GROUP SETTING VALUE | wait MS |
                         expect REGEX [MS]
                       and with --catalogue read "DESCRIPTION" and
                       write "DESCRIPTION" VALUE. "send!" awaits no answer.
                       "expect" waits until what the device sent in the last
                       exchange and after it holds a match of REGEX
                       (Perl-like), at most MS ms (default the timeout).
                       Blank lines and lines starting with '#' are skipped.
                       The whole script is checked before anything is sent.
                       A device's first failure ends its script, naming
                       FILE:LINE.
  --encoding NAME      The script's encoding: utf-8 (default; a byte-order
                       mark is skipped) or cp1254.
  read-all [GROUP]     Every setting of the catalogue (or of GROUP) read, one
                       read exchange after the other, each answer understood
                       by the answer rule: "GROUP SETTING VALUE" a line; with
                       --json {"device":..,"group":..,"setting":..,
                       "value":..} a line, "value":null and "error" ("cevap
                       yok": no answer in time; "reddedildi": refused) for a
                       setting without a value. Settings without a value are
                       named on standard error, and the status is 3.
  save-profile FILE    read-all, then the values in the profile file FILE
                       (UTF-8 with a byte-order mark, ';'-separated, a line
                       "grup;ayar;aciklama;deger", "# cihaz:", "# katalog:",
                       "# zaman:" lines). With --listen, each device's file is
                       FILE with the device's name before the extension:
                       profil-127.0.0.1_7.csv.
  diff FILE            Reads the profile's settings and prints those whose
                       value differs, is missing or is refused:
                       "GROUP SETTING: profile 'A', device 'B'". Status 4 when
                       there is any.
  apply FILE           As the window's "Profili Yaz": reads the profile's
                       settings, writes each whose value differs (or is
                       unknown), reads it back, and prints
                       "GROUP SETTING VALUE yazıldı|farklı|cevap yok" and
                       "Profil yazıldı: N ayar, D farklı, C cevapsız" (with
                       --json on standard error). With --catalogue, every
                       setting must be in it and a list value one of its
                       choices, checked before anything is sent (status 2).
                       Status 4 when a read-back differs, 3 when one is not
                       answered.
  Answer rule (read-all, save-profile, diff, apply):
  --answer-value REGEX The answer to a read; its first group is the value,
                       {grup} and {ayar} stand for the codes (default
                       "<[^,<>]*,{grup},{ayar},([^>]*)>").
  --answer-refusal REGEX
                       An answer that matches is a refusal (default none).
  --answer-wait MS     How long to wait for each answer (default 1000); the
                       wait ends as soon as the value or refusal is there.
                       A pattern that does not compile: status 2, nothing
                       sent.
  list                 The catalogue's settings (needs --catalogue; no link):
                       group, code, kind, description and choices, one a
                       line; with --json one JSON object a line.

Catalogue:
  --catalogue FILE     The settings catalogue (km400.kmd). The group and
                       setting codes must name one of its settings, and a
                       list setting's VALUE must be one of its choices, given
                       as its value ("3"), its label ("9600") or the whole
                       choice ("3:9600"); "3" is sent. A setting or value it
                       does not have: exit status 2, naming what is near or
                       the choices. A catalogue that cannot be read: 1.
  --password TEXT      The catalogue's password (default: key "sifre" of
                       section "DB" of DB.ini beside the catalogue).
With --listen, each device runs the command in a session of its own (its own
script position, result and failure), all at once; each record is printed as
its exchange ends. TEXT, VALUE, the start text and scripts are UTF-8; the
device gets code page 1254.

Output (standard output), per exchange and device:
  --text               What arrived, byte for byte (default).
  --hex                What arrived as hexadecimal bytes, "3C-4F-4B-", and a
                       line end.
  --dec                What arrived as decimal bytes, "60-79-75-", and a
                       line end.
  --json               One line per exchange and device:
                       {"device":"...","sent":"3C-...","received":"3C-...",
                        "start":"2024-05-02T14:03:07.125+03:00","end":"..."}
  --timestamps         Each received chunk on a line of its own, after its
                       local time of arrival "HH:MM:SS.mmm ".
  With --listen, each device's output opens with a line naming it as the
  program's connection list does: "[ADDRESS (SOCKET)]".
  With --listen and --json, one summary object per device ends the output:
  {"device":"...","ok":false,"status":3,"line":4,"error":"..."}.
  -q, --quiet          No records: only errors and the summary.
  -h, --help           Show this text.
  --version            Show the version.

Exit status (with several devices, the worst: 2, then 1, then 3, then 4;
one line per failed device on standard error): 0 success; 1 the link failed
(the program's messages, such as "TCOMPORT : cannot open PORT" or
"TCP Client Hata Oluştu. Hata Kodu:10061");
a device closed, too few devices, a device turned away; 2 a wrong command
line, script or text, nothing sent; 3 nothing arrived within the timeout, an
expect was not met, an answer matched --fail-on, or a setting had no value;
4 the device's settings differ from the profile (diff, apply). Messages go
to standard error.
)";

} // namespace

// The steps run in a fixed order so that nothing reaches a device unless every check has passed:
// parse the command line, answer --help or --version, build the Qt application, handle 'list'
// without a link, compile the whole program, open the link, and only then run it. Each stage
// reports its failure on standard error and returns a matching exit status.
int main(int argc, char** argv) {
    using namespace km40r::cli;
    // With SIGPIPE ignored, a write to a socket or pipe whose other end has closed comes back as a
    // write error instead of ending the process, so one device that drops out does not kill the
    // sessions of all the others.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    try {
        // The arguments after the program name are copied into strings. ParseCommandLine throws a
        // Failure for a wrong command line, and that Failure carries its own exit status.
        options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure& f) {
        // Only parsing errors get the pointer to --help; failures from the later stages are
        // printed without it.
        std::cerr << "km40r-cli: " << f.what() << "\n(--help shows the options)\n";
        return f.status();
    }
    // --help is checked before --version, so with both only the help is shown; neither opens a
    // link.
    if (options.help) {
        std::cout << kHelp;
        return kExitOk;
    }
    // Prints the program name and KM40R_VERSION on one line and exits with status 0.
    if (options.version) {
        std::cout << "km40r-cli " << KM40R_VERSION << '\n';
        return kExitOk;
    }
    try {
        // Qt's own event dispatcher rather than GLib's: GLib's looks a
        // connection up in a list of every connection each time its watch
        // changes, which makes a fleet of thousands cost the square of it.
        if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
            qputenv("QT_NO_GLIB", "1");
        // The application object is made only after QT_NO_GLIB is in the environment, because Qt
        // chooses its event dispatcher when this object is constructed. It lives until the end of
        // the try block, and since link is declared after it, the link and its sockets are
        // destroyed before the application.
        QCoreApplication app(argc, argv);
        // 'list' only prints the catalogue's settings, so it returns before the program is
        // compiled and before any link is opened.
        if (options.command.front() == "list") {
            ListSettings(options);
            return kExitOk;
        }
        // Everything is checked before the link opens and a byte goes out.
        const Program program = CompileProgram(options);
        // Each announced line ('listening on ADDRESS:PORT', or a connection turned away by
        // --allow) goes to standard error and is flushed at once. This lets whoever started the
        // program read the port taken with --listen 0 before devices connect.
        const auto link = OpenLink(options, [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        });
        // RunProgram gets the opened link, the options and the compiled program, and writes its
        // records to stdout; the status it returns becomes the exit status of the process.
        return RunProgram(*link, options, program, stdout);
    } catch (const Failure& f) {
        // Failures from compiling, opening the link or running end here with the status they
        // carry, such as 2 for a wrong script. They are caught before the broader handlers below.
        std::cerr << "km40r-cli: " << f.what() << '\n';
        return f.status();
    } catch (const km40r::Error& e) {
        // The core's errors carry their message in code page 1254, so it is converted to UTF-8 for
        // the terminal; such an error is reported as a link failure, kExitLink.
        std::cerr << "km40r-cli: " << km40r::Cp1254ToUtf8(e.message()) << '\n';
        return kExitLink;
    } catch (const std::exception& e) {
        // Any other standard exception from these stages is also reported with kExitLink, so it
        // still ends with a message and a status.
        std::cerr << "km40r-cli: " << e.what() << '\n';
        return kExitLink;
    }
}
