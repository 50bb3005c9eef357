// A HID USB-to-I2C bridge of the MCP2221 kind: the USB function is the
// kernel's HID gadget (usb_f_hid, an interrupt endpoint each way), this code
// answers its reports, and the kernel's own hid-mcp2221 driver binds to it
// over dummy_hcd by its USB id, 04d8:00dd.
//
// Every command is one 64-byte output report whose first byte is the
// opcode; every answer is one 64-byte input report that starts with the
// same opcode and a 0 for "done". The driver sends a read-word as a write
// of the command byte without a stop, a read with a repeated start, a
// get-data that fetches the bytes and a status query; a write-word as one
// I2C write and a status query. Each is answered by its opcode, whatever
// order the driver chooses, and an opcode this bridge does not know gets
// the plain "done" answer, as the driver's GPIO queries at probe time do.
// Every command goes to the log, one line each, so that the check program
// can see what the driver really sent, and when, beside the driver's bind.
// While the silent file exists the commands are taken and logged as
// unanswered (hid_gadget.h): the driver waits out its 4 s for each and
// gives ETIMEDOUT.

#include "bridge_protocols.h"
#include "hid_gadget.h"
#include "hid_reports.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using HidReports::kReportSize;
using HidReports::Report;

// Opcodes, the first byte of a command and of its answer.
constexpr uint8_t kStatusOrSetParameters = 0x10;
constexpr uint8_t kGetData = 0x40;
constexpr uint8_t kWrite = 0x90;
constexpr uint8_t kRead = 0x91;
constexpr uint8_t kReadRepeatedStart = 0x93;
constexpr uint8_t kWriteNoStop = 0x94;

// Status/set parameters: byte 2 asks to cancel the transfer in progress,
// byte 3 to take the clock divider in byte 4. The answer echoes both, gives
// the I2C engine's state in byte 8 and the address-not-acknowledged flag in
// byte 20.
constexpr uint8_t kCancel = 0x10;
constexpr uint8_t kSetSpeed = 0x20;
constexpr std::size_t kEngineStateAt = 8;
constexpr std::size_t kFlagsAt = 20;
constexpr uint8_t kAddressNackFlag = 0x40;

// Get data: the engine's state in byte 2, the byte count in byte 3, the
// bytes from byte 4. A count of 127 means the read failed; a count of 0
// would make the driver ask again and again, so none is ever sent.
constexpr uint8_t kEngineReadComplete = 0x55;
constexpr uint8_t kEngineAddressNack = 0x25;
constexpr uint8_t kReadFailed = 127;
constexpr std::size_t kDataAt = 4;
constexpr std::size_t kMostDataBytes = 60;

class HidI2cBridge : public HidReports::Bridge {
public:
    using HidReports::Bridge::Bridge;

    // Vendor-defined, 64 bytes each way, no report IDs.
    std::vector<uint8_t> ReportDescriptor() const override
    {
        std::vector<uint8_t> reports;
        HidReports::PutReport(reports, 0, kReportSize, {HidReports::kInput});
        HidReports::PutReport(reports, 0, kReportSize, {HidReports::kOutput});
        return HidReports::VendorCollection(reports);
    }

    std::vector<Report> Output(const std::vector<uint8_t>& report) override
    {
        Report command{};
        std::copy_n(report.begin(), std::min(report.size(), command.size()), command.begin());
        Report answer{};
        answer[0] = command[0];
        switch (command[0]) {
        case kStatusOrSetParameters:
            StatusOrSetParameters(command, answer);
            break;
        case kWrite:
        case kWriteNoStop:
            Write(command);
            break;
        case kRead:
        case kReadRepeatedStart:
            Read(command);
            break;
        case kGetData:
            GetData(answer);
            break;
        default:
            Log("0x%02x other", command[0]);
            break;
        }
        return {answer};
    }

private:
    static std::size_t Length(const Report& command) { return command[1] | command[2] << 8; }
    static uint8_t Address7(const Report& command) { return command[3] >> 1; }

    void StatusOrSetParameters(const Report& command, Report& answer)
    {
        answer[kFlagsAt] = addressNacked_ ? kAddressNackFlag : 0;
        answer[kEngineStateAt] = 0;
        if (command[2] == kCancel) {
            answer[2] = kCancel;
            addressNacked_ = false;
            DropRead();
        }
        if (command[3] == kSetSpeed) {
            answer[3] = kSetSpeed;
            answer[4] = command[4];
        }
        Log("0x10 status%s%s%s divider 0x%02x", command[2] == kCancel ? " cancel" : "",
            command[3] == kSetSpeed ? " set-speed" : "", answer[kFlagsAt] != 0 ? " nack" : "", command[4]);
    }

    void Write(const Report& command)
    {
        const std::size_t length = std::min(Length(command), kReportSize - kDataAt);
        const std::vector<uint8_t> bytes(command.begin() + kDataAt, command.begin() + kDataAt + length);
        addressNacked_ = !I2cWrite(Address7(command), bytes);
        Log("0x%02x write address 0x%02x length %zu:%s", command[0], Address7(command), length,
            HidReports::Bytes(bytes.data(), bytes.size()).c_str());
    }

    void Read(const Report& command)
    {
        addressNacked_ = !I2cRead(Address7(command), Length(command));
        Log("0x%02x read address 0x%02x length %zu", command[0], Address7(command), Length(command));
    }

    void GetData(Report& answer)
    {
        if (addressNacked_ || ReadPending() == 0) {
            answer[2] = addressNacked_ ? kEngineAddressNack : 0;
            answer[3] = kReadFailed;
            Log("0x40 get-data failed");
            return;
        }
        const std::size_t count = TakeRead(answer, kDataAt, kMostDataBytes);
        answer[2] = kEngineReadComplete;
        answer[3] = static_cast<uint8_t>(count);
        Log("0x40 get-data %zu bytes", count);
    }

    bool addressNacked_ = false;
};

} // namespace

int ServeHidI2c(const EmulatorOptions& options)
{
    HidI2cBridge bridge(options.absentFile, options.logFile);
    return HidGadget::Serve(options, 0x04d8, 0x00dd, bridge);
}
