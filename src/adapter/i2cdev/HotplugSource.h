#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The subsystems a bridge's arrival and departure touch: i2c-dev, usb, hid
// and platform (where some bridges' I2C functions sit), and i2c, where a
// driver binding or letting go of the charger's address says so.
inline constexpr std::array<std::string_view, 5> kBridgeSubsystems{"i2c-dev", "i2c", "usb", "hid", "platform"};

// One device event, as udev passes it on after its rules have run (a node
// that appears then already carries the access rights the rules give it),
// or as the kernel sent it where no udev runs.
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

// The action a device event names ("add", "bind"…), as the kernel and udev
// spell it; Other for one no bridge depends on ("move", "offline"…).
inline DeviceEvent::Action DeviceActionNamed(std::string_view action)
{
    using Action = DeviceEvent::Action;
    if (action == "add")
        return Action::Add;
    if (action == "remove")
        return Action::Remove;
    if (action == "change")
        return Action::Change;
    if (action == "bind")
        return Action::Bind;
    if (action == "unbind")
        return Action::Unbind;
    return Action::Other;
}

// Where device events come from: udev's event stream on a running system,
// the kernel's own where udev does not run, a script in tests. The
// descriptor becomes readable when events are waiting, so a program waits
// on it with the rest of its work and never polls.
class HotplugSource {
public:
    virtual ~HotplugSource() = default;

    // Readable while Next() has something; never -1 for a working source.
    virtual int Descriptor() const = 0;
    // The next waiting event; nothing when none is waiting. Never blocks.
    // A receive error other than "nothing waiting" comes as a Lost event.
    virtual std::optional<DeviceEvent> Next() = 0;
    // True when udev's rules ran before each event, writing its database
    // (the rule's marks, the node's access) as they did.
    virtual bool AfterUdevRules() const { return true; }

protected:
    HotplugSource() = default;
    HotplugSource(const HotplugSource&) = default;
    HotplugSource& operator=(const HotplugSource&) = default;
};

// Makes the source for the running system; nullptr with the reason in
// whyNot where there is none.
using HotplugSourceFactory = std::unique_ptr<HotplugSource> (*)(std::string& whyNot);
