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

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace FfsHid {

constexpr std::size_t kReportSize = 64;
using Report = std::array<uint8_t, kReportSize>;

// One line per command, flushed at once, so that the check program can
// read what the driver sent while the bridge runs.
class CommandLog {
public:
    explicit CommandLog(const std::string& path);
    ~CommandLog();
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    template <typename... Args> void Line(const char* format, Args... args)
    {
        if (file_ == nullptr)
            return;
        std::fprintf(file_, format, args...);
        std::fputc('\n', file_);
        std::fflush(file_);
    }

private:
    std::FILE* file_ = nullptr;
};

// " 0a 1b ..."
std::string Bytes(const uint8_t* data, std::size_t length);

// A bridge's side of the interface: its reports and how it answers them.
class Bridge {
public:
    virtual ~Bridge() = default;
    virtual std::vector<uint8_t> ReportDescriptor() const = 0;
    // A feature report asked for with GET_REPORT, length bytes of it, the
    // report ID first; empty: the request is stalled.
    virtual std::vector<uint8_t> GetFeature(uint8_t id, std::size_t length) = 0;
    // A feature report set with SET_REPORT, the report ID first.
    virtual void SetFeature(const std::vector<uint8_t>& report) = 0;
    // An output report; the input reports that answer it, in order.
    virtual std::vector<Report> Output(const std::vector<uint8_t>& report) = 0;
    virtual void Silenced(bool silent) = 0;
};

// Makes the gadget with the bridge's USB id, marks it ready and serves the
// interface until the program is killed. Returns 1 when it cannot start.
int Serve(const EmulatorOptions& options, uint16_t vendor, uint16_t product, Bridge& bridge);

} // namespace FfsHid
