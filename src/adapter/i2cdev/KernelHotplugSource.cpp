/*
 * Reads the kernel's device events from a netlink socket and turns those of bridge subsystems into
 * DeviceEvents. Open creates and binds a non-blocking socket and hands it to a KernelSource, which
 * owns it and closes it on destruction. Next reads messages until one parses or none is left.
 * Parse splits each message into its action@path header and its NUL-separated KEY=VALUE fields.
 */
#include "adapter/i2cdev/KernelHotplugSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KernelHotplugSource {
namespace {

// The kernel's own group; udev passes its events on to group 2.
constexpr unsigned kKernelGroup = 1;
// Room for a burst of events (a hub with its devices plugged at once)
// before the kernel reports them lost.
constexpr int kReceiveBuffer = 1 << 20;
// A uevent is at most 2048 bytes of fields and its header.
constexpr std::size_t kLongestMessage = 8192;

// Copying is deleted so that the one socket is closed only once, by the owning KernelSource.
class KernelSource final : public HotplugSource {
public:
    explicit KernelSource(int socket) : socket_(socket) {}
    ~KernelSource() override { ::close(socket_); }
    KernelSource(const KernelSource&) = delete;
    KernelSource& operator=(const KernelSource&) = delete;

    int Descriptor() const override { return socket_; }
    bool AfterUdevRules() const override { return false; }

    std::optional<DeviceEvent> Next() override
    {
        // Messages of subsystems no bridge touches are read and passed over.
        for (;;) {
            char buffer[kLongestMessage];
            sockaddr_nl sender{};
            socklen_t senderSize = sizeof sender;
            // MSG_DONTWAIT, besides the socket's own non-blocking flag, makes an empty queue
            // return nullopt at once, which ends the caller's reading loop.
            const ssize_t got = ::recvfrom(socket_, buffer, sizeof buffer, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&sender), &senderSize);
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return std::nullopt;
                DeviceEvent lost; // ENOBUFS: the socket's buffer overflowed
                lost.action = DeviceEvent::Action::Lost;
                return lost;
            }
            // Only the kernel's own messages (sender 0) are believed.
            if (sender.nl_pid != 0)
                continue;
            // A message Parse rejects, such as one from another subsystem or a malformed one, is
            // skipped and the next is read in the same call.
            if (auto event = Parse(std::string_view(buffer, static_cast<std::size_t>(got))))
                return event;
        }
    }

private:
    int socket_;
};

} // namespace

std::optional<DeviceEvent> Parse(std::string_view message)
{
    const auto headerEnd = message.find('\0');
    const std::string_view header = message.substr(0, headerEnd);
    const auto at = header.find('@');
    // Rejects a message with no NUL after its header, with no '@', or with an empty action before
    // the '@'.
    if (headerEnd == std::string_view::npos || at == std::string_view::npos || at == 0)
        return std::nullopt;
    DeviceEvent event;
    event.action = DeviceActionNamed(header.substr(0, at));
    event.devPath = std::string(header.substr(at + 1));
    // Example: "remove@/devices/x\0SUBSYSTEM=i2c-dev\0DEVNAME=i2c-3\0" yields subsystem "i2c-dev"
    // and devNode "/dev/i2c-3". Fields without '=' are ignored.
    for (std::string_view rest = message.substr(headerEnd + 1); !rest.empty();) {
        const auto end = rest.find('\0');
        const std::string_view field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const auto equals = field.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        if (key == "SUBSYSTEM")
            event.subsystem = value;
        else if (key == "DEVNAME" && !value.empty())
            event.devNode = value.front() == '/' ? std::string(value) : "/dev/" + std::string(value);
        else if (key == "DRIVER")
            event.driver = value;
        else if (key == "DEVPATH")
            event.devPath = value;
    }
    // Only events with an absolute path and a subsystem listed in kBridgeSubsystems are passed on.
    if (!event.devPath.starts_with('/') ||
        std::find(kBridgeSubsystems.begin(), kBridgeSubsystems.end(), event.subsystem) == kBridgeSubsystems.end())
        return std::nullopt;
    return event;
}

// On failure, whyNot holds the reason and nullptr is returned. A failed bind also closes the
// socket.
std::unique_ptr<HotplugSource> Open(std::string& whyNot)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        whyNot = std::string("no device events from the kernel here (") + std::strerror(errno) + ")";
        return nullptr;
    }
    // A larger buffer needs privilege; the default one serves otherwise.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Binds to the kernel's group, so only events sent straight from the kernel arrive here, not
    // udev's rebroadcasts.
    address.nl_groups = kKernelGroup;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        whyNot = std::string("no device events from the kernel here (") + std::strerror(errno) + ")";
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<KernelSource>(fd);
}

} // namespace KernelHotplugSource
