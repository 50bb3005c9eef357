#pragma once

#include <memory>
#include <optional>
#include <string>

// One device event as udev passes it on, after its rules have run: a node
// that appears here already carries the access rights the rules give it.
struct DeviceEvent {
    // Lost: not an event but word that events were dropped before the next
    // one (the monitor's buffer overflowed); what they said is to be read
    // from sysfs again.
    enum class Action { Add, Remove, Change, Bind, Unbind, Other, Lost };

    Action action = Action::Other;
    std::string subsystem; // "i2c-dev", "usb", "hid", "platform"
    std::string devPath;   // below the sysfs root: "/devices/pci0000:00/.../i2c-3/i2c-dev/i2c-3"
    std::string devNode;   // "/dev/i2c-3"; empty for devices without a node
    std::string driver;    // the driver the kernel named in the event; empty when the device had none
};

// Where device events come from: udev's event stream on a running system, a
// script in tests. The descriptor becomes readable when events are waiting,
// so a program waits on it with the rest of its work and never polls.
class HotplugSource {
public:
    virtual ~HotplugSource() = default;

    // Readable while Next() has something; never -1 for a working source.
    virtual int Descriptor() const = 0;
    // The next waiting event; nothing when none is waiting. Never blocks.
    // A receive error other than "nothing waiting" comes as a Lost event.
    virtual std::optional<DeviceEvent> Next() = 0;

protected:
    HotplugSource() = default;
    HotplugSource(const HotplugSource&) = default;
    HotplugSource& operator=(const HotplugSource&) = default;
};

// Makes the source for the running system; nullptr with the reason in
// whyNot where there is none (no udev running, as in a container).
using HotplugSourceFactory = std::unique_ptr<HotplugSource> (*)(std::string& whyNot);
