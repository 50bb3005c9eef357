// An emulated USB-to-I2C bridge for the kernel test.
//
//   usb_bridge_emulator PROTOCOL GADGET READY_FILE ABSENT_FILE [LOG_FILE [SERIAL]]
//
// PROTOCOL is tiny-usb or hid-i2c. The program makes the configfs gadget
// GADGET with the bridge's USB id, creates READY_FILE once it can be bound
// to a UDC, and answers the bridge's commands until it is killed. While
// ABSENT_FILE exists the charger is off the bus and does not acknowledge.

#include "bridge_protocols.h"

#include <cstdio>
#include <string>

int main(int argc, char* argv[])
{
    if (argc < 5 || argc > 7) {
        std::fprintf(stderr,
                     "usage: usb_bridge_emulator tiny-usb|hid-i2c GADGET READY_FILE ABSENT_FILE [LOG_FILE [SERIAL]]\n");
        return 2;
    }
    EmulatorOptions options{argv[2], argv[3], argv[4], argc > 5 ? argv[5] : "", argc > 6 ? argv[6] : ""};
    const std::string protocol = argv[1];
    if (protocol == "tiny-usb")
        return ServeTinyUsb(options);
    if (protocol == "hid-i2c")
        return ServeHidI2c(options);
    std::fprintf(stderr, "usb_bridge_emulator: unknown protocol '%s'\n", protocol.c_str());
    return 2;
}
