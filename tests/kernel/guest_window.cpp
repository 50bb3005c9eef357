/*
 * Drives a program in the guest through a virtual keyboard and mouse made with uinput, and parses
 * the trace of word reads and writes. UinputDevice::Make opens /dev/uinput, lets a callback
 * declare the event types and codes, sets the device up and creates it, and then waits for its
 * readable /dev/input node. The keyboard presses chords and the mouse clicks at absolute
 * positions, each event batch ended by a sync. ReadTrace turns trace lines into TraceLine values
 * whose times are UTC epoch seconds, the clock RealNow reads, so the two can be compared.
 */
#include "guest_window.h"

#include "guest_checks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace GuestWindow {

namespace {

// The event node of the input device uinput made: a directory
// /sys/class/input/inputN/eventM names it.
std::string EventNode(const std::string& sysname)
{
    const std::string directory = "/sys/class/input/" + sysname;
    DIR* entries = opendir(directory.c_str());
    if (entries == nullptr)
        return {};
    std::string node;
    // The first entry whose name begins with "event" is taken; an empty string means the directory
    // is missing or no node is listed yet.
    while (const dirent* entry = readdir(entries)) {
        if (std::strncmp(entry->d_name, "event", 5) == 0) {
            node = std::string("/dev/input/") + entry->d_name;
            break;
        }
    }
    closedir(entries);
    return node;
}

bool SetAxis(int fd, int code, int size)
{
    uinput_abs_setup axis{};
    axis.code = static_cast<uint16_t>(code);
    axis.absinfo.minimum = 0;
    axis.absinfo.maximum = size - 1;
    return ioctl(fd, UI_ABS_SETUP, &axis) == 0;
}

// Waits for the event node of the device uinput made on fd.
bool FindEventNode(int fd, std::string& node, std::string& error)
{
    char sysname[64] = {};
    // The kernel's name of the new device, such as "input7", is the directory under
    // /sys/class/input.
    if (ioctl(fd, UI_GET_SYSNAME(sizeof sysname), sysname) < 0) {
        error = "uinput names no device";
        return false;
    }
    // devtmpfs makes the node shortly after the device is registered.
    for (const double end = GuestChecks::Now() + 5.0; GuestChecks::Now() < end; GuestChecks::SleepSeconds(0.01)) {
        // Polls every 10 ms, for up to 5 s, until the node is listed and readable.
        node = EventNode(sysname);
        if (!node.empty() && access(node.c_str(), R_OK) == 0)
            return true;
    }
    error = std::string("no event node for ") + sysname;
    // A failure leaves node empty rather than naming a node that cannot be read.
    node.clear();
    return false;
}

} // namespace

UinputDevice::~UinputDevice()
{
    // fd_ below zero means Make never opened uinput, so there is no device to destroy.
    if (fd_ < 0)
        return;
    // The device is destroyed before its descriptor is closed.
    ioctl(fd_, UI_DEV_DESTROY);
    close(fd_);
}

bool UinputDevice::Make(const char* name, const std::function<bool(int)>& declare, std::string& error)
{
    fd_ = open("/dev/uinput", O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = std::string("cannot open /dev/uinput: ") + std::strerror(errno);
        return false;
    }
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    // A name longer than the setup's name field is cut to fit.
    std::snprintf(setup.name, sizeof setup.name, "%s", name);
    // The capability bits are declared before UI_DEV_SETUP and UI_DEV_CREATE. The error text takes
    // errno from whichever call failed last.
    if (!declare(fd_) || ioctl(fd_, UI_DEV_SETUP, &setup) != 0 || ioctl(fd_, UI_DEV_CREATE) != 0) {
        error = std::string("uinput refused the ") + name + ": " + std::strerror(errno);
        return false;
    }
    // Make succeeds only when the event node turned up within the wait.
    return FindEventNode(fd_, node_, error);
}

void UinputDevice::Emit(int type, int code, int value)
{
    input_event event{};
    event.type = static_cast<uint16_t>(type);
    event.code = static_cast<uint16_t>(code);
    event.value = value;
    // A failed write is printed and not returned to the caller.
    if (write(fd_, &event, sizeof event) != static_cast<ssize_t>(sizeof event))
        std::printf("virtual input: write failed: %s\n", std::strerror(errno));
}

void UinputDevice::Sync()
{
    // SYN_REPORT closes a batch, so readers take the events before it together.
    Emit(EV_SYN, SYN_REPORT, 0);
}

bool VirtualKeyboard::Create(std::string& error)
{
    return Make(
        "guest keyboard",
        [](int fd) {
            bool declared = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0;
            // Only these four keys are declared, and Press and ChooseExit use no others.
            for (const int key : {KEY_ENTER, KEY_LEFTALT, KEY_F, KEY_UP})
                declared = declared && ioctl(fd, UI_SET_KEYBIT, key) == 0;
            return declared;
        },
        error);
}

void VirtualKeyboard::Press(std::initializer_list<int> chord)
{
    // Each key goes down with its own sync, and the chord is held 50 ms. The keys are released in
    // reverse order, so Alt+F lets go of F before Alt.
    for (const int key : chord) {
        Emit(EV_KEY, key, 1);
        Sync();
    }
    GuestChecks::SleepSeconds(0.05);
    for (auto key = std::rbegin(chord); key != std::rend(chord); ++key) {
        Emit(EV_KEY, *key, 0);
        Sync();
    }
}

void VirtualKeyboard::PressEnter()
{
    Press({KEY_ENTER});
}

void VirtualKeyboard::ChooseExit()
{
    Press({KEY_LEFTALT, KEY_F});
    // The pause gives the menu time to open before Up and Enter reach it.
    GuestChecks::SleepSeconds(0.2);
    Press({KEY_UP});
    Press({KEY_ENTER});
}

bool VirtualMouse::Create(int screenWidth, int screenHeight, std::string& error)
{
    return Make(
        "guest mouse",
        [screenWidth, screenHeight](int fd) {
            // Each axis runs from 0 to size-1, e.g. 0 to 1919 on a screen 1920 wide.
            return ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) == 0 &&
                   ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0 && ioctl(fd, UI_SET_ABSBIT, ABS_X) == 0 &&
                   ioctl(fd, UI_SET_ABSBIT, ABS_Y) == 0 && SetAxis(fd, ABS_X, screenWidth) &&
                   SetAxis(fd, ABS_Y, screenHeight);
        },
        error);
}

void VirtualMouse::ClickAt(int x, int y)
{
    // The plugin takes the first position it sees as a reference only, and
    // ignores an axis that did not change: two moves make sure the last one
    // lands.
    Emit(EV_ABS, ABS_X, x - 1);
    Emit(EV_ABS, ABS_Y, y - 1);
    Sync();
    GuestChecks::SleepSeconds(0.05);
    Emit(EV_ABS, ABS_X, x);
    Emit(EV_ABS, ABS_Y, y);
    Sync();
    GuestChecks::SleepSeconds(0.05);
    // Button down and up are separate synced batches, 50 ms apart, so the press and the release
    // arrive as two events.
    Emit(EV_KEY, BTN_LEFT, 1);
    Sync();
    GuestChecks::SleepSeconds(0.05);
    Emit(EV_KEY, BTN_LEFT, 0);
    Sync();
}

std::vector<TraceLine> ReadTrace(const std::string& path)
{
    // "2026-12-13T14:05:09.042+00:00 write-word addr=0x12 cmd=0x14 data=0x0400 status=0"
    std::vector<TraceLine> lines;
    std::istringstream text(GuestChecks::ReadFile(path));
    std::string line;
    while (std::getline(text, line)) {
        std::tm when{};
        int ms = 0;
        char sign = '+';
        int offsetHours = 0;
        int offsetMinutes = 0;
        char kind[16] = {};
        unsigned address = 0;
        unsigned command = 0;
        char data[8] = {};
        int status = 0;
        // All 15 fields must match, or the line is skipped; %15s and %7s keep within kind and
        // data.
        const int fields =
            std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%d%c%d:%d %15s addr=0x%x cmd=0x%x data=%7s status=%d",
                        &when.tm_year, &when.tm_mon, &when.tm_mday, &when.tm_hour, &when.tm_min, &when.tm_sec, &ms,
                        &sign, &offsetHours, &offsetMinutes, kind, &address, &command, data, &status);
        if (fields != 15)
            continue;
        // struct tm counts years from 1900 and months from 0.
        when.tm_year -= 1900;
        when.tm_mon -= 1;
        // "+02:00" gives 7200 seconds, which are subtracted to turn the local time into UTC.
        const int offset = (sign == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
        TraceLine parsed;
        // timegm reads the fields as UTC; the milliseconds are added as a fraction, e.g. .042 adds
        // 0.042.
        parsed.time = static_cast<double>(timegm(&when) - offset) + ms / 1000.0;
        parsed.write = std::strcmp(kind, "write-word") == 0;
        parsed.command = command;
        // "0x0400" begins with '0' and is read in base 16 as 1024; any other text gives -1.
        parsed.data = data[0] == '0' ? static_cast<int>(std::strtol(data, nullptr, 16)) : -1;
        parsed.status = status;
        lines.push_back(parsed);
    }
    return lines;
}

double RealNow()
{
    timespec now{};
    // CLOCK_REALTIME, unlike Now's monotonic clock, is on the same scale as the times ReadTrace
    // returns.
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace GuestWindow
