// How fast km40r-cli reads a device's whole configuration, and how fast it
// puts a profile on a fleet.
//
// read_all: km40r-device-sim with the sample catalogue listens on loopback
// (answering each read --delay ms late, default 0), and km40r-cli --tcp reads
// every setting of the catalogue with read-all, start text and "<EXIT>" off,
// each wait ending at the answer. The run is repeated; the figure is the
// fastest, from the program's start to its end. read_all_ms_per_setting is
// that time less the device's own delay for every setting, per setting.
//
// fleet_apply: a profile of the whole sample catalogue is saved from a
// simulated device, ten of its text settings are given other values, and
// km40r-cli apply puts it on N simulated devices on the server link
// (km40r-device-sim --connect --count N): each device's settings read, the
// ten written and read back. The time runs from the program's start to its
// end; fleet_apply_ok counts the devices whose summary says ten settings
// written and none different or unanswered, with exit status 0.
//
// Usage: profile [--quick] [--delay MS]
// With --quick, 3 devices and one read-all (only to show that it runs).
// Last line: read_all_s=X read_all_settings=N read_all_ms_per_setting=X
// fleet_apply_s=X fleet_apply_devices=N fleet_apply_ok=N
#include "core/profile_file.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int CountLines(const std::string& text, const std::string& piece) {
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        n += line.find(piece) != std::string::npos ? 1 : 0;
    return n;
}

// A simulated device listening on loopback; its "127.0.0.1:PORT".
class Listening {
public:
    explicit Listening(int delayMs, const QString& log) {
        sim_.setProgram(KM40R_DEVICE_SIM);
        sim_.setArguments({"--listen", "0", "--catalogue", SAMPLE_CATALOGUE, "--delay",
                           QString::number(delayMs), "--log", log});
        sim_.start();
        while (!sim_.canReadLine() && sim_.state() != QProcess::NotRunning)
            sim_.waitForReadyRead(100);
        address_ = QString::fromLatin1(sim_.readLine()).trimmed();
    }
    ~Listening() {
        sim_.terminate();
        if (!sim_.waitForFinished(5000))
            sim_.kill();
    }
    const QString& address() const { return address_; }

private:
    QProcess sim_;
    QString address_;
};

struct Run {
    int status = -1;
    std::string out, err;
    double seconds = 0;
};

Run Cli(const QStringList& arguments) {
    QElapsedTimer clock;
    clock.start();
    QProcess cli;
    cli.start(KM40R_CLI, arguments);
    Run run;
    while (cli.state() != QProcess::NotRunning) {
        cli.waitForFinished(100);
        run.out += cli.readAllStandardOutput().toStdString();
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.out += cli.readAllStandardOutput().toStdString();
    run.err = cli.readAllStandardError().toStdString();
    run.status = cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool quick = false;
    int delayMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            quick = true;
        } else if (arg == "--delay" && i + 1 < argc) {
            delayMs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: profile [--quick] [--delay MS]\n");
            return 2;
        }
    }
    QTemporaryDir folder;
    bool passed = true;

    // read_all
    Listening device(delayMs, folder.filePath("device.log"));
    const QStringList tcp{"--tcp",          device.address(), "--catalogue",
                          SAMPLE_CATALOGUE, "--no-start",     "--no-exit"};
    double best = 1e9;
    int settings = 0;
    for (int round = 0; round < (quick ? 1 : 5); ++round) {
        const Run r = Cli(tcp + QStringList{"read-all"});
        settings = CountLines(r.out, " ");
        if (r.status != 0) {
            std::printf("read-all: exit status %d\n%s", r.status, r.err.c_str());
            passed = false;
        }
        best = std::min(best, r.seconds);
    }
    const double perSetting =
        settings > 0 ? (best * 1000 - double(settings) * delayMs) / settings : 0;
    std::printf("read-all of %d settings, device delay %d ms: %.3f s, %.1f ms per setting "
                "beyond the delay\n",
                settings, delayMs, best, perSetting);

    // fleet_apply: the profile, from the device, with ten text settings changed.
    const std::string file = folder.filePath("profil.csv").toStdString();
    const Run saved = Cli(tcp + QStringList{"save-profile", QString::fromStdString(file)});
    km40r::Profile profile;
    int changed = 0;
    if (saved.status == 0) {
        profile = km40r::ReadProfile(ReadAll(file));
        for (km40r::ProfileEntry& e : profile.entries)
            if (changed < 10 && e.value.empty())
                e.value = std::to_string(11 + changed++);
        std::ofstream(file, std::ios::binary) << km40r::WriteProfile(profile);
    }
    if (changed != 10) {
        std::printf("save-profile: exit status %d, %d settings to change\n%s", saved.status,
                    changed, saved.err.c_str());
        passed = false;
    }
    const int devices = quick ? 3 : 100;
    QElapsedTimer clock;
    clock.start();
    QProcess cli;
    cli.setReadChannel(QProcess::StandardError);
    cli.start(KM40R_CLI, {"--listen", "0", "--devices", QString::number(devices), "--wait", "120",
                          "--catalogue", SAMPLE_CATALOGUE, "apply", QString::fromStdString(file)});
    QByteArray err;
    while (!err.contains('\n') && cli.state() != QProcess::NotRunning) {
        cli.waitForReadyRead(100);
        err += cli.readAllStandardError();
    }
    const QByteArray first = err.left(err.indexOf('\n'));
    const QByteArray port = first.mid(first.lastIndexOf(':') + 1);
    QProcess sims;
    sims.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sims.start(KM40R_DEVICE_SIM, {"--connect", "127.0.0.1:" + QString::fromLatin1(port), "--count",
                                  QString::number(devices), "--catalogue", SAMPLE_CATALOGUE,
                                  "--log", folder.filePath("fleet.log")});
    std::string out;
    while (cli.state() != QProcess::NotRunning) {
        cli.waitForFinished(100);
        out += cli.readAllStandardOutput().toStdString();
    }
    const double fleetSeconds = double(clock.nsecsElapsed()) / 1e9;
    out += cli.readAllStandardOutput().toStdString();
    err += cli.readAllStandardError();
    sims.waitForFinished(60000);
    if (sims.state() != QProcess::NotRunning)
        sims.kill();
    const int ok =
        cli.exitCode() == 0
            ? CountLines(out, "Profil yaz\xC4\xB1ld\xC4\xB1: 10 ayar, 0 farkl\xC4\xB1, 0 "
                              "cevaps\xC4\xB1z")
            : 0;
    std::printf("apply of 10 settings to %d devices: exit status %d, %d verified, %.2f s\n",
                devices, cli.exitCode(), ok, fleetSeconds);
    if (ok != devices) {
        std::printf("%s", err.right(2000).constData());
        passed = false;
    }
    std::printf("read_all_s=%.3f read_all_settings=%d read_all_ms_per_setting=%.2f "
                "fleet_apply_s=%.2f fleet_apply_devices=%d fleet_apply_ok=%d\n",
                best, settings, perSetting, fleetSeconds, devices, ok);
    return passed ? 0 : 1;
}
