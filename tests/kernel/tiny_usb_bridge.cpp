// The i2c-tiny-usb bridge: the USB function is this code, through
// FunctionFS, and the kernel's own i2c-tiny-usb driver talks to it over
// dummy_hcd as it would to a real bridge on a cable.
//
// The bridge protocol: vendor requests to the interface; 0 echo, 1 get
// functionality (u32), 2 set delay, 3 get status (0 idle, 1 address
// acknowledged, 2 address not acknowledged), 4 to 7 one I2C message with
// bit 0 = first and bit 1 = last message, wValue = the message's flags,
// wIndex = the 7-bit address, the data stage = the message's bytes.
//
// FunctionFS hands a request addressed to an interface on only when wIndex
// names one of the function's own interfaces, and the bridge puts the chip
// address there. So the function declares interfaces 0 to 9, which makes
// requests for addresses 0x00 to 0x09 reach this program. The bridge driver
// matches the USB id alone and would take every interface, so the guest
// authorizes interface 0 only (interface_authorized_default = 0 on the
// dummy root hub): one adapter, as on a real bridge. Requests for higher
// addresses are stalled by the gadget core and reach the host as EIO.

#include "bridge_chip.h"
#include "bridge_protocols.h"
#include "gadget.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/i2c.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint8_t kInterfaceCount = BridgeChip::kAddress7 + 1;

constexpr uint8_t kEcho = 0;
constexpr uint8_t kGetFunctionality = 1;
constexpr uint8_t kSetDelay = 2;
constexpr uint8_t kGetStatus = 3;
constexpr uint8_t kMessage = 4;
constexpr uint8_t kMessageMask = 0xFC;

constexpr uint8_t kStatusIdle = 0;
constexpr uint8_t kStatusAck = 1;
constexpr uint8_t kStatusNak = 2;

using Gadget::Put16;
using Gadget::Put32;

void PutInterface(std::vector<uint8_t>& out, uint8_t number, uint8_t endpoints, uint8_t interfaceClass)
{
    out.insert(out.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, number, 0, endpoints, interfaceClass, 0, 0, 0});
}

// One speed's descriptors; returns how many there are.
uint32_t PutSpeed(std::vector<uint8_t>& out, bool highSpeed)
{
    uint32_t count = 0;
    // The bridge's own interface, with an interrupt endpoint it never uses:
    // the gadget core wants a function to have one.
    PutInterface(out, 0, 1, USB_CLASS_VENDOR_SPEC);
    ++count;
    out.insert(out.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, USB_DIR_IN | 1, USB_ENDPOINT_XFER_INT});
    Put16(out, 8);
    out.push_back(highSpeed ? 4 : 10);
    ++count;
    for (uint8_t number = 1; number < kInterfaceCount; ++number) {
        PutInterface(out, number, 0, USB_CLASS_VENDOR_SPEC);
        ++count;
    }
    return count;
}

bool WriteDescriptors(int ep0)
{
    std::vector<uint8_t> fullSpeed;
    std::vector<uint8_t> highSpeed;
    const uint32_t fullCount = PutSpeed(fullSpeed, false);
    const uint32_t highCount = PutSpeed(highSpeed, true);
    return Gadget::WriteFunctionFsDescriptors(ep0, fullSpeed, fullCount, highSpeed, highCount);
}

class Bridge {
public:
    Bridge(int ep0, const std::string& absentFile) : control_(ep0, "usb bridge"), chip_(absentFile) {}

    void Serve(const usb_ctrlrequest& setup)
    {
        const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
        if ((setup.bRequestType & USB_TYPE_MASK) != USB_TYPE_VENDOR) {
            control_.Stall(in);
            return;
        }
        const uint8_t request = setup.bRequest;
        if (request == kEcho && in)
            control_.Answer({static_cast<uint8_t>(setup.wValue & 0xFF), static_cast<uint8_t>(setup.wValue >> 8)},
                            setup.wLength);
        else if (request == kGetFunctionality && in)
            AnswerFunctionality(setup.wLength);
        else if (request == kSetDelay && !in)
            control_.Receive(setup.wLength);
        else if (request == kGetStatus && in)
            control_.Answer({status_}, setup.wLength);
        else if ((request & kMessageMask) == kMessage)
            Message(setup, in);
        else
            control_.Stall(in);
    }

private:
    void Message(const usb_ctrlrequest& setup, bool in)
    {
        const auto address = static_cast<uint8_t>(setup.wIndex & 0x7F);
        const bool present = chip_.Answers(address);
        status_ = present ? kStatusAck : kStatusNak;
        if (in) {
            control_.Answer(present ? chip_.Read(setup.wLength) : std::vector<uint8_t>(setup.wLength, 0xFF),
                            setup.wLength);
            return;
        }
        const auto data = control_.Receive(setup.wLength);
        if (present)
            chip_.Write(data);
    }

    void AnswerFunctionality(uint16_t length)
    {
        const uint32_t functionality = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
        std::vector<uint8_t> bytes;
        Put32(bytes, functionality);
        control_.Answer(bytes, length);
    }

    Gadget::Ep0 control_;
    BridgeChip chip_;
    uint8_t status_ = kStatusIdle;
};

// The function's FunctionFS instance, mounted where its ep0 is reached.
bool MountFunctionFs(const std::string& instance, const std::string& where)
{
    if (mkdir(where.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    return mount(instance.c_str(), where.c_str(), "functionfs", 0, nullptr) == 0;
}

// Reads and answers ep0's events until the program is killed.
int ServeEvents(int ep0, Bridge& bridge)
{
    usb_functionfs_event events[4];
    for (;;) {
        const ssize_t got = read(ep0, events, sizeof events);
        if (got < 0) {
            // EL2HLT: a request still waiting for its answer when the events
            // were read (its answer cut off by an unplug) has been stalled;
            // the next read goes on as usual.
            if (errno == EINTR || errno == EIDRM || errno == ESHUTDOWN || errno == EAGAIN || errno == EL2HLT) {
                usleep(1000); // an unplug in progress; never spin at full speed
                continue;
            }
            std::fprintf(stderr, "usb bridge: reading events: %s\n", std::strerror(errno));
            return 1;
        }
        const auto count = static_cast<std::size_t>(got) / sizeof events[0];
        for (std::size_t i = 0; i < count; ++i) {
            if (events[i].type == FUNCTIONFS_SETUP)
                bridge.Serve(events[i].u.setup);
        }
    }
}

} // namespace

int ServeTinyUsb(const EmulatorOptions& options)
{
    const std::string instance = options.gadget;
    std::string error;
    if (!Gadget::Create(options.gadget, {0x0403, 0xc631, 0x0104, options.serial}, "ffs." + instance, {}, error)) {
        std::fprintf(stderr, "usb bridge: %s\n", error.c_str());
        return 1;
    }
    const std::string mountPoint = "/dev/ffs-" + instance;
    if (!MountFunctionFs(instance, mountPoint)) {
        std::fprintf(stderr, "usb bridge: cannot mount functionfs at %s: %s\n", mountPoint.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const std::string ep0Path = mountPoint + "/ep0";
    const int ep0 = open(ep0Path.c_str(), O_RDWR);
    if (ep0 < 0) {
        std::fprintf(stderr, "usb bridge: cannot open %s: %s\n", ep0Path.c_str(), std::strerror(errno));
        return 1;
    }
    if (!WriteDescriptors(ep0)) {
        std::fprintf(stderr, "usb bridge: descriptors refused: %s\n", std::strerror(errno));
        return 1;
    }
    Gadget::MarkReady(options.readyFile);
    Bridge bridge(ep0, options.absentFile);
    return ServeEvents(ep0, bridge);
}
