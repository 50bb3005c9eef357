#pragma once

#include "adapter/i2cdev/HotplugSource.h"
#include "adapter/i2cdev/I2cOs.h"

#include <map>
#include <string>

// Tells whether a bridge's driver has finished starting, so that its bus can
// be used: the same answer at start and later, from what the system holds
// now rather than from a record of every event.
//
// A bridge's driver registers its I2C adapter from inside its probe, and
// some (hid-mcp2221) go on probing for many seconds after that; a transfer
// in that window times out. sysfs shows the "driver" link from the start of
// the probe, so the link alone cannot tell, and neither can the driver an
// add event names: udev fills it in from that link whenever a rule looks at
// it. The kernel's bind event comes once the probe has ended. udev's
// database keeps what the rule of rk9417ev marked from the last such event
// it processed ("probing" or "bound"); the events seen here say the same
// for devices the rule did not mark (an add: probing, a bind: bound). Where
// neither knows (no udev, or a bridge plugged in before the rule was
// installed) the bridge has long finished starting and the link decides.
class BridgeReadiness {
public:
    enum class State { Ready, Starting, Unbound };

    explicit BridgeReadiness(const I2cOs& os) : os_(os) {}

    // Remembers whether the device of a usb, hid or platform event was
    // bound by it; forgets a device that left.
    void Note(const DeviceEvent& event);
    // Events were lost: what was remembered may be out of date.
    void Forget() { lastEventBound_.clear(); }

    // The state of the bridge whose driver binds the device at parentDevPath
    // (below the sysfs root).
    State Of(const std::string& parentDevPath) const;

    // True when udev's database holds the rule's mark for the device: the
    // rule of rk9417ev runs here, and gives the bridge's node its access.
    bool MarkedByRule(const std::string& parentDevPath) const { return UdevMark(parentDevPath) != Mark::None; }

    // True when path is the device at ancestor or lies below it.
    static bool Below(const std::string& path, const std::string& ancestor);

private:
    enum class Mark { None, Probing, Bound };
    Mark UdevMark(const std::string& devPath) const;

    const I2cOs& os_;
    std::map<std::string, bool> lastEventBound_; // device path -> its last event named a driver
};
