// Programs that hear of the bridge through udev's events: idle holders (the
// window with no timer running, rk9417ctl watch with a long period) let the
// unplugged bridge go as soon as the kernel removes its node, udev's queue
// running or held back, and take it back when it returns, with no
// transaction in between, ten times in a row; programs started with nothing
// plugged in take the bridge when it arrives.

#include "guest_window.h"
#include "usb_checks.h"
#include "usb_scenarios.h"
#include "window_driver.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace UsbScenarios {

namespace {

using GuestChecks::Check;
using GuestChecks::Now;
using GuestChecks::ReadFile;
using GuestChecks::SleepSeconds;
using GuestChecks::WriteFile;
using GuestWindow::RealNow;
using namespace UsbChecks;

constexpr const char* kWatchInput = "/run/idle-input.txt";

// Whether the process has the device node open, the node removed from /dev
// included ("/dev/i2c-2 (deleted)"): the kernel cannot let the adapter go
// while it is held.
bool Holds(pid_t pid, const std::string& node)
{
    const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
    DIR* entries = opendir(directory.c_str());
    if (entries == nullptr)
        return false;
    bool holds = false;
    while (const dirent* entry = readdir(entries)) {
        char target[PATH_MAX] = {};
        const std::string link = directory + "/" + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        const std::string held(target, length > 0 ? static_cast<std::size_t>(length) : 0);
        holds = holds || held == node || held == node + " (deleted)";
    }
    closedir(entries);
    return holds;
}

void StopProcess(pid_t pid, const std::string& what)
{
    kill(pid, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (const double end = Now() + 10.0; (ended = waitpid(pid, &status, WNOHANG)) == 0 && Now() < end;)
        SleepSeconds(0.05);
    if (ended != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    Check(ended == pid, what + " ends on SIGTERM");
}

std::size_t CountLines(const std::string& text, const std::string& start)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1))
        count += at == 0 || text[at - 1] == '\n' ? 1 : 0;
    return count;
}

void FigureMs(const std::string& what, double seconds)
{
    char line[160];
    std::snprintf(line, sizeof line, "%s: %.0f ms", what.c_str(), seconds * 1000.0);
    Figure(line);
}

// Waits until each of the processes satisfies done(pid); returns the
// moments, or a negative value for those that never did.
template <typename Done> std::vector<double> WaitEach(const std::vector<pid_t>& pids, double timeout, Done done)
{
    std::vector<double> when(pids.size(), -1);
    for (const double end = Now() + timeout; Now() < end; SleepSeconds(0.005)) {
        bool all = true;
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (when[i] < 0 && done(pids[i]))
                when[i] = Now();
            all = all && when[i] >= 0;
        }
        if (all)
            break;
    }
    return when;
}

// A mouse and a keyboard for the window, which answers its "USB Error"
// box with Enter.
void CreateInputs(GuestWindow::VirtualMouse& mouse, GuestWindow::VirtualKeyboard& keyboard)
{
    std::string error;
    Check(mouse.Create(kScreenWidth, kScreenHeight, error) && keyboard.Create(error),
          "a mouse and a keyboard for the window: " + error);
}

std::string ReadLink(const std::string& path)
{
    char target[PATH_MAX] = {};
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

bool UdevControl(const std::string& what)
{
    const pid_t pid = Spawn({"/bin/udevadm", "control", what}, "/run/udevadm.out", "/run/udevadm.err");
    const auto status = WaitForEnd(pid, 10.0);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// After an unplug: when the kernel removed the node, when each holder's
// descriptor closed, when the bus left sysfs (seconds after the unplug, -1:
// not within the time).
struct Release {
    double nodeRemoved = -1;
    std::vector<double> closed;
    double busGone = -1;
};

Release WatchRelease(const std::vector<pid_t>& holders, const I2cBuses::Bus& bus, double unplugged)
{
    const std::string node = "/dev/" + bus.DeviceName();
    Release release;
    release.closed.assign(holders.size(), -1);
    for (const double end = unplugged + 3.0; Now() < end; SleepSeconds(0.002)) {
        struct stat info {};
        if (release.nodeRemoved < 0 && stat(node.c_str(), &info) != 0)
            release.nodeRemoved = Now() - unplugged;
        bool all = true;
        for (std::size_t i = 0; i < holders.size(); ++i) {
            if (release.closed[i] < 0 && !Holds(holders[i], node))
                release.closed[i] = Now() - unplugged;
            all = all && release.closed[i] >= 0;
        }
        if (release.busGone < 0 && !BusExists(bus.number))
            release.busGone = Now() - unplugged;
        if (all && release.busGone >= 0 && release.nodeRemoved >= 0)
            break;
    }
    return release;
}

const char* const kHolderNames[] = {"rk9417ev", "rk9417ctl watch"};

// Unplugged: the bus goes within 0.5 s, because both let the node go as
// soon as the kernel removes it, before any transaction of theirs and
// whatever udev does. With udevHeld, udev's queue is stopped over the
// unplug, so its removal event comes only after the bus has gone. Returns
// the longest time from the node's removal to a descriptor closed.
double CheckUnplugReleases(const std::vector<pid_t>& holders, const I2cBuses::Bus& bus, bool udevHeld,
                           const std::string& round)
{
    if (udevHeld)
        Check(UdevControl("--stop-exec-queue"), round + ": udev's queue held back");
    const double unplugged = Now();
    Unplug();
    const Release release = WatchRelease(holders, bus, unplugged);
    if (udevHeld)
        Check(UdevControl("--start-exec-queue"), round + ": udev's queue let go");
    Check(release.busGone >= 0 && release.busGone <= 0.5,
          round + ": the bus left sysfs within 0.5 s of the unplug: " + std::to_string(release.busGone) + " s");
    double longest = 0;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        Check(release.closed[i] >= 0, round + ": " + kHolderNames[i] + " closed the unplugged bridge's node");
        if (release.closed[i] >= 0 && release.nodeRemoved >= 0)
            longest = std::max(longest, release.closed[i] - release.nodeRemoved);
    }
    return longest;
}

// Replugged: both open the bridge again within 3 s of its node appearing.
bool CheckReplugReopens(const std::vector<pid_t>& holders, bool figures)
{
    const double plugged = Plug();
    const auto bus = WaitForBridge(Bridge().enumerationTimeout);
    Check(bus.has_value(), "the bridge is back");
    if (!bus)
        return false;
    const double appeared = Now();
    const std::string node = "/dev/" + bus->DeviceName();
    const auto opened = WaitEach(holders, 3.0, [&](pid_t pid) { return Holds(pid, node); });
    const bool all = std::all_of(opened.begin(), opened.end(), [](double when) { return when >= 0; });
    for (std::size_t i = 0; i < holders.size(); ++i) {
        Check(opened[i] >= 0, std::string(kHolderNames[i]) +
                                  " reopened the bridge within 3 s, with no transaction asked (it was " +
                                  (Holds(holders[i], node) ? "open" : "not open") + " just after that)");
        if (opened[i] >= 0 && figures)
            FigureMs(std::string("replug to ") + kHolderNames[i] + "'s descriptor open, after the node appeared",
                     opened[i] - appeared);
    }
    if (figures)
        FigureMs("replug to the bridge's node", appeared - plugged);
    return all;
}

// Ten unplugs and replugs in a row, udev's queue held back over every
// other unplug; the figures are the longest time from the node's removal
// to a descriptor closed, with udev running and with it held.
bool CheckUnplugRounds(const std::vector<pid_t>& holders)
{
    constexpr int kRounds = 10;
    double longest[2] = {0, 0};
    bool reopened = true;
    for (int round = 1; round <= kRounds; ++round) {
        const auto bus = FindBus(true);
        Check(bus.has_value(), "round " + std::to_string(round) + ": the bridge is there");
        if (!bus)
            return false;
        const bool held = round % 2 == 0;
        const std::string name = "round " + std::to_string(round) + (held ? " (udev held back)" : "");
        longest[held] = std::max(longest[held], CheckUnplugReleases(holders, *bus, held, name));
        reopened = CheckReplugReopens(holders, round == 1) && reopened;
    }
    FigureMs("10 unplugs, udev running: node removed to the last descriptor closed, at most", longest[0]);
    FigureMs("10 unplugs, udev held back: node removed to the last descriptor closed, at most", longest[1]);
    return reopened;
}

} // namespace

void CheckIdleHoldersThroughReplug()
{
    GuestWindow::VirtualMouse mouse;
    std::string error;
    Check(mouse.Create(kScreenWidth, kScreenHeight, error), "a mouse for the window: " + error);
    bool roundsHeld = true;
    const pid_t window = StartWindowProgram(mouse.Node(), "");
    const auto menuBar = ClickReadId(mouse, window);
    Check(menuBar.has_value(), "the idle window is up and read the ID words");
    WriteFile(kWatchInput, "7904\n1024\n8400\n4096\n");
    const pid_t watch =
        Spawn({kCtl, "watch", kWatchInput, "--period", "600"}, "/run/idle-watch.out", "/run/idle-watch.err");
    for (const double end = Now() + 10.0; Now() < end && CountLines(ReadFile("/run/idle-watch.out"), "tick ") == 0;)
        SleepSeconds(0.05);
    const auto bus = FindBus(true);
    if (menuBar && bus) {
        const std::vector<pid_t> holders{window, watch};
        const double quiet = RealNow();
        const std::size_t ticks = CountLines(ReadFile("/run/idle-watch.out"), "tick ");
        roundsHeld = CheckUnplugRounds(holders);
        Check(TraceSince(quiet).empty(), "the idle window made no transaction while the bridge was away and back");
        Check(CountLines(ReadFile("/run/idle-watch.out"), "tick ") == ticks, "watch made no tick in between");
        // The line follows the reopening that /proc showed.
        bool said = false;
        for (const double end = Now() + 3.0; !said && Now() < end; SleepSeconds(0.05))
            said = Contains(ReadFile("/run/window.err"), "is back") &&
                   Contains(ReadFile("/run/idle-watch.err"), "is back");
        Check(said, "both said the bridge is back: '" + ReadFile("/run/window.err") + "', '" +
                        ReadFile("/run/idle-watch.err") + "'");
        Check(ReadIdAt(mouse, *menuBar, 10.0), "the window's next Read goes through the reopened bridge");
    }
    StopWindow(window);
    StopProcess(watch, "the idle watch");
    if (!roundsHeld)
        for (const char* file : {"/run/window.err", "/run/idle-watch.err"})
            std::printf("%s:\n%s\n", file, ReadFile(file).c_str());
}

void CheckStartedWithNothingPlugged(bool withWatch)
{
    Unplug();
    GuestWindow::VirtualMouse mouse;
    GuestWindow::VirtualKeyboard keyboard;
    CreateInputs(mouse, keyboard);
    const pid_t window = StartWindowProgram(mouse.Node(), keyboard.Node());
    WriteFile(kWatchInput, "7904\n512\n8400\n4096\n");
    const pid_t watch = withWatch ? Spawn({kCtl, "watch", kWatchInput, "--period", "0.5"}, "/run/empty-watch.out",
                                          "/run/empty-watch.err")
                                  : -1;
    // The "USB Error" box comes up once the window has started; Enter
    // answers it.
    SleepSeconds(15.0);
    keyboard.PressEnter();
    const bool watching = withWatch && StillRunning(watch);
    if (withWatch)
        Check(watching, "watch started with nothing plugged keeps running: " + ReadFile("/run/empty-watch.err"));
    Plug();
    const auto menuBar = ClickReadId(mouse, window);
    Check(menuBar.has_value(), "the window started with nothing plugged reads through the bridge plugged later");
    if (menuBar)
        Check(ClickRefreshTime(mouse, *menuBar).has_value(), "and its refresh writes there, with no restart");
    // The window's refresh writes the charge current too: it ends first.
    StopWindow(window);
    double wrote = -1;
    for (const double end = Now() + 2 * Bridge().enumerationTimeout; watching && wrote < 0 && Now() < end;
         SleepSeconds(0.1)) {
        Window probe("");
        uint16_t word = 0;
        if (probe.opened && probe.Read(0x14, word) == 0 && word == 512)
            wrote = Now();
    }
    if (!watching)
        return;
    Check(wrote >= 0, "watch started with nothing plugged writes once the bridge is there");
    StopProcess(watch, "watch started with nothing plugged");
}

namespace {

// What udev's database holds for the device node of the bus.
std::string UdevDataOfNode(const I2cBuses::Bus& bus)
{
    struct stat info {};
    if (stat(("/dev/" + bus.DeviceName()).c_str(), &info) != 0)
        return {};
    return ReadFile("/run/udev/data/c" + std::to_string(major(info.st_rdev)) + ":" +
                    std::to_string(minor(info.st_rdev)));
}

// What udev's database holds for the device the bridge's driver is bound to.
std::string UdevDataOfBridge(const I2cBuses::Bus& bridge)
{
    const std::string parent = bridge.ParentDevPath();
    const std::string subsystem = ReadLink("/sys" + parent + "/subsystem");
    return ReadFile("/run/udev/data/+" + subsystem.substr(subsystem.rfind('/') + 1) + ":" +
                    parent.substr(parent.rfind('/') + 1));
}

} // namespace

void CheckRuleApplied(const I2cBuses::Bus& bridge)
{
    // udev passes on a bridge's bind only after the events of the devices
    // below it, the node's among them, so the mark may follow the tag.
    bool tagged = false;
    bool bound = false;
    for (const double end = Now() + 5.0; !(tagged && bound) && Now() < end; SleepSeconds(0.05)) {
        tagged = Contains(UdevDataOfNode(bridge), "G:uaccess");
        bound = Contains(UdevDataOfBridge(bridge), "E:RK9417EV_BRIDGE=bound");
    }
    Check(tagged, "udev tagged the bridge's node for the user at the desk: " + UdevDataOfNode(bridge));
    const auto stub = FindBus(false);
    // No rule matches it: udev keeps no data for it at all, or none with the tag.
    Check(stub && !Contains(UdevDataOfNode(*stub), "uaccess"),
          "i2c-stub's node is left to root: " + (stub ? UdevDataOfNode(*stub) : std::string("no stub")));
    Check(bound, "udev marked the bridge's device bound: " + UdevDataOfBridge(bridge));
}

void CheckHeldAddressLetGo()
{
    const auto bus = FindBus(true);
    Check(bus.has_value(), "the bridge is plugged for the held address");
    if (!bus)
        return;
    const std::string client = std::to_string(bus->number) + "-0009";
    const std::string clientDir = "/sys/bus/i2c/devices/" + client;
    Check(WriteFile("/sys/bus/i2c/devices/" + bus->DeviceName() + "/new_device", "24c02 0x09\n"),
          "a client at 0x09 on the bridge's bus");
    bool held = false;
    for (const double end = Now() + 5.0; !held && Now() < end; SleepSeconds(0.05))
        held = access((clientDir + "/driver").c_str(), F_OK) == 0;
    Check(held, "at24 holds 0x09 on the bridge's bus");
    WriteFile(kWatchInput, "7904\n768\n8400\n4096\n");
    const pid_t watch =
        Spawn({kCtl, "watch", kWatchInput, "--period", "0.5"}, "/run/held-watch.out", "/run/held-watch.err");
    SleepSeconds(2.0);
    Check(StillRunning(watch), "watch on a bridge held at 0x09 waits: " + ReadFile("/run/held-watch.err"));
    const double letGo = Now();
    Check(WriteFile("/sys/bus/i2c/drivers/at24/unbind", client + "\n"), "at24 lets go of 0x09");
    double wrote = -1;
    for (const double end = letGo + 10.0; wrote < 0 && Now() < end; SleepSeconds(0.05)) {
        Window probe("");
        uint16_t word = 0;
        if (probe.opened && probe.Read(0x14, word) == 0 && word == 768)
            wrote = Now();
    }
    Check(wrote >= 0 && wrote - letGo < 5.0,
          "watch wrote within the retry's delay after the driver let go: " + ReadFile("/run/held-watch.err"));
    if (wrote >= 0)
        FigureMs("driver at 0x09 let go to watch's first write", wrote - letGo);
    Check(Contains(ReadFile("/run/held-watch.err"), "has a kernel driver at the charger's address; trying again"),
          "watch said why it tries again: " + ReadFile("/run/held-watch.err"));
    StopProcess(watch, "watch on the held bridge");
    WriteFile("/sys/bus/i2c/devices/" + bus->DeviceName() + "/delete_device", "0x09\n");
}

} // namespace UsbScenarios
