#pragma once

#include "adapter/HotplugSource.h"
#include "adapter/I2cOs.h"

#include <map>
#include <set>
#include <string>
#include <vector>

// Tells from the stream of device events when an i2c-dev node can be used.
//
// A bridge's driver registers its I2C adapter from inside its probe, and
// some (hid-mcp2221) go on probing for many seconds after that; a transfer
// in that window times out. The node is ready only once the driver of the
// adapter's parent device (the bridge's USB interface or HID device) has
// bound, which udev reports as a "bind" event after probe returns. A node
// that appears before that bind waits for it; one whose parent's bind was
// seen already is ready at once. A parent that was there before the events
// were first watched is asked of sysfs: its "driver" link.
class BridgeReadiness {
public:
    struct Node {
        int bus = -1;
        std::string devNode;     // "/dev/i2c-3"
        std::string adapterPath; // below the sysfs root: "/devices/.../i2c-3"
    };

    struct Outcome {
        std::vector<Node> ready;       // usable now
        std::vector<Node> waiting;     // newly appeared, waiting for their bridge's bind
        std::vector<std::string> gone; // device paths that left
    };

    explicit BridgeReadiness(const I2cOs& os) : os_(os) {}

    Outcome Feed(const DeviceEvent& event);

    // True when path is the device at ancestor or lies below it.
    static bool Below(const std::string& path, const std::string& ancestor);

private:
    void NodeAppeared(const DeviceEvent& event, Outcome& outcome);
    void NodeLeft(const DeviceEvent& event, Outcome& outcome);
    void ParentBound(const std::string& path, Outcome& outcome);
    void DeviceLeft(const std::string& path);
    bool Bound(const std::string& parentPath) const;

    const I2cOs& os_;
    std::set<std::string> added_;                      // parents whose add was seen
    std::set<std::string> bound_;                      // parents whose bind was seen
    std::map<std::string, std::vector<Node>> pending_; // parent path -> its nodes
};
