#pragma once

#include "adapter/i2cdev/I2cOs.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What sysfs tells about the machine's i2c buses, and how a name given by
// the user (i2c-N, a device path or an adapter name) picks one of them.
namespace I2cBuses {

// The charger's 7-bit address; the window hands the component its 8-bit
// form 18 (0x12), with the read/write bit as bit 0.
inline constexpr int kChargerAddress7 = 0x09;

struct Bus {
    int number = -1;
    std::string adapterName;  // as sysfs gives it: "CP2112 SMBus Bridge on hidraw0"
    bool onUsb = false;       // the adapter hangs below a USB device
    bool chargerHeld = false; // a kernel driver is bound at the charger's address
    std::string usbPort;      // the USB device it hangs below, by port path: "1-1.4"
    std::string usbSerial;    // that USB device's serial number; empty when it reports none
    std::string devPath;      // the adapter's device below the sysfs root: "/devices/.../i2c-3"
    std::string driver;       // the bridge's driver, else the nearest driver above the adapter
    bool knownBridge = false; // driver is a USB-to-SMBus bridge's (KnownBridges)

    std::string DeviceName() const { return "i2c-" + std::to_string(number); }
    // The device the bridge's driver binds: the adapter's parent.
    std::string ParentDevPath() const;
};

// A bus to open: its name in the free-adapter list and its device node.
struct Target {
    std::string name;       // "i2c-3"
    std::string devicePath; // "/dev/i2c-3"
};

// Every i2c adapter sysfs knows, in bus-number order. An unreadable or
// missing tree gives an empty list.
std::vector<Bus> List(const I2cOs& os);

// The bus number of "i2c-N"; nothing for any other text.
std::optional<int> ParseBusName(std::string_view name);

Target TargetFor(const I2cOs& os, int busNumber);

enum class LookupResult { Found, NoMatch, Ambiguous, Malformed };

struct Lookup {
    LookupResult result = LookupResult::NoMatch;
    Target target;            // when Found
    std::vector<Bus> matches; // when Ambiguous
    std::string message;      // why, when not Found
};

// Resolves a user's name for a bus: "i2c-N", a path to an i2c-N device node
// (symbolic links are followed) or an adapter name matched exactly. A name
// that several adapters carry is ambiguous.
Lookup Find(const I2cOs& os, std::string_view name);

// The adapter's name with every run of digits left out, so that a bridge
// that came back with another USB device or hidraw number still matches:
// "i2c-tiny-usb at bus # device #".
std::string NameShape(std::string_view adapterName);

// Why the default discovery found no adapter among these buses, and what to
// do about it; empty when there is nothing to say. unanswered: the numbers
// of the buses whose adapter did not answer when asked what it does.
std::string DiscoveryHint(const I2cOs& os, const std::vector<Bus>& buses, const std::vector<int>& unanswered = {});

// "i2c-0 (SMBus I801 adapter at f000), i2c-3 (CP2112 ...)" or "none".
std::string Describe(const std::vector<Bus>& buses);

// "i2c-1 (em28xx #0) is not a known bridge (driver em28xx)".
std::string NotABridge(const Bus& bus);

// The bus with that number; nothing when there is none.
std::optional<Bus> Numbered(const I2cOs& os, int number);

// A hint for the user after opening the device node devicePath failed with
// errno error; empty when there is nothing useful to add.
std::string OpenFailureHint(const I2cOs& os, int error, const std::string& devicePath);
// What to do when i2c-dev is not loaded (no bus has a node then); empty
// when it is.
std::string ModuleHint(const I2cOs& os);

} // namespace I2cBuses
