#include "kernel_uevents.h"

#include "guest_checks.h"

#include <cstring>
#include <string_view>

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KernelUevents {

namespace {

// The group the kernel broadcasts its uevents to; udevd re-sends them,
// after its rules, to group 2.
constexpr unsigned kKernelGroup = 1;
// A plug of a HID bridge makes some dozens of events at once; the default
// buffer of a busy guest may not hold them all while the check sleeps.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;

} // namespace

std::optional<Uevent> Parse(const char* message, std::size_t length)
{
    const std::string_view text(message, length);
    const auto header = text.substr(0, text.find('\0'));
    const auto at = header.find('@');
    if (at == std::string_view::npos || header.starts_with("libudev"))
        return std::nullopt;
    Uevent event;
    event.action = header.substr(0, at);
    event.devPath = header.substr(at + 1);
    for (std::size_t start = header.size() + 1; start < text.size();) {
        auto end = text.find('\0', start);
        if (end == std::string_view::npos)
            end = text.size();
        const auto pair = text.substr(start, end - start);
        if (pair.starts_with("SUBSYSTEM="))
            event.subsystem = pair.substr(std::strlen("SUBSYSTEM="));
        else if (pair.starts_with("DRIVER="))
            event.driver = pair.substr(std::strlen("DRIVER="));
        start = end + 1;
    }
    return event;
}

Listener::Listener()
{
    fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd_ < 0)
        return;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup;
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

Listener::~Listener()
{
    if (fd_ >= 0)
        close(fd_);
}

std::optional<Uevent> Listener::WaitFor(const std::function<bool(const Uevent&)>& match, double timeout)
{
    const double end = GuestChecks::Now() + timeout;
    char message[8192];
    while (fd_ >= 0) {
        const double left = end - GuestChecks::Now();
        if (left <= 0)
            return std::nullopt;
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left * 1000) + 1) <= 0)
            continue;
        const ssize_t got = recv(fd_, message, sizeof message, 0);
        const double arrived = GuestChecks::Now();
        if (got <= 0)
            continue;
        auto event = Parse(message, static_cast<std::size_t>(got));
        if (!event)
            continue;
        event->arrived = arrived;
        if (match(*event))
            return event;
    }
    return std::nullopt;
}

} // namespace KernelUevents
