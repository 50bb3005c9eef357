#pragma once

// The scenario families of the USB kernel test, each run against the
// bridge UsbChecks::Bridge() names.

#include "adapter/i2cdev/I2cBuses.h"

namespace UsbScenarios {

// Discovery, rk9417ctl's transactions, the window's start-up reads, the
// charger off the bus, and the time of a refresh tick and of one read.
void CheckBusesAndDiscovery(const I2cBuses::Bus& bridge);
void CheckCtlRoundTrips();
void CheckWindowStartup(const I2cBuses::Bus& bridge);
void CheckAbsentChip();
void MeasureTransactions(const I2cBuses::Bus& bridge);
// What the HID bridge's driver sent, from the emulator's command log.
void CheckHidCommandLog();
// What hid-ft260 sent the FT260 bridge: its probe, a read-word, a
// write-word and the missing charger, beside what rk9417ctl printed; and
// after the silent bridge's checks, what reached it while silent.
void CheckFt260CommandLog();
void CheckFt260SilentLog();
// What hid-cp2112 sent the CP2112 bridge, beside what rk9417ctl printed;
// and reads straight through i2c-dev, timed, against the driver's 50 ms.
void CheckCp2112CommandLog();
void MeasureCp2112Answers(const I2cBuses::Bus& bridge, int reads);

// The HID bridge silenced after its probe: rk9417ctl read names the
// timeout, and SIGTERM ends read and a failing watch tick within one
// attempt's timeout.
void CheckCtlOnSilentBridge();
// The window on the silenced bridge: a click is answered while a Read waits
// out the driver's timeout, and File > Exit ends it within one attempt's
// timeout, with no further attempt.
void CheckWindowOnSilentBridge();

// rk9417ev itself, worked with a virtual mouse: the ID words, the refresh,
// and an unplug and replug while the refresh runs.
void CheckWindowProgram();

// The window's refresh calls and rk9417ctl watch through an unplug and a
// replug.
void CheckReplugDuringRefresh();
void CheckReplugDuringWatch();

// Programs that take the bridge's comings and goings from udev's events:
// idle holders through a replug, and programs started with nothing plugged.
void CheckIdleHoldersThroughReplug();
void CheckStartedWithNothingPlugged(bool withWatch);

// The udev rule as udev applied it: the bridge's node tagged for the user at
// the desk, i2c-stub's not, and the bridge's device marked bound.
void CheckRuleApplied(const I2cBuses::Bus& bridge);
// watch with no free bridge because a kernel driver holds 0x09 on it
// writes once that driver lets go, with no event to say so.
void CheckHeldAddressLetGo();

} // namespace UsbScenarios
