#pragma once

#include <span>
#include <string>
#include <string_view>

// The USB-to-SMBus bridges the kernel has drivers for: the only buses the
// programs take by themselves and the only ones the udev rule opens to the
// user at the desk. Everything else below USB (a TV tuner's buses, a
// laptop's camera and power controllers on its internal USB) is left alone
// unless the user names it.
namespace KnownBridges {

struct Bridge {
    // The bridge driver as sysfs shows it: the name the "driver" link of the
    // adapter's parent device (or one above it) points to.
    std::string_view driver;
    // The names its adapters get, as a shell pattern.
    std::string_view adapterNames;
    // Where the kernel sets both.
    std::string_view source;
    // A driver that reports a missing acknowledge as ETIMEDOUT, the errno of
    // a wait of its own that ran out: an ETIMEDOUT that came back sooner
    // than this many milliseconds cannot be such a wait, so it is the
    // bridge's own "not acknowledged". 0: the driver keeps the two apart.
    int nackAsTimeoutWithinMs = 0;
};

std::span<const Bridge> All();

// The bridge whose driver this is; nullptr for any other driver.
const Bridge* ForDriver(std::string_view driver);

// The text of the udev rule file: access for the user at the desk, and the
// i2c-dev module, only for buses below a driver of the table.
std::string UdevRule();

} // namespace KnownBridges
