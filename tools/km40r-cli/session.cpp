#include "session.h"

#include "core/cp1254.h"
#include "core/errors.h"
#include "core/exchange.h"
#include "script.h"
#include "setting_commands.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QString>
#include <QTimer>

#include <algorithm>

#include <fstream>
#include <sstream>

namespace km40r::cli {
namespace {

std::int64_t Now() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

Session::Session(Link& link, const Options& options, std::FILE* out)
    : link_(link), options_(options), out_(out) {}

void Session::exchange(std::string_view text) {
    std::vector<ExchangeStep> steps;
    try {
        steps = PlanExchange(text, options_.exchange);
    } catch (const Error& e) {
        throw UsageError(Cp1254ToUtf8(e.message()));
    }
    last_.clear();
    const std::vector<Device*> devices = link_.devices();
    std::vector<ExchangeRecord> records = exchangeWith(devices, steps);
    std::string silent;
    for (ExchangeRecord& record : records) {
        const std::string shown =
            RenderExchange(record, options_.format, options_.timestamps, link_.namesDevices());
        std::fwrite(shown.data(), 1, shown.size(), out_);
        if (record.received.empty())
            silent += (silent.empty() ? "" : ", ") + record.device;
        last_.push_back(std::move(record));
    }
    std::fflush(out_);
    if (!silent.empty())
        throw Failure(kExitNoAnswer, "nothing arrived within " +
                                         std::to_string(options_.timeoutMs) + " ms from " + silent);
}

std::vector<ExchangeRecord> Session::exchangeWith(const std::vector<Device*>& devices,
                                                  const std::vector<ExchangeStep>& steps) {
    // Every device takes part in each step at once, so the pauses and the
    // waits for answers are the same for one device and for a hundred; each
    // device's bytes go out in the exchange's order.
    const auto gone = [](const Device& device) {
        return Failure(kExitLink,
                       device.trouble.empty() ? device.name + ": not connected" : device.trouble);
    };
    std::vector<ExchangeRecord> records(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (!devices[i]->connected)
            throw gone(*devices[i]);
        records[i].device = devices[i]->name;
        records[i].start = Now();
    }
    for (const ExchangeStep& step : steps) {
        if (step.kind == ExchangeStep::Kind::Pause) {
            wait(kExchangePauseMs);
            continue;
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            Device& device = *devices[i];
            if (!device.connected)
                throw gone(device);
            try {
                device.send(step.bytes);
            } catch (const Error& e) {
                throw Failure(kExitLink, device.name + ": " + Cp1254ToUtf8(e.message()));
            }
            records[i].sent += step.bytes;
        }
    }
    // Collecting, for each device: until the line has been quiet for the
    // idle time after something arrived, or the timeout since the last part
    // went out.
    struct Collecting {
        std::size_t chunks = 0;
        std::int64_t lastActivity = 0;
        bool done = false;
    };
    QElapsedTimer clock;
    clock.start();
    std::vector<Collecting> state(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i)
        state[i].chunks = devices[i]->received.size();
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        std::int64_t next = INT64_MAX;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            Collecting& c = state[i];
            if (c.done)
                continue;
            const Device& device = *devices[i];
            if (device.received.size() != c.chunks) {
                c.chunks = device.received.size();
                c.lastActivity = clock.elapsed();
            }
            std::int64_t left = options_.timeoutMs - clock.elapsed();
            if (c.chunks > 0)
                left = std::min<std::int64_t>(left, options_.idleMs - (clock.elapsed() - c.lastActivity));
            if (left <= 0 || !device.connected) {
                c.done = true;
                records[i].received = std::move(devices[i]->received);
                devices[i]->received.clear();
                records[i].end = Now();
                continue;
            }
            next = std::min(next, left);
        }
        if (next == INT64_MAX)
            break;
        wake.start(static_cast<int>(next));
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return records;
}

void Session::wait(int ms) {
    WaitFor([] { return false; }, ms);
}

void Session::expect(const std::string& pattern) {
    const QRegularExpression regex(QString::fromStdString(pattern));
    if (!regex.isValid())
        throw UsageError("expect: not a regular expression: '" + pattern +
                         "': " + regex.errorString().toStdString());
    for (const ExchangeRecord& record : last_) {
        const std::string received = record.receivedBytes();
        if (!regex.match(QString::fromStdString(Cp1254ToUtf8(received))).hasMatch())
            throw Failure(kExitNoAnswer,
                          "expect '" + pattern + "' failed" +
                              (link_.namesDevices() ? " for " + record.device : std::string()) +
                              "; received '" + Cp1254ToUtf8(received) + "'");
    }
}

void Session::run(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    if (!file || !(content << file.rdbuf()))
        throw UsageError("cannot read the script " + path);
    const std::vector<ScriptStep> steps = ParseScript(content.str(), path);
    for (const ScriptStep& step : steps) {
        try {
            const auto& a = step.arguments;
            switch (step.kind) {
            case ScriptStep::Kind::Send:
                exchange(Utf8ToCp1254(a[0]));
                break;
            case ScriptStep::Kind::Read:
                exchange(ReadText(options_, a));
                break;
            case ScriptStep::Kind::Write:
                exchange(WriteText(options_, a));
                break;
            case ScriptStep::Kind::Wait:
                wait(std::stoi(a[0]));
                break;
            case ScriptStep::Kind::Expect:
                expect(a[0]);
                break;
            }
        } catch (const Failure& f) {
            throw Failure(f.status(), step.where + ": " + f.what());
        }
    }
}

void Session::command() {
    const std::vector<std::string>& c = options_.command;
    if (c[0] == "send")
        exchange(Utf8ToCp1254(c[1]));
    else if (c[0] == "read")
        exchange(ReadText(options_, {c.begin() + 1, c.end()}));
    else if (c[0] == "write")
        exchange(WriteText(options_, {c.begin() + 1, c.end()}));
    else if (c[0] == "run")
        run(c[1]);
}

} // namespace km40r::cli
