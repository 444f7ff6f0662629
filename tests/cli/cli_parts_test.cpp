// km40r-cli's parts without a link: the command line with the settings file,
// the scripts, and the output of an exchange.
#include "cli_options.h"
#include "configuration.h"
#include "output.h"
#include "program.h"
#include "script.h"
#include "setting_commands.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <tuple>

namespace km40r::cli {
namespace {

using test::TempDir;
using test::WriteFile;

// The options as one comparable value.
auto Fields(const ExchangeOptions& e) {
    // Only these six values are compared, and both sides of each comparison go through this
    // function, so the tuple's order need not match the struct's.
    return std::tuple(e.outgoing.crlf, e.outgoing.dec, e.outgoing.hex, e.startText, e.start,
                      e.exitText);
}

// ParseCommandLine throws UsageError for a wrong line; an exception thrown here fails the calling
// test.
Options Parse(std::vector<std::string> arguments) {
    return ParseCommandLine(arguments);
}

// Success gives "(accepted)", so a case that should fail but parses shows up as a readable
// mismatch instead of a missing exception.
std::string UsageMessage(std::vector<std::string> arguments) {
    try {
        ParseCommandLine(arguments);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(CliOptions, DefaultsAreThoseOfTheWindowsFirstRun) {
    const Options o = Parse({"--serial", "ttyUSB0", "send", "x"});
    EXPECT_EQ(o.link, LinkKind::Serial);
    EXPECT_EQ(o.serialPort, "ttyUSB0");
    // Serial settings are strings, so the four join into one: "9600" + "8" + "Yok" + "1".
    EXPECT_EQ(o.baud + o.dataBits + o.parity + o.stopBits, "96008Yok1");
    // By default CR LF is appended, neither kind of escape is read, and there is no start text.
    EXPECT_EQ(Fields(o.exchange), Fields(ExchangeOptions{{true, false, false}, false, "", false}));
    EXPECT_EQ(o.idleMs, 300);
    EXPECT_EQ(o.timeoutMs, 5000);
    EXPECT_EQ(o.format, OutputFormat::Text);
    EXPECT_EQ(o.command, (std::vector<std::string>{"send", "x"}));
}

TEST(CliOptions, TheSettingsFileIsReadAsTheWindowWritesItAndFlagsWin) {
    TempDir dir;
    // Lines end in CR LF as the window writes them. Booleans come as 0, -1 and True: chcrlf=0
    // turns CR LF off, while chhex=-1 and chdec=True turn both escapes on. The start text holds a
    // raw byte that must come through unchanged.
    WriteFile(dir.file("s.ini"), "[com]\r\nport=COM3\r\nbaud=19200\r\ndatabit=7\r\nparity=Odd\r\n"
                                 "stopbit=2\r\n[ayar]\r\nchcrlf=0\r\nchhex=-1\r\nchdec=True\r\n"
                                 "chbaslangic=-1\r\ncxbaslangic=<B\xDD>\r\nchexit=-1\r\n");
    // --link serial names no port, so the port comes from the file.
    Options o = Parse({"--settings", dir.file("s.ini"), "--link", "serial", "run", "f"});
    EXPECT_EQ(o.serialPort, "COM3");
    EXPECT_EQ(o.baud + o.dataBits + o.parity + o.stopBits, "192007Odd2");
    EXPECT_EQ(Fields(o.exchange),
              Fields(ExchangeOptions{{false, true, true}, true, "<B\xDD>", true}));

    // Options may follow the command words, and each given flag beats the file. Parity and the
    // start text, which no flag touches, still come from the file.
    o = Parse({"run", "f", "--settings", dir.file("s.ini"), "--serial", "/dev/pts/4", "--baud=2400",
               "--crlf", "--no-hex-escapes", "--no-dec-escapes", "--no-start", "--no-exit"});
    EXPECT_EQ(o.serialPort, "/dev/pts/4");
    EXPECT_EQ(o.baud + o.parity, "2400Odd");
    EXPECT_EQ(Fields(o.exchange),
              Fields(ExchangeOptions{{true, false, false}, false, "<B\xDD>", false}));

    WriteFile(dir.file("bad.ini"), "[ayar]\r\nchcrlf=maybe\r\n[com]\r\nbaud=1234\r\n");
    // The message names the file and the offending value, as the file's own text wrote it.
    EXPECT_EQ(UsageMessage({"--settings", dir.file("bad.ini"), "--serial", "x", "send", "y"}),
              dir.file("bad.ini") + ": 'maybe' is not a valid boolean value");
}

TEST(CliOptions, WrongCommandLinesAreNamed) {
    // Each wrong command line is paired with the exact message it must produce.
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--tcp", "127.0.0.1", "send", "x"},
         "invalid value for --tcp: '127.0.0.1' (HOST:PORT or [ADDRESS]:PORT)"},
        {{"--tcp", "h:1", "--listen", "0", "send", "x"},
         "give only one of --serial, --tcp, --listen and --link"},
        {{"--tcp", "h:1", "--devices", "2", "send", "x"},
         "--devices goes with --listen or --link listen"},
        {{"--tcp", "h:1", "--baud", "9600", "send", "x"},
         "--baud goes with --serial or --link serial"},
        {{"--serial", "s", "--parity", "None", "send", "x"},
         "invalid value for --parity: 'None' (one of Yok, Even, Odd)"},
        {{"--tcp", "h:1", "--hex", "--json", "send", "x"},
         "give only one of --text, --hex, --dec and --json"},
        {{"--tcp", "h:1", "--idle", "-1", "send", "x"}, "invalid value for --idle: '-1'"},
        {{"--tcp", "h:1", "--crlf=1", "send", "x"}, "--crlf takes no value"},
        {{"--tcp", "h:1", "flash", "x"},
         "unknown command 'flash' (send, read, write, run, list, read-all, save-profile, diff or "
         "apply)"},
        {{"--tcp", "h:1", "read-all"}, "read-all needs --catalogue FILE"},
        {{"--tcp", "h:1", "save-profile", "p.csv"}, "save-profile needs --catalogue FILE"},
        {{"--tcp", "h:1", "apply"}, "usage: km40r-cli [options] apply FILE"},
        {{"--tcp", "h:1", "diff", "a", "b"}, "usage: km40r-cli [options] diff FILE"},
        {{"send", "x"}, "no link given (--serial, --tcp, --listen or --link)"},
        {{"--tcp", "h:1"},
         "no command given (send, read, write, run, list, read-all, save-profile, diff or apply)"},
        {{"--link", "modem", "send", "x"},
         "invalid value for --link: 'modem' (serial, tcp or listen)"},
        // The window's allow list and this one read entries by one rule.
        {{"--listen", "0", "--allow", "10.1.0.0/33", "send", "x"},
         "invalid value for --allow: '10.1.0.0/33' (ADDRESS or ADDRESS/BITS)"},
        {{"--listen", "0", "--allow", "127.1", "send", "x"},
         "invalid value for --allow: '127.1' (ADDRESS or ADDRESS/BITS)"},
    };
    // The expected message is streamed on failure, so a failing case can be told from the others.
    for (const auto& c : cases)
        EXPECT_EQ(UsageMessage(c.arguments), c.message) << c.message;
    const Options allowing =
        Parse({"--listen", "0", "--allow", "127.0.0.2", "--allow", "fd00::/8", "send", "x"});
    EXPECT_TRUE(allowing.allow.Allows("127.0.0.2"));
    EXPECT_FALSE(allowing.allow.Allows("127.0.0.3"));
    EXPECT_TRUE(allowing.allow.Allows("fd00::9"));
    // With no --allow entries, every address is allowed.
    EXPECT_TRUE(Parse({"--listen", "0", "send", "x"}).allow.Everyone());
    // After "--", everything is a word of the command.
    EXPECT_EQ(Parse({"--tcp", "h:1", "send", "--", "--crlf"}).command[1], "--crlf");
}

TEST(CliScript, LinesBecomeStepsAndWrongLinesAreNamed) {
    // Comment and blank lines are skipped but still counted for `where`, so the send on the third
    // line is "s.txt:3". After the command word one space is dropped and the rest kept: "  send
    // two  blanks" gives " two  blanks". The last argument of write takes the rest of the line,
    // spaces included.
    const auto steps =
        ParseScript("# c\r\n\r\n  send  two  blanks\r\nread 01 02\nwrite 01 02 3:96 00\n"
                    "wait 50\nexpect <OK, *>\n",
                    "s.txt");
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[0].arguments, std::vector<std::string>{" two  blanks"});
    EXPECT_EQ(steps[0].where, "s.txt:3");
    EXPECT_EQ(steps[1].arguments, (std::vector<std::string>{"01", "02"}));
    EXPECT_EQ(steps[2].arguments, (std::vector<std::string>{"01", "02", "3:96 00"}));
    EXPECT_EQ(steps[3].kind, ScriptStep::Kind::Wait);
    EXPECT_EQ(steps[4].arguments, std::vector<std::string>{"<OK, *>"});

    const std::pair<const char*, const char*> wrong[] = {
        {"read 01\n", "s.txt:1: usage: read GROUP SETTING"},
        {"\nread 01 02 03\n", "s.txt:2: usage: read GROUP SETTING"},
        {"write 01 02\n", "s.txt:1: usage: write GROUP SETTING VALUE"},
        {"wait soon\n", "s.txt:1: usage: wait MS"},
        {"expect\n", "s.txt:1: expect needs a regular expression"},
        {"sned x\n", "s.txt:1: unknown command 'sned' (send, send!, read, write, wait or expect)"},
    };
    for (const auto& [text, message] : wrong) {
        try {
            ParseScript(text, "s.txt");
            // Reached only when no UsageError was thrown.
            ADD_FAILURE() << text;
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(CliScript, ExpectTakesALongestWaitAndSendMayAwaitNoAnswer) {
    // A trailing number after the pattern is the longest wait; "expect a b" has no number, so "a
    // b" is the whole pattern, and "expect 500" has only the pattern. "send!" and "send
    // --no-answer" both await no answer, the latter keeping " <R>" after dropping one of two
    // spaces. "--no-answers" is not the flag and stays text of a plain send.
    const auto steps = ParseScript("expect <OK> 250\nexpect a b\nexpect 500\nsend! <R>\n"
                                   "send --no-answer  <R>\nsend --no-answers\n",
                                   "s.txt");
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[0].arguments, (std::vector<std::string>{"<OK>", "250"}));
    EXPECT_EQ(steps[1].arguments, std::vector<std::string>{"a b"});
    EXPECT_EQ(steps[2].arguments, std::vector<std::string>{"500"}); // the pattern alone
    EXPECT_EQ(steps[3].kind, ScriptStep::Kind::SendNoAnswer);
    EXPECT_EQ(steps[3].arguments, std::vector<std::string>{"<R>"});
    EXPECT_EQ(steps[4].kind, ScriptStep::Kind::SendNoAnswer);
    EXPECT_EQ(steps[4].arguments, std::vector<std::string>{" <R>"});
    EXPECT_EQ(steps[5].kind, ScriptStep::Kind::Send);
    EXPECT_EQ(steps[5].arguments, std::vector<std::string>{"--no-answers"});
}

TEST(CliScript, TheTextMustBeUtf8OrIsReadAsCodePage1254) {
    // In UTF-8 a leading byte order mark is dropped; in cp1254 the single byte 0xDE becomes the
    // two-byte UTF-8 sequence C5 9E.
    EXPECT_EQ(ScriptText("\xEF\xBB\xBFsend \xC5\x9E\n", "utf-8", "f"), "send \xC5\x9E\n");
    EXPECT_EQ(ScriptText("send \xDE\n", "cp1254", "f"), "send \xC5\x9E\n");
    const std::pair<std::string, std::string> wrong[] = {
        {"send \xDE\n", "f:1:6: not UTF-8 (byte 0xDE)"},
        {"a\n\xC5\x9E\xC0\x80\n", "f:2:2: not UTF-8 (byte 0xC0)"}, // overlong
        {"a\nb\n\xED\xA0\x80", "f:3:1: not UTF-8 (byte 0xED)"},    // surrogate
        {"\xF4\x90\x80\x80", "f:1:1: not UTF-8 (byte 0xF4)"},      // above U+10FFFF
        {"ab\xE2\x82", "f:1:3: not UTF-8 (byte 0xE2)"},            // cut short
    };
    for (const auto& [text, message] : wrong) {
        try {
            ScriptText(text, "utf-8", "f");
            ADD_FAILURE() << message;
        } catch (const UsageError& e) {
            // Only the start is fixed, so the message may carry more after it.
            EXPECT_TRUE(std::string(e.what()).starts_with(message)) << e.what();
        }
    }
}

TEST(CliSettingCommands, BuiltAsTheSettingEditorBuildsThem) {
    const Options o = Parse({"--tcp", "h:1", "send", "x"});
    // A read is built as <OKU,GROUP,SETTING,>, with the trailing comma and an empty value.
    EXPECT_EQ(ReadText(o, {"01", "02"}), "<OKU,01,02,>");
    // Without a catalogue the value goes whole, a list's choice with --choice.
    EXPECT_EQ(WriteText(o, {"01", "02", "3:9600"}), "<YAZ,01,02,3:9600>");
    // With --choice only the part before the colon is sent: "3:9600" gives "3".
    EXPECT_EQ(WriteText(Parse({"--tcp", "h:1", "--choice", "send", "x"}), {"01", "02", "3:9600"}),
              "<YAZ,01,02,3>");
    // Surrounding blanks, tabs and line ends are trimmed from the value.
    EXPECT_EQ(WriteText(o, {"01", "02", " \t12\r\n"}), "<YAZ,01,02,12>");
    EXPECT_EQ(WriteText(o, {"01", "02", "\xC5\x9E"}), "<YAZ,01,02,\xDE>"); // UTF-8 in, 1254 out
    // Without a catalogue a setting has no description to be named by.
    EXPECT_THROW(ReadText(o, {"Seri port h\xC4\xB1z\xC4\xB1"}), UsageError);
}

TEST(CliOutput, EachFormatRendersTheRecord) {
    // The answer arrives in two chunks at 0 and 5 ms ("<OK", then ">\r\n"); the exchange starts at
    // 0 and ends at 5. Sent "AB" appears only in JSON.
    ExchangeRecord r{"127.0.0.1 (7)", "AB", {{0, "<OK"}, {5, ">\r\n"}}, 0, 5};
    EXPECT_EQ(RenderExchange(r, OutputFormat::Text, false, false), "<OK>\r\n");
    // Hex writes each byte as two digits followed by '-'; the last argument adds a "[device]"
    // heading line.
    EXPECT_EQ(RenderExchange(r, OutputFormat::Hex, false, true),
              "[127.0.0.1 (7)]\n3C-4F-4B-3E-0D-0A-\n");
    EXPECT_EQ(RenderExchange(r, OutputFormat::Dec, false, false), "60-79-75-62-13-10-\n");
    const std::string t0 = ClockText(0), t5 = ClockText(5);
    // ClockText(5) ends in ".005", the milliseconds padded to three digits.
    EXPECT_EQ(t5.substr(8), ".005");
    // With times, each chunk gets its own line with its arrival time. "<OK" has no line end, so
    // one is added, while ">\r\n" keeps its own.
    EXPECT_EQ(RenderExchange(r, OutputFormat::Text, true, false), t0 + " <OK\n" + t5 + " >\r\n");
    EXPECT_EQ(RenderExchange(r, OutputFormat::Hex, true, false),
              t0 + " 3C-4F-4B-\n" + t5 + " 3E-0D-0A-\n");
    // JSON gives the sent bytes and the joined received bytes in hex form, with start and end as
    // ISO times.
    EXPECT_EQ(
        RenderExchange(r, OutputFormat::Json, false, false),
        "{\"device\":\"127.0.0.1 (7)\",\"sent\":\"41-42-\",\"received\":\"3C-4F-4B-3E-0D-0A-\","
        "\"start\":\"" +
            IsoTime(0) + "\",\"end\":\"" + IsoTime(5) + "\"}\n");
}

TEST(CliStatus, TheWorstOfSeveralDevicesWithDifferencesBelowFailures) {
    // A difference outranks success, and a missing answer, a link failure or a usage error
    // outranks a difference.
    EXPECT_EQ(WorseStatus(kExitOk, kExitDiffers), kExitDiffers);
    EXPECT_EQ(WorseStatus(kExitDiffers, kExitNoAnswer), kExitNoAnswer);
    EXPECT_EQ(WorseStatus(kExitLink, kExitDiffers), kExitLink);
    EXPECT_EQ(WorseStatus(kExitDiffers, kExitUsage), kExitUsage);
}

TEST(CliConfiguration, EachDeviceOfTheServerLinkGetsAProfileFileOfItsOwn) {
    EXPECT_EQ(DeviceProfilePath("profil.csv", "127.0.0.1 (7)"), "profil-127.0.0.1_7.csv");
    // The directory is kept as given. A name with no extension gets the suffix at its end, and the
    // run of a space, non-ASCII bytes and '/' becomes one underscore.
    EXPECT_EQ(DeviceProfilePath("/srv/hat 1/profil", "Kazan \xC5\x9F/2"),
              "/srv/hat 1/profil-Kazan_2");
    // Only the last dot starts the extension, so "a.b" keeps its dot. Leading "[::" is dropped and
    // "]:" becomes one underscore.
    EXPECT_EQ(DeviceProfilePath("a.b.csv", "[::1]:7890"), "a.b-1_7890.csv");
}

} // namespace
} // namespace km40r::cli
