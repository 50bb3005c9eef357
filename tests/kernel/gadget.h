#pragma once

// The USB device side every emulated bridge shares: a configfs gadget with
// the bridge's USB id and one function in one configuration, left unbound.
// Which controller it binds to, and when, is the check program's business
// (the UDC file below the gadget), as plugging a cable is the user's.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Gadget {

struct Identity {
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t release = 0x0100;
    std::string serial; // empty: the device has no serial number string
};

// An attribute of the function, written before it joins the configuration.
using Attribute = std::pair<std::string, std::string>;

// /sys/kernel/config/usb_gadget/NAME
std::string Path(const std::string& name);

// Makes the gadget NAME with FUNCTION ("ffs.bridge", "hid.bridge") as its
// one function. False, with the reason in error, when configfs refused.
bool Create(const std::string& name, const Identity& identity, const std::string& function,
            const std::vector<Attribute>& attributes, std::string& error);

// Creates the file that tells the guest's start-up the bridge is ready.
void MarkReady(const std::string& readyFile);

} // namespace Gadget
