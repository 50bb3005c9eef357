#pragma once

// A HID interface made with FunctionFS, for the HID bridges whose drivers
// use feature reports on the control pipe: GET_REPORT and SET_REPORT reach
// this program, which the kernel's HID gadget function cannot offer (it
// answers every GET_REPORT with zeros and stalls every SET_REPORT). The
// interface has an interrupt endpoint each way, 64 bytes, for the output
// reports the driver sends and the input reports the bridge answers with.
//
// While the silent file exists the interface takes no output report: its
// OUT endpoint NAKs, as on a bridge whose firmware hung, and the driver's
// wait for its output report to go (5 s) ends in ETIMEDOUT. The control
// pipe, answered by the chip's USB engine, still works.

#include "bridge_protocols.h"
#include "hid_reports.h"

#include <cstdint>
#include <string>
#include <vector>

namespace FfsHid {

// A bridge with feature reports on the control pipe beside its output and
// input reports.
class Bridge : public HidReports::Bridge {
public:
    using HidReports::Bridge::Bridge;
    // A feature report asked for with GET_REPORT, length bytes of it, the
    // report ID first; empty: the request is stalled.
    virtual std::vector<uint8_t> GetFeature(uint8_t id, std::size_t length) = 0;
    // A feature report set with SET_REPORT, the report ID first.
    virtual void SetFeature(const std::vector<uint8_t>& report) = 0;
};

// Makes the gadget with the bridge's USB id, marks it ready and serves the
// interface until the program is killed. Returns 1 when it cannot start.
int Serve(const EmulatorOptions& options, uint16_t vendor, uint16_t product, Bridge& bridge);

} // namespace FfsHid
