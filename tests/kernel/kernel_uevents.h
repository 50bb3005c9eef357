#pragma once

// Device events as the kernel sends them and as udev passes them on, read
// from the uevent netlink groups by a thread of their own and timed on
// CLOCK_MONOTONIC as each arrives, whatever the rest of the program is
// doing meanwhile (a write to drivers_probe, say, which returns only once
// the driver's probe has ended). The moment a driver's probe ended is its
// bind event, which the kernel sends once the probe has returned, before
// udev or any program hears of it.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace KernelUevents {

struct Uevent {
    std::string action;    // "add", "bind", ...
    std::string devPath;   // below the sysfs root
    std::string subsystem; // "hid", "usb", ...
    std::string driver;    // the DRIVER of a bind; empty when the event names none
    bool fromUdev = false; // passed on by udev after its rules, not sent by the kernel
    double arrived = 0;    // CLOCK_MONOTONIC, in seconds
};

// One message of either group: the kernel's "ACTION@DEVPATH" followed by
// NUL-separated KEY=VALUE pairs, or udev's "libudev" header followed by the
// same pairs. Nothing for anything else.
std::optional<Uevent> Parse(const char* message, std::size_t length);

class Listener {
public:
    // Joins both groups; events sent from then on are kept.
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool Listening() const { return fd_ >= 0; }
    // Waits up to timeout seconds for an event that match accepts, going on
    // from where the last wait ended; the events before it are passed over.
    std::optional<Uevent> WaitFor(const std::function<bool(const Uevent&)>& match, double timeout);
    // Every event received so far, in order.
    std::vector<Uevent> Received() const;

private:
    void Receive();

    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread receiver_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Uevent> events_;
    std::size_t next_ = 0;
};

} // namespace KernelUevents
