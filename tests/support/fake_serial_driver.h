// Stand-ins for the drivers of real serial adapters, over a pseudo-terminal.
//
// A pseudo-terminal carries the bytes both ways like a serial line, but it has
// no modem lines, keeps no counters and stores any rate exactly. A
// FakeSerialDriver plays what a real adapter's driver does there, while the
// bytes still go through the pseudo-terminal (PtyPair in serial_support.h):
// - it keeps the rate its clock can make rather than the rate asked
//   (KeptRates), or rejects a rate outright (RejectedRates);
// - with modem lines (HasModemLines), it raises DTR and RTS when the port is
//   opened, as the kernel's drivers do, holds the device's CTS, DSR, CD and RI,
//   counts their changes and the line errors the test makes, and answers the
//   modem-line wait when a line changes;
// - it can disappear (Vanish): from then on every call about modem lines and
//   counters fails with EIO, and the modem-line wait returns EIO at once,
//   until it is plugged back in (Reappear).
// The test plays the device from its own thread; the driver's state is
// guarded, as the component calls it from its worker threads.
#pragma once

#include "serial/serial_driver.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace km40r::test {

class FakeSerialDriver : public TSerialDriver {
public:
    // What the driver keeps for a rate asked; a rate not listed is kept as
    // asked. Set before the port opens.
    std::map<std::uint32_t, std::uint32_t> KeptRates;
    // Rates the driver refuses (EINVAL). Set before the port opens.
    std::set<std::uint32_t> RejectedRates;
    // True: an adapter with modem lines and counters; false: it answers those
    // calls as the pseudo-terminal does (they fail). Set before the port opens.
    bool HasModemLines = false;

    enum class LineError { Frame, Parity, Overrun, Break };

    // The device side. Counts one line error of a kind (the byte that comes
    // with it is the test's to send).
    void CountLineError(LineError kind);
    // Sets one of the device's lines (TIOCM_CTS, TIOCM_DSR, TIOCM_CD,
    // TIOCM_RNG); a change is counted and wakes the modem-line wait.
    void SetDeviceLine(int line, bool on);
    // The device is gone: modem lines, counters and the wait fail from now on.
    void Vanish();
    // The device is back (plugged in again): the calls work again, with the
    // lines and counters as they were.
    void Reappear();

    // DTR and RTS (TIOCM_DTR, TIOCM_RTS bits) as the driver holds them now.
    int HostLines() const;
    // How many times DTR or RTS went from low to high since the port opened.
    int Raises() const;
    // How many modem-line waits are running now.
    int Waiting() const;
    // The calls that raised or lowered host lines since the port opened, in
    // order: "+DTR" for a raise of DTR (TIOCMBIS), "-RTS" for a lowering of
    // RTS (TIOCMBIC), "+DTR+RTS" for both in one call.
    std::vector<std::string> HostLineCalls() const;

    int Open(const char* path, int flags) override;
    int SetLine(int fd, const termios& settings) override;
    bool SetBaudRate(int fd, std::uint32_t baud) override;
    std::uint32_t BaudRate(int fd) override;
    int LowerModemLines(int fd, int lines) override;
    int RaiseModemLines(int fd, int lines) override;
    int ModemLines(int fd, int& lines) override;
    int Counters(int fd, serial_icounter_struct& counts) override;
    int WaitModemChange(int fd, int lines) override;
    void InterruptModemWait(pthread_t waiter) override;

private:
    // Sets host lines (DTR, RTS), counting raises. Lock held.
    void RaiseHostLines(int lines);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int lines_ = 0; // TIOCM_* bits, both the host's and the device's
    int raises_ = 0;
    int waiting_ = 0;
    serial_icounter_struct counts_{};
    std::uint64_t changes_ = 0;    // modem-line changes so far
    std::uint64_t interrupts_ = 0; // interruptions so far
    bool gone_ = false;
    std::vector<std::string> hostLineCalls_;
};

} // namespace km40r::test
