#pragma once

// The emulated USB-to-I2C bridges of the kernel test, one protocol a file,
// each a USB function that a kernel bridge driver binds to as it would to a
// real bridge on a cable, with the charger (BridgeChip) behind it.

#include <string>

struct EmulatorOptions {
    std::string gadget;     // the configfs gadget's name
    std::string readyFile;  // created once the gadget can be bound to a UDC
    std::string absentFile; // while it exists the charger is off the bus
    std::string logFile;    // one line per bridge command; empty: no log
    std::string serial;     // the device's serial number; empty: none
    std::string silentFile; // while it exists the bridge answers nothing; empty: never silent
};

// i2c-tiny-usb's vendor control requests, through FunctionFS (0403:c631).
int ServeTinyUsb(const EmulatorOptions& options);

// A HID bridge of the MCP2221 kind (04d8:00dd): 64-byte command reports in,
// 64-byte answers out, through the HID gadget function. While the silent
// file exists it takes the reports and answers none, as a bridge whose
// firmware hung.
int ServeHidI2c(const EmulatorOptions& options);

// A HID bridge of the FT260 kind (0403:6030), through FunctionFS: feature
// reports on the control pipe, I2C reports on interrupt endpoints. While the
// silent file exists it takes no output report.
int ServeFt260(const EmulatorOptions& options);

// A HID bridge of the CP2112 kind (10c4:ea90), through FunctionFS: SMBus
// settings in feature reports, transfers and their status in interrupt
// reports. While the silent file exists it takes no output report.
int ServeCp2112(const EmulatorOptions& options);
