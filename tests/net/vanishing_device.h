// A device that can vanish as a device switched off does: it stops answering
// anything, not even the address resolution of the local network, and sends
// no reset.
//
// Principles of operation: the device lives behind a network of the test's
// own. The test's thread moves into a new network namespace, the program's
// side, for the life of the object, so the sockets the program opens meanwhile
// are there; the device listens in a second namespace. A veth pair joins the
// two, with 127.1.0.1 on the program's end and 127.1.0.2 on the device's, and
// nothing else is configured, so no packet can leave them. `lo` stays down on
// the device's side. On the program's side it is up without any address: the
// system's own report that the device's address no longer resolves (an ICMP
// "host unreachable" to the program's socket) needs a local delivery, and
// without its 127.0.0.0/8 `lo` does not hide the veth. Short neighbour
// timings there make the device's address fail to resolve within a fraction
// of a second once the device is gone. Vanish() takes the device's address
// away: from then on nothing answers.
//
// It needs root (network namespaces, veth) and the `ip` command of iproute2;
// Unavailable() says why it cannot run here, for GTEST_SKIP.
#pragma once

#include "support/serial_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace km40r::test {

class VanishingDevice {
public:
    static constexpr const char* kAddress = "127.1.0.2";

    // Why the device cannot be set up on this machine; empty when it can.
    static std::string Unavailable() {
        if (::geteuid() != 0)
            return "network namespaces of the test's own need root";
        if (IpCommand().empty())
            return "the ip command (iproute2) is not installed";
        return {};
    }

    // Sets up both sides; the calling thread is then on the program's side.
    // ok() tells whether it worked, failure() what failed.
    VanishingDevice() : failure_(setUp()) {}
    ~VanishingDevice() {
        for (int fd : {connection_, listener_})
            if (fd >= 0)
                ::close(fd);
        if (original_ >= 0)
            ::setns(original_, CLONE_NEWNET);
        for (int fd : {program_, device_, original_})
            if (fd >= 0)
                ::close(fd);
    }
    VanishingDevice(const VanishingDevice&) = delete;
    VanishingDevice& operator=(const VanishingDevice&) = delete;

    bool ok() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    int port() const { return port_; }

    // Waits for the program's connection and takes it.
    bool Accept() {
        return WaitUntil([&] {
            connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            return connection_ >= 0;
        });
    }
    // Sends bytes on the connection.
    bool Send(const std::string& bytes) {
        return ::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Waits until the device has received `bytes` (and nothing else).
    bool Got(const std::string& bytes) {
        return WaitUntil([&] {
                   char buffer[4096];
                   const ssize_t n = ::recv(connection_, buffer, sizeof buffer, MSG_DONTWAIT);
                   if (n > 0)
                       received_.append(buffer, static_cast<std::size_t>(n));
                   return received_.size() >= bytes.size();
               }) &&
               received_ == bytes;
    }
    // The device is gone: its address no longer exists, nothing answers.
    bool Vanish() {
        return enter(device_) && Ip({"addr", "flush", "dev", "km40r-d"}) && enter(program_);
    }

private:
    // Sets up both sides; returns what failed, or nothing.
    std::string setUp() {
        original_ = OpenNamespace();
        if (original_ < 0)
            return "cannot read the thread's network namespace";
        device_ = NewNamespace();
        program_ = NewNamespace();
        if (device_ < 0 || program_ < 0)
            return "cannot create a network namespace";
        const std::string deviceSide =
            "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(device_);
        if (!Ip({"link", "add", "km40r-p", "type", "veth", "peer", "name", "km40r-d", "netns",
                 deviceSide}) ||
            !Ip({"addr", "add", "127.1.0.1/24", "dev", "km40r-p"}))
            return "cannot create the veth pair";
        const std::string neigh = "net/ipv4/neigh/km40r-p/";
        // A neighbour unconfirmed for 0.1 to 0.3 s is probed at once, once,
        // and given up 0.1 s later.
        if (!Sysctl("net/ipv4/conf/km40r-p/route_localnet", 1) ||
            !Sysctl(neigh + "base_reachable_time_ms", 200) ||
            !Sysctl(neigh + "delay_first_probe_time", 0) ||
            !Sysctl(neigh + "retrans_time_ms", 100) || !Sysctl(neigh + "ucast_solicit", 1) ||
            !Sysctl(neigh + "mcast_solicit", 1) || !Sysctl(neigh + "mcast_resolicit", 0) ||
            !Sysctl(neigh + "app_solicit", 0))
            return "cannot set the program side's network options";
        if (!Ip({"link", "set", "km40r-p", "up"}) || !Ip({"link", "set", "lo", "up"}) ||
            !Ip({"addr", "flush", "dev", "lo"}))
            return "cannot bring up the program's side";
        if (!enter(device_) || !Ip({"addr", "add", "127.1.0.2/24", "dev", "km40r-d"}) ||
            !Sysctl("net/ipv4/conf/km40r-d/route_localnet", 1) ||
            !Ip({"link", "set", "km40r-d", "up"}))
            return "cannot bring up the device's side";
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, kAddress, &local.sin_addr);
        socklen_t length = sizeof local;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
            return "the device cannot listen";
        port_ = ntohs(local.sin_port);
        if (!enter(program_))
            return "cannot return to the program's side";
        return {};
    }

    static int OpenNamespace() { return ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC); }
    // A new namespace for this thread, as a descriptor; the thread stays in it.
    int NewNamespace() {
        if (::setns(original_, CLONE_NEWNET) != 0 || ::unshare(CLONE_NEWNET) != 0)
            return -1;
        return OpenNamespace();
    }
    static bool enter(int ns) { return ::setns(ns, CLONE_NEWNET) == 0; }
    static std::string IpCommand() {
        for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            if (::access(path, X_OK) == 0)
                return path;
        return {};
    }
    // Runs ip with the arguments, in this thread's namespace.
    static bool Ip(std::vector<std::string> args) {
        const std::string command = IpCommand();
        args.insert(args.begin(), command);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, command.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            return false;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0)
            if (errno != EINTR)
                return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Writes a value under /proc/sys/, in this thread's namespace.
    static bool Sysctl(const std::string& key, int value) {
        const int fd = ::open(("/proc/sys/" + key).c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const std::string text = std::to_string(value);
        const bool written =
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return written;
    }
    int original_ = -1;
    int device_ = -1;
    int program_ = -1;
    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::string received_;
    std::string failure_; // last: set up after the other members
};

} // namespace km40r::test
