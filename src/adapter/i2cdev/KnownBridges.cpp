/*
 * Holds the table of USB-to-SMBus bridge drivers and builds the udev rule text from it. All hands
 * out the table as a span, and ForDriver looks a driver name up in it. UdevRule writes one comment
 * line per driver, then four match lines. Each match line uses the same alternation of every
 * driver name, which DriverPattern makes, so adding a row to the table extends every line of the
 * rule at once.
 */
#include "adapter/i2cdev/KnownBridges.h"

#include <algorithm>
#include <array>

namespace KnownBridges {
namespace {

// Left out on purpose: the laptops' internal USB I/O expanders for camera
// sensors (ljca, usbio) and the USB tuners and grabbers, whose buses carry
// their own chips and never a charger board.
constexpr std::array<Bridge, 9> kBridges = {{
    {"i2c-tiny-usb", "i2c-tiny-usb at bus * device *", "drivers/i2c/busses/i2c-tiny-usb.c"},
    {"i2c-diolan-u2c", "i2c-diolan-u2c at bus * device *", "drivers/i2c/busses/i2c-diolan-u2c.c"},
    {"dln2-i2c", "dln2-i2c-*", "drivers/i2c/busses/i2c-dln2.c"},
    {"RobotFuzz Open Source InterFace, OSIF", "OSIF at bus * device *", "drivers/i2c/busses/i2c-robotfuzz-osif.c"},
    {"i2c-cp2615", "*", "drivers/i2c/busses/i2c-cp2615.c"}, // named for the USB serial number
    {"viperboard-i2c", "viperboard at bus * device *", "drivers/i2c/busses/i2c-viperboard.c"},
    {"mcp2221", "MCP2221 usb-i2c bridge*", "drivers/hid/hid-mcp2221.c"},
    // Its status "timeout, address not acknowledged" becomes ETIMEDOUT, and
    // it waits 50 ms for every answer of the bridge.
    {"cp2112", "CP2112 SMBus Bridge on hidraw*", "drivers/hid/hid-cp2112.c", 40},
    {"ft260", "FT260 usb-i2c bridge*", "drivers/hid/hid-ft260.c"},
}};

// Joins the driver names with "|" in table order, with no separator before the first name: the
// first two rows alone would give "i2c-tiny-usb|i2c-diolan-u2c". udev reads this as one pattern of
// alternatives.
std::string DriverPattern()
{
    std::string pattern;
    for (const auto& bridge : kBridges)
        pattern += (pattern.empty() ? "" : "|") + std::string(bridge.driver);
    return pattern;
}

} // namespace

std::span<const Bridge> All()
{
    return kBridges;
}

const Bridge* ForDriver(std::string_view driver)
{
    // Exact, case-sensitive comparison of the whole name; the first match wins, so a duplicate row
    // after it would never be found.
    const auto found = std::find_if(kBridges.begin(), kBridges.end(),
                                    [driver](const Bridge& bridge) { return bridge.driver == driver; });
    // The pointer is into the static table, so it stays valid for the life of the program.
    return found == kBridges.end() ? nullptr : &*found;
}

std::string UdevRule()
{
    const std::string drivers = DriverPattern();
    // Each driver is listed with its source file, so the rule's comment always matches the table
    // it was generated from.
    std::string rule = "# rk9417ev: the person logged in at the local seat may open the device nodes\n"
                       "# of I2C buses whose adapter belongs to a USB-to-SMBus bridge driver:\n";
    for (const auto& bridge : kBridges)
        rule += "#   " + std::string(bridge.driver) + " (" + std::string(bridge.source) + ")\n";
    rule += "# Buses on the main board, where a laptop's own battery charger sits, and\n"
            "# those of every other USB device stay with root.\n"
            "#\n"
            "# A bridge's bus gets its node only from the i2c-dev module, so the module is\n"
            "# loaded as soon as a bridge's adapter appears.\n"
            "#\n"
            "# The bridge's own device is marked as bound at each event in which the\n"
            "# kernel names its driver (its bind, which comes once the probe has ended,\n"
            "# and any later add or change), and as probing when it is added while its\n"
            "# driver probes, so that the programs can tell a bridge still probing from\n"
            "# one ready to use; udev keeps the mark of the last event in its database.\n"
            "# The bound line comes first: matching DRIVERS reads the driver link, which\n"
            "# is there from the start of the probe, and udev then adds it to the event\n"
            "# as DRIVER, so no line after it can tell what the kernel said.\n"
            "#\n"
            "# TAG+=\"uaccess\" must be set before 73-seat-late.rules turns it into an ACL,\n"
            "# hence the number 70. Generated from the programs' table of bridges.\n";
    // Tags a node when the adapter's own device or any device above it has a listed driver,
    // whatever the event's action.
    rule += "SUBSYSTEM==\"i2c-dev\", KERNEL==\"i2c-[0-9]*\", DRIVERS==\"" + drivers + "\", TAG+=\"uaccess\"\n";
    // Only at add, since a change event on an adapter already present needs no module load.
    rule += "ACTION==\"add\", SUBSYSTEM==\"i2c\", KERNEL==\"i2c-[0-9]*\", DRIVERS==\"" + drivers +
            "\", RUN{builtin}+=\"kmod load i2c-dev\"\n";
    // Sets the mark at any action that carries a listed driver, so a later add or change re-marks
    // a bound bridge.
    rule += "SUBSYSTEM==\"usb|hid|platform\", ENV{DRIVER}==\"" + drivers + "\", ENV{RK9417EV_BRIDGE}=\"bound\"\n";
    // Only an add that names no driver yet can mark probing; the test against "bound" leaves a
    // bound mark standing rather than replacing it.
    rule += "ACTION==\"add\", SUBSYSTEM==\"usb|hid|platform\", ENV{DRIVER}==\"\", ENV{RK9417EV_BRIDGE}!=\"bound\", "
            "DRIVERS==\"" +
            drivers + "\", ENV{RK9417EV_BRIDGE}=\"probing\"\n";
    return rule;
}

} // namespace KnownBridges
