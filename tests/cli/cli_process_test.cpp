// km40r-cli as a child process, against the device simulator: one device over
// the TCP client link, three on the server link, one on a pseudo-terminal,
// scripts, the settings file, and the failures with their exit statuses.
#include "cli_child.h"
#include "support/temp_dir.h"

#include "core/byte_render.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace km40r::test {
namespace {

// The simulator and the CLI load the same sample catalogue, so a setting named by description,
// label or codes can be checked against the frame the simulator echoes back.
TEST(CliProcess, TheCatalogueNamesSettingsChecksValuesAndLists) {
    // The simulator with the same sample catalogue: it knows every setting.
    Child sim(KM40R_DEVICE_SIM, {"--listen", "0", "--catalogue", SAMPLE_CATALOGUE});
    // The simulator's first line of output is its listening address; every later call in this test
    // reuses it.
    const QString address = QString::fromStdString(sim.FirstLine());
    ASSERT_TRUE(address.startsWith("127.0.0.1:"));
    // Each call below prepends this list, so every command connects to the same simulator with the
    // same catalogue.
    const QStringList link = {"--tcp", address, "--catalogue", SAMPLE_CATALOGUE};

    // A setting by its description, any case; a list value by its label.
    Result r = Cli(link + QStringList{"write", "seri port HIZI", "19200"});
    // The label 19200 belongs to the choice 4:19200, so only its code goes out: the echoed frame
    // ends in 4, not 19200.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<OK,01,02,4>\r\n");
    // A separate process reads back 4, so the simulator keeps a written value across connections.
    r = Cli(link + QStringList{"read", "Seri port hızı"});
    EXPECT_EQ(r.out, "<OK,01,02,4>\r\n");
    // By its codes, with the choice's value or the whole choice.
    r = Cli(link + QStringList{"write", "01", "03", "2"});
    EXPECT_EQ(r.out, "<OK,01,03,2>\r\n");
    // Only the text before ':' is sent: "1:Tek" becomes 1.
    r = Cli(link + QStringList{"write", "01", "03", "1:Tek"});
    EXPECT_EQ(r.out, "<OK,01,03,1>\r\n");

    // What the catalogue does not have is named, with the choices, and
    // nothing is sent.
    r = Cli(link + QStringList{"write", "01", "02", "9601", "--json"});
    // Status 2 marks input the CLI rejects before any link traffic; 9601 is not in the list, so
    // the error lists the choices and nothing is echoed on standard output.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("3:9600, 4:19200"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // Group 01 of the catalogue has no setting 99; the error names the pair of codes.
    r = Cli(link + QStringList{"read", "01", "99"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("01 99"), std::string::npos) << r.err;
    // A catalogue file that cannot be read ends with status 1, the same status as a link that
    // cannot be opened, rather than 2.
    r = Cli({"--tcp", address, "--catalogue", "/nonexistent/km400.kmd", "read", "01", "01"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not find file"), std::string::npos) << r.err;
    // Without --catalogue a description cannot be resolved, so this is a status 2 error.
    r = Cli({"--tcp", address, "read", "Seri port hızı"});
    EXPECT_EQ(r.status, 2);

    // A script names settings by their descriptions in double quotes.
    TempDir dir;
    const std::string script = dir.file("ayar.txt");
    // The script writes the label Çift and then reads back; status 0 means the expect matched code
    // 2, so the label resolved to 2.
    WriteFile(script, "write \"Parite\" Çift\nread \"Parite\"\nexpect <OK,01,03,2>\n");
    r = Cli(link + QStringList{"run", QString::fromStdString(script)});
    EXPECT_EQ(r.status, 0) << r.err;

    // The list, without a link: text and JSON lines.
    r = Cli({"list", "--catalogue", SAMPLE_CATALOGUE});
    // list only reads the catalogue, so no --tcp or --serial is given.
    EXPECT_EQ(r.status, 0) << r.err;
    // Each text row holds the group and setting codes, the kind, the description and, for a list,
    // its choices in brackets.
    EXPECT_NE(r.out.find("01 02  Combo  Seri port hızı  [0:1200, 1:2400"), std::string::npos)
        << r.out;
    r = Cli({"list", "--catalogue", SAMPLE_CATALOGUE, "--json"});
    EXPECT_EQ(r.out.substr(0, 1), "{");
    // Without a catalogue there is nothing to list, so this is status 2.
    EXPECT_EQ(Cli({"list"}).status, 2);
}

TEST(CliProcess, WritesAndReadsASettingOverTheClientLinkInEveryFormat) {
    TcpDevice device;
    ASSERT_TRUE(device.Address().startsWith("127.0.0.1:"));
    // The options may stand after the command; a list choice sends its code.
    Result r = Cli({"write", "01", "02", "3:9600", "--tcp", device.Address(), "--choice"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<OK,01,02,3>\r\n");
    // A typed value goes without its blanks.
    r = Cli({"--tcp", device.Address(), "write", "01", "03", "  12 "});
    // Blanks on both sides are trimmed: "  12 " goes out as 12.
    EXPECT_EQ(r.out, "<OK,01,03,12>\r\n");

    // --hex prints the received bytes through BytesToHex, followed by one newline; --dec does the
    // same through BytesToDec.
    r = Cli({"--tcp", device.Address(), "--hex", "read", "01", "02"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, BytesToHex("<OK,01,02,3>\r\n") + "\n");
    r = Cli({"--tcp", device.Address(), "--dec", "read", "01", "03"});
    EXPECT_EQ(r.out, BytesToDec("<OK,01,03,12>\r\n") + "\n");

    r = Cli({"--tcp", device.Address(), "--timestamps", "read", "01", "02"});
    // Each record gets a prefix of hours, minutes, seconds and milliseconds, then one space, then
    // the frame.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d <OK,01,02,3>\r\n)")))
        << r.out;

    // The framed exchange, as the window's send routine makes it.
    r = Cli({"--tcp", device.Address(), "--json", "--start-text", "<BASLA>", "--exit", "send",
             "<OKU,01,02,>"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The start text and <EXIT> go out without CR LF; only the command itself gets CR LF.
    EXPECT_EQ(JsonField(r.out, "sent"), BytesToHex("<BASLA><OKU,01,02,>\r\n<EXIT>"));
    // Three answers arrive in one exchange: one to the start text, the setting's value and one to
    // the exit.
    EXPECT_EQ(JsonField(r.out, "received"),
              BytesToHex("<OK,START>\r\n<OK,01,02,3>\r\n<OK,EXIT>\r\n"));
    EXPECT_EQ(JsonField(r.out, "device"), device.Address().toStdString());
    // Times are ISO 8601 with milliseconds and a UTC offset.
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(JsonField(r.out, "start"), iso)) << r.out;
    EXPECT_TRUE(std::regex_match(JsonField(r.out, "end"), iso)) << r.out;
    // With a fixed width and the same offset, the text order of the two times matches their time
    // order, so start never sorts after end.
    EXPECT_LE(JsonField(r.out, "start"), JsonField(r.out, "end"));
    // The whole exchange is one JSON record on a single line.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);

    // Escapes and CR LF by the flags.
    r = Cli({"--tcp", device.Address(), "--json", "--no-crlf", "--hex-escapes", "--dec-escapes",
             "send", "--", "<OKU,01,$30#050,>"});
    // "--" ends the options so the text is taken as the argument. $30 is a hex escape and #050 a
    // decimal escape: in ASCII they give '0' and '2', and --no-crlf drops the line end.
    EXPECT_EQ(JsonField(r.out, "sent"), BytesToHex("<OKU,01,02,>")) << r.err;
}

TEST(CliProcess, TheSettingsFileGivesTheLinkAndTheExchangeAndFlagsOverrideIt) {
    TcpDevice device;
    TempDir dir;
    // The port is the part of the device's address after ':'.
    const std::string port = device.Address().section(':', 1).toStdString();
    // The file uses CR LF lines. With [client] giving the address, chcrlf=0, the start text
    // <BASLA> and chexit=True, the expected frame below follows from these keys alone.
    WriteFile(dir.file("km40r.ini"), "[client]\r\nip=127.0.0.1\r\nport=" + port +
                                         "\r\n[ayar]\r\nchcrlf=0\r\nchbaslangic=-1\r\n"
                                         "cxbaslangic=<BASLA>\r\nchexit=True\r\n");
    const QString settings = QString::fromStdString(dir.file("km40r.ini"));
    // --link tcp selects the file's client section, so no --tcp address is given.
    Result r = Cli({"--settings", settings, "--link", "tcp", "--json", "read", "01", "02"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(JsonField(r.out, "sent"), BytesToHex("<BASLA><OKU,01,02,><EXIT>"));
    // Each flag overrides its key in the file: CR LF comes back, and both the start text and the
    // exit are dropped.
    r = Cli({"--settings", settings, "--link", "tcp", "--json", "--crlf", "--no-start", "--no-exit",
             "read", "01", "02"});
    EXPECT_EQ(JsonField(r.out, "sent"), BytesToHex("<OKU,01,02,>\r\n")) << r.err;
    // The file is only read.
    EXPECT_EQ(ReadFile(dir.file("km40r.ini")).find("chhex"), std::string::npos);
}

TEST(CliProcess, AnExchangeGoesToEveryDeviceOnTheServerLinkNamedAsTheWindowNamesThem) {
    // The CLI listens on a free port and waits for three devices; the write goes to each of them.
    Child cli(CliProgram(),
              {"--listen", "0", "--devices", "3", "--wait", "20", "write", "01", "02", "7"});
    const std::string listening = cli.FirstLine(true);
    ASSERT_TRUE(listening.starts_with("listening on 0.0.0.0:")) << listening;
    // The port is whatever follows the last ':' in the "listening on" line.
    const QString port = QString::fromStdString(listening.substr(listening.rfind(':') + 1));
    // One simulator process opens three connections to the CLI.
    Child sims(KM40R_DEVICE_SIM,
               {"--connect", "127.0.0.1:" + port, "--count", "3", "--no-catalogue"});
    ASSERT_EQ(cli.Finished(), 0) << cli.Err();
    // Each record is a header naming the peer and a number in parentheses, then the echoed frame;
    // the number is captured to tell the connections apart.
    const std::regex record(R"(\[127\.0\.0\.1 \((\d+)\)\]\n<OK,01,02,7>\r\n)");
    std::set<std::string> sockets;
    int records = 0;
    for (auto it = std::sregex_iterator(cli.Out().begin(), cli.Out().end(), record);
         it != std::sregex_iterator(); ++it, ++records)
        sockets.insert((*it)[1]);
    EXPECT_EQ(records, 3) << cli.Out();
    // Three records with three distinct numbers: each device answered once and none twice.
    EXPECT_EQ(sockets.size(), 3u) << cli.Out();
}

TEST(CliProcess, ReadsAndWritesOnAPseudoTerminal) {
    // In --pty mode the simulator prints the path of its terminal as its first line.
    Child sim(KM40R_DEVICE_SIM, {"--pty", "--no-catalogue"});
    const QString path = QString::fromStdString(sim.FirstLine());
    ASSERT_TRUE(path.startsWith("/dev/")) << path.toStdString();
    // 115200 is one of the accepted baud rates listed in the failures test below.
    Result r = Cli({"--serial", path, "--baud", "115200", "write", "05", "01", "abc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<OK,05,01,abc>\r\n");
    // A second process reads the value back, so the simulator kept it between the two openings of
    // the terminal.
    r = Cli({"--serial", path, "read", "05", "01"});
    EXPECT_EQ(r.out, "<OK,05,01,abc>\r\n") << r.err;
}

TEST(CliProcess, AScriptRunsLineByLineAndStopsAtTheFirstFailureNamingIt) {
    TcpDevice device;
    TempDir dir;
    // The script mixes a '#' comment, CR LF and LF endings, a blank line, leading blanks, an
    // anchored expect with escaped \r\n, a wait, a raw send and a plain-substring expect.
    WriteFile(dir.file("ok.txt"), "# set and check\r\n"
                                  "write 02 01 4:19200\r\n"
                                  "\n"
                                  "  read 02 01\n"
                                  "expect ^<OK,02,01,4>\\r\\n$\n"
                                  "wait 10\n"
                                  "send <OKU,02,01,>\n"
                                  "expect OK,02,01,4\n");
    Result r = Cli(
        {"--tcp", device.Address(), "--choice", "run", QString::fromStdString(dir.file("ok.txt"))});
    EXPECT_EQ(r.status, 0) << r.err;
    // Only read, write and send print answers; comments, blank lines, wait and expect add nothing
    // to standard output.
    EXPECT_EQ(r.out, "<OK,02,01,4>\r\n<OK,02,01,4>\r\n<OK,02,01,4>\r\n");

    WriteFile(dir.file("fails.txt"), "read 02 01\nexpect OK,02,01,5 200\nsend never\n");
    r = Cli({"--tcp", device.Address(), "run", QString::fromStdString(dir.file("fails.txt"))});
    // A failed expect is status 3, and the message names the file and line.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(dir.file("fails.txt") + ":2: expect 'OK,02,01,5' failed"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "<OK,02,01,4>\r\n"); // nothing after the failure

    // A wrong line stops the script before anything is sent.
    WriteFile(dir.file("wrong.txt"), "read 02 01\nfrobnicate\n");
    r = Cli({"--tcp", device.Address(), "run", QString::fromStdString(dir.file("wrong.txt"))});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(dir.file("wrong.txt") + ":2: unknown command 'frobnicate'"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(CliProcess, FailuresEndWithTheirStatusAndMessage) {
    TcpDevice device;
    // A port nobody listens on: bound, then released.
    quint16 closedPort = 0;
    {
        // The probe frees the port when it leaves this block, which leaves closedPort without a
        // listener.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // A device that takes the connection and never answers.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
    const QString muteAddress = "127.0.0.1:" + QString::number(mute.serverPort());

    // Each case gives the arguments, the expected exit status and the start of standard error.
    // Status 1 is a link that cannot open, 2 is rejected input, 3 is no answer in time.
    const struct {
        QStringList arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"--tcp", "127.0.0.1:" + QString::number(closedPort), "send", "x"},
         1,
         "km40r-cli: TCP Client Hata Olu\xC5\x9Ftu. Hata Kodu:10061 (Connection refused)\n"},
        {{"--serial", "/nonexistent/ttyX", "send", "x"},
         1,
         "km40r-cli: TCOMPORT : cannot open /nonexistent/ttyX\n"},
        {{"--tcp", device.Address(), "--hex-escapes", "send", "A$G1"},
         2,
         "km40r-cli: '$G1' is not a valid integer value\n"},
        {{"--tcp", device.Address(), "--frobnicate", "send", "x"},
         2,
         "km40r-cli: unknown option '--frobnicate'\n"},
        {{"--tcp", device.Address(), "read", "01"},
         2,
         "km40r-cli: naming a setting by its description needs --catalogue FILE\n"},
        {{"--tcp", device.Address(), "send"},
         2,
         "km40r-cli: usage: km40r-cli [options] send TEXT\n"},
        {{"--tcp"}, 2, "km40r-cli: --tcp needs a value\n"},
        {{"--serial", "ttyS0", "--baud", "1200", "send", "x"},
         2,
         "km40r-cli: invalid value for --baud: '1200' (one of 2400, 4800, 9600, 19200, 28800, "
         "38400, 56000, 57600, 115200)\n"},
        {{"--tcp", muteAddress, "--timeout", "300", "send", "x"},
         3,
         "km40r-cli: nothing arrived within 300 ms from " + muteAddress.toStdString() + "\n"},
    };
    for (const auto& c : cases) {
        const Result r = Cli(c.arguments);
        const std::string name = c.arguments.join(' ').toStdString();
        EXPECT_EQ(r.status, c.status) << name << "\n" << r.err;
        // Only the start is compared, since more text such as the usage hint may follow the
        // message.
        EXPECT_TRUE(r.err.starts_with(c.message)) << name << "\n" << r.err;
    }
}

TEST(CliProcess, FollowsTheConventionsOfCommandLinePrograms) {
    TcpDevice device;
    const QString address = device.Address();
    // --version
    Result r = Cli({"--version"});
    EXPECT_EQ(r.status, 0);
    // The version has four dot-separated numbers.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(km40r-cli \d+\.\d+\.\d+\.\d+\n)"))) << r.out;
    // -q, --quiet: no records, only errors.
    r = Cli({"--tcp", address, "-q", "write", "05", "05", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With -q a successful write prints nothing on either stream.
    EXPECT_EQ(r.out + r.err, "");
    TcpDevice silent({"--fault", "silent"});
    r = Cli({"--tcp", silent.Address(), "--quiet", "--timeout", "200", "read", "05", "05"});
    EXPECT_EQ(r.status, 3);
    // --quiet still reports errors: the timeout message appears and the status is 3.
    EXPECT_NE(r.err.find("nothing arrived within 200 ms"), std::string::npos) << r.err;
    // run - reads the script from standard input.
    r = Cli({"--tcp", address, "run", "-"}, "read 05 05\nexpect <OK,05,05,1>\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<OK,05,05,1>\r\n");
    // The usage hint follows command-line errors only.
    r = Cli({"--tcp", address, "--frobnicate", "send", "x"});
    EXPECT_NE(r.err.find("(--help shows the options)"), std::string::npos) << r.err;
    r = Cli({"--tcp", address, "run", "-"}, "frobnicate\n");
    EXPECT_EQ(r.status, 2);
    // The exact match shows that a script error carries no usage hint; instead it lists the
    // script's commands.
    EXPECT_EQ(r.err, "km40r-cli: (standard input):1: unknown command 'frobnicate' (send, send!, "
                     "read, write, wait or expect)\n");
    // Unknown commands are quoted with their non-printing bytes escaped.
    r = Cli({"--tcp", address, "fl\x1b[2Jash"});
    // The ESC byte (0x1B) is shown as \x1B, so the quoted name cannot drive the terminal.
    EXPECT_TRUE(r.err.starts_with("km40r-cli: unknown command 'fl\\x1B[2Jash'")) << r.err;
    r = Cli({"--tcp", address, "run", "-"}, "s\tend\rx\n");
    // The tab ends the first word, so only 's' is reported as the command.
    EXPECT_TRUE(r.err.starts_with("km40r-cli: (standard input):1: unknown command 's'")) << r.err;
    r = Cli({"--tcp", address, "run", "-"}, "se\x7fnd x\n");
    // DEL (0x7F) inside the word is shown escaped as \x7F.
    EXPECT_TRUE(r.err.starts_with("km40r-cli: (standard input):1: unknown command 'se\\x7Fnd'"))
        << r.err;
    // A serial setting that is wrong in the settings file does not block
    // another link.
    TempDir dir;
    // 1234 is not an accepted baud rate. The TCP read below still succeeds, and only the serial
    // link is refused with status 2.
    WriteFile(dir.file("s.ini"), "[com]\r\nbaud=1234\r\n");
    r = Cli({"--settings", QString::fromStdString(dir.file("s.ini")), "--tcp", address, "read",
             "05", "05"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Cli(
        {"--settings", QString::fromStdString(dir.file("s.ini")), "--serial", "ttyX", "send", "x"});
    EXPECT_EQ(r.status, 2);
    // An address in brackets; an IPv6 literal.
    r = Cli({"--tcp", "[127.0.0.1]:" + address.section(':', 1), "read", "05", "05"});
    EXPECT_EQ(r.out, "<OK,05,05,1>\r\n") << r.err;
    Child six(KM40R_DEVICE_SIM, {"--listen", "0", "--bind", "::1", "--no-catalogue"});
    const QString sixAddress = QString::fromStdString(six.FirstLine());
    // The test skips if the simulator did not bind the IPv6 loopback and print it in brackets.
    if (!sixAddress.startsWith("[::1]:"))
        GTEST_SKIP() << "no IPv6 loopback here";
    r = Cli({"--tcp", sixAddress, "--json", "write", "05", "05", "6"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The device field keeps the bracketed form, port included.
    EXPECT_EQ(JsonField(r.out, "device"), sixAddress.toStdString());
    EXPECT_EQ(JsonField(r.out, "received"), BytesToHex("<OK,05,05,6>\r\n"));
}

TEST(CliProcess, TheManualPageRendersItsParagraphs) {
    QProcess man;
    man.setProgram("man");
    // -l renders the given file instead of looking up an installed page.
    man.setArguments({"-l", KM40R_MANUAL_PAGE});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The wide page keeps each sentence on one line, so the phrase below can be found whole.
    environment.insert("MANWIDTH", "200");
    environment.insert("MAN_KEEP_FORMATTING", "");
    man.setProcessEnvironment(environment);
    man.start();
    // A man that cannot be started skips the test rather than failing it.
    if (!man.waitForStarted(10000))
        GTEST_SKIP() << "man is not installed";
    ASSERT_TRUE(man.waitForFinished(30000));
    const std::string page = man.readAllStandardOutput().toStdString();
    ASSERT_NE(page.find("km40r-cli"), std::string::npos) << page;
    // No words run together after a font change.
    EXPECT_NE(page.find("Blank lines and lines starting with"), std::string::npos) << page;
    // "Blanklines" would appear if a font change swallowed the space between the two words.
    EXPECT_EQ(page.find("Blanklines"), std::string::npos);
}

} // namespace
} // namespace km40r::test
