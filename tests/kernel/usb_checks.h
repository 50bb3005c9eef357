#pragma once

// What the USB scenarios of the kernel test share: the bridge under test
// and how it is plugged and unplugged, the buses sysfs shows, rk9417ctl run
// as a child, and the window's adapter stack with the calls its panels and
// timer make.

#include "guest_checks.h"

#include "adapter/Communication.h"
#include "adapter/i2cdev/I2cBuses.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace UsbChecks {

inline constexpr const char* kCtl = "/bin/rk9417ctl";
inline constexpr const char* kAbsentFile = "/run/chip-absent";
inline constexpr const char* kStubName = "SMBus stub driver";
inline constexpr const char* kSilentFile = "/run/bridge-silent";

// One kind of emulated bridge: its gadget, and how the kernel's driver
// names the adapter it makes.
struct BridgeKind {
    const char* label;         // in figures and check texts
    const char* gadget;        // the configfs gadget the emulator made
    const char* adapterPrefix; // how the adapter's name starts
    const char* hidId;         // "04D8:00DD" in the HID device's name; empty: not a HID bridge
    double enumerationTimeout; // from the plug to a usable bus, at most
    // What the HID driver's probe makes last below the HID device, the sign
    // that it has ended: a name's start.
    const char* probeEndMark = "gpiochip";
    // How the driver reports an address nobody acknowledged.
    int32_t absentStatus = 6; // ENXIO
    // The driver's wait for one report of a transfer, on a bridge that
    // does not answer.
    double attemptTimeout = 4.0;
    // Each line of the command log starts with the moment the command
    // came, "[SECONDS] " on CLOCK_MONOTONIC.
    const char* commandLog = "/run/hid-bridge.log";
    // Whether each plug is heard on the kernel's uevent groups and the
    // command log set beside the driver's bind: a bridge whose driver makes
    // its bus long before its probe ends.
    bool logBesideBind = false;
    // In the command log once the silent bridge was asked something.
    const char* silentMark = "unanswered";
};

extern const BridgeKind kTinyUsb;
extern const BridgeKind kHidI2c;
extern const BridgeKind kFt260;
extern const BridgeKind kCp2112;

// The bridge the following checks plug, unplug and look for.
void UseBridge(const BridgeKind& kind);
const BridgeKind& Bridge();

void Figure(const std::string& line);
std::string Hex4(uint16_t word);
bool Contains(const std::string& text, const std::string& part);

// The bridge's bus (usb) or i2c-stub's.
std::optional<I2cBuses::Bus> FindBus(bool usb);
// Waits for the bridge's adapter and its device node.
std::optional<I2cBuses::Bus> WaitForBridge(double timeout);
bool BusExists(int number);

// Binds the bridge's gadget to the UDC and, standing in for udev, authorizes
// its interface 0 once it appears. A HID bridge is waited for until its
// driver's probe has ended (the kernel's bind event of its HID device),
// unless waitForProbe is false. Returns the moment the UDC was told.
double Plug(bool waitForProbe = true);
// When the kernel sent the bind event of the HID device at the last plug
// that waited for it (CLOCK_MONOTONIC), as its uevent group delivered it;
// nothing when none came.
std::optional<double> LastBind();
void Unplug();
// Whether the HID bridge's driver has ended its probe (probeEndMark).
bool HidProbeEnded();

// One line of the bridge's command log.
struct BridgeCommand {
    double time = -1; // when it came, on CLOCK_MONOTONIC; -1 where the log carries no times
    std::string text; // "0x90 write address 0x09 length 3: 15 d0 20"
    // An I2C transfer: a write, a read, or the get-data that fetches what
    // a read brought; status queries and the driver's own settings are not.
    bool Transfer() const;
    // An I2C write with its stop: how a word is written.
    bool Write() const;
};
std::vector<BridgeCommand> CommandLog();
// The command log's texts, without their moments.
std::vector<std::string> CommandLines();
// Lines of the command log in the guest's output, under what happened.
void ShowCommands(const std::string& when, const std::vector<std::string>& lines);
bool AnyContains(const std::vector<std::string>& lines, const std::string& part);
std::ptrdiff_t CountContaining(const std::vector<std::string>& lines, const std::string& part);

// At a replug while a program holds on to the bridge (label: "watch",
// "the window"): no I2C transfer reached the bridge between the plug and
// the driver's bind, and the first write came within half a second after
// the bind. Prints both as figures.
void CheckNothingBeforeBind(const std::string& label, double plugged);

// Silences the HID bridge (true) or lets it answer again: while silent it
// takes its driver's command reports and answers none, as a bridge whose
// firmware hung after a brown-out of the board, so every transfer waits
// out the driver's wait (attemptTimeout) and fails with ETIMEDOUT. The
// bridge stays plugged.
void SilenceBridge(bool silent);

struct Outcome {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& outFile, const std::string& errFile,
            const std::vector<std::pair<std::string, std::string>>& environment = {});
// rk9417ctl with these arguments, to its end.
Outcome Run(const std::vector<std::string>& arguments);
// rk9417ctl with these arguments, to its end, and the lines it added to the
// bridge's command log, both shown side by side in the guest's output.
std::vector<std::string> CommandsOf(const std::vector<std::string>& arguments, Outcome& outcome);
// The same with the charger off the bus.
std::vector<std::string> CommandsWithChipAbsent(const std::vector<std::string>& arguments, Outcome& outcome);
std::string Show(const Outcome& outcome);
bool StillRunning(pid_t pid);
// Waits up to timeout seconds for the child's end; its wait status, or
// nothing while it still runs.
std::optional<int> WaitForEnd(pid_t pid, double timeout);
// Whether the process holds SIGINT and SIGTERM back, as rk9417ctl does
// around its transactions: a signal sent then reaches the program itself.
bool HoldsStopSignals(pid_t pid);
// Seconds of CPU the process has used, from /proc/PID/stat.
double CpuSeconds(pid_t pid);

// The window's adapter as main() and Form2::Load() set it up, with the
// reads, writes and refresh ticks the panels and the timer make.
struct Window : GuestChecks::Session {
    explicit Window(const std::string& adapter) : Session(GuestChecks::OpenSession(adapter)) {}

    int32_t Read(uint8_t command, uint16_t& word);
    int32_t Write(uint8_t command, uint16_t word);
    // One refresh tick: the four control registers, as the timer writes them.
    bool Tick(uint16_t chargeCurrent);
    std::string Adapter() const;
};

} // namespace UsbChecks
