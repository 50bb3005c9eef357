// What hid-cp2112 sent the emulated CP2112, from the bridge's command log,
// beside what rk9417ctl printed, and whether the emulator answers the
// driver's status and data requests within its 50 ms under the guest's
// software emulation: many read-words straight through i2c-dev, each timed,
// the ETIMEDOUTs counted.

#include "usb_checks.h"
#include "usb_scenarios.h"

#include "core/ChargerChip.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace UsbScenarios {

namespace {

using GuestChecks::Check;
using GuestChecks::Now;
using namespace UsbChecks;

} // namespace

void CheckCp2112CommandLog()
{
    const auto atPlug = CommandLines();
    ShowCommands("the driver's probe", atPlug);
    Check(AnyContains(atPlug, "get-report 0x05 version") && AnyContains(atPlug, "get-report 0x06 smbus-config") &&
              AnyContains(atPlug, "set-report 0x06 smbus-config retries 1"),
          "the driver read the version and the SMBus settings at its probe and set one retry");

    Outcome read;
    const auto readLines = CommandsOf({"read", "charge-voltage"}, read);
    Check(read.status == 0 && readLines.size() == 3 &&
              Contains(readLines[0], "output 0x11 read address 0x09 length 2 after 15") &&
              Contains(readLines[1], "output 0x15 status: 0x16 complete") &&
              Contains(readLines[2], "output 0x12 force-send 2: 0x13 length 2"),
          "a read-word reached the bridge as one write-read of 0x15, a status and the data");

    Outcome written;
    const auto writeLines = CommandsOf({"write", "charge-voltage", "8400"}, written);
    Check(written.status == 0 && !writeLines.empty() &&
              Contains(writeLines.front(), "output 0x14 write address 0x09 length 3: 15 d0 20"),
          "a write-word reached the bridge as one write of 0x15 and the word");

    Outcome absent;
    const auto absentLines = CommandsWithChipAbsent({"read", "charge-current"}, absent);
    const auto nacks = CountContaining(absentLines, "0x16 error nack");
    Check(absent.status == 1 && nacks == 4, "the missing charger: four statuses of an address not acknowledged");
}

// The driver waits 50 ms for each status and data answer and gives
// ETIMEDOUT when one is late; a late answer then lands on the next
// transfer. Counts the read-words that timed out on a chip that is there
// (the figure this bridge's place in the CI hangs on), and the slowest
// times.
void MeasureCp2112Answers(const I2cBuses::Bus& bridge, int reads)
{
    const int fd = open(("/dev/" + bridge.DeviceName()).c_str(), O_RDWR | O_CLOEXEC);
    Check(fd >= 0 && ioctl(fd, I2C_SLAVE, 0x09) == 0, "the CP2112's bus opened at 0x09");
    if (fd < 0)
        return;
    std::vector<double> times;
    int timedOut = 0;
    int otherFailures = 0;
    int wrongWords = 0;
    for (int i = 0; i < reads; ++i) {
        i2c_smbus_data data{};
        i2c_smbus_ioctl_data request{I2C_SMBUS_READ, 0xFE, I2C_SMBUS_WORD_DATA, &data};
        const double start = Now();
        const int result = ioctl(fd, I2C_SMBUS, &request);
        times.push_back(Now() - start);
        if (result < 0 && errno == ETIMEDOUT)
            ++timedOut;
        else if (result < 0)
            ++otherFailures;
        else if (data.word != ChargerChip::kManufacturerId)
            ++wrongWords;
    }
    close(fd);
    std::sort(times.begin(), times.end());
    char figure[256];
    std::snprintf(figure, sizeof figure,
                  "cp2112: %d read-words: %d timed out, %d failed otherwise, %d wrong words; median %.1f ms, "
                  "99th percentile %.1f ms, slowest %.1f ms",
                  reads, timedOut, otherFailures, wrongWords, times[times.size() / 2] * 1000.0,
                  times[times.size() * 99 / 100] * 1000.0, times.back() * 1000.0);
    Figure(figure);
    // A late answer is taken by the transfer after it: that one must still
    // read the right word or fail, never read another's.
    Check(otherFailures == 0 && wrongWords == 0, "every read-word through hid-cp2112 read the right word or timed out");
}

} // namespace UsbScenarios
