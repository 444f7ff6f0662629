#include "serial/serial_driver.h"

#include "serial/line_baud.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>

namespace km40r {

namespace {

void ModemWaitInterrupted(int) {}

// The signal must have its handler before it is ever sent: its default action
// would end the process.
void InstallModemWaitHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = ModemWaitInterrupted;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the wait must end with EINTR
        sigaction(ModemWaitSignal(), &action, nullptr);
    });
}

} // namespace

int TSerialDriver::Open(const char* path, int flags) {
    return ::open(path, flags);
}

int TSerialDriver::GetLine(int fd, termios& settings) {
    return tcgetattr(fd, &settings);
}

int TSerialDriver::SetLine(int fd, const termios& settings) {
    return tcsetattr(fd, TCSANOW, &settings);
}

bool TSerialDriver::SetBaudRate(int fd, std::uint32_t baud) {
    return SetLineBaudRate(fd, baud);
}

std::uint32_t TSerialDriver::BaudRate(int fd) {
    return LineBaudRate(fd);
}

int TSerialDriver::LowerModemLines(int fd, int lines) {
    return ioctl(fd, TIOCMBIC, &lines);
}

int TSerialDriver::RaiseModemLines(int fd, int lines) {
    return ioctl(fd, TIOCMBIS, &lines);
}

int TSerialDriver::ModemLines(int fd, int& lines) {
    return ioctl(fd, TIOCMGET, &lines);
}

int TSerialDriver::Counters(int fd, serial_icounter_struct& counts) {
    return ioctl(fd, TIOCGICOUNT, &counts);
}

int TSerialDriver::WaitModemChange(int fd, int lines) {
    InstallModemWaitHandler();
    return ioctl(fd, TIOCMIWAIT, lines);
}

void TSerialDriver::InterruptModemWait(pthread_t waiter) {
    InstallModemWaitHandler();
    pthread_kill(waiter, ModemWaitSignal());
}

std::shared_ptr<TSerialDriver> SystemSerialDriver() {
    static const auto system = std::make_shared<TSerialDriver>();
    return system;
}

int ModemWaitSignal() {
    return SIGRTMIN + 5;
}

// How far off a rate may be. A receiver finds the start of each character at
// the falling edge of its start bit, then samples every bit in its middle, so
// a difference of rate between the two ends adds up over the character: the
// last bit it samples, the stop bit after eight data bits and a parity bit,
// lies 10.5 bit times after that edge and must still be sampled inside its
// own bit. With the usual 16-fold oversampling the edge itself is only known
// to 1/16 of a bit, which leaves (0.5 - 1/16) / 10.5, about 4.2 %, for the
// two clocks together. The device's clock may be off as much as ours, so each
// end gets half of it: 2 %, the bound UART makers give for one side. USB
// adapters that derive the rate from their own clock land well inside it
// (115200 as 115384, 0.16 %; 57600 as 57553; 56000 as 55944); a driver that
// falls back to a rate farther off (an adapter with a fixed list of rates,
// giving 57600 for 56000) would garble the line, so that open still fails.
bool BaudRateAcceptable(std::uint32_t asked, std::uint32_t kept) {
    if (asked == 0 || kept == 0)
        return asked == kept;
    const double difference = std::abs(static_cast<double>(kept) - static_cast<double>(asked));
    return difference <= kBaudTolerance * static_cast<double>(asked);
}

} // namespace km40r
