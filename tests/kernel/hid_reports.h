#pragma once

// What the emulated HID bridges share, whichever USB function carries their
// reports: the 64-byte reports, the vendor-defined report descriptor they
// are described by, the command log, and the I2C side of a bridge with the
// charger (BridgeChip) behind it. Each bridge's own file keeps its protocol
// alone: its report IDs, status codes and byte layouts.

#include "bridge_chip.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace HidReports {

constexpr std::size_t kReportSize = 64;
using Report = std::array<uint8_t, kReportSize>;

// The main items of a report descriptor.
constexpr uint8_t kInput = 0x81;
constexpr uint8_t kOutput = 0x91;
constexpr uint8_t kFeature = 0xB1;

// One vendor-defined application collection of bytes (0 to 255), with the
// reports that reports describes (PutReport) inside it.
std::vector<uint8_t> VendorCollection(const std::vector<uint8_t>& reports);

// A report of count bytes for each of the main items (kInput, kOutput,
// kFeature), under report ID id; id 0: the bridge uses no report IDs.
void PutReport(std::vector<uint8_t>& out, uint8_t id, uint8_t count, std::initializer_list<uint8_t> mains);

// Puts bytes into report from at, as far as the report reaches.
void Fill(std::vector<uint8_t>& report, std::size_t at, std::initializer_list<uint8_t> bytes);

// " 0a 1b ..."
std::string Bytes(const uint8_t* data, std::size_t length);

// One line per command, each starting with the moment it came,
// "[SECONDS] " on CLOCK_MONOTONIC, the clock every program of the guest
// shares, so that the check program can set it beside the driver's events.
// Flushed at once, so that the log can be read while the bridge runs.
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
        Stamp();
        std::fprintf(file_, format, args...);
        std::fputc('\n', file_);
        std::fflush(file_);
    }

private:
    void Stamp();

    std::FILE* file_ = nullptr;
};

// A bridge's side of its reports: its descriptor, how it answers an output
// report, and the I2C transfers the reports ask for, made on the charger.
class Bridge {
public:
    Bridge(const std::string& absentFile, const std::string& logFile) : chip_(absentFile), log_(logFile) {}
    virtual ~Bridge() = default;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    virtual std::vector<uint8_t> ReportDescriptor() const = 0;
    // An output report, its report ID (where there is one) first; the input
    // reports that answer it, in order.
    virtual std::vector<Report> Output(const std::vector<uint8_t>& report) = 0;
    // The bridge falls silent (true) or answers again.
    virtual void Silenced(bool silent) { Log(silent ? "silent: output reports refused" : "answering again"); }
    // An output report taken while silent, left unanswered.
    void Unanswered(const std::vector<uint8_t>& report) { Log("0x%02x unanswered", report.empty() ? 0 : report[0]); }

protected:
    template <typename... Args> void Log(const char* format, Args... args) { log_.Line(format, args...); }

    // An I2C write of bytes to a 7-bit address; whether it was acknowledged
    // (only then does the chip take the bytes).
    bool I2cWrite(uint8_t address7, const std::vector<uint8_t>& bytes);
    // An I2C read of length bytes from a 7-bit address, kept until the
    // bridge hands them on (TakeRead); whether it was acknowledged.
    bool I2cRead(uint8_t address7, std::size_t length);
    // Up to most of the bytes read, copied into answer from at and gone
    // from the bridge; how many.
    std::size_t TakeRead(Report& answer, std::size_t at, std::size_t most);
    std::size_t ReadPending() const { return pending_.size(); }
    void DropRead() { pending_.clear(); }

private:
    BridgeChip chip_;
    CommandLog log_;
    std::vector<uint8_t> pending_;
};

} // namespace HidReports
