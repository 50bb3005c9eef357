// Runs inside a qemu guest where the kernel's own USB-to-I2C bridge drivers
// talk, over dummy_hcd, to emulated bridges (usb_bridge_emulator) with the
// charger at 0x09 behind them, and where i2c-stub is a second, non-USB bus.
// The bridges take the one port in turn: i2c-tiny-usb, the FT260 on
// hid-ft260 and the HID bridge on hid-mcp2221, each bound to the controller
// only while its checks run.
// Statically linked and free of Qt; it runs the real rk9417ctl, the
// window's start-up and refresh through the same adapter library calls the
// window makes, and the window itself, rk9417ev, on Qt's offscreen platform.
// The last line, "KERNEL-USB-RESULT ok ..." or "KERNEL-USB-RESULT fail ...",
// is what the host side reads; lines starting "KERNEL-USB-FIGURE" carry the
// measured times.
//
// The environment variable rk_bridges (from the kernel command line) may
// name the bridges to run, "tiny-usb,ft260,hid-i2c" by default; "cp2112"
// adds the CP2112. With udev running,
// the checks of programs that follow the bridge through udev's events run
// on i2c-tiny-usb unless rk_hotplug=0; rk_watch_at_start=0 leaves out the
// check of watch started with nothing plugged in.

#include "usb_checks.h"
#include "usb_scenarios.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

using GuestChecks::Check;
using namespace UsbChecks;
using namespace UsbScenarios;

bool Wanted(const char* bridge)
{
    const char* wanted = std::getenv("rk_bridges");
    return wanted == nullptr || Contains(std::string(",") + wanted + ",", std::string(",") + bridge + ",");
}

// Only when named.
bool Named(const char* bridge)
{
    const char* wanted = std::getenv("rk_bridges");
    return wanted != nullptr && Contains(std::string(",") + wanted + ",", std::string(",") + bridge + ",");
}

bool EnvironmentSays(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && std::string(value) == "1";
}

bool EnvironmentSays0(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && std::string(value) == "0";
}

bool I2cDevLoaded()
{
    return access("/sys/module/i2c_dev", F_OK) == 0;
}

// With the project's rule loading i2c-dev, nothing has loaded it before the
// first bridge; udev loads it when the bridge's adapter appears.
void PlugFirstBridge()
{
    const bool byUdev = EnvironmentSays("rk_udev_loads_i2c_dev");
    if (byUdev)
        Check(!I2cDevLoaded(), "i2c-dev is not loaded before a bridge is plugged");
    const double plugged = Plug();
    if (!byUdev)
        return;
    bool loaded = false;
    for (const double end = plugged + Bridge().enumerationTimeout; !loaded && GuestChecks::Now() < end;
         GuestChecks::SleepSeconds(0.02))
        loaded = I2cDevLoaded();
    Check(loaded, "udev loaded i2c-dev when the bridge's adapter appeared");
    if (loaded) {
        char figure[96];
        std::snprintf(figure, sizeof figure, "i2c-dev loaded by udev %.0f ms after the plug",
                      (GuestChecks::Now() - plugged) * 1000.0);
        Figure(figure);
    }
}

// Plugs the bridge and waits for its adapter.
std::optional<I2cBuses::Bus> PlugBridge(const BridgeKind& kind, bool first)
{
    UseBridge(kind);
    if (first)
        PlugFirstBridge();
    else
        Plug();
    auto bridge = WaitForBridge(kind.enumerationTimeout);
    Check(bridge.has_value(), std::string("the ") + kind.label + " bridge's i2c adapter appeared");
    return bridge;
}

void CheckRuleWhereUdevRuns(const I2cBuses::Bus& bridge)
{
    if (EnvironmentSays("rk_udev"))
        CheckRuleApplied(bridge);
}

// What every bridge is put through once plugged: discovery, rk9417ctl's
// transactions, the window's start-up, the charger off the bus, the times,
// and the window itself with a replug while its refresh runs.
void CheckEverydayUse(const I2cBuses::Bus& bridge)
{
    CheckBusesAndDiscovery(bridge);
    CheckCtlRoundTrips();
    CheckWindowStartup(bridge);
    CheckAbsentChip();
    MeasureTransactions(bridge);
    CheckWindowProgram();
}

void TinyUsbBridge()
{
    if (const auto bridge = PlugBridge(kTinyUsb, true)) {
        CheckRuleWhereUdevRuns(*bridge);
        CheckEverydayUse(*bridge);
        CheckReplugDuringRefresh();
        CheckReplugDuringWatch();
        if (EnvironmentSays("rk_udev") && !EnvironmentSays0("rk_hotplug")) {
            CheckIdleHoldersThroughReplug();
            CheckStartedWithNothingPlugged(!EnvironmentSays0("rk_watch_at_start"));
            CheckHeldAddressLetGo();
        }
    }
    Unplug();
}

// What a HID bridge adds to the checks every HID bridge runs: its own
// once plugged (its command log), and once the silent bridge has stopped
// rk9417ctl.
struct BridgeOwnChecks {
    std::function<void(const I2cBuses::Bus&)> afterPlug;
    std::function<void()> afterSilence = [] {};
};

// Every replug costs hid-mcp2221 its slow probe, so on every HID bridge the
// window's refresh takes the one replug while it runs (in
// CheckWindowProgram), and watch the other.
void HidBridge(const BridgeKind& kind, bool first, const BridgeOwnChecks& own)
{
    if (const auto bridge = PlugBridge(kind, first)) {
        own.afterPlug(*bridge);
        CheckEverydayUse(*bridge);
        CheckReplugDuringWatch();
        CheckCtlOnSilentBridge();
        own.afterSilence();
        CheckWindowOnSilentBridge();
    }
    Unplug();
}

void HidI2cBridge(bool first)
{
    HidBridge(kHidI2c, first, {[](const I2cBuses::Bus& bridge) {
                  CheckRuleWhereUdevRuns(bridge);
                  CheckHidCommandLog();
              }});
}

// hid-ft260 and hid-cp2112 probe at once.
void Ft260Bridge(bool first)
{
    HidBridge(kFt260, first,
              {[](const I2cBuses::Bus& bridge) {
                   CheckRuleWhereUdevRuns(bridge);
                   CheckFt260CommandLog();
               },
               CheckFt260SilentLog});
}

// The CP2112's answers are timed against the driver's 50 ms first. Not
// among the bridges run by default: under software emulation on a busy host
// its answers miss the driver's 50 ms now and then (see developing.md).
void Cp2112Bridge(bool first)
{
    HidBridge(kCp2112, first, {[](const I2cBuses::Bus& bridge) {
                  CheckRuleWhereUdevRuns(bridge);
                  CheckCp2112CommandLog();
                  MeasureCp2112Answers(bridge, 500);
              }});
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    utsname system{};
    uname(&system);
    std::printf("guest kernel %s %s, udev %s\n", system.release, system.version,
                EnvironmentSays("rk_udev") ? "running" : "not running");
    if (Wanted("tiny-usb"))
        TinyUsbBridge();
    if (Wanted("ft260"))
        Ft260Bridge(!Wanted("tiny-usb"));
    if (Named("cp2112"))
        Cp2112Bridge(!Wanted("tiny-usb") && !Wanted("ft260"));
    if (Wanted("hid-i2c"))
        HidI2cBridge(!Wanted("tiny-usb") && !Wanted("ft260") && !Named("cp2112"));
    return GuestChecks::Finish("KERNEL-USB-RESULT");
}
