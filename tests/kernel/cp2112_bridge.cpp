// A HID USB-to-SMBus bridge of the CP2112 kind (10c4:ea90), driven by the
// kernel's own hid-cp2112 over dummy_hcd, on the HID interface made with
// FunctionFS (ffs_hid.h): the driver reads its version and SMBus settings
// with GET_REPORT and sets them with SET_REPORT at its probe.
//
// A transfer is one output report (0x14 write, 0x10 read, 0x11 write then
// read with a repeated start), after which the driver asks for the
// transfer's status (output 0x15) and waits 50 ms for the answer, an input
// report 0x16; a read's bytes are then asked for (0x12) and come as an input
// report 0x13, again within 50 ms. An address nobody acknowledged is the
// status "error, timeout (address not acknowledged)", which the driver
// turns into ETIMEDOUT. Every report goes to the log, one line each, so
// that the check program can see what the driver sent.

#include "bridge_protocols.h"
#include "ffs_hid.h"
#include "hid_reports.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using HidReports::Bytes;
using HidReports::Report;

// Feature reports.
constexpr uint8_t kGpioConfig = 0x02;
constexpr uint8_t kGpioGet = 0x03;
constexpr uint8_t kGpioSet = 0x04;
constexpr uint8_t kVersion = 0x05;
constexpr uint8_t kSmbusConfig = 0x06;
constexpr uint8_t kLockByte = 0x20;

// Output and input reports.
constexpr uint8_t kReadRequest = 0x10;
constexpr uint8_t kWriteReadRequest = 0x11;
constexpr uint8_t kReadForceSend = 0x12;
constexpr uint8_t kReadResponse = 0x13;
constexpr uint8_t kWriteRequest = 0x14;
constexpr uint8_t kStatusRequest = 0x15;
constexpr uint8_t kStatusResponse = 0x16;
constexpr uint8_t kCancel = 0x17;

// The transfer status: its first byte, and the second one for an error.
constexpr uint8_t kStatusIdle = 0x00;
constexpr uint8_t kStatusComplete = 0x02;
constexpr uint8_t kStatusError = 0x03;
constexpr uint8_t kErrorAddressNack = 0x00;
constexpr uint8_t kCompleteSuccess = 0x05;

constexpr std::size_t kMostReadBytes = 61;

std::vector<uint8_t> Cp2112ReportDescriptor()
{
    using HidReports::PutReport;
    std::vector<uint8_t> reports;
    PutReport(reports, kGpioConfig, 4, {HidReports::kFeature});
    PutReport(reports, kGpioGet, 1, {HidReports::kFeature});
    PutReport(reports, kGpioSet, 2, {HidReports::kFeature});
    PutReport(reports, kVersion, 2, {HidReports::kFeature});
    PutReport(reports, kSmbusConfig, 13, {HidReports::kFeature});
    PutReport(reports, kLockByte, 1, {HidReports::kFeature});
    for (const uint8_t id : {kReadRequest, kWriteReadRequest, kReadForceSend, kWriteRequest, kStatusRequest, kCancel})
        PutReport(reports, id, 63, {HidReports::kOutput});
    for (const uint8_t id : {kReadResponse, kStatusResponse})
        PutReport(reports, id, 63, {HidReports::kInput});
    return HidReports::VendorCollection(reports);
}

class Cp2112 : public FfsHid::Bridge {
public:
    using FfsHid::Bridge::Bridge;

    std::vector<uint8_t> ReportDescriptor() const override { return Cp2112ReportDescriptor(); }

    std::vector<uint8_t> GetFeature(uint8_t id, std::size_t length) override
    {
        std::vector<uint8_t> report(length, 0);
        if (length == 0)
            return {};
        report[0] = id;
        switch (id) {
        case kVersion:
            HidReports::Fill(report, 1, {0x0C, 0x02}); // part number, version 2: repeated starts
            Log("get-report 0x05 version");
            break;
        case kSmbusConfig:
            // 100 kHz, no timeouts, no retry limit.
            HidReports::Fill(report, 1, {0x00, 0x01, 0x86, 0xA0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0});
            Log("get-report 0x06 smbus-config");
            break;
        case kLockByte:
        case kGpioConfig:
        case kGpioGet:
            Log("get-report 0x%02x", id);
            break;
        default:
            Log("get-report 0x%02x stalled", id);
            return {};
        }
        return report;
    }

    void SetFeature(const std::vector<uint8_t>& report) override
    {
        if (report.size() >= 14 && report[0] == kSmbusConfig)
            Log("set-report 0x06 smbus-config retries %u", report[12] << 8 | report[13]);
        else
            Log("set-report%s", Bytes(report.data(), report.size()).c_str());
    }

    std::vector<Report> Output(const std::vector<uint8_t>& report) override
    {
        std::vector<Report> answers;
        const uint8_t id = report.empty() ? 0 : report[0];
        if (id == kWriteRequest && report.size() >= 3)
            Write(report);
        else if ((id == kReadRequest && report.size() >= 4) || (id == kWriteReadRequest && report.size() >= 5))
            Read(report);
        else if (id == kStatusRequest)
            answers.push_back(Status());
        else if (id == kReadForceSend && report.size() >= 3)
            answers.push_back(Data(report[1] << 8 | report[2]));
        else if (id == kCancel)
            Log("output 0x17 cancel");
        else
            Log("output 0x%02x other", id);
        return answers;
    }

private:
    // [0x14, address << 1, length, bytes...]
    void Write(const std::vector<uint8_t>& report)
    {
        const uint8_t address = report[1] >> 1;
        const std::size_t length = std::min<std::size_t>(report[2], report.size() - 3);
        const std::vector<uint8_t> bytes(report.begin() + 3, report.begin() + 3 + static_cast<std::ptrdiff_t>(length));
        const bool acknowledged = I2cWrite(address, bytes);
        DropRead();
        status_ = acknowledged ? kStatusComplete : kStatusError;
        Log("output 0x14 write address 0x%02x length %zu:%s%s", address, length,
            Bytes(bytes.data(), bytes.size()).c_str(), acknowledged ? "" : " nack");
    }

    // [0x10, address << 1, length (big-endian)] or [0x11, address << 1,
    // length, target length, target bytes...]: the target bytes set the
    // chip's pointer first.
    void Read(const std::vector<uint8_t>& report)
    {
        const uint8_t address = report[1] >> 1;
        const std::size_t length = std::min<std::size_t>(report[2] << 8 | report[3], kMostReadBytes);
        std::vector<uint8_t> target;
        if (report[0] == kWriteReadRequest) {
            const std::size_t targetLength = std::min<std::size_t>(report[4], report.size() - 5);
            target.assign(report.begin() + 5, report.begin() + 5 + static_cast<std::ptrdiff_t>(targetLength));
        }
        const bool acknowledged = I2cWrite(address, target) && I2cRead(address, length);
        if (!acknowledged)
            DropRead();
        status_ = acknowledged ? kStatusComplete : kStatusError;
        Log("output 0x%02x read address 0x%02x length %zu%s%s", report[0], address, length,
            target.empty() ? "" : (" after" + Bytes(target.data(), target.size())).c_str(),
            acknowledged ? "" : " nack");
    }

    // [0x16, status, detail, retries, length read]
    Report Status()
    {
        Report answer{};
        const std::size_t pending = ReadPending();
        answer[0] = kStatusResponse;
        answer[1] = status_;
        answer[2] = status_ == kStatusError ? kErrorAddressNack : kCompleteSuccess;
        answer[5] = static_cast<uint8_t>(pending >> 8);
        answer[6] = static_cast<uint8_t>(pending & 0xFF);
        Log("output 0x15 status: 0x16 %s", status_ == kStatusError ? "error nack" : "complete");
        if (status_ == kStatusError)
            status_ = kStatusIdle;
        return answer;
    }

    // [0x13, status, length, bytes...]
    Report Data(std::size_t asked)
    {
        Report answer{};
        const std::size_t count = TakeRead(answer, 3, std::min(asked, kMostReadBytes));
        answer[0] = kReadResponse;
        answer[1] = kStatusComplete;
        answer[2] = static_cast<uint8_t>(count);
        Log("output 0x12 force-send %zu: 0x13 length %zu:%s", asked, count, Bytes(answer.data() + 3, count).c_str());
        return answer;
    }

    uint8_t status_ = kStatusIdle;
};

} // namespace

int ServeCp2112(const EmulatorOptions& options)
{
    Cp2112 bridge(options.absentFile, options.logFile);
    return FfsHid::Serve(options, 0x10c4, 0xea90, bridge);
}
