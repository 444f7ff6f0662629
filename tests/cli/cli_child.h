// km40r-cli and the device simulator as child processes of a test.
#pragma once

#include "support/serial_support.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <string>

namespace km40r::test {

// The program under test: this build's, or the one KM40R_CLI_UNDER_TEST
// names (to run these tests against another build of it).
inline const char* CliProgram() {
    const char* other = std::getenv("KM40R_CLI_UNDER_TEST");
    return other != nullptr && *other != '\0' ? other : KM40R_CLI;
}

// A child process: the simulator or the program.
class Child {
public:
    Child(const char* program, const QStringList& arguments, const QByteArray& input = {}) {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.start();
        if (!input.isNull()) {
            process_.write(input);
            process_.closeWriteChannel();
        }
    }
    ~Child() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // The first line of standard output (or error), without its end; empty
    // when none comes.
    std::string FirstLine(bool fromErr = false) {
        WaitUntil([&] {
            Collect();
            const std::string& s = fromErr ? err_ : out_;
            return s.find('\n') != std::string::npos || process_.state() == QProcess::NotRunning;
        });
        const std::string& s = fromErr ? err_ : out_;
        return s.substr(0, s.find('\n'));
    }
    // Waits for the end: the exit status, or -1 when it crashed or did not end.
    int Finished() {
        WaitUntil([&] {
            Collect();
            return process_.state() == QProcess::NotRunning;
        });
        Collect();
        if (process_.state() != QProcess::NotRunning ||
            process_.exitStatus() != QProcess::NormalExit)
            return -1;
        return process_.exitCode();
    }
    // Waits until standard output (or error) holds `text`; false when it
    // does not within the deadline or the process ends without it.
    bool Shows(const std::string& text, bool inErr = false) {
        WaitUntil([&] {
            Collect();
            return (inErr ? err_ : out_).find(text) != std::string::npos ||
                   process_.state() == QProcess::NotRunning;
        });
        Collect();
        return (inErr ? err_ : out_).find(text) != std::string::npos;
    }
    // What arrived so far, without waiting for more.
    const std::string& Peek(bool fromErr = false) {
        ServePendingEvents();
        Collect();
        return fromErr ? err_ : out_;
    }
    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

private:
    void Collect() {
        out_ += process_.readAllStandardOutput().toStdString();
        err_ += process_.readAllStandardError().toStdString();
    }
    QProcess process_;
    std::string out_, err_;
};

struct Result {
    int status;
    std::string out, err;
};

inline Result Cli(const QStringList& arguments, const QByteArray& input = {}) {
    Child cli(CliProgram(), arguments, input);
    const int status = cli.Finished();
    return {status, cli.Out(), cli.Err()};
}

// The simulator as one device on loopback TCP; its "127.0.0.1:PORT".
class TcpDevice {
public:
    explicit TcpDevice(const QStringList& more = {}) : TcpDevice({"--no-catalogue"}, more) {}
    // With the settings options (a catalogue, or none) given first.
    TcpDevice(const QStringList& settings, const QStringList& more)
        : sim_(KM40R_DEVICE_SIM, QStringList{"--listen", "0"} + settings + more) {
        address_ = QString::fromStdString(sim_.FirstLine());
    }
    const QString& Address() const { return address_; }
    // What the device logged so far (its standard error).
    std::string Log() { return sim_.Peek(true); }

private:
    Child sim_;
    QString address_;
};

// The hexadecimal rendering of what was sent, from a --json line.
inline std::string JsonField(const std::string& json, const std::string& field) {
    const std::string key = "\"" + field + "\":\"";
    const auto at = json.find(key);
    if (at == std::string::npos)
        return "(no " + field + ")";
    const auto from = at + key.size();
    return json.substr(from, json.find('"', from) - from);
}

} // namespace km40r::test
