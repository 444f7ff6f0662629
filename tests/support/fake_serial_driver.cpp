/*
 * Implements a serial driver double over a pseudo-terminal. The rate calls filter or remap rates
 * through RejectedRates and KeptRates. When HasModemLines is set, the modem-line, counter and wait
 * calls are answered from state held under one mutex instead of going to the pseudo-terminal. The
 * test thread drives the device side (SetDeviceLine, CountLineError, Vanish, Reappear) while the
 * component's threads use the driver side. A blocked WaitModemChange compares changes_ and
 * interrupts_ against its own snapshots to tell a line change from an interruption.
 */
#include "support/fake_serial_driver.h"

#include "serial/line_baud.h"

#include <cerrno>
#include <sys/ioctl.h>

namespace km40r::test {

void FakeSerialDriver::CountLineError(LineError kind) {
    std::lock_guard lock(mutex_);
    switch (kind) {
    case LineError::Frame:
        ++counts_.frame;
        break;
    case LineError::Parity:
        ++counts_.parity;
        break;
    case LineError::Overrun:
        ++counts_.overrun;
        break;
    case LineError::Break:
        ++counts_.brk;
        break;
    }
}

void FakeSerialDriver::SetDeviceLine(int line, bool on) {
    std::lock_guard lock(mutex_);
    // Setting a line to the state it already has returns here, so it is neither counted nor wakes
    // a waiter; for example, SetDeviceLine(TIOCM_CTS, true) while CTS is high does nothing.
    if (((lines_ & line) != 0) == on)
        return;
    // The bit is known to differ here, so flipping it with XOR gives the requested state.
    lines_ ^= line;
    if (line == TIOCM_CTS)
        ++counts_.cts;
    else if (line == TIOCM_DSR)
        ++counts_.dsr;
    else if (line == TIOCM_CD)
        ++counts_.dcd;
    else if (line == TIOCM_RNG)
        ++counts_.rng;
    // A waiter compares this counter with the value it saw when it started, so a change made after
    // its snapshot but before it blocks is still noticed.
    ++changes_;
    changed_.notify_all();
}

void FakeSerialDriver::Vanish() {
    std::lock_guard lock(mutex_);
    // Waiters are woken so that each running WaitModemChange returns EIO at once.
    gone_ = true;
    changed_.notify_all();
}

void FakeSerialDriver::Reappear() {
    std::lock_guard lock(mutex_);
    // No notify is needed, since no wait is released by the device coming back; lines_ and counts_
    // keep their values.
    gone_ = false;
}

int FakeSerialDriver::HostLines() const {
    std::lock_guard lock(mutex_);
    // lines_ also holds the device's bits, so only DTR and RTS are returned.
    return lines_ & (TIOCM_DTR | TIOCM_RTS);
}

int FakeSerialDriver::Raises() const {
    std::lock_guard lock(mutex_);
    return raises_;
}

int FakeSerialDriver::Waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

std::vector<std::string> FakeSerialDriver::HostLineCalls() const {
    std::lock_guard lock(mutex_);
    return hostLineCalls_;
}

namespace {

// For example, '+' with TIOCM_DTR | TIOCM_RTS gives "+DTR+RTS"; lines holding neither bit give an
// empty string.
std::string LineCall(char sign, int lines) {
    std::string call;
    if (lines & TIOCM_DTR)
        call += sign + std::string("DTR");
    if (lines & TIOCM_RTS)
        call += sign + std::string("RTS");
    return call;
}

} // namespace

void FakeSerialDriver::RaiseHostLines(int lines) {
    // A call counts one raise if any requested bit was low: with DTR high and RTS low, raising
    // both adds 1.
    if ((lines_ & lines) != lines)
        ++raises_;
    lines_ |= lines;
}

int FakeSerialDriver::Open(const char* path, int flags) {
    const int fd = TSerialDriver::Open(path, flags);
    if (fd >= 0 && HasModemLines) {
        // The kernel raises DTR and RTS while it opens a port at a rate.
        std::lock_guard lock(mutex_);
        // Reset so that Raises and HostLineCalls cover only this opening.
        raises_ = 0;
        hostLineCalls_.clear();
        RaiseHostLines(TIOCM_DTR | TIOCM_RTS);
    }
    return fd;
}

int FakeSerialDriver::SetLine(int fd, const termios& settings) {
    termios before{};
    tcgetattr(fd, &before);
    // Read before tcsetattr, so that leaving rate 0 can be detected afterwards.
    const std::uint32_t rateBefore = LineBaudRate(fd);
    if (tcsetattr(fd, TCSANOW, &settings) != 0)
        return -1;
    const std::uint32_t rate = LineBaudRate(fd);
    if (RejectedRates.count(rate) != 0) {
        // The old settings are put back, so a rejected rate leaves the line as it was before the
        // call.
        tcsetattr(fd, TCSANOW, &before);
        errno = EINVAL;
        return -1;
    }
    if (HasModemLines && rateBefore == 0 && rate != 0) {
        // Leaving rate 0 (hang up) raises the lines again, as the kernel's
        // drivers do.
        std::lock_guard lock(mutex_);
        RaiseHostLines(TIOCM_DTR | TIOCM_RTS);
    }
    return 0;
}

bool FakeSerialDriver::SetBaudRate(int fd, std::uint32_t baud) {
    if (RejectedRates.count(baud) != 0) {
        errno = EINVAL;
        return false;
    }
    return TSerialDriver::SetBaudRate(fd, baud);
}

std::uint32_t FakeSerialDriver::BaudRate(int fd) {
    const std::uint32_t asked = TSerialDriver::BaudRate(fd);
    // For example, with KeptRates {250000: 249600}, a port set to 250000 reports 249600.
    const auto kept = KeptRates.find(asked);
    return kept == KeptRates.end() ? asked : kept->second;
}

int FakeSerialDriver::LowerModemLines(int fd, int lines) {
    if (!HasModemLines)
        return TSerialDriver::LowerModemLines(fd, lines);
    std::lock_guard lock(mutex_);
    if (gone_) {
        errno = EIO;
        return -1;
    }
    hostLineCalls_.push_back(LineCall('-', lines));
    // Only the DTR and RTS bits are cleared; device bits passed in are ignored.
    lines_ &= ~(lines & (TIOCM_DTR | TIOCM_RTS));
    return 0;
}

int FakeSerialDriver::RaiseModemLines(int fd, int lines) {
    if (!HasModemLines)
        return TSerialDriver::RaiseModemLines(fd, lines);
    std::lock_guard lock(mutex_);
    if (gone_) {
        errno = EIO;
        return -1;
    }
    hostLineCalls_.push_back(LineCall('+', lines));
    RaiseHostLines(lines & (TIOCM_DTR | TIOCM_RTS));
    return 0;
}

int FakeSerialDriver::ModemLines(int fd, int& lines) {
    if (!HasModemLines)
        return TSerialDriver::ModemLines(fd, lines);
    std::lock_guard lock(mutex_);
    if (gone_) {
        errno = EIO;
        return -1;
    }
    lines = lines_;
    return 0;
}

int FakeSerialDriver::Counters(int fd, serial_icounter_struct& counts) {
    if (!HasModemLines)
        return TSerialDriver::Counters(fd, counts);
    std::lock_guard lock(mutex_);
    if (gone_) {
        errno = EIO;
        return -1;
    }
    counts = counts_;
    return 0;
}

int FakeSerialDriver::WaitModemChange(int fd, int lines) {
    if (!HasModemLines)
        return TSerialDriver::WaitModemChange(fd, lines);
    std::unique_lock lock(mutex_);
    // Counted so a test can wait until the component is blocked before it changes a line.
    ++waiting_;
    const std::uint64_t changes = changes_;
    const std::uint64_t interrupts = interrupts_;
    changed_.wait(lock, [&] { return gone_ || changes_ != changes || interrupts_ != interrupts; });
    --waiting_;
    // gone_ is checked first, so a vanish wins over an interruption that arrives at the same time.
    if (gone_) {
        errno = EIO;
        return -1;
    }
    if (interrupts_ != interrupts) {
        errno = EINTR;
        return -1;
    }
    return 0;
}

void FakeSerialDriver::InterruptModemWait(pthread_t waiter) {
    if (!HasModemLines) {
        TSerialDriver::InterruptModemWait(waiter);
        return;
    }
    std::lock_guard lock(mutex_);
    // The waiter is not used: every wait that started before this call returns EINTR, and a wait
    // started later takes the new count as its snapshot.
    ++interrupts_;
    changed_.notify_all();
}

} // namespace km40r::test
