// km40r-cli's rules for what it sends and how it judges answers, as a child
// process against the device simulator: values sent whole unless they are a
// list's choice, no second command inside a code or value, the whole script
// checked before a byte goes out, script encodings, answers judged.
#include "cli_child.h"
#include "support/temp_dir.h"

#include "core/byte_render.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace km40r::test {
namespace {

// What the simulator logged as received, one entry per chunk.
bool Received(const std::string& log) {
    return log.find(" bytes: ") != std::string::npos || log.find(" byte: ") != std::string::npos;
}

TEST(CliRules, AValueGoesWholeUnlessItIsAListsChoice) {
    TcpDevice device;
    // A text setting: the whole value, as the text editor sends it.
    Result r = Cli({"--tcp", device.Address(), "write", "05", "02", "12:30:00"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<OK,05,02,12:30:00>\r\n");
    // --choice: a list's choice, the text before ':'.
    r = Cli({"--tcp", device.Address(), "--choice", "write", "05", "03", "3:9600"});
    EXPECT_EQ(r.out, "<OK,05,03,3>\r\n") << r.err;
    // The catalogue tells the kinds apart: a list setting's choice and a
    // text setting's whole value.
    const QStringList catalogue = {"--tcp", device.Address(), "--catalogue", SAMPLE_CATALOGUE};
    r = Cli(catalogue + QStringList{"write", "01", "02", "4:19200"});
    EXPECT_EQ(r.out, "<OK,01,02,4>\r\n") << r.err;
    r = Cli(catalogue + QStringList{"write", "01", "07", "10.0.0.5:80"});
    EXPECT_EQ(r.out, "<OK,01,07,10.0.0.5:80>\r\n") << r.err;
}

TEST(CliRules, ACodeOrValueCannotCarryASecondCommand) {
    TcpDevice device;
    const struct {
        QStringList command;
        std::string message;
    } refused[] = {
        {{"write", "01", "01", "1><YAZ,09,04,1"}, "the value '1><YAZ,09,04,1' holds '>'"},
        {{"write", "01", "01", "1,2"}, "the value '1,2' holds ','"},
        {{"write", "01", "01", "a\rb"}, "the value 'a\\rb' holds '\\r'"},
        {{"read", "", ""}, "a group or setting code is empty"},
        {{"read", "01>", "01"}, "the group code '01>' holds '>'"},
        {{"write", "01", "0<1", "5"}, "the setting code '0<1' holds '<'"},
    };
    for (const auto& c : refused) {
        const Result r = Cli(QStringList{"--tcp", device.Address()} + c.command);
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Also with the catalogue, and in a script, naming the line.
    Result r = Cli({"--tcp", device.Address(), "--catalogue", SAMPLE_CATALOGUE, "write", "01", "01",
                    "1><YAZ,09,04,1"});
    EXPECT_EQ(r.status, 2) << r.err;
    TempDir dir;
    WriteFile(dir.file("s.txt"), "read 01 01\nwrite 01 01 1><YAZ,09,04,1\n");
    r = Cli({"--tcp", device.Address(), "run", QString::fromStdString(dir.file("s.txt"))});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(dir.file("s.txt") + ":2: the value"), std::string::npos) << r.err;
    EXPECT_FALSE(Received(device.Log())) << device.Log();
    // --raw-values sends a value as it is, for a device that needs it.
    r = Cli({"--tcp", device.Address(), "--raw-values", "write", "01", "01", "1,2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<OK,01,01,1,2>\r\n");
    // send stays raw, as the window's input line is.
    r = Cli({"--tcp", device.Address(), "send", "<OKU,01,01,>"});
    EXPECT_EQ(r.out, "<OK,01,01,1,2>\r\n");
}

TEST(CliRules, TheWholeScriptIsCheckedBeforeTheFirstByte) {
    TcpDevice device;
    TempDir dir;
    const struct {
        std::string script;
        std::string message;
        QStringList more;
    } cases[] = {
        {"read 01 01\nexpect (unclosed\n", ":2: expect: not a regular expression: '(unclosed'", {}},
        {"read 01 01\n\nsend A$G1\n", ":3: '$G1' is not a valid integer value", {"--hex-escapes"}},
        {"read 01 01\nwrite 01 99 5\n", ":2: ", {"--catalogue", SAMPLE_CATALOGUE}},
        {"read 01 01\nread \"No such setting\"\n", ":2: ", {"--catalogue", SAMPLE_CATALOGUE}},
        {"read 01 01\nwrite \"Parite\" Mor\n",
         ":2: \"Mor\" is not a choice",
         {"--catalogue", SAMPLE_CATALOGUE}},
    };
    for (const auto& c : cases) {
        WriteFile(dir.file("s.txt"), c.script);
        const Result r = Cli(QStringList{"--tcp", device.Address(), "run",
                                         QString::fromStdString(dir.file("s.txt"))} +
                             c.more);
        EXPECT_EQ(r.status, 2) << c.script << r.err;
        EXPECT_NE(r.err.find(dir.file("s.txt") + c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(Received(device.Log())) << device.Log();
}

TEST(CliRules, AScriptMayHoldAByteOrderMarkOrBeCodePage1254) {
    TcpDevice device;
    TempDir dir;
    // A byte-order mark before the first command.
    WriteFile(dir.file("bom.txt"), "\xEF\xBB\xBF"
                                   "write 05 01 \xC5\x9E"
                                   "eker\nread 05 01\n");
    Result r = Cli({"--tcp", device.Address(), "run", QString::fromStdString(dir.file("bom.txt"))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<OK,05,01,\xDE"
                     "eker>\r\n<OK,05,01,\xDE"
                     "eker>\r\n");
    // Saved as code page 1254: refused with the line and column, nothing
    // sent; read as such with --encoding cp1254.
    TcpDevice fresh;
    WriteFile(dir.file("ansi.txt"), "read 05 01\nwrite 05 01 \xFE\xFD\n");
    r = Cli({"--tcp", fresh.Address(), "run", QString::fromStdString(dir.file("ansi.txt"))});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(dir.file("ansi.txt") + ":2:13: not UTF-8"), std::string::npos) << r.err;
    EXPECT_FALSE(Received(fresh.Log())) << fresh.Log();
    r = Cli({"--tcp", fresh.Address(), "--encoding", "cp1254", "--json", "run",
             QString::fromStdString(dir.file("ansi.txt"))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(BytesToHex("<YAZ,05,01,\xFE\xFD>\r\n")), std::string::npos) << r.out;
}

TEST(CliRules, AnswersAreJudged) {
    TempDir dir;
    // An answer matching --fail-on fails the device.
    TcpDevice erring({"--fault", "error", "--fault-after", "1"});
    WriteFile(dir.file("e.txt"), "read 01 01\nread 01 01\n");
    Result r = Cli({"--tcp", erring.Address(), "--fail-on", "^<ERR", "run",
                    QString::fromStdString(dir.file("e.txt"))});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(dir.file("e.txt") +
                         ":2: the answer matches --fail-on '^<ERR': '<ERR,FAIL>\\r\\n'"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "<OK,01,01,>\r\n<ERR,FAIL>\r\n");
    // Garbage never meets an expect.
    TcpDevice garbled({"--fault", "garbage"});
    WriteFile(dir.file("g.txt"), "read 01 01\nexpect ^<OK 300\n");
    r = Cli({"--tcp", garbled.Address(), "run", QString::fromStdString(dir.file("g.txt"))});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(dir.file("g.txt") + ":2: expect '^<OK' failed"), std::string::npos)
        << r.err;

    // A device that says BUSY first and answers 700 ms later: expect waits
    // for the answer.
    TcpDevice busy({"--busy", "700"});
    WriteFile(dir.file("b.txt"), "write 01 01 7\nexpect <OK,01,01,7>\nread 01 01\n"
                                 "expect <OK,01,01,7> 2000\n");
    r = Cli({"--tcp", busy.Address(), "run", QString::fromStdString(dir.file("b.txt"))});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "BUSY\r\n<OK,01,01,7>\r\nBUSY\r\n<OK,01,01,7>\r\n");
    // ...and fails when the pattern does not come within its time.
    WriteFile(dir.file("b2.txt"), "read 01 01\nexpect <OK,01,01,7> 100\n");
    r = Cli({"--tcp", busy.Address(), "run", QString::fromStdString(dir.file("b2.txt"))});
    EXPECT_EQ(r.status, 3) << r.err;

    // A text that expects no answer does not wait for the timeout.
    TcpDevice silent({"--fault", "silent"});
    QElapsedTimer clock;
    clock.start();
    WriteFile(dir.file("n.txt"), "send! <RESET>\nsend --no-answer <RESET>\n");
    r = Cli({"--tcp", silent.Address(), "--timeout", "4000", "run",
             QString::fromStdString(dir.file("n.txt"))});
    EXPECT_EQ(r.status, 0) << r.err;
    r = Cli({"--tcp", silent.Address(), "--timeout", "4000", "send", "--no-answer", "<RESET>"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(clock.elapsed(), 3000);
    // --idle 0 ends an exchange at the first chunk; --timeout 0 awaits none.
    r = Cli({"--tcp", silent.Address(), "--timeout", "0", "send", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    TcpDevice plain;
    r = Cli({"--tcp", plain.Address(), "--idle", "0", "read", "01", "01"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<OK,01,01,>\r\n");
}

} // namespace
} // namespace km40r::test
