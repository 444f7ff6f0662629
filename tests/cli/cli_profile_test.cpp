// km40r-cli's configuration commands (read-all, save-profile, diff, apply)
// as a child process against the device simulator: settings it refuses,
// settings it never answers, writes it does not keep, and a small fleet.
#include "cli_child.h"
#include "core/profile_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>

namespace km40r::test {
namespace {

// The sample catalogue's simulated device on loopback TCP, with quirks.
class Device : public TcpDevice {
public:
    // Every Device gets the sample catalogue first, then any quirks such as --refuse or
    // --no-answer.
    explicit Device(const QStringList& more = {})
        : TcpDevice({"--catalogue", SAMPLE_CATALOGUE}, more) {}
};

// The rule for the simulator: it refuses with "<ERR,...>".
const QStringList kRule{"--answer-refusal", "<ERR,", "--answer-wait", "300"};

// The arguments go in this order: link, catalogue, kRule, extra, then the command. Flags inside
// the command come after kRule, so "--answer-wait 60000" below replaces the rule's 300.
Result Against(const Device& device, const QStringList& command, const QStringList& more = {}) {
    return Cli(QStringList{"--tcp", device.Address(), "--catalogue", SAMPLE_CATALOGUE} + kRule +
               more + command);
}

// Counts the lines that contain piece. The empty default matches every line, so CountLines(text)
// counts all lines, including a last one without a newline.
int CountLines(const std::string& text, const std::string& piece = "") {
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        n += line.find(piece) != std::string::npos ? 1 : 0;
    return n;
}

bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

TEST(CliConfiguration, ReadAllGivesEveryValueAndNamesRefusedAndSilentSettings) {
    // The device refuses 01 03, never answers 02 01, and delays each answer by 20.
    Device device({"--refuse", "01,03", "--no-answer", "02,01", "--delay", "20"});
    const Result text = Against(device, {"read-all"});
    // Status 3 because two settings have no value; the other settings are still printed.
    EXPECT_EQ(text.status, 3) << text.err;
    // 41 settings in the catalogue minus the refused and the silent one gives 39 lines of "group
    // setting value".
    EXPECT_EQ(CountLines(text.out), 39) << text.out;
    EXPECT_TRUE(Has(text.out, "01 02 0\n") && Has(text.out, "05 03 -1\n")) << text.out;
    EXPECT_FALSE(Has(text.out, "01 03") || Has(text.out, "02 01")) << text.out;
    EXPECT_TRUE(Has(text.err, "01 03: reddedildi\n")) << text.err;
    EXPECT_TRUE(Has(text.err, "02 01: cevap yok\n")) << text.err;
    EXPECT_TRUE(Has(text.err, "2 of 41 settings without a value")) << text.err;

    // Naming group 01 restricts read-all to its 11 settings, one JSON line each, every line
    // starting with the device's address.
    const Result json = Against(device, {"read-all", "01", "--json"});
    EXPECT_EQ(json.status, 3);
    EXPECT_EQ(CountLines(json.out, "{\"device\":\"" + device.Address().toStdString() + "\""), 11)
        << json.out;
    // A refused setting keeps its line, with a null value and the error text.
    EXPECT_TRUE(Has(json.out, "\"group\":\"01\",\"setting\":\"02\",\"value\":\"0\"}\n"));
    EXPECT_TRUE(Has(json.out, "\"group\":\"01\",\"setting\":\"03\",\"value\":null,"
                              "\"error\":\"reddedildi\"}\n"))
        << json.out;
    const Result silent = Against(device, {"read-all", "02", "--json"});
    EXPECT_TRUE(Has(silent.out, "\"setting\":\"01\",\"value\":null,\"error\":\"cevap yok\"}\n"))
        << silent.out;

    // Each wait ends as soon as the answer is there: a wait of a minute per
    // setting still reads a whole group well within the test's deadline.
    const Result group = Against(device, {"read-all", "05", "--answer-wait", "60000"});
    // Group 05 holds none of the refused or silent settings, so its five values come back with
    // status 0.
    EXPECT_EQ(group.status, 0) << group.err;
    EXPECT_EQ(CountLines(group.out), 5) << group.out;
}

TEST(CliConfiguration, TheRuleComesFromTheSettingsFileAndTheFlagsAndIsCheckedFirst) {
    Device device({"--refuse", "01,03"});
    TempDir dir;
    const std::string settings = dir.file("ayarlar.ini");
    // cxcevaphata gives the refusal pattern, cxcevapsure the wait and cxcevapdeger the value
    // pattern.
    WriteFile(settings, "[ayar]\r\ncxcevaphata=<ERR,\r\ncxcevapsure=300\r\ncxcevapdeger=\r\n");
    const QStringList base{"--tcp", device.Address(), "--catalogue", SAMPLE_CATALOGUE};
    // From the file (an empty value pattern takes the default).
    Result r =
        Cli(base + QStringList{"--settings", QString::fromStdString(settings), "read-all", "01"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Has(r.err, "01 03: reddedildi")) << r.err;
    // Without a refusal pattern, the refusal frame passes for a value.
    r = Cli(base + QStringList{"--settings", QString::fromStdString(settings), "--answer-refusal",
                               "", "read-all", "01"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "01 03 REFUSED\n")) << r.out;
    // A flag's value pattern overrides the file's.
    r = Cli(base + QStringList{"--settings", QString::fromStdString(settings), "--answer-value",
                               "<OK,{grup},{ayar},(\\d*)>", "read-all", "05"});
    EXPECT_EQ(r.status, 3) << r.err; // 05 03 is "-1": no digits only
    EXPECT_TRUE(Has(r.err, "05 03: cevap yok")) << r.err;

    // A bad rule is status 2 before anything is sent, and only for the
    // commands that need it.
    WriteFile(settings, "[ayar]\r\ncxcevapdeger=<OK,(\r\n");
    const struct {
        QStringList arguments;
        int status;
        std::string err;
    } cases[] = {
        {{"--settings", QString::fromStdString(settings), "read-all"}, 2, "cxcevapdeger"},
        {{"--settings", QString::fromStdString(settings), "send", "<OKU,01,02,>"}, 0, ""},
        {{"--answer-wait", "soon", "read-all"}, 2, "invalid value for --answer-wait: 'soon'"},
        {{"--answer-refusal", "[", "diff", QString::fromStdString(settings)},
         2,
         "--answer-refusal"},
        {{"--answer-value", "<OK>", "read-all"}, 2, "--answer-value"},
        {{"read-all", "77"}, 2, "the catalogue has no group '77'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // Only log lines added after this point are checked, since earlier cases and tests share
        // the same device.
        const std::string before = device.Log();
        const Result bad = Cli(base + c.arguments);
        EXPECT_EQ(bad.status, c.status) << bad.err;
        EXPECT_TRUE(Has(bad.err, c.err)) << bad.err;
        if (c.status == 2) {
            // Pending events are served before the device's log is read.
            ServePendingEvents();
            // No "bytes:" entry means the device received nothing for a rejected command.
            EXPECT_EQ(CountLines(device.Log().substr(before.size()), "bytes:"), 0);
        }
    }
}

TEST(CliConfiguration, SaveProfileThenDiffFindsTheChangeOnTheDevice) {
    Device device;
    TempDir dir;
    const std::string file = dir.file("servis.csv");
    const Result saved = Against(device, {"save-profile", QString::fromStdString(file)});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string bytes = ReadFile(file);
    // The profile starts with a UTF-8 byte-order mark, then comment lines naming the device and
    // the catalogue.
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF# cihaz: " + device.Address().toStdString()))
        << bytes;
    EXPECT_TRUE(Has(bytes, "# katalog: " SAMPLE_CATALOGUE) && Has(bytes, "# zaman: 20"));
    const Profile profile = ReadProfile(bytes);
    // One entry per catalogue setting: 41.
    EXPECT_EQ(profile.entries.size(), 41u);
    ASSERT_NE(profile.find("01", "02"), nullptr);
    EXPECT_EQ(profile.find("01", "02")->value, "0");
    EXPECT_EQ(profile.find("01", "02")->description, "Seri port h\xFDz\xFD"); // 1254

    const Result same = Against(device, {"diff", QString::fromStdString(file)});
    EXPECT_EQ(same.status, 0) << same.err;
    // An unchanged device gives status 0 and no output.
    EXPECT_EQ(same.out, "");

    ASSERT_EQ(Against(device, {"write", "01", "02", "5"}).status, 0);
    ASSERT_EQ(Against(device, {"write", "01", "01", "Kazan dairesi \xC5\x9F"}).status, 0);
    const Result changed = Against(device, {"diff", QString::fromStdString(file)});
    // Differences give status 4. Each line shows the profile value, then the device value; 01 01
    // was empty when the profile was saved.
    EXPECT_EQ(changed.status, 4) << changed.err;
    EXPECT_EQ(changed.out, "01 01: profile '', device 'Kazan dairesi \xC5\x9F'\n"
                           "01 02: profile '0', device '5'\n");
    EXPECT_TRUE(Has(changed.err, "2 of 41 settings differ from the profile")) << changed.err;
}

// A profile of the sample catalogue's first settings with these values.
std::string ProfileFile(const TempDir& dir, const std::vector<ProfileEntry>& entries) {
    Profile profile;
    profile.entries = entries;
    // Every call writes the same file name, so a second call in one directory replaces the first
    // profile.
    const std::string file = dir.file("profil.csv");
    WriteFile(file, WriteProfile(profile));
    return file;
}

TEST(CliConfiguration, ApplyWritesWhatDiffersAndReadsItBack) {
    TempDir dir;
    const QString file = QString::fromStdString(
        ProfileFile(dir, {{"01", "01", "", "Kazan dairesi \xFE"}, // text, 1254
                          {"01", "02", "", "3:9600"}, // a list's whole choice: 3 is sent
                          {"01", "04", "", "2"},
                          {"01", "06", "", "0"}})); // as the device has it: not written
    {
        Device device;
        const Result r = Against(device, {"apply", file});
        EXPECT_EQ(r.status, 0) << r.err;
        // Only settings whose value differed are written and listed; 01 06 already matched, so the
        // summary counts 3, with none read back different and none unanswered.
        EXPECT_EQ(r.out,
                  "01 01 Kazan dairesi \xC5\x9F yaz\xC4\xB1ld\xC4\xB1\n"
                  "01 02 3 yaz\xC4\xB1ld\xC4\xB1\n"
                  "01 04 2 yaz\xC4\xB1ld\xC4\xB1\n"
                  "Profil yaz\xC4\xB1ld\xC4\xB1: 3 ayar, 0 farkl\xC4\xB1, 0 cevaps\xC4\xB1z\n");
        EXPECT_TRUE(Has(device.Log(), "<YAZ,01,02,3>")) << device.Log();
        EXPECT_FALSE(Has(device.Log(), "<YAZ,01,06")) << device.Log();
        const Result again = Against(device, {"diff", file});
        // A diff right after apply finds nothing to report.
        EXPECT_EQ(again.status, 0) << again.out << again.err;
    }
    {
        // This device acknowledges a write to 01 04 but keeps its old value, so the read-back
        // shows 1 and apply ends with status 4.
        Device device({"--ignore-write", "01,04"});
        const Result r = Against(device, {"apply", file});
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_TRUE(Has(r.out, "01 04 2 farkl\xC4\xB1 (device '1')\n")) << r.out;
        EXPECT_TRUE(Has(r.out, "Profil yaz\xC4\xB1ld\xC4\xB1: 3 ayar, 1 farkl\xC4\xB1, 0 "
                               "cevaps\xC4\xB1z\n"))
            << r.out;
        EXPECT_TRUE(Has(r.err, "1 setting written read back different")) << r.err;
    }
}

TEST(CliConfiguration, ApplyChecksListValuesBeforeSendingAnything) {
    Device device;
    TempDir dir;
    const QString file = QString::fromStdString(
        ProfileFile(dir, {{"01", "01", "", "ok"}, {"01", "02", "", "9:999"}}));
    const Result r = Against(device, {"apply", file});
    // 9 is not a choice of 01 02, so apply stops with status 2 before 01 01 is written.
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, "01 02: \"9:999\" is not a choice of 01 02")) << r.err;
    // This profile replaces the previous one on disk, and group 77 is unknown to the catalogue.
    const QString unknown =
        QString::fromStdString(ProfileFile(dir, {{"01", "01", "", "ok"}, {"77", "01", "", "x"}}));
    EXPECT_EQ(Against(device, {"apply", unknown}).status, 2);
    ServePendingEvents();
    // Neither rejected apply sent a byte to the device.
    EXPECT_FALSE(Has(device.Log(), "bytes:")) << device.Log();
}

// km40r-cli listening on a free port, with simulated devices connecting.
class Fleet {
public:
    // The CLI listens on a free port; its first line of output ends in that port, which becomes
    // the address the simulators connect to.
    explicit Fleet(const QStringList& arguments)
        : cli_(CliProgram(), QStringList{"--listen", "0"} + arguments) {
        const std::string line = cli_.FirstLine(true);
        address_ = "127.0.0.1:" + QString::fromStdString(line.substr(line.rfind(':') + 1));
    }
    // Each call starts one simulator process that opens count connections. The unique_ptr keeps it
    // running until the Fleet is destroyed.
    void Devices(int count, const QStringList& more = {}) {
        sims_.push_back(std::make_unique<Child>(
            KM40R_DEVICE_SIM, QStringList{"--connect", address_, "--count", QString::number(count),
                                          "--no-catalogue"} +
                                  more));
    }
    Child& Cli() { return cli_; }

private:
    Child cli_;
    QString address_;
    // Declared after cli_, so the simulators are destroyed before the CLI child.
    std::vector<std::unique_ptr<Child>> sims_;
};

TEST(CliConfiguration, AFleetGivesEachDeviceItsResultAndASilentOneStopsNoOther) {
    TempDir dir;
    const QString file = QString::fromStdString(
        ProfileFile(dir, {{"01", "01", "", "A"}, {"01", "02", "", "3"}, {"01", "04", "", "2"}}));
    // Every fleet waits for 3 devices and uses the same refusal rule, with a 150 answer wait.
    const QStringList common =
        QStringList{"--devices",        "3",     "--catalogue",   SAMPLE_CATALOGUE,
                    "--answer-refusal", "<ERR,", "--answer-wait", "150"};
    {
        Fleet fleet(common + QStringList{"apply", file});
        fleet.Devices(2);
        fleet.Devices(1, {"--fault", "silent"});
        // The silent device makes the overall status 3, yet the other two still finish.
        EXPECT_EQ(fleet.Cli().Finished(), 3) << fleet.Cli().Err();
        const std::string& out = fleet.Cli().Out();
        EXPECT_EQ(CountLines(out, "Profil yaz\xC4\xB1ld\xC4\xB1: 3 ayar, 0 farkl\xC4\xB1, 0 "
                                  "cevaps\xC4\xB1z"),
                  2)
            << out;
        // The silent device's summary counts all 3 written settings as unanswered.
        EXPECT_EQ(CountLines(out, "Profil yaz\xC4\xB1ld\xC4\xB1: 3 ayar, 0 farkl\xC4\xB1, 3 "
                                  "cevaps\xC4\xB1z"),
                  1)
            << out;
        // One header per connected device.
        EXPECT_EQ(CountLines(out, "[127.0.0.1 ("), 3) << out;
        EXPECT_EQ(CountLines(fleet.Cli().Err(), "3 settings written gave no answer"), 1)
            << fleet.Cli().Err();
    }
    {
        Fleet fleet(common + QStringList{"read-all", "01", "--json"});
        fleet.Devices(2);
        fleet.Devices(1, {"--fault", "silent"});
        EXPECT_EQ(fleet.Cli().Finished(), 3) << fleet.Cli().Err();
        const std::string& out = fleet.Cli().Out();
        // Three devices times 11 settings in group 01 gives 33 setting lines; the silent device's
        // 11 all carry "cevap yok".
        EXPECT_EQ(CountLines(out, "\"setting\":"), 33) << out;
        EXPECT_EQ(CountLines(out, "\"error\":\"cevap yok\""), 11) << out;
        // Each device also gets a closing record with its own ok flag and status.
        EXPECT_EQ(CountLines(out, "\"ok\":true,\"status\":0"), 2) << out;
        EXPECT_EQ(CountLines(out, "\"ok\":false,\"status\":3"), 1) << out;
    }
    {
        // One profile file per device that answered, named after it.
        // (a short wait: the silent device waits it out for every setting)
        Fleet fleet(common + QStringList{"--answer-wait", "40", "save-profile",
                                         QString::fromStdString(dir.file("p.csv"))});
        fleet.Devices(2);
        fleet.Devices(1, {"--fault", "silent"});
        EXPECT_EQ(fleet.Cli().Finished(), 3) << fleet.Cli().Err();
        EXPECT_EQ(CountLines(fleet.Cli().Err(), "no profile written"), 1) << fleet.Cli().Err();
        // Each file name is derived from p.csv by adding the device's address and its number.
        const std::regex saved("profile (.*/p-127\\.0\\.0\\.1_[0-9]+\\.csv): 41 settings");
        int files = 0;
        std::istringstream lines(fleet.Cli().Out());
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, saved))
                continue;
            ++files;
            EXPECT_EQ(ReadProfile(ReadFile(m[1])).entries.size(), 41u);
        }
        // Two devices answered, so two profiles were written; the silent one got "no profile
        // written".
        EXPECT_EQ(files, 2) << fleet.Cli().Out();
    }
}

} // namespace
} // namespace km40r::test
