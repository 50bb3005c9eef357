// An emulated USB-to-I2C bridge for the kernel test.
//
//   usb_bridge_emulator [--silent-file FILE] PROTOCOL GADGET READY_FILE ABSENT_FILE [LOG_FILE [SERIAL]]
//
// PROTOCOL is tiny-usb, hid-i2c, ft260 or cp2112. The program makes the configfs gadget
// GADGET with the bridge's USB id, creates READY_FILE once it can be bound
// to a UDC, and answers the bridge's commands until it is killed. While
// ABSENT_FILE exists the charger is off the bus and does not acknowledge;
// while the silent file exists a HID bridge answers nothing at all.

#include "bridge_protocols.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string silentFile;
    if (arguments.size() >= 2 && arguments[0] == "--silent-file") {
        silentFile = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.size() < 4 || arguments.size() > 6) {
        std::fprintf(stderr,
                     "usage: usb_bridge_emulator [--silent-file FILE] tiny-usb|hid-i2c|ft260|cp2112 GADGET READY_FILE "
                     "ABSENT_FILE [LOG_FILE [SERIAL]]\n");
        return 2;
    }
    arguments.resize(6);
    EmulatorOptions options{arguments[1], arguments[2], arguments[3], arguments[4], arguments[5], silentFile};
    const std::string& protocol = arguments[0];
    if (protocol == "tiny-usb")
        return ServeTinyUsb(options);
    if (protocol == "hid-i2c")
        return ServeHidI2c(options);
    if (protocol == "ft260")
        return ServeFt260(options);
    if (protocol == "cp2112")
        return ServeCp2112(options);
    std::fprintf(stderr, "usb_bridge_emulator: unknown protocol '%s'\n", protocol.c_str());
    return 2;
}
