/*
 * Carries out a compiled Program on every device the link connects, all in one thread driven by
 * the Qt event loop. Run::execute admits devices through joined() and gives each a DeviceSession
 * that steps through the program as a state machine. It then loops over processEvents until
 * checkEnd finds every session finished. Device callbacks (arrived, gone) and one shared
 * single-shot timer over a heap of deadlines move the sessions on, and a per-session generation
 * number voids deadlines that were replaced. Configuration commands run as a chain of exchanges
 * judged by each setting's AnswerMatcher; summary() reports failures and returns the worst status.
 */
#include "session.h"

#include "core/cp1254.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/text.h"
#include "output.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <iostream>
#include <queue>
#include <thread>

namespace km40r::cli {
namespace {

// Wall-clock time, used only for the timestamps of exchange records and profiles; deadlines use
// the monotonic clock() instead.
std::int64_t Now() {
    return QDateTime::currentMSecsSinceEpoch();
}

// From how many devices on, and how long, the run pauses after each round
// of events (see execute()).
constexpr std::size_t kManyDevices = 64;
// The pause applies when sessions_ holds more than kManyDevices entries, turned-away devices
// included.
constexpr int kRoundPauseMs = 2;

// What the rule made of the answer to one read.
struct Reading {
    AnswerVerdict::Kind kind = AnswerVerdict::Kind::Pending; // Pending: no answer in time
    std::string value;                                       // code page 1254
    bool has() const { return kind == AnswerVerdict::Kind::Value; }
};

// "1 setting", "3 settings".
std::string Settings(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " setting" : " settings");
}

// How a reading without a value is named.
const char* NoValueText(const Reading& r) {
    // Refused gets its own text; every other kind without a value, Pending included, gets the
    // other one.
    return r.kind == AnswerVerdict::Kind::Refused ? "reddedildi" : "cevap yok";
}

// One device's run of the program.
struct DeviceSession {
    // Exchange covers sending and the pauses between parts, Collect awaits the answer, Wait and
    // Expect are those script steps, and Done is set once the session is finished.
    enum class Phase { Exchange, Collect, Wait, Expect, Done };
    // Left null for a turned-away device, whose session carries only the error.
    Device* device = nullptr;
    std::string name; // UTF-8
    Phase phase = Phase::Exchange;
    // Stays 0 while --identify runs, since the identify exchange is no program step.
    std::size_t step = 0; // the program's step being carried out
    bool identifying = false;
    // The exchange in progress.
    const std::vector<ExchangeStep>* parts = nullptr;
    // Index of the next part to send; advance() moves it on before sending, so after a pause it
    // resumes past the Pause part.
    std::size_t part = 0;
    bool noAnswer = false;
    ExchangeRecord record;
    std::int64_t collectStart = 0, lastActivity = 0; // the run's clock, ms
    // True once anything arrived for this exchange, counting bytes already waiting when collecting
    // began.
    bool heard = false;
    // The expect in progress: until when.
    std::int64_t expectUntil = 0;
    // What the last exchange received (and expects took in since), UTF-8.
    std::string last;
    // arm() and disarm() both bump it, and a heap entry is acted on only if its generation still
    // matches, so each session has at most one live deadline and older entries are dropped when
    // they surface.
    unsigned generation = 0; // of the deadline armed; older ones are void
    // The result.
    bool finished = false;
    bool ok = true;
    bool stopped = false;   // ended by another device's failure
    bool announced = false; // its failure is already on standard error
    int status = kExitOk;
    int line = 0;
    // Copied from the failing program step by fail().
    std::string where, error;
    // A configuration command (read-all, save-profile, diff, apply).
    enum class Stage { Read, Write, ReadBack };
    const AnswerMatcher* matcher = nullptr; // the exchange in progress ends by this rule
    AnswerVerdict verdict;
    Stage stage = Stage::Read;
    // Index into the settings while reading, and into writes while writing and reading back.
    std::size_t item = 0;              // the stage's setting being done
    std::vector<Reading> readings;     // per setting of the configuration
    // Indices into the configuration's settings; readBacks and writeAnswers follow the same order.
    std::vector<std::size_t> writes;   // apply: the settings written, in order
    std::vector<Reading> readBacks;    // apply: per setting written
    std::vector<Reading> writeAnswers; // apply: the answers to the writes
    std::string block;                 // text output held until the device is done
};

// Holds the sessions and the shared timer of one run; the device callbacks it installs point into
// it, and execute() removes them before returning.
class Run {
public:
    Run(Link& link, const Options& options, const Program& program, std::FILE* out)
        : link_(link), options_(options), program_(program), out_(out) {
        // Single-shot: onWake restarts it for the next earliest deadline.
        wake_.setSingleShot(true);
        wake_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&wake_, &QTimer::timeout, [this] { onWake(); });
    }

    int execute() {
        clock_.start();
        const std::vector<Device*> present = link_.devices();
        // A listening link waits for --devices devices, any other link for one.
        const std::size_t wanted =
            options_.link == LinkKind::Listen ? static_cast<std::size_t>(options_.devices) : 1;
        accepting_ = options_.each;
        // Without --each, devices already present beyond `wanted` are turned away: with 3 wanted
        // and 5 present, the fourth and fifth are refused. With --each, joined() applies the
        // --devices limit itself.
        for (Device* device : present)
            joined(device, !options_.each && started_ >= wanted);
        // Later connections: without --each accepting_ stays false, so each one is refused; with
        // --each they are taken until --wait passes or a failure stops the run.
        link_.joined = [this](Device* device) { joined(device, !accepting_); };
        QTimer waitEnd;
        if (options_.each) {
            waitEnd.setSingleShot(true);
            QObject::connect(&waitEnd, &QTimer::timeout, [this] {
                accepting_ = false;
                waitPassed_ = true;
                checkEnd();
            });
            // The --wait time in ms is capped at 1<<30 so that it fits QTimer's int.
            waitEnd.start(static_cast<int>(std::min<std::int64_t>(
                static_cast<std::int64_t>(options_.waitSeconds) * 1000, 1 << 30)));
        }
        // With no device present and no --each there is no unfinished session, so the run ends
        // here and the loop below never runs.
        checkEnd();
        // A wake-up of the event loop costs time for every connection, ready
        // or not; with a large fleet a short pause after each round lets one
        // wake-up serve the many devices that answered meanwhile.
        while (!ended_) {
            // Blocks until an event arrives, so an idle run does not spin.
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (sessions_.size() > kManyDevices)
                std::this_thread::sleep_for(std::chrono::milliseconds(kRoundPauseMs));
        }
        // The callbacks capture this Run and its sessions; they are cleared so that nothing calls
        // into them after RunProgram returns. Turned-away sessions have no device.
        link_.joined = nullptr;
        for (DeviceSession& s : sessions_)
            if (s.device) {
                s.device->arrived = nullptr;
                s.device->gone = nullptr;
            }
        return summary();
    }

private:
    // A heap entry; operator> with std::greater<> makes the heap yield the earliest `at` first.
    struct Due {
        std::int64_t at;
        DeviceSession* session;
        unsigned generation;
        bool operator>(const Due& other) const { return at > other.at; }
    };

    // Milliseconds since execute() started; every deadline is on this clock.
    std::int64_t clock() const { return clock_.elapsed(); }

    // A device that connected: it runs the program, or it is turned away.
    void joined(Device* device, bool late) {
        // With --each, at most --devices devices start; any more are refused.
        if (late || (options_.each && started_ >= static_cast<std::size_t>(options_.devices))) {
            refuse(device);
            return;
        }
        ++started_;
        // sessions_ is a deque, so this reference stays valid as more sessions are appended; the
        // callbacks below hold it.
        DeviceSession& s = sessions_.emplace_back();
        s.device = device;
        s.name = device->name;
        device->arrived = [this, &s] { onArrived(s); };
        device->gone = [this, &s] { onGone(s); };
        // The identify exchange runs before step 0; identified() then starts the program.
        if (!program_.identify.empty()) {
            s.identifying = true;
            startExchange(s, program_.identify, false);
        } else {
            beginStep(s);
        }
    }

    void refuse(Device* device) {
        // The refused device still gets a finished session, so it shows in the status and the JSON
        // lines; it counts in neither started_ nor done_.
        link_.refuse(device);
        DeviceSession& s = sessions_.emplace_back();
        s.name = device->name;
        s.finished = true;
        s.ok = false;
        s.status = kExitLink;
        // Without --each no late device is admitted at all; with --each the message tells whether
        // the --wait time or the --devices count turned it away.
        s.error = !options_.each ? "connected after the run had started; turned away"
                  : waitPassed_  ? "connected after --wait had passed; turned away"
                                 : "connected after " + std::to_string(options_.devices) +
                                      " devices had started; turned away";
        // Keeps summary() from repeating the message, while its status still counts.
        s.announced = true;
        std::cerr << "km40r-cli: " << s.name << ": " << s.error << std::endl;
    }

    // Deadlines: one timer for all sessions, over a heap of deadlines.
    void arm(DeviceSession& s, std::int64_t at) {
        // The new entry's generation voids any earlier one. The timer is restarted only for an
        // earlier deadline; a later one is picked up when onWake looks at the heap top. A deadline
        // already past starts the timer at 0.
        due_.push({at, &s, ++s.generation});
        if (at < wakeAt_) {
            wakeAt_ = at;
            wake_.start(static_cast<int>(std::max<std::int64_t>(0, at - clock())));
        }
    }
    void disarm(DeviceSession& s) { ++s.generation; }

    void onWake() {
        wakeAt_ = INT64_MIN; // no restarts while the due deadlines are handled
        // Handlers called below may arm deadlines; with wakeAt_ at its minimum they only push
        // them, and an entry that is already due is handled in this same loop.
        while (!due_.empty() && due_.top().at <= clock()) {
            const Due due = due_.top();
            due_.pop();
            // Entries whose generation was bumped or whose session finished are dropped unhandled.
            if (due.generation == due.session->generation && !due.session->finished)
                onDue(*due.session);
        }
        // The top may be a stale entry; its wake-up then only pops it.
        wakeAt_ = due_.empty() ? INT64_MAX : due_.top().at;
        if (!due_.empty())
            wake_.start(static_cast<int>(std::max<std::int64_t>(0, wakeAt_ - clock())));
    }

    std::string trouble(const DeviceSession& s) const {
        // The device's own account of its trouble, when it has one.
        return s.device->trouble.empty() ? "not connected" : s.device->trouble;
    }

    // The program's steps.
    void beginStep(DeviceSession& s) {
        if (s.finished)
            return;
        // Past the last step, the session has succeeded.
        if (s.step >= program_.steps.size()) {
            s.finished = true;
            s.phase = DeviceSession::Phase::Done;
            ++done_;
            checkEnd();
            return;
        }
        const ProgramStep& step = program_.steps[s.step];
        switch (step.kind) {
        case ProgramStep::Kind::Exchange:
            startExchange(s, step.parts, step.noAnswer);
            return;
        case ProgramStep::Kind::Wait:
            s.phase = DeviceSession::Phase::Wait;
            // What arrives during the pause is left in the device's received chunks, so it counts
            // toward the next exchange.
            if (!s.device->connected)
                return fail(s, kExitLink, trouble(s));
            arm(s, clock() + step.ms);
            return;
        case ProgramStep::Kind::Configure:
            return configNext(s);
        case ProgramStep::Kind::Expect:
            s.phase = DeviceSession::Phase::Expect;
            // The expect is checked at once against what is already there; only if that fails does
            // it wait until expectUntil.
            s.expectUntil = clock() + step.ms;
            if (expectMet(s))
                return nextStep(s);
            if (!s.device->connected)
                return fail(s, kExitLink, trouble(s));
            arm(s, s.expectUntil);
            return;
        }
    }

    void nextStep(DeviceSession& s) {
        ++s.step;
        beginStep(s);
    }

    void startExchange(DeviceSession& s, const std::vector<ExchangeStep>& parts, bool noAnswer) {
        if (!s.device->connected)
            return fail(s, kExitLink, trouble(s));
        s.phase = DeviceSession::Phase::Exchange;
        // The record starts at wall-clock now; its end is set when the exchange ends.
        s.record = ExchangeRecord{s.name, {}, {}, Now(), 0};
        // Points into the program or its configuration, both alive for the whole run.
        s.parts = &parts;
        s.part = 0;
        s.noAnswer = noAnswer;
        advance(s);
    }

    // Sends the exchange's parts up to the next pause, or on to collecting.
    void advance(DeviceSession& s) {
        while (s.part < s.parts->size()) {
            const ExchangeStep& part = (*s.parts)[s.part++];
            // A Pause part stops sending for kExchangePauseMs; onDue in the Exchange phase calls
            // advance() again.
            if (part.kind == ExchangeStep::Kind::Pause) {
                arm(s, clock() + kExchangePauseMs);
                return;
            }
            if (!s.device->connected)
                return fail(s, kExitLink, trouble(s));
            try {
                s.device->send(part.bytes);
            } catch (const Error& e) {
                return fail(s, kExitLink, Cp1254ToUtf8(e.message()));
            }
            // send() may run the gone callback, which fails and finishes the session.
            if (s.finished)
                return; // the device went while sending
            s.record.sent += part.bytes;
        }
        // A no-answer send is printed only in JSON output; whatever arrives is left for the next
        // step.
        if (s.noAnswer) {
            s.record.end = Now();
            if (options_.format == OutputFormat::Json)
                print(s.record);
            return nextStep(s);
        }
        s.phase = DeviceSession::Phase::Collect;
        s.collectStart = s.lastActivity = clock();
        // Bytes that came before collecting began, for example during a wait, count as heard at
        // once.
        s.heard = !s.device->received.empty();
        collect(s);
    }

    // Ends the collection when its time has come, else arms its deadline.
    void collect(DeviceSession& s) {
        // A rule exchange ends as soon as its matcher gives a verdict, or at collectStart plus the
        // matcher's wait with the verdict as it stands; the idle time does not apply to it.
        if (s.matcher != nullptr) {
            if (judge(s))
                return;
            const std::int64_t deadline = s.collectStart + s.matcher->waitMs();
            if (deadline <= clock())
                return endRuleExchange(s);
            return arm(s, deadline);
        }
        if (s.heard && options_.idleMs == 0)
            return endExchange(s);
        // Example: with timeout 2000 and idle 200, and chunks at 300 and 450 ms after
        // collectStart, the deadline is min(2000, 650) = 650. With nothing heard only the timeout
        // applies.
        std::int64_t deadline = s.collectStart + options_.timeoutMs;
        if (s.heard)
            deadline = std::min<std::int64_t>(deadline, s.lastActivity + options_.idleMs);
        if (deadline <= clock())
            return endExchange(s);
        // When this fires, onDue calls collect() again and recomputes it from lastActivity, so
        // chunks that arrived meanwhile push the end later.
        arm(s, deadline);
    }

    void onArrived(DeviceSession& s) {
        if (s.finished)
            return;
        // In a rule exchange each chunk leads to judging everything received so far.
        if (s.phase == DeviceSession::Phase::Collect && s.matcher != nullptr) {
            judge(s);
        } else if (s.phase == DeviceSession::Phase::Collect) {
            const bool first = !s.heard;
            s.heard = true;
            s.lastActivity = clock();
            // Later chunks only move the idle deadline on; the armed one
            // finds that out when it comes.
            if (first || options_.idleMs == 0)
                collect(s);
        } else if (s.phase == DeviceSession::Phase::Expect) {
            // Outside Collect and Expect, arrivals are only stored, for the next exchange or
            // expect.
            if (expectMet(s))
                nextStep(s);
        }
    }

    void onGone(DeviceSession& s) {
        if (s.finished)
            return;
        switch (s.phase) {
        case DeviceSession::Phase::Collect:
            if (s.matcher != nullptr) {
                // A verdict from the data already in is still honoured; otherwise the loss is a
                // link failure.
                if (!judge(s))
                    fail(s, kExitLink, trouble(s));
                return;
            }
            if (s.heard || !s.device->received.empty())
                return endExchange(s); // the answer came; what follows will fail
            return fail(s, kExitLink, trouble(s));
        case DeviceSession::Phase::Expect:
            if (expectMet(s))
                return nextStep(s);
            return fail(s, kExitLink, trouble(s));
        default:
            // In Exchange or Wait the loss fails the session.
            return fail(s, kExitLink, trouble(s));
        }
    }

    void onDue(DeviceSession& s) {
        switch (s.phase) {
        case DeviceSession::Phase::Exchange:
            // The pause between parts is over.
            return advance(s);
        case DeviceSession::Phase::Collect:
            // Recomputes the deadline, which may have moved with the idle time.
            return collect(s);
        case DeviceSession::Phase::Wait:
            return nextStep(s);
        case DeviceSession::Phase::Expect:
            if (expectMet(s))
                return nextStep(s);
            // s.last holds only what was already taken in; bytes that arrived but never matched
            // are not in the message.
            return fail(s, kExitNoAnswer,
                        "expect '" + program_.steps[s.step].patternText + "' failed; received '" +
                            s.last + "'");
        case DeviceSession::Phase::Done:
            return;
        }
    }

    void endExchange(DeviceSession& s) {
        disarm(s);
        // The chunks are moved into the record and the device's vector is cleared, so it is left
        // empty rather than in a moved-from state.
        s.record.received = std::move(s.device->received);
        s.device->received.clear();
        s.record.end = Now();
        const std::string bytes = s.record.receivedBytes();
        if (s.identifying)
            return identified(s, bytes);
        // Printed before the checks, so a failing answer is still shown.
        print(s.record);
        s.last = Cp1254ToUtf8(bytes);
        if (bytes.empty())
            return fail(s, kExitNoAnswer,
                        "nothing arrived within " + std::to_string(options_.timeoutMs) + " ms" +
                            (link_.namesDevices() ? std::string() : " from " + s.name));
        // --fail-on is matched against the UTF-8 text of the whole answer.
        if (program_.failOn && program_.failOn->match(QString::fromStdString(s.last)).hasMatch())
            return fail(s, kExitNoAnswer,
                        "the answer matches --fail-on '" + *options_.failOn + "': '" +
                            Printable(s.last) + "'");
        nextStep(s);
    }

    // The answer to --identify names the device.
    void identified(DeviceSession& s, const std::string& bytes) {
        s.identifying = false;
        const std::string answer = Cp1254ToUtf8(bytes);
        if (bytes.empty())
            return fail(s, kExitNoAnswer,
                        "nothing arrived within " + std::to_string(options_.timeoutMs) +
                            " ms in answer to --identify");
        // Without --identify-pattern the name is the answer with its control characters trimmed.
        std::string name = Cp1254ToUtf8(TrimControl(bytes));
        if (program_.identifyPattern) {
            const auto match = program_.identifyPattern->match(QString::fromStdString(answer));
            if (!match.hasMatch())
                return fail(s, kExitNoAnswer,
                            "the answer to --identify does not match --identify-pattern: '" +
                                Printable(answer) + "'");
            // Capture group 1 when the pattern captured one, else the whole match: "ID=(\w+)" on
            // "ID=K7" gives "K7".
            name = match.captured(match.lastCapturedIndex() >= 1 ? 1 : 0).toStdString();
        }
        if (name.empty())
            return fail(s, kExitNoAnswer,
                        "the answer to --identify holds no name: '" + Printable(answer) + "'");
        // The name is stored on the device too.
        s.name = Printable(name);
        s.device->name = s.name;
        // Starts step 0, which identification left untouched.
        beginStep(s);
    }

    // True when the expect's pattern matches what the last exchange received
    // and what arrived since; what arrived since is taken and printed.
    bool expectMet(DeviceSession& s) {
        const ProgramStep& step = program_.steps[s.step];
        std::string pending;
        // The chunks are only read here; they stay in received unless the pattern matches.
        for (const ReceivedChunk& chunk : s.device->received)
            pending += chunk.bytes;
        const std::string text = s.last + Cp1254ToUtf8(pending);
        if (!step.pattern.match(QString::fromStdString(text)).hasMatch())
            return false;
        disarm(s);
        if (!pending.empty()) {
            // What arrived since is shown as a record with nothing sent, starting at its first
            // chunk's time.
            ExchangeRecord record{s.name, {}, std::move(s.device->received), 0, Now()};
            s.device->received.clear();
            record.start = record.received.front().time;
            print(record);
            // s.last grows, so a following expect also sees these bytes.
            s.last = text;
        }
        return true;
    }

    void fail(DeviceSession& s, int status, const std::string& error) {
        // A session fails at most once; later calls, such as from gone after a failure, do
        // nothing.
        if (s.finished)
            return;
        disarm(s);
        // Held output is written before the session is marked done.
        flushBlock(s);
        s.finished = true;
        s.phase = DeviceSession::Phase::Done;
        s.ok = false;
        s.status = status;
        s.error = error;
        // A failure while identifying names no script line.
        if (!s.identifying && s.step < program_.steps.size()) {
            s.where = program_.steps[s.step].where;
            s.line = program_.steps[s.step].line;
        }
        ++done_;
        // With stop-on-first-failure, every unfinished session is finished as stopped, and
        // summary() neither reports them nor counts their status. Their devices stay connected,
        // but their callbacks and deadlines see them finished and do nothing.
        if (options_.stopOnFirstFailure && !stopping_) {
            stopping_ = true;
            accepting_ = false;
            for (DeviceSession& other : sessions_)
                if (!other.finished) {
                    disarm(other);
                    other.finished = other.stopped = true;
                    other.ok = false;
                    other.phase = DeviceSession::Phase::Done;
                    other.error = "stopped: another device failed";
                    ++done_;
                }
        }
        checkEnd();
    }

    // The configuration commands: one exchange judged by the answer rule
    // after the other, then the command's result.
    void configNext(DeviceSession& s) {
        using Command = Configuration::Command;
        const Configuration& c = *program_.config;
        using Stage = DeviceSession::Stage;
        // The stages fall through: a stage with nothing left moves on in the same call, so an
        // apply with no writes goes straight to configDone.
        if (s.stage == Stage::Read) {
            if (s.item < c.settings.size())
                return ruleExchange(s, c.settings[s.item].read, c.settings[s.item].matcher);
            if (c.command != Command::Apply)
                return configDone(s);
            // Every setting whose value differs, or is unknown, is written.
            for (std::size_t i = 0; i < c.settings.size(); ++i)
                if (!s.readings[i].has() || s.readings[i].value != c.settings[i].wanted)
                    s.writes.push_back(i);
            s.stage = Stage::Write;
            s.item = 0;
        }
        if (s.stage == Stage::Write) {
            if (s.item < s.writes.size()) {
                const ConfigSetting& setting = c.settings[s.writes[s.item]];
                return ruleExchange(s, setting.write, setting.matcher);
            }
            s.stage = Stage::ReadBack;
            s.item = 0;
        }
        if (s.item < s.writes.size()) {
            const ConfigSetting& setting = c.settings[s.writes[s.item]];
            return ruleExchange(s, setting.read, setting.matcher);
        }
        configDone(s);
    }

    void ruleExchange(DeviceSession& s, const std::vector<ExchangeStep>& parts,
                      const AnswerMatcher& matcher) {
        // What arrived before belongs to an exchange that is over (a late
        // answer, "<OK,EXIT>"): it must not pass for this one's answer.
        if (s.device != nullptr)
            s.device->received.clear();
        s.matcher = &matcher;
        // Reset, so that a deadline without a verdict records this empty one and not the previous
        // answer.
        s.verdict = {};
        startExchange(s, parts, false);
    }

    // Judges what arrived; ends the exchange and returns true on a verdict.
    bool judge(DeviceSession& s) {
        std::string bytes;
        // Chunks are not consumed here, so the matcher sees the whole answer so far on every call.
        for (const ReceivedChunk& chunk : s.device->received)
            bytes += chunk.bytes;
        AnswerVerdict verdict = s.matcher->judge(bytes);
        if (verdict.kind == AnswerVerdict::Kind::Pending)
            return false;
        s.verdict = std::move(verdict);
        endRuleExchange(s);
        return true;
    }

    void endRuleExchange(DeviceSession& s) {
        // Rule exchanges are never printed as raw exchanges; only the command's own lines are.
        disarm(s);
        s.matcher = nullptr;
        s.device->received.clear();
        const Reading reading{s.verdict.kind, s.verdict.value};
        using Stage = DeviceSession::Stage;
        const Configuration& c = *program_.config;
        if (s.stage == Stage::Read) {
            s.readings.push_back(reading);
            // read-all prints each setting as soon as it is read.
            if (c.command == Configuration::Command::ReadAll)
                readAllLine(s, c.settings[s.item], reading);
        } else if (s.stage == Stage::Write) {
            s.writeAnswers.push_back(reading);
        } else {
            s.readBacks.push_back(reading);
        }
        // item indexes the stage's list, so it moves on whatever the verdict.
        ++s.item;
        configNext(s);
    }

    std::string codes(const ConfigSetting& setting) const {
        return Cp1254ToUtf8(setting.group) + " " + Cp1254ToUtf8(setting.setting);
    }

    std::string jsonHead(const DeviceSession& s, const ConfigSetting& setting) const {
        // Returns an unclosed JSON object; callers append their fields and "}\n".
        return "{\"device\":" + JsonString(s.name) +
               ",\"group\":" + JsonString(Cp1254ToUtf8(setting.group)) +
               ",\"setting\":" + JsonString(Cp1254ToUtf8(setting.setting));
    }

    // A line of a device's output: at once, or with the device named, held
    // until the device is done so that the devices' lines do not mix.
    void put(DeviceSession& s, const std::string& line) {
        // --quiet silences every line put here; apply's summary goes around it below.
        if (options_.quiet)
            return;
        // Text from a link that names devices is held per device and written under a "[NAME]"
        // header; JSON lines name the device in each line and are written at once.
        if (options_.format != OutputFormat::Json && link_.namesDevices()) {
            s.block += line;
            return;
        }
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fflush(out_);
    }

    void flushBlock(DeviceSession& s) {
        if (s.block.empty())
            return;
        const std::string shown = "[" + s.name + "]\n" + s.block;
        s.block.clear();
        std::fwrite(shown.data(), 1, shown.size(), out_);
        std::fflush(out_);
    }

    // A setting without a value, on standard error.
    void noValueLine(const DeviceSession& s, const ConfigSetting& setting, const Reading& r) {
        // Written even with --quiet, since it does not go through put().
        std::cerr << "km40r-cli: " << (link_.namesDevices() ? s.name + ": " : std::string())
                  << codes(setting) << ": " << NoValueText(r) << std::endl;
    }

    void readAllLine(DeviceSession& s, const ConfigSetting& setting, const Reading& r) {
        if (options_.format == OutputFormat::Json) {
            put(s, jsonHead(s, setting) + ",\"value\":" +
                       (r.has()
                            ? JsonString(Cp1254ToUtf8(r.value)) + "}\n"
                            : std::string("null,\"error\":") + JsonString(NoValueText(r)) + "}\n"));
            return;
        }
        if (r.has())
            put(s, codes(setting) + " " + Cp1254ToUtf8(r.value) + "\n");
        else
            noValueLine(s, setting, r);
    }

    // The command's result for a device whose exchanges are all done.
    void configDone(DeviceSession& s) {
        using Command = Configuration::Command;
        const Configuration& c = *program_.config;
        // missing counts only the readings of the Read stage, one per setting.
        std::size_t missing = 0;
        for (const Reading& r : s.readings)
            missing += r.has() ? 0 : 1;
        // For example "2 of 10 settings without a value".
        const std::string without = std::to_string(missing) + " of " +
                                    std::to_string(c.settings.size()) + " settings without a value";
        switch (c.command) {
        case Command::ReadAll:
            flushBlock(s);
            if (missing > 0)
                return fail(s, kExitNoAnswer, without);
            return nextStep(s);
        case Command::SaveProfile:
            return saveProfile(s, missing, without);
        case Command::Diff:
            return diffDone(s);
        case Command::Apply:
            return applyDone(s);
        }
    }

    void saveProfile(DeviceSession& s, std::size_t missing, const std::string& without) {
        const Configuration& c = *program_.config;
        Profile profile;
        profile.device = Utf8ToCp1254(s.name);
        profile.catalogue = Utf8ToCp1254(c.catalogue);
        profile.time = Utf8ToCp1254(IsoTime(Now()));
        for (std::size_t i = 0; i < c.settings.size(); ++i) {
            // A setting without a value is left out of the profile and named on standard error.
            if (s.readings[i].has())
                profile.entries.push_back({c.settings[i].group, c.settings[i].setting,
                                           c.settings[i].description, s.readings[i].value});
            else
                noValueLine(s, c.settings[i], s.readings[i]);
        }
        if (profile.entries.empty())
            return fail(s, kExitNoAnswer, without + "; no profile written");
        // With a link that names devices, each device gets its own file from DeviceProfilePath.
        const std::string path = link_.namesDevices() ? DeviceProfilePath(c.file, s.name) : c.file;
        // Written beside and renamed over, so that the file is whole or old.
        const std::string temporary = path + ".tmp";
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            const std::string bytes = WriteProfile(profile);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            file.close();
            std::error_code error;
            // !file covers a failed open or write; the comma expression renames first and then
            // tests the error code. On either failure the temporary file is removed.
            if (!file || (std::filesystem::rename(temporary, path, error), error)) {
                std::filesystem::remove(temporary, error);
                return fail(s, kExitLink, "cannot write the profile " + path);
            }
        }
        put(s, "profile " + path + ": " + std::to_string(profile.entries.size()) + " settings\n");
        flushBlock(s);
        // The profile is kept even then, but the status shows that values were missing.
        if (missing > 0)
            return fail(s, kExitNoAnswer, "profile saved with " + without);
        nextStep(s);
    }

    void diffDone(DeviceSession& s) {
        const Configuration& c = *program_.config;
        std::size_t differ = 0;
        for (std::size_t i = 0; i < c.settings.size(); ++i) {
            const Reading& r = s.readings[i];
            const ConfigSetting& setting = c.settings[i];
            // An unknown value counts as a difference; only differing settings are printed.
            if (r.has() && r.value == setting.wanted)
                continue;
            ++differ;
            if (options_.format == OutputFormat::Json)
                put(s, jsonHead(s, setting) + ",\"profile\":" +
                           JsonString(Cp1254ToUtf8(setting.wanted)) + ",\"value\":" +
                           (r.has() ? JsonString(Cp1254ToUtf8(r.value)) + "}\n"
                                    : std::string("null,\"error\":") + JsonString(NoValueText(r)) +
                                          "}\n"));
            else
                put(s, codes(setting) + ": profile '" + Cp1254ToUtf8(setting.wanted) +
                           "', device " +
                           (r.has() ? "'" + Cp1254ToUtf8(r.value) + "'" : NoValueText(r)) + "\n");
        }
        flushBlock(s);
        if (differ > 0)
            return fail(s, kExitDiffers,
                        std::to_string(differ) + " of " + std::to_string(c.settings.size()) +
                            " settings differ from the profile");
        nextStep(s);
    }

    void applyDone(DeviceSession& s) {
        const Configuration& c = *program_.config;
        std::size_t differ = 0, silent = 0;
        for (std::size_t k = 0; k < s.writes.size(); ++k) {
            const ConfigSetting& setting = c.settings[s.writes[k]];
            const Reading& r = s.readBacks[k];
            std::string result = "yazıldı";
            // A Pending read-back counts as silent; a refused one, or a value other than the
            // wanted one, counts as different.
            if (r.kind == AnswerVerdict::Kind::Pending) {
                result = "cevap yok";
                ++silent;
            } else if (!r.has() || r.value != setting.wanted) {
                result = "farklı";
                ++differ;
            }
            if (options_.format == OutputFormat::Json)
                put(s, jsonHead(s, setting) +
                           ",\"value\":" + JsonString(Cp1254ToUtf8(setting.wanted)) +
                           ",\"result\":" + JsonString(result) + ",\"read\":" +
                           (r.has() ? JsonString(Cp1254ToUtf8(r.value)) : std::string("null")) +
                           "}\n");
            else
                put(s, codes(setting) + " " + Cp1254ToUtf8(setting.wanted) + " " + result +
                           (result == "farklı" ? std::string(" (device ") +
                                                     (r.has() ? "'" + Cp1254ToUtf8(r.value) + "'"
                                                              : NoValueText(r)) +
                                                     ")"
                                               : std::string()) +
                           "\n");
        }
        const std::string summary = "Profil yazıldı: " + std::to_string(s.writes.size()) +
                                    " ayar, " + std::to_string(differ) + " farklı, " +
                                    std::to_string(silent) + " cevapsız\n";
        if (options_.format == OutputFormat::Json) {
            // In JSON output the summary goes to standard error, so standard output holds only
            // JSON lines.
            std::cerr << (link_.namesDevices() ? "[" + s.name + "] " : std::string()) << summary
                      << std::flush;
        } else {
            // The summary shows with --quiet too.
            if (options_.quiet && link_.namesDevices())
                s.block += summary;
            else if (options_.quiet)
                std::fwrite(summary.data(), 1, summary.size(), out_);
            else
                put(s, summary);
        }
        flushBlock(s);
        // No answer outranks a difference in the status given.
        if (silent > 0)
            return fail(s, kExitNoAnswer,
                        Settings(silent) + " written gave no answer when read back");
        if (differ > 0)
            return fail(s, kExitDiffers, Settings(differ) + " written read back different");
        nextStep(s);
    }

    void checkEnd() {
        // Turned-away sessions are finished from the start, so they never hold the run open.
        for (const DeviceSession& s : sessions_)
            if (!s.finished)
                return;
        // With --each, while still accepting, the run waits for --devices sessions to be done even
        // when every present one is.
        if (options_.each && accepting_ && done_ < static_cast<std::size_t>(options_.devices))
            return;
        ended_ = true;
    }

    void print(const ExchangeRecord& record) {
        if (options_.quiet)
            return;
        const std::string shown =
            RenderExchange(record, options_.format, options_.timestamps, link_.namesDevices());
        std::fwrite(shown.data(), 1, shown.size(), out_);
        std::fflush(out_);
    }

    // The failures on standard error, the summary, and the run's status.
    int summary() {
        int status = kExitOk;
        for (DeviceSession& s : sessions_) {
            // Stopped sessions add neither a message nor a status.
            if (s.ok || s.stopped)
                continue;
            // The status is the worst over the failed sessions, as WorseStatus ranks them.
            status = WorseStatus(status, s.status);
            if (s.announced)
                continue;
            std::string line = "km40r-cli: ";
            if (link_.namesDevices())
                line += s.name + ": ";
            if (!s.where.empty())
                line += s.where + ": ";
            std::cerr << line << s.error << '\n';
        }
        // With --each, fewer done than --devices within --wait adds a link failure.
        if (options_.each && done_ < static_cast<std::size_t>(options_.devices)) {
            std::cerr << "km40r-cli: " << done_ << " of " << options_.devices
                      << " devices done within " << options_.waitSeconds << " s\n";
            status = WorseStatus(status, kExitLink);
        }
        std::cerr.flush();
        // One JSON line per session, turned-away and stopped ones included, only when the link
        // names devices.
        if (options_.format == OutputFormat::Json && link_.namesDevices()) {
            std::string lines;
            for (const DeviceSession& s : sessions_) {
                lines +=
                    "{\"device\":" + JsonString(s.name) + ",\"ok\":" + (s.ok ? "true" : "false") +
                    ",\"status\":" + std::to_string(s.ok ? 0 : s.status) +
                    ",\"line\":" + (s.line > 0 ? std::to_string(s.line) : std::string("null")) +
                    ",\"error\":" + (s.ok ? std::string("null") : JsonString(s.error)) + "}\n";
            }
            std::fwrite(lines.data(), 1, lines.size(), out_);
            std::fflush(out_);
        }
        return status;
    }

    Link& link_;
    const Options& options_;
    const Program& program_;
    std::FILE* out_;
    std::deque<DeviceSession> sessions_; // stable places: callbacks hold them
    // Min-heap of deadlines; it may hold stale entries voided by their generation.
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;
    QElapsedTimer clock_;
    QTimer wake_;
    // When the timer is set to fire; INT64_MAX when nothing is pending, INT64_MIN while onWake
    // runs.
    std::int64_t wakeAt_ = INT64_MAX;
    // Devices admitted to run the program; refused ones are not counted.
    std::size_t started_ = 0;
    // Admitted sessions finished by success, failure or stop.
    std::size_t done_ = 0;
    // Whether later connections are admitted; only ever true with --each.
    bool accepting_ = false;
    bool waitPassed_ = false;
    bool stopping_ = false;
    bool ended_ = false;
};

} // namespace

// Blocks until every admitted device is done, then returns the run's status.
int RunProgram(Link& link, const Options& options, const Program& program, std::FILE* out) {
    Run run(link, options, program, out);
    return run.execute();
}

} // namespace km40r::cli
