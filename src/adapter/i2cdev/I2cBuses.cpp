/*
 * Builds a picture of the machine's i2c buses from sysfs under os.SysRoot() and turns a user's
 * name into a Target to open. List reads each adapter's directory and, through FindPlace, walks
 * its real device path up to the sysfs root, collecting the drivers above it, the nearest USB
 * device and that device's serial. Find picks one of three routes by the shape of the name: a bare
 * i2c-N, a path, or an exact adapter name. The hint builders only compose text from Bus records.
 * Nothing is cached: List, Numbered, FindByAdapterName and OpenFailureHint each read sysfs again.
 */
#include "adapter/i2cdev/I2cBuses.h"

#include "adapter/i2cdev/KnownBridges.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;

namespace I2cBuses {
namespace {

fs::path DevicesDir(const I2cOs& os)
{
    return os.SysRoot() / "bus" / "i2c" / "devices";
}

// A missing or unreadable file gives an empty string; getline already drops the newline, so the
// loop strips a trailing carriage return and spaces.
std::string ReadFirstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The subsystem link points at the subsystem's directory, so its last component names it; a
// missing link counts as not USB.
bool IsUsbDevice(const fs::path& dir)
{
    std::error_code ec;
    const fs::path subsystem = fs::read_symlink(dir / "subsystem", ec);
    return !ec && subsystem.filename() == "usb";
}

// What FindPlace collects while climbing from one adapter; once knownBridge is set, drivers found
// higher up no longer replace driver.
struct Place {
    bool onUsb = false;
    std::string port;
    std::string serial;
    std::string devPath;
    std::string driver;
    bool knownBridge = false;
};

// Empty when the directory has no driver link, that is, when no driver is bound to it.
std::string DriverOf(const fs::path& dir)
{
    std::error_code ec;
    const fs::path driver = fs::read_symlink(dir / "driver", ec);
    return ec ? std::string() : driver.filename().string();
}

// A bridge is known by its driver on any device above the adapter, as
// udev's DRIVERS key finds it; other buses are named by the nearest driver.
void NoteDriver(const fs::path& dir, Place& place)
{
    if (place.knownBridge)
        return;
    const std::string driver = DriverOf(dir);
    if (driver.empty())
        return;
    // A known bridge's driver found higher up replaces a nearer unknown one: if the parent shows
    // driver "x" and a bridge's driver sits two levels up, driver ends as the bridge's.
    if (KnownBridges::ForDriver(driver)) {
        place.driver = driver;
        place.knownBridge = true;
    } else if (place.driver.empty())
        place.driver = driver;
}

// The adapter counts as attached through USB when any directory above it in
// the device tree belongs to the usb subsystem (the bridge's USB device or
// interface). The computer's own controllers hang below PCI or the platform.
// Its port is the name of the nearest USB device above it ("1-1.4"; an
// interface's name carries a colon), which stays the same when the bridge
// is unplugged and plugged back into the same socket.
Place FindPlace(const I2cOs& os, const fs::path& adapterDir)
{
    Place place;
    std::error_code ec;
    // Both ends are made canonical so that the relative path and the stop at root compare real
    // paths; either failing leaves the Place empty, with onUsb false and no devPath.
    const fs::path root = fs::canonical(os.SysRoot(), ec);
    if (ec)
        return place;
    fs::path dir = fs::canonical(adapterDir, ec);
    if (ec)
        return place;
    // With root /sys and dir /sys/devices/pci0000:00/.../i2c-3 this gives
    // "/devices/pci0000:00/.../i2c-3".
    place.devPath = "/" + dir.lexically_relative(root).string();
    // The walk stops at the sysfs root, and also at the filesystem root if the adapter lies
    // outside it, so nothing above sysfs is ever inspected.
    while (dir.has_relative_path() && dir != root && dir.parent_path() != dir) {
        dir = dir.parent_path();
        NoteDriver(dir, place);
        // NoteDriver runs at every level, but only the first USB ancestor that is a device, not an
        // interface, decides the port and serial.
        if (!place.port.empty() || !IsUsbDevice(dir))
            continue;
        place.onUsb = true;
        // An interface such as "1-1.4:1.0" already marks the bus as on USB; the port waits for the
        // device above it, "1-1.4", whose serial file may be absent and leave the serial empty.
        if (dir.filename().string().find(':') == std::string::npos) {
            place.port = dir.filename().string();
            place.serial = ReadFirstLine(dir / "serial");
        }
    }
    return place;
}

// i2c-dev refuses a plain I2C_SLAVE with EBUSY exactly when a client at the
// address has a driver bound; the client's sysfs name is "N-00AA".
bool AddressHeldByDriver(const I2cOs& os, int bus, int address7)
{
    char client[32];
    // Bus 3 with address 0x09 gives "3-0009"; the driver link exists only while a driver is bound
    // to that client.
    std::snprintf(client, sizeof client, "%d-%04x", bus, address7);
    std::error_code ec;
    return fs::exists(DevicesDir(os) / client / "driver", ec);
}

Lookup FindByPath(std::string_view name)
{
    std::error_code ec;
    // Links that exist are resolved; when that fails the name is used exactly as given.
    fs::path path = fs::weakly_canonical(fs::path(name), ec);
    if (ec)
        path = fs::path(name);
    Lookup lookup;
    // A link that udev makes for the bridge is there only while the bridge
    // is; one left dangling leads nowhere now, and is waited for the same.
    if (!ParseBusName(path.filename().string()) && !fs::exists(fs::path(name), ec)) {
        lookup.result = LookupResult::NoMatch;
        lookup.message = "there is no '" + std::string(name) + "' now";
        return lookup;
    }
    if (!ParseBusName(path.filename().string())) {
        lookup.result = LookupResult::Malformed;
        lookup.message = "'" + std::string(name) + "' is not an i2c-dev device node (i2c-N)";
        return lookup;
    }
    lookup.result = LookupResult::Found;
    // The target is the resolved node, so a link such as /dev/charger leading to /dev/i2c-5 gives
    // {"i2c-5", "/dev/i2c-5"}.
    lookup.target = {path.filename().string(), path.string()};
    return lookup;
}

Lookup FindByAdapterName(const I2cOs& os, std::string_view name)
{
    const auto buses = List(os);
    Lookup lookup;
    // The whole adapter name must match; "CP2112" does not match "CP2112 SMBus Bridge on hidraw0".
    std::copy_if(buses.begin(), buses.end(), std::back_inserter(lookup.matches),
                 [name](const Bus& bus) { return bus.adapterName == name; });
    if (lookup.matches.size() == 1) {
        lookup.result = LookupResult::Found;
        // The target is rebuilt from the bus number under DevRoot, and matches is emptied so that
        // it is filled only when the result is Ambiguous.
        lookup.target = TargetFor(os, lookup.matches.front().number);
        lookup.matches.clear();
    } else if (lookup.matches.empty()) {
        lookup.result = LookupResult::NoMatch;
        lookup.message = "no i2c bus is named '" + std::string(name) + "'; buses present: " + Describe(buses);
    } else {
        lookup.result = LookupResult::Ambiguous;
        lookup.message = "the name '" + std::string(name) + "' fits several i2c buses: " + Describe(lookup.matches) +
                         "; name one of them as i2c-N";
    }
    return lookup;
}

// Each bridge with the reason it was passed over: a bridge that did not
// answer points the user at the bridge, not at its driver.
std::string DescribeCauses(const std::vector<Bus>& bridges, const std::vector<int>& unanswered)
{
    std::vector<Bus> silent;
    std::vector<Bus> held;
    std::vector<Bus> lacking;
    for (const auto& bus : bridges) {
        // A bridge held by a driver is reported as held even if its probe also went unanswered.
        if (bus.chargerHeld)
            held.push_back(bus);
        else if (std::find(unanswered.begin(), unanswered.end(), bus.number) != unanswered.end())
            silent.push_back(bus);
        else
            lacking.push_back(bus);
    }
    std::string text;
    // The verb agrees with the number of buses named before it.
    const auto add = [&text](const std::vector<Bus>& buses, std::string_view one, std::string_view several) {
        if (buses.empty())
            return;
        text += (text.empty() ? "" : "; ") + Describe(buses) + " " + std::string(buses.size() == 1 ? one : several);
    };
    add(silent,
        "did not answer (busy with another program, or hung: let the other program finish, or unplug "
        "the bridge and plug it in again)",
        "did not answer (busy with another program, or hung: let the other program finish, or unplug "
        "the bridge and plug it in again)");
    add(held, "holds a kernel driver at the charger's address", "hold a kernel driver at the charger's address");
    add(lacking, "lacks SMBus word transfers", "lack SMBus word transfers");
    // Silent bridges already carry their remedy in the text; held and lacking ones are explained
    // only when opened by name.
    if (!held.empty() || !lacking.empty())
        text += "; name one with --adapter i2c-N to be told why";
    return text;
}

std::string DescribeOthers(const std::vector<Bus>& others)
{
    std::string text;
    // Each item starts with "; " because the text is appended after other clauses.
    for (const auto& bus : others)
        text += "; " + NotABridge(bus);
    return text;
}

} // namespace

std::optional<int> ParseBusName(std::string_view name)
{
    constexpr std::string_view prefix = "i2c-";
    if (!name.starts_with(prefix))
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    // Bus numbers are small; the bound keeps the arithmetic far from overflow.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return number;
}

std::vector<Bus> List(const I2cOs& os)
{
    std::vector<Bus> buses;
    std::error_code ec;
    fs::directory_iterator it(DevicesDir(os), ec);
    // An error while reading the directory ends the loop, leaving whatever was gathered so far, or
    // nothing.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto number = ParseBusName(it->path().filename().string());
        // Client entries such as "3-0009" sit in the same directory and are skipped here.
        if (!number)
            continue;
        Bus bus;
        bus.number = *number;
        bus.adapterName = ReadFirstLine(it->path() / "name");
        const auto place = FindPlace(os, it->path());
        bus.onUsb = place.onUsb;
        bus.usbPort = place.port;
        bus.usbSerial = place.serial;
        bus.devPath = place.devPath;
        bus.driver = place.driver;
        // A bridge's driver counts only when the adapter is also on USB.
        bus.knownBridge = place.knownBridge && place.onUsb;
        bus.chargerHeld = AddressHeldByDriver(os, *number, kChargerAddress7);
        buses.push_back(std::move(bus));
    }
    // Directory order is unspecified, so callers get buses in ascending number order.
    std::sort(buses.begin(), buses.end(), [](const Bus& a, const Bus& b) { return a.number < b.number; });
    return buses;
}

Target TargetFor(const I2cOs& os, int busNumber)
{
    const std::string name = "i2c-" + std::to_string(busNumber);
    // Bus 3 gives {"i2c-3", DevRoot/i2c-3}; nothing checks that the node exists.
    return {name, (os.DevRoot() / name).string()};
}

Lookup Find(const I2cOs& os, std::string_view name)
{
    if (const auto number = ParseBusName(name))
        return {LookupResult::Found, TargetFor(os, *number), {}, {}};
    if (name.find('/') != std::string_view::npos)
        return FindByPath(name);
    return FindByAdapterName(os, name);
}

std::string Describe(const std::vector<Bus>& buses)
{
    if (buses.empty())
        return "none";
    std::string text;
    for (const auto& bus : buses) {
        if (!text.empty())
            text += ", ";
        text += bus.DeviceName() + " (" + bus.adapterName + ")";
    }
    return text;
}

std::string Bus::ParentDevPath() const
{
    const auto slash = devPath.rfind('/');
    // "/devices/a/i2c-3" gives "/devices/a"; a path without a slash, or with only the leading one,
    // gives an empty string.
    return slash == std::string::npos || slash == 0 ? std::string() : devPath.substr(0, slash);
}

std::string NotABridge(const Bus& bus)
{
    return Describe({bus}) + " is not a known bridge (driver " + (bus.driver.empty() ? "none" : bus.driver) + ")";
}

std::optional<Bus> Numbered(const I2cOs& os, int number)
{
    auto buses = List(os);
    const auto found =
        std::find_if(buses.begin(), buses.end(), [number](const Bus& bus) { return bus.number == number; });
    if (found == buses.end())
        return std::nullopt;
    return std::move(*found);
}

std::string NameShape(std::string_view adapterName)
{
    std::string shape;
    bool inDigits = false;
    for (const char c : adapterName) {
        const bool digit = c >= '0' && c <= '9';
        // Only the first digit of a run emits '#', so "i2c-tiny-usb at bus 001 device 002" becomes
        // "i#c-tiny-usb at bus # device #".
        if (digit && !inDigits)
            shape += '#';
        else if (!digit)
            shape += c;
        inDigits = digit;
    }
    return shape;
}

std::string DiscoveryHint(const I2cOs& os, const std::vector<Bus>& buses, const std::vector<int>& unanswered)
{
    // A missing i2c-dev module is reported before anything else, since no bus has a node without
    // it.
    if (const std::string module = ModuleHint(os); !module.empty())
        return "no i2c adapter found: " + module;
    if (buses.empty())
        return "no i2c adapter found: the kernel knows no i2c bus; plug in the USB-to-SMBus bridge and check "
               "that its driver is loaded (dmesg)";
    std::vector<Bus> bridges;
    std::vector<Bus> others; // below USB, but not a bridge's
    for (const auto& bus : buses) {
        // Buses that are not on USB go into neither list; they are mentioned only when no USB bus
        // exists at all.
        if (bus.knownBridge)
            bridges.push_back(bus);
        else if (bus.onUsb)
            others.push_back(bus);
    }
    if (bridges.empty() && others.empty())
        return "no USB-attached i2c adapter found; buses present: " + Describe(buses) +
               "; to use one of them anyway, name it, as in --adapter " + buses.front().DeviceName();
    if (bridges.empty())
        return "no USB-to-SMBus bridge found" + DescribeOthers(others) +
               "; to use such a bus anyway, name it, as in --adapter " + others.front().DeviceName();
    return "no free USB-to-SMBus bridge found: " + DescribeCauses(bridges, unanswered) + DescribeOthers(others);
}

std::string OpenFailureHint(const I2cOs& os, int error, const std::string& devicePath)
{
    // The remedy depends on the node's group: none found or root means only root can open it,
    // otherwise the user is told to join that group.
    if (error == EACCES || error == EPERM) {
        const std::string group = os.GroupOf(devicePath);
        const std::string join = group.empty() || group == "root"
                                     ? std::string("other buses need root")
                                     : "otherwise join its group '" + group + "' with 'sudo usermod -aG " + group +
                                           " $USER' and log in again";
        return "this user may not use " + devicePath +
               ": the udev rule of rk9417ev opens the buses of known USB-to-SMBus bridges to the user logged in "
               "at the desk (a bridge plugged in before it was installed: replug it); " +
               join + " (see HARDWARE ACCESS in rk9417ctl(1))";
    }
    // Errors other than permission and a missing node get no hint.
    if (error != ENOENT)
        return {};
    if (std::string module = ModuleHint(os); !module.empty())
        return module;
    return "no such i2c bus; buses present: " + Describe(List(os));
}

std::string ModuleHint(const I2cOs& os)
{
    std::error_code ec;
    // Presence of the i2c-dev class directory under the sysfs root is the sign the module is
    // loaded; an error while checking counts as absent and gives the hint.
    if (fs::exists(os.SysRoot() / "class" / "i2c-dev", ec))
        return {};
    return "the i2c-dev kernel module is not loaded: run 'modprobe i2c-dev' as root, or list it in "
           "/etc/modules to load it at boot";
}

} // namespace I2cBuses
