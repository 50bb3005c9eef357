#include "usb_checks.h"

#include "kernel_uevents.h"

#include "adapter/i2cdev/I2cOs.h"
#include "core/ChargerRegisters.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace UsbChecks {

using GuestChecks::Check;
using GuestChecks::Now;
using GuestChecks::ReadFile;
using GuestChecks::SleepSeconds;
using GuestChecks::WriteFile;

const BridgeKind kTinyUsb{"i2c-tiny-usb", "tiny", "i2c-tiny-usb at bus ", "", 20.0};
// hid-mcp2221's probe on the guest's kernel waits out its own commands, 4 s
// each, while the HID layer still holds the answers back: about 25 s.
const BridgeKind kHidI2c{.label = "hid-i2c",
                         .gadget = "hid",
                         .adapterPrefix = "MCP2221 usb-i2c bridge",
                         .hidId = "04D8:00DD",
                         .enumerationTimeout = 60.0,
                         .logBesideBind = true};
// hid-ft260's probe asks for three feature reports and ends with its sysfs
// attributes; its transfers wait 5 s for each report.
const BridgeKind kFt260{.label = "ft260",
                        .gadget = "ft260",
                        .adapterPrefix = "FT260 usb-i2c bridge",
                        .hidId = "0403:6030",
                        .enumerationTimeout = 20.0,
                        .probeEndMark = "chip_mode",
                        .absentStatus = 5, // EIO
                        .attemptTimeout = 5.0,
                        .commandLog = "/run/ft260-bridge.log",
                        .silentMark = "i2c-reset"};
// hid-cp2112's probe reads and sets the SMBus settings and ends with its
// sysfs attributes; it reports an address not acknowledged as ETIMEDOUT,
// which the i2c-dev component gives as ENXIO when it came back at once.
const BridgeKind kCp2112{.label = "cp2112",
                         .gadget = "cp2112",
                         .adapterPrefix = "CP2112 SMBus Bridge",
                         .hidId = "10C4:EA90",
                         .enumerationTimeout = 20.0,
                         .probeEndMark = "release_version",
                         .absentStatus = 6, // ETIMEDOUT at once, given as ENXIO
                         .attemptTimeout = 5.0,
                         .commandLog = "/run/cp2112-bridge.log",
                         .silentMark = "silent: output reports refused"};

namespace {

constexpr const char* kUdcName = "dummy_udc.0";
// dummy_hcd has one port; the bridge's interface 0 there.
constexpr const char* kBridgeInterface = "1-1:1.0";

const BridgeKind* g_bridge = &kTinyUsb;
// The device events since the last plug of a bridge with a timed command
// log, heard from before that plug.
std::optional<KernelUevents::Listener> g_events;
std::optional<double> g_lastBind;

// The first write after the bind comes from the program that held on to the
// bridge; a user would find a longer wait sluggish.
constexpr double kLongestBindToWrite = 0.5;

std::string UdcFile()
{
    return std::string("/sys/kernel/config/usb_gadget/") + g_bridge->gadget + "/UDC";
}

bool AuthorizeBridgeInterface()
{
    const std::string authorized = std::string("/sys/bus/usb/devices/") + kBridgeInterface + "/authorized";
    const double end = Now() + 20.0;
    while (Now() < end) {
        // Authorizing does not probe by itself; the driver is asked after.
        if (access(authorized.c_str(), W_OK) == 0)
            return WriteFile(authorized, "1\n") &&
                   WriteFile("/sys/bus/usb/drivers_probe", std::string(kBridgeInterface) + "\n");
        SleepSeconds(0.002);
    }
    return false;
}

} // namespace

// hid-mcp2221's probe ends with its GPIO chip: the chip's device appears
// below the HID device ("0003:04D8:00DD.0001/gpiochip2") only after the
// driver has asked each line's direction. The HID device's driver link is
// no sign, as it is made before the probe starts.
bool HidProbeEnded()
{
    const std::string interface = std::string("/sys/bus/usb/devices/") + kBridgeInterface;
    DIR* entries = opendir(interface.c_str());
    if (entries == nullptr)
        return false;
    bool ended = false;
    while (const dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.find(g_bridge->hidId) == std::string::npos)
            continue;
        std::string devicePath = interface;
        devicePath.append("/").append(name);
        DIR* device = opendir(devicePath.c_str());
        while (device != nullptr && !ended) {
            const dirent* child = readdir(device);
            if (child == nullptr)
                break;
            ended = std::string(child->d_name).starts_with(g_bridge->probeEndMark);
        }
        if (device != nullptr)
            closedir(device);
    }
    closedir(entries);
    return ended;
}

void UseBridge(const BridgeKind& kind)
{
    g_bridge = &kind;
    GuestChecks::SetContext(kind.label);
}

const BridgeKind& Bridge()
{
    return *g_bridge;
}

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

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::optional<I2cBuses::Bus> FindBus(bool usb)
{
    for (const auto& bus : I2cBuses::List(SystemI2cOs())) {
        if (usb && bus.adapterName.starts_with(g_bridge->adapterPrefix))
            return bus;
        if (!usb && bus.adapterName == kStubName)
            return bus;
    }
    return std::nullopt;
}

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

namespace {

bool IsBridgeBind(const KernelUevents::Uevent& event)
{
    return event.action == "bind" && event.subsystem == "hid" && !event.driver.empty() &&
           Contains(event.devPath, g_bridge->hidId);
}

// When the first event that match accepts arrived; the bridge is the one
// bus plugged in, so the i2c-dev node added is its node.
std::optional<double> FirstArrival(const std::vector<KernelUevents::Uevent>& events,
                                   const std::function<bool(const KernelUevents::Uevent&)>& match)
{
    for (const auto& event : events)
        if (match(event))
            return event.arrived;
    return std::nullopt;
}

// Waits for the end of the HID driver's probe: its bind event where events
// are heard, and its last device in sysfs.
void WaitForHidProbe(double plugged)
{
    const double end = plugged + g_bridge->enumerationTimeout;
    if (g_events) {
        const auto bind = g_events->WaitFor(
            [](const KernelUevents::Uevent& event) { return !event.fromUdev && IsBridgeBind(event); }, end - Now());
        if (bind)
            g_lastBind = bind->arrived;
        Check(bind.has_value(), std::string("the kernel said the ") + g_bridge->label + " driver bound its device" +
                                    (g_events->Listening() ? "" : " (its uevent groups could not be joined)"));
    }
    bool ended = false;
    for (; !ended && Now() < end; SleepSeconds(0.05))
        ended = HidProbeEnded();
    Check(ended, std::string("the ") + g_bridge->label + " driver's probe ended");
    char figure[96];
    std::snprintf(figure, sizeof figure, "%s: plug to the end of the driver's probe %.1f s", g_bridge->label,
                  (g_lastBind ? *g_lastBind : Now()) - plugged);
    Figure(figure);
}

} // namespace

double Plug(bool waitForProbe)
{
    const bool waitForHid = *g_bridge->hidId != '\0' && waitForProbe;
    // Listening from before the plug, so that no event comes first, for the
    // bridges whose command log is set beside the events.
    g_events.reset();
    g_lastBind.reset();
    if (waitForHid && g_bridge->logBesideBind)
        g_events.emplace();
    const double plugged = Now();
    // The write to drivers_probe that authorizing makes returns only once
    // the driver's probe has ended; the events are timed meanwhile.
    Check(WriteFile(UdcFile(), std::string(kUdcName) + "\n"),
          std::string("binding the ") + g_bridge->label + " gadget to the UDC");
    Check(AuthorizeBridgeInterface(),
          std::string("interface 0 of the ") + g_bridge->label + " bridge appeared and was authorized");
    if (waitForHid)
        WaitForHidProbe(plugged);
    return plugged;
}

std::optional<double> LastBind()
{
    return g_lastBind;
}

bool BridgeCommand::Transfer() const
{
    // The MCP2221's I2C opcodes: write, read, repeated-start read, write
    // without stop, get data.
    return Write() || text.starts_with("0x91") || text.starts_with("0x93") || text.starts_with("0x94") ||
           text.starts_with("0x40");
}

bool BridgeCommand::Write() const
{
    return text.starts_with("0x90");
}

std::vector<BridgeCommand> CommandLog()
{
    std::vector<BridgeCommand> commands;
    std::istringstream lines(ReadFile(g_bridge->commandLog));
    for (std::string line; std::getline(lines, line);) {
        BridgeCommand command;
        const auto stampEnd = line.find("] ");
        if (line.starts_with('[') && stampEnd != std::string::npos) {
            command.time = std::strtod(line.c_str() + 1, nullptr);
            line.erase(0, stampEnd + 2);
        }
        command.text = line;
        commands.push_back(command);
    }
    return commands;
}

std::vector<std::string> CommandLines()
{
    std::vector<std::string> lines;
    for (auto& command : CommandLog())
        lines.push_back(std::move(command.text));
    return lines;
}

void ShowCommands(const std::string& when, const std::vector<std::string>& lines)
{
    std::printf("%s: %s\n", g_bridge->label, when.c_str());
    for (const auto& line : lines)
        std::printf("%s:   bridge log: %s\n", g_bridge->label, line.c_str());
}

bool AnyContains(const std::vector<std::string>& lines, const std::string& part)
{
    return CountContaining(lines, part) > 0;
}

std::ptrdiff_t CountContaining(const std::vector<std::string>& lines, const std::string& part)
{
    return std::count_if(lines.begin(), lines.end(), [&part](const auto& line) { return Contains(line, part); });
}

void CheckNothingBeforeBind(const std::string& label, double plugged)
{
    if (!g_bridge->logBesideBind)
        return;
    const auto bind = LastBind();
    Check(bind.has_value() && g_events, "the driver's bind was seen at the replug while " + label + " ran");
    if (!bind || !g_events)
        return;
    const auto events = g_events->Received();
    const auto node = [](bool fromUdev) {
        return [fromUdev](const KernelUevents::Uevent& event) {
            return event.fromUdev == fromUdev && event.action == "add" && event.subsystem == "i2c-dev";
        };
    };
    const auto nodeMade = FirstArrival(events, node(false));
    const auto nodePassedOn = FirstArrival(events, node(true));
    const auto bindPassedOn =
        FirstArrival(events, [](const KernelUevents::Uevent& event) { return event.fromUdev && IsBridgeBind(event); });
    // Otherwise nothing could have reached the bridge before the bind.
    Check(nodeMade && *nodeMade < *bind,
          "the bridge's bus had its node before its driver's bind, while " + label + " ran");
    int beforeBind = 0;
    int probeCommands = 0;
    std::string first;
    std::optional<double> firstWrite;
    for (const auto& command : CommandLog()) {
        if (command.time < plugged)
            continue;
        if (!command.Transfer()) {
            probeCommands += command.time < *bind ? 1 : 0;
            continue;
        }
        if (command.time < *bind) {
            ++beforeBind;
            first = first.empty() ? command.text : first;
        } else if (!firstWrite && command.Write()) {
            firstWrite = command.time;
        }
    }
    // The driver's own commands at its probe (its speed, its GPIO lines)
    // come before the bind: the log and the bind are on one clock.
    Check(probeCommands > 0,
          "the driver's own commands at its probe are logged before its bind, while " + label + " ran");
    Check(beforeBind == 0, std::to_string(beforeBind) + " I2C transfers reached the " + g_bridge->label +
                               " bridge before its driver's bind, while " + label + " ran; the first: " + first);
    Check(firstWrite.has_value(), "a write reached the bridge after the bind while " + label + " ran");
    const auto sinceBind = [&](const std::optional<double>& moment) {
        return moment ? (*moment - *bind) * 1000.0 : -1.0;
    };
    char figure[400];
    std::snprintf(figure, sizeof figure,
                  "%s: replug while %s ran: %d I2C transfers before the driver's bind (%.1f s after the plug, "
                  "%d of the driver's own commands before it; "
                  "the bus's node made %.1f s before it, passed on by udev %.0f ms after it, the bind %.0f ms "
                  "after it); first write %.0f ms after the bind",
                  g_bridge->label, label.c_str(), beforeBind, *bind - plugged, probeCommands,
                  -sinceBind(nodeMade) / 1000.0, sinceBind(nodePassedOn), sinceBind(bindPassedOn),
                  sinceBind(firstWrite));
    Figure(figure);
    if (firstWrite)
        Check(*firstWrite - *bind <= kLongestBindToWrite,
              "the first write came within 500 ms after the bind while " + label + " ran");
}

void Unplug()
{
    Check(WriteFile(UdcFile(), "\n"), std::string("unbinding the ") + g_bridge->label + " gadget from the UDC");
}

void SilenceBridge(bool silent)
{
    if (silent)
        Check(WriteFile(kSilentFile, "1\n"), "silencing the bridge");
    else
        Check(unlink(kSilentFile) == 0, "letting the bridge answer again");
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& outFile, const std::string& errFile,
            const std::vector<std::pair<std::string, std::string>>& environment)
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

std::vector<std::string> CommandsOf(const std::vector<std::string>& arguments, Outcome& outcome)
{
    const std::size_t before = CommandLines().size();
    outcome = Run(arguments);
    auto added = CommandLines();
    added.erase(added.begin(), added.begin() + static_cast<std::ptrdiff_t>(std::min(before, added.size())));
    std::string what = "rk9417ctl";
    for (const auto& argument : arguments)
        what += " " + argument;
    ShowCommands(what + ": exit " + std::to_string(outcome.status) + ", printed '" + outcome.out + "'" +
                     (outcome.err.empty() ? std::string() : ", said '" + outcome.err + "'"),
                 added);
    return added;
}

std::vector<std::string> CommandsWithChipAbsent(const std::vector<std::string>& arguments, Outcome& outcome)
{
    Check(WriteFile(kAbsentFile, "1"), "taking the chip off the bus");
    auto lines = CommandsOf(arguments, outcome);
    unlink(kAbsentFile);
    return lines;
}

std::string Show(const Outcome& outcome)
{
    return "exit " + std::to_string(outcome.status) + ", out '" + outcome.out + "', err '" + outcome.err + "'";
}

bool StillRunning(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

std::optional<int> WaitForEnd(pid_t pid, double timeout)
{
    int status = 0;
    for (const double end = Now() + timeout; Now() < end; SleepSeconds(0.01))
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
    return std::nullopt;
}

bool HoldsStopSignals(pid_t pid)
{
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const auto at = status.find("SigBlk:");
    if (at == std::string::npos)
        return false;
    const unsigned long long blocked = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    const unsigned long long stop = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
    return (blocked & stop) == stop;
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

int32_t Window::Read(uint8_t command, uint16_t& word)
{
    uint8_t ms = 0;
    uint8_t ls = 0;
    comm->nDeviceAddress() = Communication::kChargerAddress;
    const int32_t result = comm->ReadWordRetry(command, ms, ls);
    word = static_cast<uint16_t>(ms << 8 | ls);
    return result;
}

int32_t Window::Write(uint8_t command, uint16_t word)
{
    comm->nDeviceAddress() = Communication::kChargerAddress;
    return comm->WriteWordRetry(command, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word & 0xFF));
}

bool Window::Tick(uint16_t chargeCurrent)
{
    bool ok = true;
    for (const auto id : ChargerRegisters::kWriteOrder) {
        const auto& reg = ChargerRegisters::Get(id);
        const uint16_t word = id == ChargerRegisters::Id::ChargeCurrent ? chargeCurrent : reg.initialWord;
        ok = Write(reg.command, word) == 0 && ok;
    }
    return ok;
}

std::string Window::Adapter() const
{
    return counter != nullptr ? counter->DescribeAdapterInUse() : std::string();
}

} // namespace UsbChecks
