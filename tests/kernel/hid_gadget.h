#pragma once

// A HID interface made with the kernel's HID gadget function (usb_f_hid):
// an interrupt endpoint each way, 64-byte reports, and a device node
// (/dev/hidgN) through which this program takes the output reports and
// sends the input reports. It answers no feature report (every GET_REPORT
// gets zeros), which the bridges whose drivers need none can do without.
//
// While the silent file exists the output reports are still taken, and
// logged as unanswered, as by a bridge whose firmware hung: the driver
// waits out its wait for each answer.

#include "bridge_protocols.h"
#include "hid_reports.h"

#include <cstdint>

namespace HidGadget {

// Makes the gadget with the bridge's USB id and report descriptor, marks it
// ready and serves its reports until the program is killed. Returns 1 when
// it cannot start.
int Serve(const EmulatorOptions& options, uint16_t vendor, uint16_t product, HidReports::Bridge& bridge);

} // namespace HidGadget
