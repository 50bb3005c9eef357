// The USB bridge's everyday transactions through the kernel's driver:
// default discovery, rk9417ctl's commands with the used-bit masks, the
// window's start-up reads, the charger off the bus, and their times.

#include "usb_checks.h"
#include "usb_scenarios.h"

#include "adapter/i2cdev/I2cDevComponent.h"
#include "adapter/i2cdev/I2cOs.h"
#include "core/ChargerChip.h"
#include "core/ChargerRegisters.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace UsbScenarios {

namespace {

using GuestChecks::Check;
using GuestChecks::Now;
using GuestChecks::ReadFile;
using GuestChecks::WriteFile;
using namespace UsbChecks;

// The median time of a few rk9417ctl reads of one register on this bus, as
// a user pays it: the program's start, discovery and the transaction.
void MeasureCtlRead(const std::string& label, const std::string& bus)
{
    // Five timed runs. After sorting, times[2] is the median, so one slow program start does not
    // move the figure.
    constexpr int kReads = 5;
    std::vector<double> times;
    for (int i = 0; i < kReads; ++i) {
        const double start = Now();
        // Each timing covers a whole rk9417ctl run, not only the transaction.
        const auto read = Run({"read", "--adapter", bus, "charge-current"});
        times.push_back(Now() - start);
        Check(read.status == 0, "rk9417ctl read on " + label + ": " + Show(read));
    }
    std::sort(times.begin(), times.end());
    char line[128];
    std::snprintf(line, sizeof line, "rk9417ctl read charge-current over %s: %.1f ms (median of %d)", label.c_str(),
                  times[times.size() / 2] * 1000.0, kReads);
    Figure(line);
}

// The opcodes of the lines, in order: "0x94 0x93 0x40 0x10".
std::string Opcodes(const std::vector<std::string>& lines)
{
    // Keeps the first four characters of each line, the opcode, joined by single spaces. A line
    // shorter than four characters is kept whole.
    std::string codes;
    for (const auto& line : lines)
        codes += (codes.empty() ? "" : " ") + line.substr(0, 4);
    return codes;
}

} // namespace

void CheckBusesAndDiscovery(const I2cBuses::Bus& bridge)
{
    // FindBus(false) gives the bus that is not on USB, which must be i2c-stub.
    const auto stub = FindBus(false);
    Check(stub.has_value() && !stub->onUsb, "i2c-stub is present and not USB-attached");
    Check(bridge.onUsb && !bridge.usbPort.empty(), "the bridge's bus hangs below a USB port: '" + bridge.usbPort + "'");
    // Discovery through the real system calls must count one device and name only the bridge, so
    // the i2c-stub bus stays out of its result.
    I2cDevComponent discovering(std::make_unique<SystemI2cOs>());
    int32_t count = 0;
    std::string names;
    discovering.FindFreeDevices(1, count, names);
    Check(count == 1 && names == bridge.DeviceName(), "discovery lists the bridge alone, got '" + names + "'");
    const auto listed = Run({"list"});
    // The list output must be exactly the bridge's name and one newline.
    Check(listed.status == 0 && listed.out == bridge.DeviceName() + "\n", "rk9417ctl list: " + Show(listed));
}

void CheckCtlRoundTrips()
{
    const auto& current = ChargerRegisters::Get(ChargerRegisters::Id::ChargeCurrent);
    // Writing every bit and reading it back must show exactly the register's usedBits mask, so
    // bits outside the mask are not kept.
    const auto written = Run({"write", "--force", "charge-current", "0xFFFF"});
    Check(written.status == 0, "rk9417ctl write charge-current 0xFFFF: " + Show(written));
    const auto read = Run({"read", "charge-current"});
    Check(read.status == 0 && Contains(read.out, "charge-current 0x14 " + Hex4(current.usedBits)),
          "read back keeps the used bits " + Hex4(current.usedBits) + ": " + Show(read));
    // save keeps the masked word, and apply puts it back.
    const auto saved = Run({"save", "/run/saved.txt"});
    const auto savedText = ReadFile("/run/saved.txt");
    // The saved file must hold the masked word in decimal between commas, not 65535.
    Check(saved.status == 0 && Contains(savedText, "," + std::to_string(current.usedBits) + ","),
          "rk9417ctl save keeps the masked current: '" + savedText + "', " + Show(saved));
    // A different current is written first, so the re-read below can only show the mask if apply
    // wrote the saved word.
    Check(Run({"write", "charge-current", "1024"}).status == 0, "rk9417ctl write charge-current 1024");
    // The charge voltage is still its power-on 0, below the limits.
    const auto applied = Run({"apply", "--force", "/run/saved.txt"});
    const auto reread = Run({"read", "charge-current"});
    Check(applied.status == 0 && Contains(reread.out, "charge-current 0x14 " + Hex4(current.usedBits)),
          "rk9417ctl apply wrote the saved current back: " + Show(applied) + "; " + Show(reread));
    // The same all-ones test on charge-option, checked through dump instead of read.
    const auto option = Run({"write", "charge-option", "0xFFFF"});
    const auto& optionReg = ChargerRegisters::Get(ChargerRegisters::Id::ChargeOption);
    const auto dump = Run({"dump"});
    Check(option.status == 0 && dump.status == 0, "write charge-option and dump: " + Show(dump));
    Check(Contains(dump.out, "charge-option 0x12 " + Hex4(optionReg.usedBits)), "dump shows charge-option masked");
    // dump also covers the ID registers 0xFE and 0xFF, which must hold the chip's constants.
    Check(Contains(dump.out, "manufacturer-id 0xFE " + Hex4(ChargerChip::kManufacturerId)) &&
              Contains(dump.out, "device-id 0xFF " + Hex4(ChargerChip::kDeviceId)),
          "dump shows the ID words: " + dump.out);
    // Puts charge-option back to 7904, so later scenarios do not start from the all-ones word.
    Check(Run({"write", "charge-option", "7904"}).status == 0, "charge-option back to its power-on word");
}

// What the window does at start-up: the default adapter, then the
// identification panel's two reads.
void CheckWindowStartup(const I2cBuses::Bus& bridge)
{
    Window window("");
    Check(window.opened, "the window's default adapter opens");
    if (!window.opened)
        return;
    uint16_t manufacturer = 0;
    uint16_t device = 0;
    // 0xFE and 0xFF are the identification panel's two reads. Each must succeed and match
    // ChargerChip's constant.
    Check(window.Read(0xFE, manufacturer) == 0 && manufacturer == ChargerChip::kManufacturerId,
          "manufacturer ID " + Hex4(manufacturer));
    Check(window.Read(0xFF, device) == 0 && device == ChargerChip::kDeviceId, "device ID " + Hex4(device));
    // Uses the same label form as after a replug: device name, middle dot, adapter name.
    const std::string expected = bridge.DeviceName() + " \u00b7 " + bridge.adapterName;
    Check(window.Adapter() == expected, "adapter in view '" + window.Adapter() + "', expected '" + expected + "'");
}

void CheckAbsentChip()
{
    // Writing 1 to kAbsentFile takes the charger off the bus. The unlink at the end puts it back,
    // whatever the checks found.
    Check(WriteFile(kAbsentFile, "1"), "taking the chip off the bus");
    Window window("");
    if (window.opened) {
        uint16_t word = 0xABCD;
        // Resetting the counter makes the count this read's alone: the failing read must be tried
        // four times and give the bridge's absent status.
        window.counter->reads = 0;
        const int32_t result = window.Read(0x14, word);
        Check(result == Bridge().absentStatus,
              "absent chip reads status " + std::to_string(Bridge().absentStatus) + ", got " + std::to_string(result));
        Check(window.counter->reads == 4, "four attempts, got " + std::to_string(window.counter->reads));
        // Likewise, a write must fail with the same status after four attempts.
        window.counter->writes = 0;
        Check(window.Write(0x14, 0x0400) == Bridge().absentStatus && window.counter->writes == 4,
              "absent chip: a write fails after four attempts");
    }
    const auto read = Run({"read", "charge-current"});
    // rk9417ctl must exit 1 and report both the four attempts with their status and the missing
    // answer at address 0x09.
    Check(read.status == 1 &&
              Contains(read.err, "failed after 4 attempts: status " + std::to_string(Bridge().absentStatus)) &&
              Contains(read.err, "no answer from the charger at 0x09"),
          "rk9417ctl on an absent chip: " + Show(read));
    unlink(kAbsentFile);
}

// One refresh tick and one rk9417ctl read over the bridge against the same
// on i2c-stub.
void MeasureTransactions(const I2cBuses::Bus& bridge)
{
    // Forty timed ticks per bus, after one untimed warm-up tick, first over the bridge and then
    // over i2c-stub. A bus that does not open is skipped.
    constexpr int kTicks = 40;
    const auto stub = FindBus(false);
    // If i2c-stub is not found, the name i2c-0 is tried in its place.
    for (const auto& [label, name] : {std::pair<std::string, std::string>{Bridge().label, bridge.DeviceName()},
                                      {"i2c-stub", stub ? stub->DeviceName() : std::string("i2c-0")}}) {
        Window window(name);
        if (!window.opened)
            continue;
        window.Tick(0x0400); // warm
        const double start = Now();
        bool ok = true;
        // Tick runs before the &&, so every tick is made even after one fails, and ok ends false
        // if any tick failed.
        for (int i = 0; i < kTicks; ++i)
            ok = window.Tick(0x0400) && ok;
        // Mean time per tick: 40 ticks in 0.2 s give 5 ms.
        const double perTick = (Now() - start) / kTicks;
        Check(ok, label + ": every tick wrote");
        char line[128];
        std::snprintf(line, sizeof line, "refresh tick (4 writes) over %s: %.2f ms (mean of %d)", label.c_str(),
                      perTick * 1000.0, kTicks);
        Figure(line);
        MeasureCtlRead(label, name);
    }
}

void CheckHidCommandLog()
{
    // The command lines logged since the bridge was plugged must include the speed setting made at
    // its probe.
    const auto atPlug = CommandLines();
    Check(AnyContains(atPlug, "set-speed"), "the driver set the bridge's speed at its probe");
    Outcome read;
    // The command lines this read left in the log must be exactly four, with these opcodes in this
    // order.
    const auto readLines = CommandsOf({"read", "charge-voltage"}, read);
    Check(read.status == 0 && Opcodes(readLines) == "0x94 0x93 0x40 0x10",
          "a read-word reached the bridge as write without stop, repeated-start read, get data and status: " +
              Opcodes(readLines) + "; " + Show(read));
    Outcome written;
    // The write's first line must carry register 0x15 and the word 8400, which is 0x20D0 sent low
    // byte first as d0 20. The lines after it come from the read-back.
    const auto writeLines = CommandsOf({"write", "charge-voltage", "8400"}, written);
    // rk9417ctl reads the word back after writing it.
    Check(written.status == 0 && Opcodes(writeLines).starts_with("0x90 0x10 ") &&
              Contains(writeLines.front(), "address 0x09 length 3: 15 d0 20"),
          "a write-word reached the bridge as one I2C write of 0x15 and the word, then status: " +
              (writeLines.empty() ? std::string("nothing") : writeLines.front()) + "; " + Show(written));
}

} // namespace UsbScenarios
