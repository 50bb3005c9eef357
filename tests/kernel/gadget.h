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

// Whether the file at path exists; an empty path never does.
bool Exists(const std::string& path);

// Creates the file that tells the guest's start-up the bridge is ready.
void MarkReady(const std::string& readyFile);

// Little-endian fields of USB descriptors.
void Put16(std::vector<uint8_t>& out, uint16_t value);
void Put32(std::vector<uint8_t>& out, uint32_t value);

// Gives a FunctionFS function its descriptors on ep0, for full and high
// speed (count descriptors each), and no strings. False when refused.
bool WriteFunctionFsDescriptors(int ep0, const std::vector<uint8_t>& fullSpeed, uint32_t fullCount,
                                const std::vector<uint8_t>& highSpeed, uint32_t highCount);

// The control endpoint (ep0) of a FunctionFS function, as a bridge's
// emulator answers the host's control requests on it. who names the
// emulator in its notes on standard error.
class Ep0 {
public:
    Ep0(int fd, const char* who) : fd_(fd), who_(who) {}

    // The answer of an IN request, cut to the length the host asked for.
    void Answer(std::vector<uint8_t> bytes, uint16_t length) const;
    // The data stage of an OUT request.
    std::vector<uint8_t> Receive(uint16_t length) const;
    // FunctionFS stalls a request when it is answered the wrong way round.
    void Stall(bool in) const;
    // Notes a failed call by its errno; a request cancelled by an unplug is
    // expected and not noted.
    void Complain(const char* what) const;

private:
    int fd_;
    const char* who_;
};

} // namespace Gadget
