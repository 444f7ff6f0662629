// The serial port component against what real adapters' drivers do and a
// pseudo-terminal never shows: rates kept a little off the rate asked, line
// errors, modem lines, a device that disappears, descriptors running out.
#include "core/errors.h"
#include "serial/com_port.h"
#include "support/fake_serial_driver.h"
#include "support/serial_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <exception>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace km40r;
using namespace km40r::test;
using namespace std::string_literals;

namespace {

// A component on a pseudo-terminal behind a fake driver, counting its events.
struct ComPortOnAdapter : testing::Test {
    PtyPair pty;
    std::shared_ptr<FakeSerialDriver> driver = std::make_shared<FakeSerialDriver>();
    int closed = 0;
    int lineErrors = 0;
    std::string received;
    TComPort port;

    ComPortOnAdapter() {
        port.Port = pty.path();
        port.Driver = driver;
        port.ReceiveMode = rmRAW;
        port.OnPortClose = [this](TComPort*) { ++closed; };
        port.OnError = [this](TComPort* sender) {
            EXPECT_EQ(sender, &port);
            ++lineErrors;
        };
        port.ReceiveCallBack = [this](const std::string& data) { received += data; };
        GuardedErrors().clear();
    }

    std::string OpenError() {
        try {
            port.Open();
        } catch (const EComError& e) {
            return e.what();
        }
        return "";
    }

    // The device sends `bytes`; true once the component has delivered them.
    bool DeviceSends(const std::string& bytes) {
        const std::size_t before = received.size();
        pty.Send(bytes);
        return WaitUntil([&] { return received.size() >= before + bytes.size(); });
    }
};

} // namespace

TEST_F(ComPortOnAdapter, RatesKeptCloseToTheRateAskedAreTakenFartherOnesRefused) {
    struct Case {
        std::uint32_t asked;
        std::uint32_t kept;  // what the driver stores (0: the rate is rejected)
        std::string refusal; // empty: the port opens
    };
    const std::string refused = "line setting refused by the driver: baud rate ";
    const Case cases[] = {
        // USB adapters that derive the rate from their own clock.
        {115200, 115384, ""},
        {57600, 57553, ""},
        {56000, 55944, ""},
        {28800, 28811, ""},
        // The bound itself, 2 %, on both sides.
        {9600, 9792, ""},
        {9600, 9408, ""},
        {9600, 9793, refused + "9600 (the driver set 9793)"},
        {9600, 9407, refused + "9600 (the driver set 9407)"},
        // A driver that falls back to the nearest rate of a fixed list.
        {56000, 57600, refused + "56000 (the driver set 57600)"},
        {2400, 2500, refused + "2400 (the driver set 2500)"},
        // A driver that rejects the rate outright, standard or not.
        {19200, 0, refused + "19200"},
        {250000, 0, refused + "250000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.asked) + " kept as " + std::to_string(c.kept));
        driver->KeptRates.clear();
        driver->RejectedRates.clear();
        if (c.kept == 0)
            driver->RejectedRates.insert(c.asked);
        else
            driver->KeptRates[c.asked] = c.kept;
        port.Baud = c.asked;
        const std::string error = OpenError();
        if (c.refusal.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(port.IsOpen());
            ASSERT_TRUE(DeviceSends("ok"));
            port.Close();
        } else {
            EXPECT_EQ(error, "TCOMPORT : cannot open " + pty.path() + "\r" + c.refusal);
            EXPECT_FALSE(port.IsOpen());
        }
    }
}

TEST_F(ComPortOnAdapter, LineErrorsRaiseOnErrorOncePerErrorEvent) {
    driver->HasModemLines = true;
    port.Open();
    // A framing and a parity error come with one received byte: one event.
    driver->CountLineError(FakeSerialDriver::LineError::Frame);
    driver->CountLineError(FakeSerialDriver::LineError::Parity);
    ASSERT_TRUE(DeviceSends("\x00"s));
    EXPECT_EQ(lineErrors, 1);
    // Clean bytes raise nothing.
    ASSERT_TRUE(DeviceSends("clean"));
    EXPECT_EQ(lineErrors, 1);
    // Each later error event raises once more, whatever its kind.
    driver->CountLineError(FakeSerialDriver::LineError::Overrun);
    ASSERT_TRUE(DeviceSends("a"));
    EXPECT_EQ(lineErrors, 2);
    driver->CountLineError(FakeSerialDriver::LineError::Break);
    ASSERT_TRUE(DeviceSends("b"));
    EXPECT_EQ(lineErrors, 3);
    // The received bytes are delivered all the same, and the port stays open.
    EXPECT_EQ(received, "\x00"s
                        "cleanab");
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(GuardedErrors().empty());
}

TEST_F(ComPortOnAdapter, ModemLinesOfTheDeviceAreReportedAndDtrRtsStayLow) {
    driver->HasModemLines = true;
    std::vector<std::string> events;
    const auto track = [&](const std::string& line) {
        return [&events, line](bool on) { events.push_back(line + (on ? " on" : " off")); };
    };
    port.OnCTSChanged = track("CTS");
    port.OnDSRChanged = track("DSR");
    port.OnRLSDChanged = track("CD");
    port.OnRingChanged = track("RI");
    port.Open();
    // The driver raised DTR and RTS to open the port; the port lowered them.
    EXPECT_EQ(driver->HostLines(), 0);
    EXPECT_EQ(driver->Raises(), 1);

    struct Line {
        int bit;
        std::string name;
    };
    const Line lines[] = {
        {TIOCM_CTS, "CTS"}, {TIOCM_DSR, "DSR"}, {TIOCM_CD, "CD"}, {TIOCM_RNG, "RI"}};
    for (const auto& line : lines) {
        for (const bool on : {true, false}) {
            // A change is seen by a wait that has begun, as with a real driver.
            ASSERT_TRUE(WaitUntil([&] { return driver->Waiting() == 1; }));
            events.clear();
            driver->SetDeviceLine(line.bit, on);
            ASSERT_TRUE(WaitUntil([&] { return !events.empty(); })) << line.name;
            ServePendingEvents();
            EXPECT_EQ(events, std::vector<std::string>{line.name + (on ? " on" : " off")});
        }
    }
    EXPECT_EQ(lineErrors, 0);

    // Traffic and the events of the lines never raise DTR or RTS again, nor
    // does the next open period.
    port.Write("out");
    ASSERT_TRUE(DeviceSends("in"));
    EXPECT_EQ(driver->HostLines(), 0);
    EXPECT_EQ(driver->Raises(), 1);
    port.Close();
    port.Open();
    EXPECT_EQ(driver->HostLines(), 0);
    EXPECT_EQ(driver->Raises(), 1);
    // Closing interrupts the driver's wait and never hangs on it.
    ASSERT_TRUE(WaitUntil([&] { return driver->Waiting() == 1; }));
    port.Close();
    EXPECT_EQ(driver->Waiting(), 0);
    EXPECT_EQ(closed, 2);
}

TEST_F(ComPortOnAdapter, DtrAndRtsHeldHighAreRaisedByTheOpenAndChangedAtOnceWhileOpen) {
    driver->HasModemLines = true;
    using Calls = std::vector<std::string>;
    EXPECT_FALSE(port.DTR());
    EXPECT_FALSE(port.RTS());
    // Chosen while closed: kept, and nothing is called.
    EXPECT_TRUE(port.SetRTS(true));
    EXPECT_TRUE(port.RTS());
    int lines = 0;
    EXPECT_FALSE(port.ModemLines(lines));
    port.Open();
    EXPECT_EQ(driver->HostLineCalls(), (Calls{"-DTR", "+RTS"}));
    EXPECT_EQ(driver->HostLines(), TIOCM_RTS);
    EXPECT_EQ(driver->Raises(), 1); // RTS never dropped during the open
    // While open, each change goes to the driver at once, during traffic and
    // while the worker waits for the modem lines.
    ASSERT_TRUE(WaitUntil([&] { return driver->Waiting() == 1; }));
    EXPECT_TRUE(port.SetDTR(true));
    port.Write("out");
    ASSERT_TRUE(DeviceSends("in"));
    EXPECT_TRUE(port.SetRTS(false));
    EXPECT_EQ(driver->HostLineCalls(), (Calls{"-DTR", "+RTS", "+DTR", "-RTS"}));
    EXPECT_EQ(driver->HostLines(), TIOCM_DTR);
    driver->SetDeviceLine(TIOCM_CD, true);
    ASSERT_TRUE(port.ModemLines(lines));
    EXPECT_EQ(lines & (TIOCM_DTR | TIOCM_RTS | TIOCM_CD | TIOCM_CTS), TIOCM_DTR | TIOCM_CD);
    // The choice outlives the open period.
    port.Close();
    port.Open();
    EXPECT_EQ(driver->HostLineCalls(), (Calls{"+DTR", "-RTS"}));
    // A driver that has gone refuses the change, and the port stays as it is.
    driver->Vanish();
    EXPECT_FALSE(port.SetRTS(true));
    EXPECT_TRUE(port.RTS());
    driver->Reappear();
    port.Close();
    EXPECT_TRUE(GuardedErrors().empty());
}

TEST_F(ComPortOnAdapter, APseudoTerminalHasNoModemLinesAndTheirCallsFailHarmlessly) {
    port.Driver = SystemSerialDriver(); // the system's calls, on a pseudo-terminal
    port.SetDTR(true);
    port.Open();
    int lines = 0;
    EXPECT_FALSE(port.ModemLines(lines));
    EXPECT_FALSE(port.SetRTS(true));
    EXPECT_TRUE(port.IsOpen());
    port.Write("ok");
    std::string got;
    EXPECT_TRUE(WaitUntil([&] { return (got += pty.Receive()) == "ok"; }));
    port.Close();
}

TEST_F(ComPortOnAdapter, ADeviceThatDisappearsWhileTheModemLinesAreWatched) {
    driver->HasModemLines = true;
    port.Open();
    port.Close();
    closed = 0;
    const int threadsClosed = ThreadCount();

    // The adapter is pulled: its driver answers nothing about lines and
    // counters any more and ends the modem-line wait, while the last bytes it
    // had received still come in; then the port hangs up.
    port.Open();
    driver->CountLineError(FakeSerialDriver::LineError::Frame);
    ASSERT_TRUE(DeviceSends("x"));
    EXPECT_EQ(lineErrors, 1);
    ASSERT_TRUE(WaitUntil([&] { return driver->Waiting() == 1; }));
    driver->Vanish();
    ASSERT_TRUE(WaitUntil([&] { return driver->Waiting() == 0; }));
    ASSERT_TRUE(DeviceSends("last bytes"));
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return closed == 1; }));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(received, "xlast bytes");
    // No reading that failed showed as a line error.
    EXPECT_EQ(lineErrors, 1);
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsClosed; }));
    EXPECT_TRUE(GuardedErrors().empty());
}

TEST_F(ComPortOnAdapter, CloseAfterTheModemLineWaitHasFailedReturns) {
    // The driver's wait fails for good while the port itself stays open (the
    // device is gone but has not hung up yet): Close still ends at once.
    driver->HasModemLines = true;
    port.Open();
    ASSERT_TRUE(WaitUntil([&] { return driver->Waiting() == 1; }));
    driver->Vanish();
    ASSERT_TRUE(WaitUntil([&] { return driver->Waiting() == 0; }));
    port.Close();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(port.IsOpen());
}

namespace {

// Holds every free descriptor below a lowered limit, and frees some on
// request; restores everything when destroyed.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        if (DIR* dir = opendir("/proc/self/fd")) {
            while (const dirent* entry = readdir(dir))
                highest = std::max(highest, std::atoi(entry->d_name));
            closedir(dir);
        }
        rlimit low = saved_;
        low.rlim_cur = static_cast<rlim_t>(highest + 64);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = dup(0)) >= 0;)
            held_.push_back(fd);
    }
    ~DescriptorsExhausted() {
        for (const int fd : held_)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // Makes exactly `count` descriptors free.
    void Free(std::size_t count) {
        while (freed_.size() > count) {
            held_.push_back(dup(0));
            freed_.pop_back();
        }
        while (freed_.size() < count && !held_.empty()) {
            close(held_.back());
            freed_.push_back(held_.back());
            held_.pop_back();
        }
    }
    // True when no descriptor is free.
    bool Full() {
        const int fd = dup(0);
        if (fd < 0)
            return errno == EMFILE;
        held_.push_back(fd);
        return false;
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
    std::vector<int> freed_;
};

} // namespace

TEST_F(ComPortOnAdapter, OpenFailsInItsOwnWordsWhenDescriptorsRunOut) {
    // An open needs several descriptors (the hand-over's, the port's, the
    // worker's); whichever runs out, the message has the form of any open
    // failure, and the component stays closed and opens later.
    driver->HasModemLines = true;
    // While no descriptor is free the sanitizers cannot check a type they
    // have not met yet (they probe memory through a pipe), so every type an
    // open meets is met here first: an open, a close and a failed open.
    port.Open();
    port.Close();
    port.Port = "/dev/km40r-no-such-port";
    try {
        port.Open();
    } catch (const EComError& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
    port.Port = pty.path();
    int failures = 0;
    bool opened = false;
    for (std::size_t freeCount = 0; freeCount <= 8 && !opened; ++freeCount) {
        SCOPED_TRACE(std::to_string(freeCount) + " descriptors free");
        TComPort fresh; // a first Open also makes the hand-over's descriptor
        fresh.Port = pty.path();
        fresh.Driver = driver;
        std::exception_ptr failure;
        {
            DescriptorsExhausted exhausted;
            ASSERT_TRUE(exhausted.Full());
            exhausted.Free(freeCount);
            try {
                fresh.Open();
                opened = true;
            } catch (...) {
                failure = std::current_exception(); // looked at once descriptors are back
            }
        }
        std::string error;
        try {
            if (failure)
                std::rethrow_exception(failure);
        } catch (const EComError& e) {
            error = e.what();
        }
        if (opened) {
            EXPECT_TRUE(fresh.IsOpen());
            fresh.Close();
            break;
        }
        ++failures;
        EXPECT_EQ(error, "TCOMPORT : cannot open " + pty.path() + "\rToo many open files");
        EXPECT_FALSE(fresh.IsOpen());
    }
    EXPECT_TRUE(opened);
    EXPECT_GE(failures, 3); // the hand-over's, the port's and the worker's descriptors
    // Nothing of the failed opens holds the port.
    port.Open();
    EXPECT_TRUE(port.IsOpen());
}
