#pragma once

// What the check programs that run inside the qemu guest share: the tally
// of checks and the result line the host side reads, the clock, small file
// helpers, and the window's adapter stack (component, frmUSB,
// Communication) opened by adapter name with a counter in front of the
// component, so retries are seen as they reach the real component.

#include "adapter/AdapterInUse.h"
#include "adapter/Communication.h"
#include "adapter/Vexlink.h"
#include "adapter/frmUSB.h"

#include <cstdint>
#include <memory>
#include <string>

namespace GuestChecks {

// Counts the check; prints "FAILED: what" when it did not hold, with the
// context in brackets when one is set.
void Check(bool ok, const std::string& what);
// Names what the following checks are about ("hid-i2c"); empty for none.
void SetContext(const std::string& context);
// Prints "TAG ok N checks passed" or "TAG fail F of N checks failed" and
// gives the exit status.
int Finish(const char* tag);

// CLOCK_MONOTONIC, in seconds.
double Now();
void SleepSeconds(double seconds);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file's text; false when the write failed (for sysfs files:
// when the kernel refused the value).
bool WriteFile(const std::string& path, const std::string& text);

// Passes every call on and counts the ones that reach the component.
class CountingVexlink final : public VexlinkLib::Vexlink, public AdapterInUse {
public:
    explicit CountingVexlink(std::unique_ptr<VexlinkLib::Vexlink> inner) : inner_(std::move(inner)) {}

    int reads = 0;
    int writes = 0;
    mutable int lastErrorReads = 0; // counted by the const LastError
    void ResetCounts() { reads = writes = lastErrorReads = 0; }

    int16_t FindFreeDevices(int32_t mode, int32_t& count, std::string& names) override;
    int16_t OpenDevice(const std::string& name) override;
    int16_t Close() override;
    int16_t ReadWord(int16_t command, int16_t& word, int16_t deviceAddress) override;
    int16_t WriteWord(int16_t command, int16_t word, int16_t deviceAddress) override;
    int16_t LastError() const override;
    std::string DescribeAdapterInUse() const override;

private:
    std::unique_ptr<VexlinkLib::Vexlink> inner_;
};

// The window's adapter as main() and Form2::Load() set it up: the component
// the name chooses ("" for the default discovery), then the first free
// device opened.
struct Session {
    CountingVexlink* counter = nullptr;
    std::unique_ptr<frmUSB> usb;
    std::unique_ptr<Communication> comm;
    bool opened = false;
};

Session OpenSession(const std::string& adapter);

} // namespace GuestChecks
