// A HID USB-to-I2C bridge of the MCP2221 kind: the USB function is the
// kernel's HID gadget (usb_f_hid, an interrupt endpoint each way), this code
// answers its reports, and the kernel's own hid-mcp2221 driver binds to it
// over dummy_hcd by its USB id, 04d8:00dd.
//
// Every command is one 64-byte output report whose first byte is the
// opcode; every answer is one 64-byte input report that starts with the
// same opcode and a 0 for "done". The driver sends a read-word as a write
// of the command byte without a stop, a read with a repeated start, a
// get-data that fetches the bytes and a status query; a write-word as one
// I2C write and a status query. Each is answered by its opcode, whatever
// order the driver chooses, and an opcode this bridge does not know gets
// the plain "done" answer, as the driver's GPIO queries at probe time do.
// Every command goes to the log, one line each, so that the check program
// can see what the driver really sent, and when: each line starts with the
// moment the report came, "[SECONDS] " on CLOCK_MONOTONIC, the clock every
// program of the guest shares, so that it can be set beside the driver's
// bind. While the silent file exists the
// commands are taken and logged as unanswered, as by a bridge whose
// firmware hung: the driver waits out its 4 s for each and gives ETIMEDOUT.

#include "bridge_chip.h"
#include "bridge_protocols.h"
#include "gadget.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReportSize = 64;
using Report = std::array<uint8_t, kReportSize>;

// Opcodes, the first byte of a command and of its answer.
constexpr uint8_t kStatusOrSetParameters = 0x10;
constexpr uint8_t kGetData = 0x40;
constexpr uint8_t kWrite = 0x90;
constexpr uint8_t kRead = 0x91;
constexpr uint8_t kReadRepeatedStart = 0x93;
constexpr uint8_t kWriteNoStop = 0x94;

// Status/set parameters: byte 2 asks to cancel the transfer in progress,
// byte 3 to take the clock divider in byte 4. The answer echoes both, gives
// the I2C engine's state in byte 8 and the address-not-acknowledged flag in
// byte 20.
constexpr uint8_t kCancel = 0x10;
constexpr uint8_t kSetSpeed = 0x20;
constexpr std::size_t kEngineStateAt = 8;
constexpr std::size_t kFlagsAt = 20;
constexpr uint8_t kAddressNackFlag = 0x40;

// Get data: the engine's state in byte 2, the byte count in byte 3, the
// bytes from byte 4. A count of 127 means the read failed; a count of 0
// would make the driver ask again and again, so none is ever sent.
constexpr uint8_t kEngineReadComplete = 0x55;
constexpr uint8_t kEngineAddressNack = 0x25;
constexpr uint8_t kReadFailed = 127;
constexpr std::size_t kDataAt = 4;
constexpr std::size_t kMostDataBytes = 60;

// Vendor-defined, 64 bytes each way, no report IDs.
constexpr uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF, // usage page (vendor 0xFF00)
    0x09, 0x01,       // usage 1
    0xA1, 0x01,       // collection (application)
    0x15, 0x00,       //   logical minimum 0
    0x26, 0xFF, 0x00, //   logical maximum 255
    0x75, 0x08,       //   report size 8
    0x95, 0x40,       //   report count 64
    0x09, 0x01,       //   usage 1
    0x81, 0x02,       //   input (data, variable, absolute)
    0x95, 0x40,       //   report count 64
    0x09, 0x01,       //   usage 1
    0x91, 0x02,       //   output (data, variable, absolute)
    0xC0,             // end collection
};

class HidI2cBridge {
public:
    HidI2cBridge(const std::string& absentFile, std::FILE* log) : chip_(absentFile), log_(log) {}

    void Unanswered(const Report& command) { Log("0x%02x unanswered", command[0]); }

    Report Answer(const Report& command)
    {
        Report answer{};
        answer[0] = command[0];
        switch (command[0]) {
        case kStatusOrSetParameters:
            StatusOrSetParameters(command, answer);
            break;
        case kWrite:
        case kWriteNoStop:
            I2cWrite(command);
            break;
        case kRead:
        case kReadRepeatedStart:
            I2cRead(command);
            break;
        case kGetData:
            GetData(answer);
            break;
        default:
            Log("0x%02x other", command[0]);
            break;
        }
        return answer;
    }

private:
    static std::size_t Length(const Report& command) { return command[1] | command[2] << 8; }
    static uint8_t Address7(const Report& command) { return command[3] >> 1; }

    void StatusOrSetParameters(const Report& command, Report& answer)
    {
        answer[kFlagsAt] = addressNacked_ ? kAddressNackFlag : 0;
        answer[kEngineStateAt] = 0;
        if (command[2] == kCancel) {
            answer[2] = kCancel;
            addressNacked_ = false;
            pending_.clear();
        }
        if (command[3] == kSetSpeed) {
            answer[3] = kSetSpeed;
            answer[4] = command[4];
        }
        Log("0x10 status%s%s%s divider 0x%02x", command[2] == kCancel ? " cancel" : "",
            command[3] == kSetSpeed ? " set-speed" : "", answer[kFlagsAt] != 0 ? " nack" : "", command[4]);
    }

    void I2cWrite(const Report& command)
    {
        const std::size_t length = std::min(Length(command), kReportSize - kDataAt);
        const std::vector<uint8_t> bytes(command.begin() + kDataAt, command.begin() + kDataAt + length);
        addressNacked_ = !chip_.Answers(Address7(command));
        if (!addressNacked_)
            chip_.Write(bytes);
        std::string shown;
        for (const uint8_t byte : bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", byte);
            shown += hex;
        }
        Log("0x%02x write address 0x%02x length %zu:%s", command[0], Address7(command), length, shown.c_str());
    }

    void I2cRead(const Report& command)
    {
        addressNacked_ = !chip_.Answers(Address7(command));
        pending_ = addressNacked_ ? std::vector<uint8_t>() : chip_.Read(Length(command));
        Log("0x%02x read address 0x%02x length %zu", command[0], Address7(command), Length(command));
    }

    void GetData(Report& answer)
    {
        if (addressNacked_ || pending_.empty()) {
            answer[2] = addressNacked_ ? kEngineAddressNack : 0;
            answer[3] = kReadFailed;
            Log("0x40 get-data failed");
            return;
        }
        const std::size_t count = std::min(pending_.size(), kMostDataBytes);
        answer[2] = kEngineReadComplete;
        answer[3] = static_cast<uint8_t>(count);
        std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count), answer.begin() + kDataAt);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
        Log("0x40 get-data %zu bytes", count);
    }

    template <typename... Args> void Log(const char* format, Args... args)
    {
        if (log_ == nullptr)
            return;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::fprintf(log_, "[%lld.%06ld] ", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
        std::fprintf(log_, format, args...);
        std::fputc('\n', log_);
        std::fflush(log_);
    }

    BridgeChip chip_;
    std::FILE* log_;
    bool addressNacked_ = false;
    std::vector<uint8_t> pending_;
};

bool Exists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

// The HID function's device node: /dev/hidgN, N its minor number.
std::string DeviceNode(const std::string& functionPath)
{
    unsigned major = 0;
    unsigned minor = 0;
    std::FILE* dev = std::fopen((functionPath + "/dev").c_str(), "r");
    if (dev == nullptr)
        return {};
    const bool parsed = std::fscanf(dev, "%u:%u", &major, &minor) == 2;
    std::fclose(dev);
    return parsed ? "/dev/hidg" + std::to_string(minor) : std::string();
}

// The HID gadget's node exists only while the gadget is bound to a UDC: it
// comes with each plug and goes with each unplug. inotify on /dev tells
// when, so the bridge waits without waking while it is unplugged.
class HidNode {
public:
    explicit HidNode(std::string path) : path_(std::move(path)), name_(path_.substr(path_.rfind('/') + 1))
    {
        watch_ = inotify_init1(IN_CLOEXEC);
        if (watch_ >= 0)
            inotify_add_watch(watch_, "/dev", IN_CREATE | IN_DELETE);
        fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    }

    bool Watching() const { return watch_ >= 0; }

    // Waits for the next command report; false when there is none to take.
    bool NextCommand(Report& command)
    {
        pollfd waits[2] = {{watch_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (poll(waits, fd_ >= 0 ? 2 : 1, -1) < 0)
            return false;
        if ((waits[0].revents & POLLIN) != 0)
            FollowNode();
        if (fd_ < 0 || (waits[1].revents & POLLIN) == 0)
            return false;
        const ssize_t got = read(fd_, command.data(), command.size());
        return got > 0;
    }

    void Send(const Report& answer)
    {
        if (fd_ >= 0 && write(fd_, answer.data(), answer.size()) < 0 && errno != ESHUTDOWN)
            std::fprintf(stderr, "hid bridge: answering 0x%02x: %s\n", answer[0], std::strerror(errno));
    }

private:
    void FollowNode()
    {
        alignas(inotify_event) char events[1024];
        const ssize_t got = read(watch_, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && name_ == event->name) {
                if ((event->mask & IN_DELETE) != 0 && fd_ >= 0) {
                    close(fd_);
                    fd_ = -1;
                }
                if ((event->mask & IN_CREATE) != 0 && fd_ < 0)
                    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }

    std::string path_;
    std::string name_;
    int watch_ = -1;
    int fd_ = -1;
};

} // namespace

int ServeHidI2c(const EmulatorOptions& options)
{
    const std::string function = "hid." + options.gadget;
    const std::string descriptor(std::begin(kReportDescriptor), std::end(kReportDescriptor));
    std::string error;
    const bool made = Gadget::Create(options.gadget, {0x04d8, 0x00dd, 0x0100, options.serial}, function,
                                     {{"protocol", "0"},
                                      {"subclass", "0"},
                                      {"report_length", std::to_string(kReportSize)},
                                      {"no_out_endpoint", "0"},
                                      {"report_desc", descriptor}},
                                     error);
    if (!made) {
        std::fprintf(stderr, "hid bridge: %s\n", error.c_str());
        return 1;
    }
    const std::string node = DeviceNode(Gadget::Path(options.gadget) + "/functions/" + function);
    HidNode device(node);
    if (node.empty() || !device.Watching()) {
        std::fprintf(stderr, "hid bridge: cannot watch for the node '%s': %s\n", node.c_str(), std::strerror(errno));
        return 1;
    }
    std::FILE* log = options.logFile.empty() ? nullptr : std::fopen(options.logFile.c_str(), "a");
    HidI2cBridge bridge(options.absentFile, log);
    Gadget::MarkReady(options.readyFile);
    for (;;) {
        Report command{};
        if (!device.NextCommand(command))
            continue;
        if (Exists(options.silentFile))
            bridge.Unanswered(command);
        else
            device.Send(bridge.Answer(command));
    }
}
