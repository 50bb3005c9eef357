// Runs inside a qemu guest where the kernel's i2c-tiny-usb driver talks,
// over dummy_hcd, to the emulated bridge (usb_bridge_emulator, through
// FunctionFS) with the charger at 0x09 behind it, and where i2c-stub is a
// second, non-USB bus. Statically linked and free of Qt; it runs the real
// rk9417ctl, the window's start-up and refresh through the same adapter
// library calls the window makes, and the window itself, rk9417ev, on Qt's
// offscreen platform, worked with a uinput mouse and watched through its
// trace file. The last line, "KERNEL-USB-RESULT ok ..."
// or "KERNEL-USB-RESULT fail ...", is what the host side reads; lines
// starting "KERNEL-USB-FIGURE" carry the measured times.

#include "guest_checks.h"
#include "guest_window.h"

#include "adapter/AdapterStatus.h"
#include "adapter/Communication.h"
#include "adapter/I2cBuses.h"
#include "adapter/I2cDevComponent.h"
#include "adapter/I2cOs.h"
#include "adapter/frmUSB.h"
#include "core/ChargerChip.h"
#include "core/ChargerRegisters.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kCtl = "/bin/rk9417ctl";
constexpr const char* kUdcFile = "/sys/kernel/config/usb_gadget/bridge/UDC";
constexpr const char* kUdcName = "dummy_udc.0";
constexpr const char* kAbsentFile = "/run/chip-absent";
// dummy_hcd has one port; the bridge's interface 0 there.
constexpr const char* kBridgeInterfaceAuthorized = "/sys/bus/usb/devices/1-1:1.0/authorized";
constexpr const char* kBridgePrefix = "i2c-tiny-usb at bus ";
constexpr const char* kStubName = "SMBus stub driver";

using GuestChecks::Check;
using GuestChecks::Now;
using GuestChecks::ReadFile;
using GuestChecks::SleepSeconds;
using GuestChecks::WriteFile;

void Figure(const std::string& line)
{
    std::printf("KERNEL-USB-FIGURE %s\n", line.c_str());
}

std::string Hex4(uint16_t word)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
    return text;
}

std::optional<I2cBuses::Bus> FindBus(bool usb)
{
    for (const auto& bus : I2cBuses::List(SystemI2cOs())) {
        if (usb && bus.adapterName.starts_with(kBridgePrefix))
            return bus;
        if (!usb && bus.adapterName == kStubName)
            return bus;
    }
    return std::nullopt;
}

// Waits for the bridge's adapter and its device node.
std::optional<I2cBuses::Bus> WaitForBridge(double timeout)
{
    const double end = Now() + timeout;
    while (Now() < end) {
        if (auto bus = FindBus(true); bus && access(("/dev/" + bus->DeviceName()).c_str(), F_OK) == 0)
            return bus;
        SleepSeconds(0.005);
    }
    return std::nullopt;
}

bool BusExists(int number)
{
    struct stat info {};
    return stat(("/sys/bus/i2c/devices/i2c-" + std::to_string(number)).c_str(), &info) == 0;
}

struct Outcome {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& outFile, const std::string& errFile,
            const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (const auto& [name, value] : environment)
        setenv(name.c_str(), value.c_str(), 1);
    const int out = open(outFile.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    const int err = open(errFile.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

Outcome Run(const std::vector<std::string>& arguments)
{
    std::vector<std::string> full{kCtl};
    full.insert(full.end(), arguments.begin(), arguments.end());
    const pid_t pid = Spawn(full, "/run/ctl.out", "/run/ctl.err");
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadFile("/run/ctl.out");
    outcome.err = ReadFile("/run/ctl.err");
    return outcome;
}

std::string Show(const Outcome& outcome)
{
    return "exit " + std::to_string(outcome.status) + ", out '" + outcome.out + "', err '" + outcome.err + "'";
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

bool AuthorizeBridgeInterface()
{
    const double end = Now() + 20.0;
    while (Now() < end) {
        // Authorizing does not probe by itself; the driver is asked after.
        if (access(kBridgeInterfaceAuthorized, W_OK) == 0)
            return WriteFile(kBridgeInterfaceAuthorized, "1\n") && WriteFile("/sys/bus/usb/drivers_probe", "1-1:1.0\n");
        SleepSeconds(0.002);
    }
    return false;
}

void Unplug()
{
    Check(WriteFile(kUdcFile, "\n"), "unbinding the gadget from the UDC");
}

// Binds the gadget and, standing in for udev, authorizes the bridge's
// interface 0 once it appears; the emulator's other interfaces stay without
// a driver.
// Returns when the UDC was told, the moment of the replug.
double Plug()
{
    const double plugged = Now();
    Check(WriteFile(kUdcFile, std::string(kUdcName) + "\n"), "binding the gadget to the UDC");
    Check(AuthorizeBridgeInterface(), "interface 0 of the bridge appeared and was authorized");
    return plugged;
}

// The window's adapter as main() and Form2::Load() set it up, with the
// reads, writes and refresh ticks the panels and the timer make.
struct Window : GuestChecks::Session {
    explicit Window(const std::string& adapter) : Session(GuestChecks::OpenSession(adapter)) {}

    int32_t Read(uint8_t command, uint16_t& word)
    {
        uint8_t ms = 0;
        uint8_t ls = 0;
        comm->nDeviceAddress() = Communication::kChargerAddress;
        const int32_t result = comm->ReadWordRetry(command, ms, ls);
        word = static_cast<uint16_t>(ms << 8 | ls);
        return result;
    }

    int32_t Write(uint8_t command, uint16_t word)
    {
        comm->nDeviceAddress() = Communication::kChargerAddress;
        return comm->WriteWordRetry(command, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF));
    }

    // One refresh tick: the four control registers, as the timer writes them.
    bool Tick(uint16_t chargeCurrent)
    {
        bool ok = true;
        for (const auto id : ChargerRegisters::kWriteOrder) {
            const auto& reg = ChargerRegisters::Get(id);
            const uint16_t word = id == ChargerRegisters::Id::ChargeCurrent ? chargeCurrent : reg.initialWord;
            ok = Write(reg.command, word) == 0 && ok;
        }
        return ok;
    }

    std::string Adapter() const { return counter != nullptr ? counter->DescribeAdapterInUse() : std::string(); }
};

void CheckBusesAndDiscovery(const I2cBuses::Bus& bridge)
{
    const auto stub = FindBus(false);
    Check(stub.has_value() && !stub->onUsb, "i2c-stub is present and not USB-attached");
    Check(bridge.onUsb && !bridge.usbPort.empty(), "the bridge's bus hangs below a USB port: '" + bridge.usbPort + "'");
    I2cDevComponent discovering(std::make_unique<SystemI2cOs>());
    int32_t count = 0;
    std::string names;
    discovering.FindFreeDevices(1, count, names);
    Check(count == 1 && names == bridge.DeviceName(), "discovery lists the bridge alone, got '" + names + "'");
    const auto listed = Run({"list"});
    Check(listed.status == 0 && listed.out == bridge.DeviceName() + "\n", "rk9417ctl list: " + Show(listed));
}

void CheckCtlRoundTrips()
{
    const auto& current = ChargerRegisters::Get(ChargerRegisters::Id::ChargeCurrent);
    const auto written = Run({"write", "--force", "charge-current", "0xFFFF"});
    Check(written.status == 0, "rk9417ctl write charge-current 0xFFFF: " + Show(written));
    const auto read = Run({"read", "charge-current"});
    Check(read.status == 0 && Contains(read.out, "charge-current 0x14 " + Hex4(current.usedBits)),
          "read back keeps the used bits " + Hex4(current.usedBits) + ": " + Show(read));
    const auto option = Run({"write", "charge-option", "0xFFFF"});
    const auto& optionReg = ChargerRegisters::Get(ChargerRegisters::Id::ChargeOption);
    const auto dump = Run({"dump"});
    Check(option.status == 0 && dump.status == 0, "write charge-option and dump: " + Show(dump));
    Check(Contains(dump.out, "charge-option 0x12 " + Hex4(optionReg.usedBits)), "dump shows charge-option masked");
    Check(Contains(dump.out, "manufacturer-id 0xFE " + Hex4(ChargerChip::kManufacturerId)) &&
              Contains(dump.out, "device-id 0xFF " + Hex4(ChargerChip::kDeviceId)),
          "dump shows the ID words: " + dump.out);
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
    Check(window.Read(0xFE, manufacturer) == 0 && manufacturer == ChargerChip::kManufacturerId,
          "manufacturer ID " + Hex4(manufacturer));
    Check(window.Read(0xFF, device) == 0 && device == ChargerChip::kDeviceId, "device ID " + Hex4(device));
    const std::string expected = bridge.DeviceName() + " \u00b7 " + bridge.adapterName;
    Check(window.Adapter() == expected, "adapter in view '" + window.Adapter() + "', expected '" + expected + "'");
}

void CheckAbsentChip()
{
    Check(WriteFile(kAbsentFile, "1"), "taking the chip off the bus");
    Window window("");
    if (window.opened) {
        uint16_t word = 0xABCD;
        window.counter->reads = 0;
        const int32_t result = window.Read(0x14, word);
        Check(result == AdapterStatus::kNoDevice, "absent chip reads ENXIO, got " + std::to_string(result));
        Check(window.counter->reads == 4, "four attempts, got " + std::to_string(window.counter->reads));
        window.counter->writes = 0;
        Check(window.Write(0x14, 0x0400) == AdapterStatus::kNoDevice && window.counter->writes == 4,
              "absent chip: a write fails with ENXIO after four attempts");
    }
    const auto read = Run({"read", "charge-current"});
    Check(read.status == 1 && Contains(read.err, "failed after 4 attempts: status 6"),
          "rk9417ctl on an absent chip: " + Show(read));
    unlink(kAbsentFile);
}

// One refresh tick over the bridge against the same tick on i2c-stub.
void MeasureTick(const I2cBuses::Bus& bridge)
{
    constexpr int kTicks = 40;
    const auto stub = FindBus(false);
    for (const auto& [label, name] : {std::pair<std::string, std::string>{"usb-bridge", bridge.DeviceName()},
                                      {"i2c-stub", stub ? stub->DeviceName() : std::string("i2c-0")}}) {
        Window window(name);
        if (!window.opened)
            continue;
        window.Tick(0x0400); // warm
        const double start = Now();
        bool ok = true;
        for (int i = 0; i < kTicks; ++i)
            ok = window.Tick(0x0400) && ok;
        const double perTick = (Now() - start) / kTicks;
        Check(ok, label + ": every tick wrote");
        char line[128];
        std::snprintf(line, sizeof line, "refresh tick (4 writes) over %s: %.2f ms (mean of %d)", label.c_str(),
                      perTick * 1000.0, kTicks);
        Figure(line);
    }
}

// The window's refresh keeps ticking while the bridge is unplugged and
// plugged back in.
void CheckReplugDuringRefresh()
{
    Window window("");
    if (!window.opened)
        return;
    const auto before = FindBus(true);
    constexpr double kPeriod = 0.05;
    int goodBefore = 0;
    while (goodBefore < 5 && window.Tick(0x0400))
        ++goodBefore;
    Check(goodBefore == 5, "five ticks before the unplug");
    Unplug();
    const double unplugged = Now();
    double gone = -1;
    double slowestFailedTick = 0;
    int failedTicks = 0;
    while (Now() - unplugged < 1.5) {
        const double start = Now();
        const bool ok = window.Tick(0x0400);
        slowestFailedTick = std::max(slowestFailedTick, ok ? 0.0 : Now() - start);
        failedTicks += ok ? 0 : 1;
        if (gone < 0 && before && !BusExists(before->number))
            gone = Now() - unplugged;
        SleepSeconds(kPeriod);
    }
    Check(failedTicks > 0, "ticks fail while the bridge is away");
    Check(gone >= 0, "the kernel removed the old adapter while the refresh ran");
    Check(Contains(window.Adapter(), "(unplugged)"), "adapter in view while away: '" + window.Adapter() + "'");
    uint16_t word = 0;
    const int32_t awayRead = window.Read(0x14, word);
    Check(awayRead == AdapterStatus::kNoSuchAdapter, "a read while away gives ENODEV, got " + std::to_string(awayRead));
    char line[160];
    std::snprintf(line, sizeof line, "while away: %d failed ticks, the slowest %.1f ms; old adapter gone after %.0f ms",
                  failedTicks, slowestFailedTick * 1000.0, gone * 1000.0);
    Figure(line);

    const double plugged = Plug();
    double back = -1;
    while (Now() - plugged < 20.0) {
        if (window.Tick(0x0800)) {
            back = Now() - plugged;
            break;
        }
        SleepSeconds(0.01);
    }
    Check(back >= 0, "the refresh writes again after the replug, without a restart");
    const auto after = FindBus(true);
    const auto appeared = after ? after->DeviceName() : std::string("none");
    std::snprintf(line, sizeof line, "refresh back %.0f ms after the replug (bridge now %s)", back * 1000.0,
                  appeared.c_str());
    Figure(line);
    if (after) {
        Check(after->usbPort == before->usbPort, "the bridge came back at the same USB port");
        Check(window.Adapter() == after->DeviceName() + " \u00b7 " + after->adapterName,
              "adapter in view after the replug: '" + window.Adapter() + "'");
    }
    Check(window.Read(0x14, word) == 0 && word == 0x0800, "the refreshed word reached the charger");
}

void CheckReplugDuringWatch()
{
    // The bridge answers again before watch starts: a guest starved of CPU
    // time by a busy host can leave the replugged bridge's first control
    // transfers to time out.
    for (const double end = Now() + 10.0; Now() < end; SleepSeconds(0.1)) {
        Window probe("");
        uint16_t word = 0;
        if (probe.opened && probe.Read(0x14, word) == 0)
            break;
    }
    const std::string input = "/run/input.txt";
    WriteFile(input, "7904\n1024\n8400\n4096\n");
    const pid_t watch = Spawn({kCtl, "watch", input, "--period", "0.1"}, "/run/watch.out", "/run/watch.err");
    const double started = Now();
    SleepSeconds(1.0);
    const auto before = FindBus(true);
    Unplug();
    SleepSeconds(1.5);
    Check(before && !BusExists(before->number), "the old adapter is gone while watch runs");
    WriteFile(input, "7904\n512\n8400\n4096\n");
    const double plugged = Plug();
    const auto after = WaitForBridge(20.0);
    Check(after.has_value(), "the bridge is back while watch runs");
    if (after)
        Figure("bridge enumerated again " + std::to_string(static_cast<int>((Now() - plugged) * 1000)) +
               " ms after the replug, as " + after->DeviceName());
    // The charger shows the new file's word once watch has written it again.
    double resumed = -1;
    while (after && Now() - plugged < 20.0) {
        Window probe(after->DeviceName());
        uint16_t word = 0;
        if (probe.opened && probe.Read(0x14, word) == 0 && word == 512) {
            resumed = Now() - plugged;
            break;
        }
        SleepSeconds(0.05);
    }
    Check(resumed >= 0, "watch writes again after the replug");
    if (resumed >= 0)
        Figure("watch writes again " + std::to_string(static_cast<int>(resumed * 1000)) + " ms after the replug");
    kill(watch, SIGTERM);
    int status = 0;
    rusage usage{};
    const double stopAsked = Now();
    pid_t ended = 0;
    while ((ended = wait4(watch, &status, WNOHANG, &usage)) == 0 && Now() - stopAsked < 5.0)
        SleepSeconds(0.02);
    Check(ended == watch, "watch ends on SIGTERM");
    if (ended != watch) {
        kill(watch, SIGKILL);
        waitpid(watch, &status, 0);
        return;
    }
    const double wall = Now() - started;
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    Check(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1),
          "watch exits normally, status " + std::to_string(status));
    // Spinning would show as ticks beyond the schedule; the CPU time is
    // only reported, as a guest on a busy host makes it unsteady.
    const std::string out = ReadFile("/run/watch.out");
    std::size_t ticks = 0;
    for (std::size_t at = out.find("tick "); at != std::string::npos; at = out.find("tick ", at + 1))
        ticks += at == 0 || out[at - 1] == '\n' ? 1 : 0;
    const auto scheduled = static_cast<std::size_t>(wall / 0.1) + 2;
    Check(ticks > 0 && ticks <= scheduled,
          "watch keeps to its period: " + std::to_string(ticks) + " ticks in " + std::to_string(wall) + " s");
    char line[128];
    std::snprintf(line, sizeof line, "watch: %zu ticks, %.2f s of CPU in %.2f s", ticks, cpu, wall);
    Figure(line);
    const auto err = ReadFile("/run/watch.err");
    Check(Contains(err, "has gone") && Contains(err, "is back"), "watch said the bridge left and came back: " + err);
}

// The real window, rk9417ev, on Qt's offscreen platform, worked with a mouse
// as a user works it. The offscreen screen is configured without window
// frames, so the window's place follows from its size: it centres itself.
constexpr const char* kWindowProgram = "/bin/rk9417ev";
constexpr const char* kWindowTrace = "/run/window.trace";
constexpr const char* kWindowSettings = "/run/rk9417EV.ini";
constexpr const char* kScreenConfig = "/run/offscreen.json";
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
// 12975 x 9200 twips, 15 to the pixel.
constexpr int kWindowLeft = kScreenWidth / 2 - 865 / 2;
constexpr int kWindowTop = kScreenHeight / 2 - 613 / 2;
// Points in the client area, below the menu bar: the middle of the
// identification panel's Read button (frame at 120, 5880 in the picture at
// 0, 480; the button at 10320, 840 in the frame, 49 x 25 pixels), and a
// point on the caption of "Refresh Time" (11520, 6000 in the picture; 17
// pixels high).
constexpr int kReadIdX = 696 + 24;
constexpr int kReadIdY = 480 + 12;
constexpr int kRefreshBoxX = 768 + 30;
constexpr int kRefreshBoxY = 432 + 8;
// The menu bar's height depends on the font; these guesses are 12 pixels
// apart, less than the Read button's height, and cover 0 to 58 pixels.
constexpr int kMenuBarGuesses[] = {22, 10, 34, 46, -2, 58};
constexpr double kWindowPeriod = 0.1;

using GuestWindow::RealNow;
using GuestWindow::TraceLine;

std::vector<TraceLine> TraceSince(double since)
{
    auto lines = GuestWindow::ReadTrace(kWindowTrace);
    std::erase_if(lines, [since](const TraceLine& line) { return line.time < since; });
    return lines;
}

template <typename Seen> bool WaitForTrace(double since, double timeout, Seen seen)
{
    for (const double end = Now() + timeout; Now() < end; SleepSeconds(0.05)) {
        if (seen(TraceSince(since)))
            return true;
    }
    return false;
}

bool HasLine(const std::vector<TraceLine>& lines, bool write, unsigned command, bool ok)
{
    return std::any_of(lines.begin(), lines.end(), [&](const TraceLine& line) {
        return line.write == write && line.command == command && (line.status == 0) == ok;
    });
}

bool StillRunning(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

double CpuSeconds(pid_t pid)
{
    // Fields 14 and 15 of /proc/PID/stat, after the parenthesised name.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto afterName = stat.rfind(')');
    if (afterName == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(afterName + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field)
        fields >> skip;
    long user = 0;
    long system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t StartWindowProgram(const std::string& mouseNode)
{
    char screen[160];
    std::snprintf(screen, sizeof screen,
                  R"({"windowFrameMargins": false, "screens": [{"name": "guest", "width": %d, "height": %d}]})"
                  "\n",
                  kScreenWidth, kScreenHeight);
    WriteFile(kScreenConfig, screen);
    // The refresh period comes from the settings file, as a user sets it.
    WriteFile(kWindowSettings, "[system]\nWrite Delay=0.07\nRefresh Time=0.1\n");
    unlink(kWindowTrace);
    mkdir("/run/home", 0700);
    mkdir("/run/xdg", 0700);
    return Spawn({kWindowProgram, "--settings", kWindowSettings, "--trace-file", kWindowTrace}, "/run/window.out",
                 "/run/window.err",
                 {{"QT_QPA_PLATFORM", std::string("offscreen:configfile=") + kScreenConfig},
                  {"QT_QPA_OFFSCREEN_NO_GLX", "1"},
                  {"QT_QPA_GENERIC_PLUGINS", "evdevmouse:" + mouseNode + ":abs"},
                  {"HOME", "/run/home"},
                  {"XDG_RUNTIME_DIR", "/run/xdg"},
                  {"LC_ALL", "C.UTF-8"}});
}

// Clicks the identification panel's Read button at one menu bar height;
// true when the window read the ID words after the click.
bool ReadIdAt(GuestWindow::VirtualMouse& mouse, int menuBar, double wait)
{
    const double clicked = RealNow();
    mouse.ClickAt(kWindowLeft + kReadIdX, kWindowTop + menuBar + kReadIdY);
    return WaitForTrace(clicked, wait, [](const auto& lines) { return HasLine(lines, false, 0xFF, true); });
}

// Tries the menu bar's heights in turn until a click on the Read button
// reads the ID words; a click beside the button does nothing. The window is
// given time to start. A hit is clicked once more, so that a read that
// showed late is not taken for the answer to a later click. Returns the
// menu bar height that hit.
std::optional<int> ClickReadId(GuestWindow::VirtualMouse& mouse, pid_t window)
{
    for (const double end = Now() + 90.0; Now() < end && StillRunning(window);) {
        for (const int menuBar : kMenuBarGuesses) {
            if (ReadIdAt(mouse, menuBar, 1.5) && ReadIdAt(mouse, menuBar, 5.0))
                return menuBar;
        }
    }
    return std::nullopt;
}

// Ticks "Refresh Time" by a click near where the Read button was found;
// each try waits long enough to see the ticks, so a hit is never clicked
// off again. Returns when the first refresh write showed.
std::optional<double> ClickRefreshTime(GuestWindow::VirtualMouse& mouse, int menuBar)
{
    // The button's hit leaves the menu bar's height known to within its
    // half height, 12 pixels; the box is 17 pixels high.
    for (const int offset : {0, -8, 8, -16, 16}) {
        const double clicked = RealNow();
        mouse.ClickAt(kWindowLeft + kRefreshBoxX, kWindowTop + menuBar + offset + kRefreshBoxY);
        if (WaitForTrace(clicked, 5.0, [](const auto& lines) { return HasLine(lines, true, 0x12, true); }))
            return clicked;
    }
    return std::nullopt;
}

// The ticks in the lines: four writes in the timer's order. Returns the
// spans from a tick's first write to its last, of the ticks whose four
// writes all succeeded.
std::vector<double> TickSpans(const std::vector<TraceLine>& lines, int& ticks, int& failedWrites)
{
    std::vector<double> spans;
    ticks = 0;
    failedWrites = 0;
    std::vector<TraceLine> writes;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(writes), [](const auto& line) { return line.write; });
    for (std::size_t at = 0; at + ChargerRegisters::kWriteOrder.size() <= writes.size(); ++at) {
        bool tick = true;
        for (std::size_t i = 0; i < ChargerRegisters::kWriteOrder.size(); ++i) {
            const auto& reg = ChargerRegisters::Get(ChargerRegisters::kWriteOrder[i]);
            tick = tick && writes[at + i].command == reg.command && writes[at + i].status == 0;
        }
        if (!tick)
            continue;
        ++ticks;
        spans.push_back(writes[at + ChargerRegisters::kWriteOrder.size() - 1].time - writes[at].time);
        at += ChargerRegisters::kWriteOrder.size() - 1;
    }
    for (const auto& write : writes)
        failedWrites += write.status != 0 ? 1 : 0;
    return spans;
}

void CheckWindowRefreshRuns(double since)
{
    SleepSeconds(2.0);
    int ticks = 0;
    int failed = 0;
    auto spans = TickSpans(TraceSince(since), ticks, failed);
    Check(ticks >= 5 && failed == 0, "the window's refresh wrote " + std::to_string(ticks) + " whole ticks, " +
                                         std::to_string(failed) + " writes failed");
    if (spans.empty())
        return;
    std::sort(spans.begin(), spans.end());
    char line[160];
    std::snprintf(line, sizeof line,
                  "rk9417ev refresh tick over the usb bridge: first to last of its 4 writes %.0f ms (median of %d "
                  "ticks, from the trace file's millisecond times)",
                  spans[spans.size() / 2] * 1000.0, ticks);
    Figure(line);
}

// Unplugged while the refresh runs: the writes fail with the status of an
// adapter that has gone, at the timer's pace, and the window stays up.
void CheckWindowWhileAway(pid_t window)
{
    const double unplugged = RealNow();
    const double cpuBefore = CpuSeconds(window);
    constexpr double kGap = 2.0;
    Unplug();
    SleepSeconds(kGap);
    Check(StillRunning(window), "the window is still running while the bridge is away");
    auto lines = TraceSince(unplugged);
    std::erase_if(lines, [&](const TraceLine& line) { return line.time > unplugged + kGap; });
    std::vector<int> statuses;
    int failed = 0;
    for (const auto& line : lines) {
        if (line.status == 0)
            continue;
        ++failed;
        if (std::find(statuses.begin(), statuses.end(), line.status) == statuses.end())
            statuses.push_back(line.status);
    }
    std::string seen;
    for (const int status : statuses)
        seen += (seen.empty() ? "" : ", ") + std::to_string(status);
    Check(failed > 0, "the window's writes fail while the bridge is away");
    Check(!lines.empty() && lines.back().status == AdapterStatus::kNoSuchAdapter,
          "the last write while away says ENODEV, statuses seen: " + seen);
    // Four attempts for each of the four writes, once a period at most:
    // more would be a loop that spins.
    const auto bound = static_cast<std::size_t>((kGap / kWindowPeriod + 2) * 16);
    Check(lines.size() <= bound, "the window keeps to its period while away: " + std::to_string(lines.size()) +
                                     " transactions in " + std::to_string(kGap) + " s");
    char line[200];
    std::snprintf(line, sizeof line,
                  "rk9417ev while away for %.1f s: %zu transactions, %d failed (status %s), %.2f s CPU", kGap,
                  lines.size(), failed, seen.c_str(), CpuSeconds(window) - cpuBefore);
    Figure(line);
}

void CheckWindowAfterReplug(pid_t window)
{
    const double plugged = RealNow();
    Plug();
    const bool back = WaitForTrace(plugged, 20.0, [](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const auto& line) { return line.write && line.status == 0; });
    });
    Check(back, "the window's refresh writes again after the replug, without a restart");
    if (!back)
        return;
    SleepSeconds(1.0);
    Check(StillRunning(window), "the window is still running after the replug");
    const auto lines = TraceSince(plugged);
    const auto firstOk = std::find_if(lines.begin(), lines.end(), [](const auto& line) { return line.status == 0; });
    char figure[128];
    std::snprintf(figure, sizeof figure, "rk9417ev refresh writes again %.0f ms after the replug",
                  (firstOk->time - plugged) * 1000.0);
    Figure(figure);
    int ticks = 0;
    int failed = 0;
    TickSpans(std::vector<TraceLine>(firstOk, lines.end()), ticks, failed);
    Check(ticks >= 3, "whole ticks after the replug: " + std::to_string(ticks));

    // The words reach the charger: a word put there from outside is
    // overwritten by the window's next tick.
    const auto current = std::find_if(lines.rbegin(), lines.rend(), [](const auto& line) {
        return line.write && line.status == 0 && line.command == 0x14;
    });
    if (current == lines.rend())
        return;
    const uint16_t windowWord = static_cast<uint16_t>(current->data);
    const uint16_t other = windowWord == 0x0800 ? 0x0400 : 0x0800;
    Window beside("");
    Check(beside.opened && beside.Write(0x14, other) == 0, "a word written beside the window");
    SleepSeconds(1.0);
    uint16_t word = 0;
    Check(beside.opened && beside.Read(0x14, word) == 0 && word == windowWord,
          "the window's refresh put " + Hex4(windowWord) + " back on the charger, read " + Hex4(word));
}

void StopWindow(pid_t window)
{
    kill(window, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (const double end = Now() + 10.0; (ended = waitpid(window, &status, WNOHANG)) == 0 && Now() < end;)
        SleepSeconds(0.05);
    if (ended != window) {
        kill(window, SIGKILL);
        waitpid(window, &status, 0);
    }
    Check(ended == window && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM,
          "the window ran until it was told to end, status " + std::to_string(status));
}

// rk9417ev itself: started with no --adapter it opens the USB bridge, its
// identification panel reads the ID words there, and its refresh, switched
// on with the check box, rides out an unplug and a replug.
void CheckWindowProgram()
{
    GuestWindow::VirtualMouse mouse;
    std::string error;
    const bool mouseMade = mouse.Create(kScreenWidth, kScreenHeight, error);
    Check(mouseMade, "a mouse for the window: " + error);
    if (!mouseMade)
        return;
    const double started = Now();
    const pid_t window = StartWindowProgram(mouse.Node());
    const auto menuBar = ClickReadId(mouse, window);
    Check(menuBar.has_value(), "the window's Read button read the ID words");
    if (menuBar) {
        char figure[128];
        std::snprintf(figure, sizeof figure, "rk9417ev up and reading within %.1f s of its start (menu bar %d px)",
                      Now() - started, *menuBar);
        Figure(figure);
        const auto lines = TraceSince(0);
        const auto word = [&](unsigned command) {
            const auto found = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
                return !line.write && line.command == command && line.status == 0;
            });
            return found == lines.end() ? -1 : found->data;
        };
        Check(word(0xFE) == ChargerChip::kManufacturerId && word(0xFF) == ChargerChip::kDeviceId,
              "the window read the bridge's ID words: " + std::to_string(word(0xFE)) + ", " +
                  std::to_string(word(0xFF)));
        const auto since = ClickRefreshTime(mouse, *menuBar);
        Check(since.has_value(), "a click on \"Refresh Time\" started the window's refresh");
        if (since) {
            CheckWindowRefreshRuns(*since);
            CheckWindowWhileAway(window);
            CheckWindowAfterReplug(window);
        }
    }
    const bool ran = StillRunning(window);
    Check(ran, "the window is still running at the end");
    if (ran)
        StopWindow(window);
    std::istringstream lines(ReadFile("/run/window.err"));
    for (std::string line; std::getline(lines, line);)
        std::printf("rk9417ev: %s\n", line.c_str());
}

} // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Check(AuthorizeBridgeInterface(), "interface 0 of the bridge appeared and was authorized");
    const auto bridge = WaitForBridge(30.0);
    Check(bridge.has_value(), "the emulated bridge's i2c adapter appeared");
    if (bridge) {
        CheckBusesAndDiscovery(*bridge);
        CheckCtlRoundTrips();
        CheckWindowStartup(*bridge);
        CheckAbsentChip();
        MeasureTick(*bridge);
        CheckWindowProgram();
        CheckReplugDuringRefresh();
        CheckReplugDuringWatch();
    }
    return GuestChecks::Finish("KERNEL-USB-RESULT");
}
