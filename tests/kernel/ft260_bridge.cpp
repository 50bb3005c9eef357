// A HID USB-to-I2C bridge of the FT260 kind (0403:6030), driven by the
// kernel's own hid-ft260 over dummy_hcd.
//
// The driver reads the bridge's state through feature reports on the
// control pipe (GET_REPORT: chip version 0xA0 and system settings 0xA1 at
// its probe, the I2C status 0xC0 after every transfer) and changes it with
// SET_REPORT on 0xA1 (I2C reset, clock speed). The kernel's HID gadget
// function cannot take part in that: it answers every GET_REPORT with zeros
// (which would give the driver an I2C clock of 0, a divisor) and stalls
// every SET_REPORT. So this bridge is a HID interface made with FunctionFS
// (ffs_hid.h), whose control requests come to this program.
//
// Transfers are output reports on the interrupt OUT endpoint: 0xD0 to 0xDE
// carry an I2C write (address, start/stop flags, length, bytes), 0xC2 asks
// for a read, whose bytes come back as an input report 0xD0.. on the
// interrupt IN endpoint. The driver then asks for the I2C status; an
// address nobody acknowledged shows as "error, address not acknowledged",
// which the driver turns into EIO. Every request, report and answer goes to
// the log, one line each, so that the check program can see what the driver
// sent.
//
// While the silent file exists the bridge takes no output report, and the
// driver's wait for its output report (5 s) ends in ETIMEDOUT; the control
// pipe still works, so the driver's I2C reset after the failure is logged.

#include "bridge_protocols.h"
#include "ffs_hid.h"
#include "hid_reports.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using HidReports::Bytes;
using HidReports::Fill;
using HidReports::Report;

// Feature reports.
constexpr uint8_t kChipVersion = 0xA0;
constexpr uint8_t kSystemSettings = 0xA1;
constexpr uint8_t kI2cStatus = 0xC0;
// Requests of a SET_REPORT on the system settings.
constexpr uint8_t kSetI2cReset = 0x20;
constexpr uint8_t kSetI2cClockSpeed = 0x22;

// Output and input reports.
constexpr uint8_t kI2cReadRequest = 0xC2;
constexpr uint8_t kI2cDataFirst = 0xD0;
constexpr uint8_t kI2cDataLast = 0xDE;
constexpr std::size_t kMostReadBytes = 60;

// The I2C status: bits of its bus status byte.
constexpr uint8_t kStatusError = 0x02;
constexpr uint8_t kStatusAddressNack = 0x04;
constexpr uint8_t kStatusControllerIdle = 0x20;

// I2C mode by the pins that choose the chip's interfaces.
constexpr uint8_t kModeI2c = 0x01;

// The feature reports, and every I2C data report as a 63-byte input and
// output report of its own ID.
std::vector<uint8_t> Ft260ReportDescriptor()
{
    using HidReports::PutReport;
    std::vector<uint8_t> reports;
    PutReport(reports, kChipVersion, 12, {HidReports::kFeature});
    PutReport(reports, kSystemSettings, 24, {HidReports::kFeature});
    PutReport(reports, kI2cStatus, 4, {HidReports::kFeature});
    for (unsigned id = kI2cDataFirst; id <= kI2cDataLast; ++id)
        PutReport(reports, static_cast<uint8_t>(id), 63, {HidReports::kInput, HidReports::kOutput});
    PutReport(reports, kI2cReadRequest, 63, {HidReports::kOutput});
    return HidReports::VendorCollection(reports);
}

// The bridge's state and its answers, apart from how they travel.
class Ft260 : public FfsHid::Bridge {
public:
    using FfsHid::Bridge::Bridge;

    std::vector<uint8_t> ReportDescriptor() const override { return Ft260ReportDescriptor(); }

    std::vector<uint8_t> GetFeature(uint8_t id, std::size_t length) override
    {
        std::vector<uint8_t> report(length, 0);
        if (length == 0)
            return report;
        report[0] = id;
        switch (id) {
        case kChipVersion:
            Fill(report, 1, {0x02, 0x60, 0x02, 0x00});
            Log("get-report 0xa0 chip-version");
            break;
        case kSystemSettings:
            // I2C mode, 48 MHz, not suspended, ready, I2C enabled.
            Fill(report, 1, {kModeI2c, 2, 0, 1, 1});
            Log("get-report 0xa1 system-settings");
            break;
        case kI2cStatus:
            Fill(report, 1, {busStatus_, static_cast<uint8_t>(clockKhz_ & 0xFF), static_cast<uint8_t>(clockKhz_ >> 8)});
            Log("get-report 0xc0 i2c-status 0x%02x clock %u", busStatus_, clockKhz_);
            break;
        default:
            Log("get-report 0x%02x other", id);
            break;
        }
        return report;
    }

    // A SET_REPORT on the system settings: byte 1 says what to set.
    void SetFeature(const std::vector<uint8_t>& report) override
    {
        const uint8_t request = report.size() > 1 ? report[1] : 0;
        if (request == kSetI2cReset) {
            busStatus_ = kStatusControllerIdle;
            Log("set-report 0xa1 i2c-reset");
        } else if (request == kSetI2cClockSpeed && report.size() >= 4) {
            clockKhz_ = static_cast<uint16_t>(report[2] | report[3] << 8);
            Log("set-report 0xa1 clock %u kHz", clockKhz_);
        } else {
            Log("set-report 0x%02x request 0x%02x:%s", report.empty() ? 0 : report[0], request,
                Bytes(report.data(), report.size()).c_str());
        }
    }

    std::vector<Report> Output(const std::vector<uint8_t>& report) override
    {
        if (report.size() >= 4 && report[0] >= kI2cDataFirst && report[0] <= kI2cDataLast) {
            Write(report.data(), report.size());
            return {};
        }
        if (report.size() >= 5 && report[0] == kI2cReadRequest) {
            Report answer{};
            if (Read(report.data(), answer))
                return {answer};
            return {};
        }
        Log("output 0x%02x other", report.empty() ? 0 : report[0]);
        return {};
    }

private:
    void SetBusStatus(bool acknowledged)
    {
        busStatus_ = acknowledged ? kStatusControllerIdle : kStatusControllerIdle | kStatusError | kStatusAddressNack;
    }

    // [id, address, flag, length, bytes...]
    void Write(const uint8_t* report, std::size_t size)
    {
        const uint8_t address = report[1];
        const std::size_t length = std::min<std::size_t>(report[3], size - 4);
        const std::vector<uint8_t> bytes(report + 4, report + 4 + length);
        const bool acknowledged = I2cWrite(address, bytes);
        SetBusStatus(acknowledged);
        Log("output 0x%02x write address 0x%02x flag 0x%02x length %zu:%s%s", report[0], address, report[2], length,
            Bytes(bytes.data(), bytes.size()).c_str(), acknowledged ? "" : " nack");
    }

    // [0xC2, address, flag, length (2 bytes)]; the bytes come back as
    // [0xD0 + (length - 1) / 4, length, bytes...]. An address nobody
    // acknowledged gets no input report: the driver's wait for it runs out.
    bool Read(const uint8_t* report, Report& answer)
    {
        const uint8_t address = report[1];
        const std::size_t length = std::min<std::size_t>(report[3] | report[4] << 8, kMostReadBytes);
        const bool acknowledged = I2cRead(address, length);
        SetBusStatus(acknowledged);
        Log("output 0xc2 read address 0x%02x flag 0x%02x length %zu%s", address, report[2], length,
            acknowledged ? "" : " nack");
        if (!acknowledged || length == 0)
            return false;
        answer.fill(0);
        answer[0] = static_cast<uint8_t>(kI2cDataFirst + (length - 1) / 4);
        answer[1] = static_cast<uint8_t>(length);
        TakeRead(answer, 2, length);
        Log("input 0x%02x length %zu:%s", answer[0], length, Bytes(answer.data() + 2, length).c_str());
        return true;
    }

    uint8_t busStatus_ = kStatusControllerIdle;
    uint16_t clockKhz_ = 100;
};

} // namespace

int ServeFt260(const EmulatorOptions& options)
{
    Ft260 bridge(options.absentFile, options.logFile);
    return FfsHid::Serve(options, 0x0403, 0x6030, bridge);
}
