// How long km40r-cli takes to configure fleets of devices on the server link,
// and how that time grows with the fleet.
//
// For each fleet size N: starts km40r-cli --listen on a free port of
// 127.0.0.1's machine, waiting for N devices, with the sample catalogue and a
// script of ten commands (five writes, then five reads of the same
// settings); then N simulated devices (km40r-device-sim --connect --count N,
// with the sample catalogue) connect to it. The time runs from the program's
// start to its end: accepting the devices, the ten exchanges with every
// device, and the output. Then each device's read answers, from the --json
// output, are checked against the values written. The exchanges keep the
// program's defaults: each ends 300 ms after the last answer byte (--idle),
// which is most of the time measured for a small fleet; what grows with the
// fleet is the rest.
//
// Usage: cli_fleet [--quick]
// Fleets of 100, 1000 and 5000 devices; with --quick, of 3, 5 and 10 (only
// to show that the benchmark runs; their figures stand under the names of
// the full sizes). Last line: fleet_s_100=X fleet_ok_100=N ... fleet_s_5000=X
// fleet_ok_5000=N fleet_growth=R, where fleet_ok_N counts the devices whose
// five values all read back as written and fleet_growth is
// fleet_s_5000 / fleet_s_1000.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Setting {
    const char* group;
    const char* code;
    const char* value; // as written; the device stores the value before ':'
    const char* stored;
};
// Settings of the sample catalogue: free text and list settings.
constexpr Setting kSettings[] = {
    {"01", "01", "17", "17"},   {"01", "02", "4:19200", "4"}, {"01", "03", "2", "2"},
    {"01", "05", "250", "250"}, {"04", "01", "80", "80"},
};

// A field of a --json line ("device", "sent", "received").
std::string Field(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const auto at = json.find(key);
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size();
    return json.substr(from, json.find('"', from) - from);
}

// Bytes from their BytesToHex rendering, "3C-4F-".
std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 2 <= hex.size(); i += 3)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

struct Outcome {
    double seconds = 0;
    int ok = 0;
    bool passed = false;
};

// One fleet of `devices` configured by the script.
Outcome Configure(int devices) {
    QTemporaryDir folder;
    const std::string script = folder.filePath("fleet.txt").toStdString();
    {
        std::ofstream out(script, std::ios::binary);
        out << "# five settings written, then read back\n";
        for (const Setting& s : kSettings)
            out << "write " << s.group << ' ' << s.code << ' ' << s.value << '\n';
        for (const Setting& s : kSettings)
            out << "read " << s.group << ' ' << s.code << '\n';
    }

    QElapsedTimer clock;
    clock.start();
    QProcess cli;
    cli.setReadChannel(QProcess::StandardError);
    cli.start(KM40R_CLI,
              {"--listen", "0", "--devices", QString::number(devices), "--wait", "120",
               "--catalogue", SAMPLE_CATALOGUE, "--json", "run", QString::fromStdString(script)});
    // "listening on 0.0.0.0:PORT", the first line on standard error.
    QByteArray err;
    while (!err.contains('\n') && cli.state() != QProcess::NotRunning) {
        cli.waitForReadyRead(100); // standard error is the channel read here
        err += cli.readAllStandardError();
    }
    const QByteArray first = err.left(err.indexOf('\n'));
    if (!first.startsWith("listening on ")) {
        std::fprintf(stderr, "km40r-cli did not listen: %s\n", err.constData());
        return {};
    }
    const QByteArray port = first.mid(first.lastIndexOf(':') + 1);
    QProcess sims;
    sims.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sims.start(KM40R_DEVICE_SIM, {"--connect", "127.0.0.1:" + QString::fromLatin1(port), "--count",
                                  QString::number(devices), "--catalogue", SAMPLE_CATALOGUE,
                                  "--log", folder.filePath("sim.log")});
    // Standard output is read as it comes, so the program never waits on a
    // full pipe.
    std::string out;
    while (cli.state() != QProcess::NotRunning) {
        cli.waitForFinished(100);
        out += cli.readAllStandardOutput().toStdString();
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    err += cli.readAllStandardError();
    out += cli.readAllStandardOutput().toStdString();
    sims.waitForFinished(60000);
    if (sims.state() != QProcess::NotRunning)
        sims.kill();

    // Each device's answers to the five reads.
    std::map<std::string, std::vector<std::string>> answers;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::string sent = FromHex(Field(line, "sent"));
        if (sent.rfind("<OKU,", 0) == 0)
            answers[Field(line, "device")].push_back(FromHex(Field(line, "received")));
    }
    int ok = 0;
    for (const auto& [device, got] : answers) {
        bool right = got.size() == std::size(kSettings);
        for (std::size_t i = 0; right && i < got.size(); ++i)
            right = got[i] == std::string("<OK,") + kSettings[i].group + "," + kSettings[i].code +
                                  "," + kSettings[i].stored + ">\r\n";
        ok += right ? 1 : 0;
    }
    std::printf("%d devices: km40r-cli exit status %d; %d answered, %d read back every value; "
                "%.2f s\n",
                devices, cli.exitCode(), int(answers.size()), ok, seconds);
    if (cli.exitCode() != 0)
        std::printf("%s", err.right(2000).constData());
    std::fflush(stdout);
    return {seconds, ok, ok == devices && cli.exitCode() == 0};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool quick = argc == 2 && std::string(argv[1]) == "--quick";
    if (argc > 2 || (argc == 2 && !quick)) {
        std::fprintf(stderr, "usage: cli_fleet [--quick]\n");
        return 2;
    }
    const int names[] = {100, 1000, 5000};
    const int sizes[] = {quick ? 3 : 100, quick ? 5 : 1000, quick ? 10 : 5000};
    if (quick)
        std::printf("quick: fleets of 3, 5 and 10 devices stand for 100, 1000 and 5000\n");
    std::string figures;
    bool passed = true;
    double seconds[3] = {};
    for (int i = 0; i < 3; ++i) {
        const Outcome outcome = Configure(sizes[i]);
        seconds[i] = outcome.seconds;
        passed = passed && outcome.passed;
        char text[128];
        std::snprintf(text, sizeof text, "fleet_s_%d=%.2f fleet_ok_%d=%d ", names[i],
                      outcome.seconds, names[i], outcome.ok);
        figures += text;
    }
    char growth[64];
    std::snprintf(growth, sizeof growth, "fleet_growth=%.2f",
                  seconds[1] > 0 ? seconds[2] / seconds[1] : 0.0);
    std::printf("%s%s\n", figures.c_str(), growth);
    return passed ? 0 : 1;
}
