// km40r-cli's server link as a fleet of independent sessions, against
// simulated devices that behave, fall silent, drop the connection, come late
// or connect from an address that is not allowed.
#include "cli_child.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <sstream>

namespace km40r::test {
namespace {

// km40r-cli listening on a free port; its port once it listens.
class Listener {
public:
    explicit Listener(const QStringList& arguments)
        : cli_(CliProgram(), QStringList{"--listen", "0"} + arguments) {
        const std::string line = cli_.FirstLine(true);
        // Each test asserts Listening() before it uses the port or starts devices, so a program
        // that failed to listen stops the test early.
        listening_ = line.starts_with("listening on ");
        // The port is taken from after the last colon, so whatever precedes it in the announced
        // address does not matter.
        port_ = QString::fromStdString(line.substr(line.rfind(':') + 1));
    }
    bool Listening() const { return listening_; }
    // "127.0.0.1:PORT"
    QString Address() const { return "127.0.0.1:" + port_; }
    // The bare port is used by tests that open their own socket to another loopback address.
    const QString& Port() const { return port_; }
    // The reference lets a test wait for the program's exit and read its output after the devices
    // have been started.
    Child& Cli() { return cli_; }

    // Simulated devices connecting to it, with options of their own.
    Child& Devices(int count, const QStringList& more = {}) {
        // Each call starts one simulator process that connects `count` devices to this listener.
        // The unique_ptr keeps each Child at a fixed address, so a returned reference stays valid
        // when the vector grows.
        sims_.push_back(std::make_unique<Child>(
            KM40R_DEVICE_SIM, QStringList{"--connect", Address(), "--count", QString::number(count),
                                          "--no-catalogue"} +
                                  more));
        // The reference lives as long as this Listener, which owns every simulator it started.
        return *sims_.back();
    }

private:
    // Members are destroyed in reverse order, so sims_ is destroyed, and its simulators killed if
    // still running, before cli_.
    Child cli_;
    bool listening_ = false;
    QString port_;
    std::vector<std::unique_ptr<Child>> sims_;
};

// The summary objects of a --json output, by device: "ok status line error".
std::map<std::string, std::string> Summary(const std::string& out) {
    std::map<std::string, std::string> summary;
    const std::regex object(
        R"re(\{"device":"([^"]*)","ok":(true|false),"status":(\d),"line":(\d+|null),"error":(null|"[^"]*")\})re");
    // If a device name appears twice, the later object overwrites the earlier one, so a duplicate
    // shows up as a smaller map.
    for (auto it = std::sregex_iterator(out.begin(), out.end(), object);
         it != std::sregex_iterator(); ++it)
        summary[(*it)[1]] = std::string((*it)[2]) + " " + std::string((*it)[3]) + " " +
                            std::string((*it)[4]) + " " + std::string((*it)[5]);
    return summary;
}

// The exchange records of a --json output, counted by device.
std::map<std::string, int> Records(const std::string& out) {
    std::map<std::string, int> records;
    std::istringstream lines(out);
    // Only lines holding "sent": count as exchange records; summary objects have no such key. A
    // record without a device field is counted under "(no device)".
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"sent\":") != std::string::npos)
            ++records[JsonField(line, "device")];
    return records;
}

// Counts lines, not occurrences: a line holding the piece twice still adds one.
int Lines(const std::string& text, const std::string& piece) {
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        n += line.find(piece) != std::string::npos ? 1 : 0;
    return n;
}

TEST(CliFleet, ADeviceThatDropsDuringAnExchangeIsALinkFailureAtOnce) {
    // One device over the client link that closes instead of answering.
    TcpDevice dropping({"--fault", "drop"});
    QElapsedTimer clock;
    clock.start();
    // The timeout is 8000 ms against a 4000 ms limit below, so a run that waited for its timeout
    // instead of seeing the close fails the test.
    Result r = Cli({"--tcp", dropping.Address(), "--timeout", "8000", "read", "01", "01"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("TCP Client Ba\xC4\x9Flant\xC4\xB1 Kesildi"), std::string::npos) << r.err;
    // "nothing arrived" is the no-answer message; a closed link must be reported as a link failure
    // with status 1 instead.
    EXPECT_EQ(r.err.find("nothing arrived"), std::string::npos) << r.err;
    EXPECT_LT(clock.elapsed(), 4000); // not after the timeout
}

TEST(CliFleet, APartialFleetFailsAndNothingIsSent) {
    // Three devices are required within 2 s and only two connect, so the write must never reach
    // either of them.
    Listener fleet({"--devices", "3", "--wait", "2", "write", "01", "01", "9"});
    ASSERT_TRUE(fleet.Listening());
    Child& two = fleet.Devices(2);
    EXPECT_EQ(fleet.Cli().Finished(), 1);
    EXPECT_NE(fleet.Cli().Err().find("2 of 3 devices connected within 2 s"), std::string::npos)
        << fleet.Cli().Err();
    EXPECT_EQ(fleet.Cli().Out(), "");
    EXPECT_EQ(two.Finished(), 0);
    // The simulator logs what it receives on standard error, so no "write" there means no command
    // was sent.
    EXPECT_EQ(two.Err().find("write"), std::string::npos) << two.Err();
}

TEST(CliFleet, AFailingDeviceEndsItsOwnScriptAndTheOthersGoOn) {
    TempDir dir;
    const std::string script = dir.file("four.txt");
    WriteFile(script, "write 01 01 5\n# the second exchange\nread 01 01\nwrite 01 02 6\n"
                      "read 01 02\nexpect <OK,01,02,6>\n");
    Listener fleet({"--devices", "7", "--wait", "20", "--json", "--timeout", "600", "run",
                    QString::fromStdString(script)});
    ASSERT_TRUE(fleet.Listening());
    fleet.Devices(4);
    fleet.Devices(2, {"--fault", "silent", "--fault-after", "1"}); // silent from line 3
    fleet.Devices(1, {"--fault", "drop", "--fault-after", "2"});   // drops on line 4
    // The worst device: the one whose link failed.
    EXPECT_EQ(fleet.Cli().Finished(), 1) << fleet.Cli().Err();
    const std::string& out = fleet.Cli().Out();
    const auto summary = Summary(out);
    // Every device gets one summary object, failed ones included: 4 + 2 + 1 = 7.
    ASSERT_EQ(summary.size(), 7u) << out;
    int ok = 0, silent = 0, dropped = 0;
    for (const auto& [device, result] : summary) {
        // "true 0 null null" means ok, status 0, no failing line and no error.
        if (result == "true 0 null null")
            ++ok;
        else if (result.starts_with("false 3 3 \"nothing arrived within 600 ms\""))
            ++silent;
        else if (result.starts_with("false 1 4 \"TCP Master porta client ba"))
            ++dropped;
        else {
            // Any other combination names the device in the failure, so a new kind of outcome
            // cannot pass unnoticed.
            ADD_FAILURE() << device << ": " << result;
        }
    }
    EXPECT_EQ(ok, 4);
    EXPECT_EQ(silent, 2);
    EXPECT_EQ(dropped, 1);
    // Every working device ran the whole script.
    for (const auto& [device, count] : Records(out)) {
        if (summary.at(device) == "true 0 null null") {
            EXPECT_EQ(count, 4) << device;
        }
    }
    // One line per failed device on standard error, naming it and the line.
    const std::string& err = fleet.Cli().Err();
    EXPECT_EQ(Lines(err, script + ":3: nothing arrived within 600 ms"), 2) << err;
    EXPECT_EQ(Lines(err, script + ":4: TCP Master porta client ba"), 1) << err;
    // Each failed device is named by its address and a parenthesised part, giving one line per
    // failure: 2 silent + 1 dropped = 3.
    EXPECT_EQ(Lines(err, "km40r-cli: 127.0.0.1 ("), 3) << err;
}

TEST(CliFleet, StopOnFirstFailureEndsEveryDeviceAtTheFirstFailure) {
    TempDir dir;
    const std::string script = dir.file("four.txt");
    WriteFile(script, "write 01 01 5\nread 01 01\nwait 1500\nread 01 01\nread 01 01\n");
    Listener fleet({"--devices", "3", "--wait", "20", "--json", "--timeout", "400",
                    "--stop-on-first-failure", "run", QString::fromStdString(script)});
    ASSERT_TRUE(fleet.Listening());
    fleet.Devices(2);
    fleet.Devices(1, {"--fault", "silent", "--fault-after", "1"});
    EXPECT_EQ(fleet.Cli().Finished(), 3) << fleet.Cli().Err();
    // Nobody got past the wait: the silent device failed on line 2.
    for (const auto& [device, count] : Records(fleet.Cli().Out()))
        EXPECT_LE(count, 2) << device;
    // Only the first failure is reported; the devices that were stopped add no line of their own.
    EXPECT_EQ(Lines(fleet.Cli().Err(), "km40r-cli: "), 1) << fleet.Cli().Err();
}

TEST(CliFleet, ALateDeviceIsTurnedAwayNamedAndFailsTheRun) {
    TempDir dir;
    const std::string script = dir.file("slow.txt");
    // The 1500 ms wait keeps the run going long enough for a third device to connect after it has
    // started.
    WriteFile(script, "write 01 01 5\nwait 1500\nread 01 01\n");
    Listener fleet(
        {"--devices", "2", "--wait", "20", "--json", "run", QString::fromStdString(script)});
    ASSERT_TRUE(fleet.Listening());
    fleet.Devices(2);
    // The script has started: the first records are out.
    ASSERT_TRUE(fleet.Cli().Shows("\"sent\"")) << fleet.Cli().Out();
    Child& late = fleet.Devices(1);
    EXPECT_TRUE(fleet.Cli().Shows("connected after the run had started; turned away", true))
        << fleet.Cli().Err();
    EXPECT_EQ(late.Finished(), 0); // closed at once
    EXPECT_EQ(late.Err().find("read"), std::string::npos) << late.Err();
    EXPECT_EQ(late.Err().find("write"), std::string::npos) << late.Err();
    EXPECT_EQ(fleet.Cli().Finished(), 1);
    const auto summary = Summary(fleet.Cli().Out());
    ASSERT_EQ(summary.size(), 3u) << fleet.Cli().Out();
    int refused = 0;
    for (const auto& [device, result] : summary)
        refused += result == "false 1 null \"connected after the run had started; turned away\"";
    EXPECT_EQ(refused, 1) << fleet.Cli().Out();
}

TEST(CliFleet, DevicesAreNamedByTheirAnswerToIdentify) {
    TempDir dir;
    const std::string script = dir.file("id.txt");
    WriteFile(script, "write 01 01 5\nread 01 01\n");
    // The identify text is sent to each device first; the pattern's group, matched against the
    // answer, becomes the device's name.
    Listener fleet({"--devices", "3", "--wait", "20", "--json", "--timeout", "500", "--identify",
                    "<OKU,00,01,>", "--identify-pattern", "<OK,00,01,(SN-[0-9]+)>", "run",
                    QString::fromStdString(script)});
    ASSERT_TRUE(fleet.Listening());
    fleet.Devices(2, {"--serial-number", "SN-1"});
    fleet.Devices(1, {"--serial-number", "SN-2", "--fault", "silent", "--fault-after", "2"});
    EXPECT_EQ(fleet.Cli().Finished(), 3) << fleet.Cli().Err();
    const auto summary = Summary(fleet.Cli().Out());
    ASSERT_EQ(summary.size(), 3u) << fleet.Cli().Out();
    // Units SN-11, SN-12 and SN-21; SN-21 fell silent on the script's read.
    EXPECT_EQ(summary.at("SN-11"), "true 0 null null") << fleet.Cli().Out();
    EXPECT_EQ(summary.at("SN-12"), "true 0 null null") << fleet.Cli().Out();
    EXPECT_EQ(summary.at("SN-21"), "false 3 2 \"nothing arrived within 500 ms\"");
    // Two records for two script exchanges: the identify exchange produces no record of its own.
    EXPECT_EQ(Records(fleet.Cli().Out()).at("SN-12"), 2) << fleet.Cli().Out();
    EXPECT_EQ(Lines(fleet.Cli().Err(), "km40r-cli: SN-21: " + script + ":2: nothing arrived"), 1)
        << fleet.Cli().Err();
    // Without a pattern, the whole answer names the device; no answer fails.
    Listener plain({"--devices", "1", "--wait", "20", "--timeout", "400", "--identify",
                    "<OKU,00,01,>", "read", "01", "01"});
    ASSERT_TRUE(plain.Listening());
    // With no fault-after the device is silent from the start, so identify itself goes unanswered
    // and the run ends with the no-answer status 3.
    plain.Devices(1, {"--serial-number", "U", "--fault", "silent"});
    EXPECT_EQ(plain.Cli().Finished(), 3);
    EXPECT_NE(plain.Cli().Err().find("nothing arrived within 400 ms in answer to --identify"),
              std::string::npos)
        << plain.Cli().Err();
    Listener whole(
        {"--devices", "1", "--wait", "20", "--identify", "<OKU,00,01,>", "read", "01", "01"});
    ASSERT_TRUE(whole.Listening());
    whole.Devices(1, {"--serial-number", "U"});
    EXPECT_EQ(whole.Cli().Finished(), 0) << whole.Cli().Err();
    // In text output each device's answers follow a "[name]" line; here the name is the unmatched
    // answer, brackets included.
    EXPECT_EQ(whole.Cli().Out(), "[<OK,00,01,U1>]\n<OK,01,01,>\r\n");
}

TEST(CliFleet, InStationModeEveryDeviceRunsTheWholeScriptAsItComes) {
    TempDir dir;
    const std::string script = dir.file("station.txt");
    WriteFile(script, "write 01 01 5\nread 01 01\nexpect <OK,01,01,5>\n");
    // --each runs each device through the whole script as soon as it connects, instead of waiting
    // for the full fleet.
    Listener station({"--each", "--devices", "3", "--wait", "30", "--json", "run",
                      QString::fromStdString(script)});
    ASSERT_TRUE(station.Listening());
    station.Devices(1);
    // The first unit is under way before the others are plugged in.
    ASSERT_TRUE(station.Cli().Shows("\"sent\"")) << station.Cli().Err();
    station.Devices(2);
    EXPECT_EQ(station.Cli().Finished(), 0) << station.Cli().Err();
    const auto records = Records(station.Cli().Out());
    EXPECT_EQ(records.size(), 3u) << station.Cli().Out();
    for (const auto& [device, count] : records)
        EXPECT_EQ(count, 2) << device;
    const auto summary = Summary(station.Cli().Out());
    EXPECT_EQ(summary.size(), 3u) << station.Cli().Out();
    for (const auto& [device, result] : summary)
        EXPECT_EQ(result, "true 0 null null") << device;

    // Fewer devices done than asked when --wait ends: a failure.
    Listener short_({"--each", "--devices", "2", "--wait", "2", "read", "01", "01"});
    ASSERT_TRUE(short_.Listening());
    short_.Devices(1);
    EXPECT_EQ(short_.Cli().Finished(), 1);
    EXPECT_NE(short_.Cli().Err().find("1 of 2 devices done within 2 s"), std::string::npos)
        << short_.Cli().Err();
    EXPECT_EQ(Lines(short_.Cli().Out(), "<OK,01,01,>"), 1) << short_.Cli().Out();
}

TEST(CliFleet, OnlyAllowedAddressesBecomeDevicesAndTheServerListensWhereItIsBound) {
    Listener fleet({"--bind", "127.0.0.1", "--allow", "127.0.0.2", "--allow", "10.0.0.0/8",
                    "--devices", "1", "--wait", "20", "read", "01", "01"});
    ASSERT_TRUE(fleet.Listening());
    EXPECT_TRUE(fleet.Cli().Err().starts_with("listening on 127.0.0.1:")) << fleet.Cli().Err();
    // Bound to 127.0.0.1 alone: another loopback address finds nobody.
    QTcpSocket other;
    other.connectToHost("127.0.0.4", fleet.Port().toUShort());
    // Either a refusal or the 5000 ms cap gives false here.
    EXPECT_FALSE(other.waitForConnected(5000));
    // A device from elsewhere is closed at once and named.
    Child& stranger = fleet.Devices(1, {"--from", "127.0.0.3"});
    EXPECT_TRUE(fleet.Cli().Shows("connection from 127.0.0.3 (", true)) << fleet.Cli().Err();
    EXPECT_NE(fleet.Cli().Err().find("closed: not an address of --allow"), std::string::npos);
    EXPECT_EQ(stranger.Finished(), 0);
    EXPECT_EQ(stranger.Err().find("read"), std::string::npos) << stranger.Err();
    // The allowed one is the fleet.
    fleet.Devices(1, {"--from", "127.0.0.2"});
    EXPECT_EQ(fleet.Cli().Finished(), 0) << fleet.Cli().Err();
    // A server-link device is named by its address and a number in parentheses, and that name
    // heads its answers.
    EXPECT_TRUE(std::regex_match(fleet.Cli().Out(),
                                 std::regex(R"(\[127\.0\.0\.2 \(\d+\)\]\n<OK,01,01,>\r\n)")))
        << fleet.Cli().Out();
}

} // namespace
} // namespace km40r::test
