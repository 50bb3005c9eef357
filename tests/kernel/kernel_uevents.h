#pragma once

// The kernel's own device events, read from its uevent netlink group as udev
// reads them, each timed on CLOCK_MONOTONIC as it arrives: the moment a
// driver's probe ended is its bind event, which the kernel sends once the
// probe has returned, before udev or any program hears of it.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace KernelUevents {

struct Uevent {
    std::string action;    // "add", "bind", ...
    std::string devPath;   // below the sysfs root
    std::string subsystem; // "hid", "usb", ...
    std::string driver;    // the DRIVER of a bind; empty when the event names none
    double arrived = 0;    // CLOCK_MONOTONIC, in seconds
};

// One uevent in the kernel's wire form: "ACTION@DEVPATH", then
// NUL-separated KEY=VALUE pairs. Nothing for what is not one (udev's own
// messages on the same group start with "libudev").
std::optional<Uevent> Parse(const char* message, std::size_t length);

class Listener {
public:
    // Joins the kernel's group; events sent from then on are kept until read.
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool Listening() const { return fd_ >= 0; }
    // Waits up to timeout seconds for an event that match accepts; the
    // events before it are passed over.
    std::optional<Uevent> WaitFor(const std::function<bool(const Uevent&)>& match, double timeout);

private:
    int fd_ = -1;
};

} // namespace KernelUevents
