// What hid-ft260 sent the emulated FT260, from the bridge's command log,
// shown beside what rk9417ctl printed: the feature reports of its probe, a
// read-word and a write-word as I2C reports with the status asked after
// each, the missing charger's "address not acknowledged" and the reset the
// driver sends after it, and the silent bridge's refused reports.

#include "usb_checks.h"
#include "usb_scenarios.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace UsbScenarios {

namespace {

using GuestChecks::Check;
using namespace UsbChecks;

// A line's kind: "write", "read", "input", "status", "reset" or "other".
std::string Kind(const std::string& line)
{
    if (line.starts_with("output 0xc2 read"))
        return "read";
    if (line.starts_with("output ") && Contains(line, " write "))
        return "write";
    if (line.starts_with("input "))
        return "input";
    if (line.starts_with("get-report 0xc0"))
        return "status";
    if (Contains(line, "i2c-reset"))
        return "reset";
    return "other";
}

std::string Kinds(const std::vector<std::string>& lines)
{
    std::string kinds;
    for (const auto& line : lines)
        kinds += (kinds.empty() ? "" : " ") + Kind(line);
    return kinds;
}

} // namespace

void CheckFt260CommandLog()
{
    const auto atPlug = CommandLines();
    ShowCommands("the driver's probe", atPlug);
    Check(AnyContains(atPlug, "get-report 0xa0 chip-version") &&
              AnyContains(atPlug, "get-report 0xa1 system-settings") &&
              AnyContains(atPlug, "get-report 0xc0 i2c-status"),
          "the driver asked for the chip version, the system settings and the I2C status at its probe");

    Outcome read;
    const auto readLines = CommandsOf({"read", "charge-voltage"}, read);
    // The command byte written with a start and no stop, its status, then a
    // read with a repeated start and a stop, its bytes and its status.
    Check(read.status == 0 && Kinds(readLines) == "write status read input status" &&
              Contains(readLines.front(), "address 0x09 flag 0x02 length 1: 15") &&
              Contains(readLines[2], "flag 0x07 length 2"),
          "a read-word reached the bridge as a write of 0x15, a repeated-start read of 2 bytes and a status after "
          "each: " +
              Kinds(readLines));

    Outcome written;
    const auto writeLines = CommandsOf({"write", "charge-voltage", "8400"}, written);
    // rk9417ctl reads the word back after writing it.
    Check(written.status == 0 && Kinds(writeLines).starts_with("write status ") &&
              Contains(writeLines.front(), "address 0x09 flag 0x06 length 3: 15 d0 20"),
          "a write-word reached the bridge as one I2C write of 0x15 and the word with start and stop, then a "
          "status: " +
              (writeLines.empty() ? std::string("nothing") : writeLines.front()));

    Outcome absent;
    const auto absentLines = CommandsWithChipAbsent({"read", "charge-current"}, absent);
    // Each attempt: the address not acknowledged, the status saying so, and
    // the driver's reset of the bridge's I2C controller before its EIO.
    const auto nacks = CountContaining(absentLines, " nack");
    const auto resets =
        std::count_if(absentLines.begin(), absentLines.end(), [](const auto& line) { return Kind(line) == "reset"; });
    Check(absent.status == 1 && nacks == 4 && resets == 4 &&
              Contains(absentLines.size() > 1 ? absentLines[1] : std::string(), "i2c-status 0x26"),
          "the missing charger: four writes not acknowledged, the status's error and no-ack bits, four resets: " +
              Kinds(absentLines));
}

void CheckFt260SilentLog()
{
    const auto lines = CommandLines();
    const auto silenced =
        std::find_if(lines.rbegin(), lines.rend(), [](const auto& line) { return line.starts_with("silent:"); });
    Check(silenced != lines.rend(), "the bridge logged its silence");
    if (silenced == lines.rend())
        return;
    std::vector<std::string> during(silenced.base(), lines.end());
    const auto back =
        std::find_if(during.begin(), during.end(), [](const auto& line) { return line == "answering again"; });
    during.erase(back, during.end());
    ShowCommands("while silent (rk9417ctl read, then watch, both stopped by SIGTERM)", during);
    const bool tookReports =
        std::any_of(during.begin(), during.end(), [](const auto& line) { return line.starts_with("output "); });
    const auto resets =
        std::count_if(during.begin(), during.end(), [](const auto& line) { return Kind(line) == "reset"; });
    Check(!tookReports && resets >= 1,
          "the silent bridge took no output report and the driver reset it after its wait: " + Kinds(during));
}

} // namespace UsbScenarios
