/*
 * Turns uevent netlink datagrams into Uevent records and gathers them on a thread of its own. The
 * constructor binds one socket to both groups and starts Receive, which polls that socket and a
 * stop pipe, parses each datagram with Parse and appends the result under the mutex, waking
 * WaitFor. WaitFor walks the shared list from a cursor kept across calls, so each event is offered
 * to one wait at most. The destructor writes to the pipe so the thread ends before the descriptors
 * close.
 */
#include "kernel_uevents.h"

#include "guest_checks.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KernelUevents {

namespace {

// The kernel broadcasts its uevents to group 1; udevd passes them on,
// after its rules, to group 2.
constexpr unsigned kKernelGroup = 1;
// nl_groups is a bit mask in which group n is bit n-1, so these values double as masks: 1 | 2 = 3
// joins both groups.
constexpr unsigned kUdevGroup = 2;
// A plug of a HID bridge makes some dozens of events at once.
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
// udev's header: "libudev", a magic number, the header's size, then where
// the properties start and how long they are.
constexpr std::string_view kUdevPrefix("libudev\0", 8);
constexpr std::size_t kUdevPropertiesAt = 16;

void TakePairs(std::string_view pairs, Uevent& event)
{
    for (std::size_t start = 0; start < pairs.size();) {
        // The last pair may have no NUL after it, so it runs to the end of the view.
        auto end = pairs.find('\0', start);
        if (end == std::string_view::npos)
            end = pairs.size();
        const auto pair = pairs.substr(start, end - start);
        // A pair without '=' gives npos + 1, which wraps to 0 and yields the whole pair, but such
        // a pair matches none of the keys below.
        const auto value = pair.substr(pair.find('=') + 1);
        if (pair.starts_with("ACTION="))
            event.action = value;
        else if (pair.starts_with("DEVPATH="))
            event.devPath = value;
        else if (pair.starts_with("SUBSYSTEM="))
            event.subsystem = value;
        else if (pair.starts_with("DRIVER="))
            event.driver = value;
        start = end + 1;
    }
}

} // namespace

std::optional<Uevent> Parse(const char* message, std::size_t length)
{
    const std::string_view text(message, length);
    Uevent event;
    if (text.starts_with(kUdevPrefix)) {
        uint32_t offset = 0;
        uint32_t size = 0;
        // At least 24 bytes are needed: 16 bytes of header, then the two uint32 fields read below.
        if (length < kUdevPropertiesAt + 2 * sizeof(uint32_t))
            return std::nullopt;
        std::memcpy(&offset, message + kUdevPropertiesAt, sizeof offset);
        std::memcpy(&size, message + kUdevPropertiesAt + sizeof offset, sizeof size);
        // Written as a subtraction so that offset plus size cannot wrap. For example, offset 40,
        // size 100 and length 120 is rejected because 100 > 80.
        if (offset > length || size > length - offset)
            return std::nullopt;
        event.fromUdev = true;
        TakePairs(text.substr(offset, size), event);
    } else {
        // The kernel's header, such as "add@/devices/...", runs up to the first NUL. Without an
        // '@' the datagram is not a kernel uevent.
        const auto header = text.substr(0, text.find('\0'));
        if (header.find('@') == std::string_view::npos)
            return std::nullopt;
        // min handles a message with no NUL: the header is then the whole text, so the pairs start
        // at its end and are empty.
        TakePairs(text.substr(std::min(header.size() + 1, text.size())), event);
    }
    if (event.action.empty() || event.devPath.empty())
        return std::nullopt;
    return event;
}

Listener::Listener()
{
    fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd_ < 0)
        return;
    // The result is ignored, so if the forced size is refused the socket keeps its default buffer.
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelGroup | kUdevGroup;
    // With fd_ at -1, Listening reports false and WaitFor returns nothing at once.
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || pipe2(stop_, O_CLOEXEC) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    receiver_ = std::thread([this] { Receive(); });
}

Listener::~Listener()
{
    if (receiver_.joinable()) {
        const char stop = 1;
        [[maybe_unused]] const auto written = write(stop_[1], &stop, 1);
        receiver_.join();
    }
    for (const int fd : {fd_, stop_[0], stop_[1]})
        if (fd >= 0)
            close(fd);
}

void Listener::Receive()
{
    char message[8192];
    for (;;) {
        // The array is rebuilt each round because poll overwrites revents.
        pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(waits, 2, -1) < 0)
            continue;
        // The stop is checked before recv, so a stop wins even when the socket is also readable.
        if ((waits[1].revents & POLLIN) != 0)
            return;
        const ssize_t got = recv(fd_, message, sizeof message, 0);
        // The time is taken right after recv, before parsing and locking, so it stays close to the
        // arrival.
        const double arrived = GuestChecks::Now();
        if (got <= 0)
            continue;
        auto event = Parse(message, static_cast<std::size_t>(got));
        if (!event)
            continue;
        event->arrived = arrived;
        const std::lock_guard lock(mutex_);
        events_.push_back(*event);
        arrived_.notify_all();
    }
}

std::optional<Uevent> Listener::WaitFor(const std::function<bool(const Uevent&)>& match, double timeout)
{
    // steady_clock is CLOCK_MONOTONIC on Linux.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    std::unique_lock lock(mutex_);
    for (;;) {
        while (next_ < events_.size()) {
            const Uevent& event = events_[next_++];
            if (match(event))
                return event;
        }
        // After a timeout, events that came in meanwhile are still scanned once more. A spurious
        // wakeup only rescans.
        if (fd_ < 0 || (arrived_.wait_until(lock, end) == std::cv_status::timeout && next_ == events_.size()))
            return std::nullopt;
    }
}

std::vector<Uevent> Listener::Received() const
{
    const std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can use it while the thread keeps appending.
    return events_;
}

} // namespace KernelUevents
