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

#include <unistd.h>

namespace UsbScenarios {

namespace {

using GuestChecks::Check;
using GuestChecks::ReadFile;
using GuestChecks::WriteFile;
using namespace UsbChecks;

std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    const std::string text = ReadFile(kFt260.commandLog);
    for (std::size_t at = 0, end = 0; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    return lines;
}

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

void ShowLog(const std::string& when, const std::vector<std::string>& lines)
{
    std::printf("ft260: %s\n", when.c_str());
    for (const auto& line : lines)
        std::printf("ft260:   bridge log: %s\n", line.c_str());
}

// The program's words and the bridge's log of the same moment, side by side
// in the guest's output.
void Show(const std::string& what, const Outcome& outcome, const std::vector<std::string>& lines)
{
    ShowLog(what + ": exit " + std::to_string(outcome.status) + ", printed '" + outcome.out + "'" +
                (outcome.err.empty() ? std::string() : ", said '" + outcome.err + "'"),
            lines);
}

// The lines the command adds to the log.
std::vector<std::string> LinesOf(const std::vector<std::string>& arguments, Outcome& outcome)
{
    const std::size_t before = LogLines().size();
    outcome = Run(arguments);
    const auto all = LogLines();
    std::vector<std::string> added(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
    std::string what = "rk9417ctl";
    for (const auto& argument : arguments)
        what += " " + argument;
    Show(what, outcome, added);
    return added;
}

} // namespace

void CheckFt260CommandLog()
{
    const auto atPlug = LogLines();
    ShowLog("the driver's probe", atPlug);
    const auto has = [&atPlug](const char* part) {
        return std::any_of(atPlug.begin(), atPlug.end(), [part](const auto& line) { return Contains(line, part); });
    };
    Check(has("get-report 0xa0 chip-version") && has("get-report 0xa1 system-settings") &&
              has("get-report 0xc0 i2c-status"),
          "the driver asked for the chip version, the system settings and the I2C status at its probe");

    Outcome read;
    const auto readLines = LinesOf({"read", "charge-voltage"}, read);
    // The command byte written with a start and no stop, its status, then a
    // read with a repeated start and a stop, its bytes and its status.
    Check(read.status == 0 && Kinds(readLines) == "write status read input status" &&
              Contains(readLines.front(), "address 0x09 flag 0x02 length 1: 15") &&
              Contains(readLines[2], "flag 0x07 length 2"),
          "a read-word reached the bridge as a write of 0x15, a repeated-start read of 2 bytes and a status after "
          "each: " +
              Kinds(readLines));

    Outcome written;
    const auto writeLines = LinesOf({"write", "charge-voltage", "8400"}, written);
    // rk9417ctl reads the word back after writing it.
    Check(written.status == 0 && Kinds(writeLines).starts_with("write status ") &&
              Contains(writeLines.front(), "address 0x09 flag 0x06 length 3: 15 d0 20"),
          "a write-word reached the bridge as one I2C write of 0x15 and the word with start and stop, then a "
          "status: " +
              (writeLines.empty() ? std::string("nothing") : writeLines.front()));

    Check(WriteFile(kAbsentFile, "1"), "taking the chip off the bus");
    Outcome absent;
    const auto absentLines = LinesOf({"read", "charge-current"}, absent);
    unlink(kAbsentFile);
    // Each attempt: the address not acknowledged, the status saying so, and
    // the driver's reset of the bridge's I2C controller before its EIO.
    const auto nacks =
        std::count_if(absentLines.begin(), absentLines.end(), [](const auto& line) { return Contains(line, " nack"); });
    const auto resets =
        std::count_if(absentLines.begin(), absentLines.end(), [](const auto& line) { return Kind(line) == "reset"; });
    Check(absent.status == 1 && nacks == 4 && resets == 4 &&
              Contains(absentLines.size() > 1 ? absentLines[1] : std::string(), "i2c-status 0x26"),
          "the missing charger: four writes not acknowledged, the status's error and no-ack bits, four resets: " +
              Kinds(absentLines));
}

void CheckFt260SilentLog()
{
    const auto lines = LogLines();
    const auto silenced =
        std::find_if(lines.rbegin(), lines.rend(), [](const auto& line) { return line.starts_with("silent:"); });
    Check(silenced != lines.rend(), "the bridge logged its silence");
    if (silenced == lines.rend())
        return;
    std::vector<std::string> during(silenced.base(), lines.end());
    const auto back =
        std::find_if(during.begin(), during.end(), [](const auto& line) { return line == "answering again"; });
    during.erase(back, during.end());
    ShowLog("while silent (rk9417ctl read, then watch, both stopped by SIGTERM)", during);
    const bool tookReports =
        std::any_of(during.begin(), during.end(), [](const auto& line) { return line.starts_with("output "); });
    const auto resets =
        std::count_if(during.begin(), during.end(), [](const auto& line) { return Kind(line) == "reset"; });
    Check(!tookReports && resets >= 1,
          "the silent bridge took no output report and the driver reset it after its wait: " + Kinds(during));
}

} // namespace UsbScenarios
