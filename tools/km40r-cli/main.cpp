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

constexpr const char* kHelp = R"(usage: km40r-cli LINK [options] send TEXT
       km40r-cli LINK [options] read GROUP SETTING
       km40r-cli LINK [options] write GROUP SETTING VALUE
       km40r-cli LINK [options] run SCRIPT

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
                       --timeout milliseconds for the connection).
  --listen PORT        The TCP server link: listen on PORT of every IPv4
                       address (0: any free port) and wait for devices. The
                       first line on standard error is
                       "listening on 0.0.0.0:PORT", with the port taken.
    --devices N        Wait for N devices (default 1).
    --wait SECONDS     Wait at most this long for them (default 30); fewer:
                       exit status 1.
  --link KIND          serial, tcp or listen: that link, with the port or
                       address of the settings file (sections "com",
                       "client", "master"; without --settings the defaults
                       COM1, 127.0.0.1:7890 and 7890).

Settings:
  --settings FILE      Take the line settings and the exchange options from a
                       settings file of the program (only read): [com] port,
                       baud, databit, parity, stopbit; [client] ip, port;
                       [master] port; [ayar] chcrlf, chhex, chdec,
                       chbaslangic, chexit, cxbaslangic. A missing entry takes
                       the program's default; the flags below override.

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

Commands:
  send TEXT            An exchange of TEXT.
  read GROUP SETTING   An exchange of the read command "<OKU,GROUP,SETTING,>".
  write GROUP SETTING VALUE
                       An exchange of "<YAZ,GROUP,SETTING,VALUE>". A VALUE
                       with ':' is a list choice: "3:9600" sends 3. Any other
                       VALUE is sent without its leading and trailing blanks
                       and control characters.
  read DESCRIPTION, write DESCRIPTION VALUE
                       With --catalogue: the setting named by its
                       description (exact, else ignoring case).
  run SCRIPT           The commands of a script file, one a line:
                         send TEXT | read GROUP SETTING |
                         write GROUP SETTING VALUE | wait MS | expect REGEX
                       and with --catalogue read "DESCRIPTION" and
                       write "DESCRIPTION" VALUE.
                       "expect" needs a match of REGEX (Perl-like) in what
                       each device sent in the last exchange. Blank lines and
                       lines starting with '#' are skipped. The first failure
                       ends the script and names FILE:LINE.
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
With --listen, each exchange goes to every device at once (each device's
bytes in order), and the output follows the order they connected. TEXT, VALUE, the start text and scripts are UTF-8; the device gets
code page 1254.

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
  -h, --help           Show this text.

Exit status: 0 success; 1 the link failed (the program's messages, such as
"TCOMPORT : cannot open PORT" or "TCP Client Hata Oluştu. Hata Kodu:10061");
2 a wrong command line, script or text; 3 nothing arrived within the timeout,
or an expect failed. Messages go to standard error.
)";

} // namespace

int main(int argc, char** argv) {
    using namespace km40r::cli;
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    try {
        options = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure& f) {
        std::cerr << "km40r-cli: " << f.what() << "\n(--help shows the options)\n";
        return f.status();
    }
    if (options.help) {
        std::cout << kHelp;
        return kExitOk;
    }
    if (options.version) {
        std::cout << "km40r-cli " << KM40R_VERSION << '\n';
        return kExitOk;
    }
    try {
        QCoreApplication app(argc, argv);
        if (options.command.front() == "list") {
            ListSettings(options);
            return kExitOk;
        }
        // Everything is checked before the link opens and a byte goes out.
        const Program program = CompileProgram(options);
        const auto link = OpenLink(options, [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        });
        return RunProgram(*link, options, program, stdout);
    } catch (const Failure& f) {
        std::cerr << "km40r-cli: " << f.what() << '\n';
        return f.status();
    } catch (const km40r::Error& e) {
        std::cerr << "km40r-cli: " << km40r::Cp1254ToUtf8(e.message()) << '\n';
        return kExitLink;
    } catch (const std::exception& e) {
        std::cerr << "km40r-cli: " << e.what() << '\n';
        return kExitLink;
    }
}
