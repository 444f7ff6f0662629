// The serial driver: the few calls whose answers depend on the hardware.
//
// Principles of operation
//
// The serial port component reads and writes a port through its descriptor,
// like any file, and that part behaves the same on every terminal. What
// differs from one adapter to the next sits behind the calls gathered here:
// applying the line settings and reading back what the driver kept (a USB
// adapter stores the rate it really achieves, which may differ a little from
// the rate asked), the modem lines (DTR and RTS, which the port holds low
// unless the user raises them, and CTS, DSR, CD and RI, which the device
// drives), the driver's counters of
// modem-line changes and line errors (framing, parity, overrun, break), and
// the wait for a modem-line change. A pseudo-terminal has no modem lines and
// keeps no counters, so none of those paths would ever run on one.
//
// TSerialDriver is that seam. Its own implementation is the system's: open(2),
// termios, the kernel's second termios record for any rate, and the serial
// ioctls (TIOCMBIC, TIOCMBIS, TIOCMGET, TIOCGICOUNT, TIOCMIWAIT). A test derives from it
// and overrides what a real driver would do differently (round a rate, count
// errors, have modem lines, disappear), keeping a pseudo-terminal underneath
// for the bytes. Every call reports failure as the system call does: -1 (or
// false, or 0 for a rate) with errno set.
//
// Threads: the component calls WaitModemChange on a thread of its own, which
// sits in it until a modem line changes; InterruptModemWait, called from
// another thread with that thread's handle, must make the wait return with
// EINTR soon (the component repeats the call until the wait has returned, so
// an interruption that comes just before the wait begins is not lost).
// Counters and ModemLines are called on the component's worker thread while
// the user-interface thread may write, read the modem lines (ModemLines) or
// raise and lower DTR and RTS; everything else runs on the user-interface
// thread while the worker is not running.
#pragma once

#include <cstdint>
#include <linux/serial.h>
#include <memory>
#include <pthread.h>
#include <termios.h>

namespace km40r {

class TSerialDriver {
public:
    virtual ~TSerialDriver() = default;

    // Opens the device at `path` with open(2) `flags`; the descriptor, or -1.
    virtual int Open(const char* path, int flags);

    // The line settings of the terminal (tcgetattr).
    virtual int GetLine(int fd, termios& settings);

    // Applies line settings at once (tcsetattr, TCSANOW).
    virtual int SetLine(int fd, const termios& settings);

    // Sets input and output speed to any rate in bits per second, keeping
    // every other setting.
    virtual bool SetBaudRate(int fd, std::uint32_t baud);

    // The output speed the driver keeps, in bits per second; 0 when unknown.
    virtual std::uint32_t BaudRate(int fd);

    // Lowers the modem lines of `lines` (TIOCM_DTR, TIOCM_RTS) (TIOCMBIC).
    virtual int LowerModemLines(int fd, int lines);

    // Raises the modem lines of `lines` (TIOCM_DTR, TIOCM_RTS) (TIOCMBIS).
    virtual int RaiseModemLines(int fd, int lines);

    // The TIOCM_* bits of the modem lines now (TIOCMGET).
    virtual int ModemLines(int fd, int& lines);

    // The driver's counters of modem-line changes and line errors
    // (TIOCGICOUNT). Fails where the driver keeps none.
    virtual int Counters(int fd, serial_icounter_struct& counts);

    // Waits until one of the modem lines in `lines` changes (TIOCMIWAIT):
    // 0 after a change, -1 with EINTR when interrupted, -1 with another errno
    // when the driver cannot wait or the device has gone.
    virtual int WaitModemChange(int fd, int lines);

    // Makes a WaitModemChange running on `waiter` return with EINTR (the
    // system's: a signal with a handler that does nothing).
    virtual void InterruptModemWait(pthread_t waiter);
};

// The system's driver, shared by every port that has no other.
std::shared_ptr<TSerialDriver> SystemSerialDriver();

// The signal that interrupts the system's modem-line wait (a real-time
// signal; its handler, installed once per process by the first wait, does
// nothing).
int ModemWaitSignal();

// The most a rate kept by the driver may differ from the rate asked, as a
// fraction of the rate asked (see serial_driver.cpp for why).
inline constexpr double kBaudTolerance = 0.02;

// True when a driver that keeps `kept` bits per second for `asked` runs a
// line that a device at `asked` still reads without errors.
bool BaudRateAcceptable(std::uint32_t asked, std::uint32_t kept);

} // namespace km40r
