// A HID USB-to-I2C bridge of the FT260 kind (0403:6030), driven by the
// kernel's own hid-ft260 over dummy_hcd.
//
// The driver reads the bridge's state through feature reports on the
// control pipe (GET_REPORT: chip version 0xA0 and system settings 0xA1 at
// its probe, the I2C status 0xC0 after every transfer) and changes it with
// SET_REPORT on 0xA1 (I2C reset, clock speed). The kernel's HID gadget
// function cannot take part in that: it answers every GET_REPORT with zeros
// (which would give the driver an I2C clock of 0, a divisor) and stalls
// every SET_REPORT. So this bridge is a FunctionFS function, a HID interface
// whose control requests come to this program: its HID and report
// descriptors, its feature reports, its interrupt endpoints.
//
// Transfers are output reports on the interrupt OUT endpoint: 0xD0 to 0xDE
// carry an I2C write (address, start/stop flags, length, bytes), 0xC2 asks
// for a read, whose bytes come back as an input report 0xD0.. on the
// interrupt IN endpoint. The driver then asks for the I2C status; an
// address nobody acknowledged shows as "error, address not acknowledged",
// which the driver turns into EIO. Every request, report and answer goes to
// the log, one line each, so that the check program can see what the driver
// sent.
//
// While the silent file exists the bridge takes no output report: its OUT
// endpoint NAKs, as on a bridge whose firmware hung, and the driver's wait
// for its output report (5 s) ends in ETIMEDOUT. The control pipe, answered
// by the chip's USB engine, still works, so the driver's I2C reset after the
// failure is seen and logged.

#include "bridge_chip.h"
#include "bridge_protocols.h"
#include "gadget.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr std::size_t kReportSize = 64;
using Report = std::array<uint8_t, kReportSize>;

// HID class requests and descriptor types.
constexpr uint8_t kGetReport = 0x01;
constexpr uint8_t kSetIdle = 0x0A;
constexpr uint8_t kSetReport = 0x09;
constexpr uint8_t kFeatureReport = 0x03;
constexpr uint8_t kHidDescriptorType = 0x21;
constexpr uint8_t kReportDescriptorType = 0x22;

// Feature reports.
constexpr uint8_t kChipVersion = 0xA0;
constexpr uint8_t kSystemSettings = 0xA1;
constexpr uint8_t kI2cStatus = 0xC0;
// Requests of a SET_REPORT on the system settings.
constexpr uint8_t kSetI2cReset = 0x20;
constexpr uint8_t kSetI2cClockSpeed = 0x22;

// Output and input reports.
constexpr uint8_t kI2cReadRequest = 0xC2;
constexpr uint8_t kI2cDataFirst = 0xD0;
constexpr uint8_t kI2cDataLast = 0xDE;
constexpr std::size_t kMostReadBytes = 60;

// The I2C status: bits of its bus status byte.
constexpr uint8_t kStatusError = 0x02;
constexpr uint8_t kStatusAddressNack = 0x04;
constexpr uint8_t kStatusControllerIdle = 0x20;

// I2C mode by the pins that choose the chip's interfaces.
constexpr uint8_t kModeI2c = 0x01;

// The report descriptor: the feature reports, and every I2C data report as
// a 63-byte input and output report of its own ID.
std::vector<uint8_t> ReportDescriptor()
{
    std::vector<uint8_t> out = {
        0x06, 0x00, 0xFF, // usage page (vendor 0xFF00)
        0x09, 0x01,       // usage 1
        0xA1, 0x01,       // collection (application)
        0x15, 0x00,       //   logical minimum 0
        0x26, 0xFF, 0x00, //   logical maximum 255
        0x75, 0x08,       //   report size 8
    };
    const auto feature = [&out](uint8_t id, uint8_t bytes) {
        out.insert(out.end(), {0x85, id, 0x95, bytes, 0x09, 0x01, 0xB1, 0x02});
    };
    feature(kChipVersion, 12);
    feature(kSystemSettings, 24);
    feature(kI2cStatus, 4);
    for (unsigned id = kI2cDataFirst; id <= kI2cDataLast; ++id)
        out.insert(out.end(),
                   {0x85, static_cast<uint8_t>(id), 0x95, 0x3F, 0x09, 0x01, 0x81, 0x02, 0x09, 0x01, 0x91, 0x02});
    out.insert(out.end(), {0x85, kI2cReadRequest, 0x95, 0x3F, 0x09, 0x01, 0x91, 0x02});
    out.push_back(0xC0); // end collection
    return out;
}

void Put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    Put16(out, static_cast<uint16_t>(value & 0xFFFF));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

std::vector<uint8_t> HidDescriptor()
{
    std::vector<uint8_t> out = {9, kHidDescriptorType, 0x11, 0x01, 0, 1, kReportDescriptorType};
    Put16(out, static_cast<uint16_t>(ReportDescriptor().size()));
    return out;
}

// One speed's descriptors: the HID interface, its HID descriptor, the
// interrupt IN endpoint (ep1 below the mount) and the OUT one (ep2).
uint32_t PutSpeed(std::vector<uint8_t>& out, bool highSpeed)
{
    out.insert(out.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_HID, 0, 0, 0});
    const auto hid = HidDescriptor();
    out.insert(out.end(), hid.begin(), hid.end());
    for (const uint8_t address : {static_cast<uint8_t>(USB_DIR_IN | 1), static_cast<uint8_t>(USB_DIR_OUT | 2)}) {
        out.insert(out.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_INT});
        Put16(out, kReportSize);
        out.push_back(highSpeed ? 4 : 1); // 1 ms either way
    }
    return 4;
}

std::vector<uint8_t> Descriptors()
{
    std::vector<uint8_t> fullSpeed;
    std::vector<uint8_t> highSpeed;
    const uint32_t fullCount = PutSpeed(fullSpeed, false);
    const uint32_t highCount = PutSpeed(highSpeed, true);
    std::vector<uint8_t> out;
    Put32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    Put32(out, 0); // length, filled in below
    Put32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    Put32(out, fullCount);
    Put32(out, highCount);
    out.insert(out.end(), fullSpeed.begin(), fullSpeed.end());
    out.insert(out.end(), highSpeed.begin(), highSpeed.end());
    const auto length = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + 4, &length, sizeof length); // x86: little-endian
    return out;
}

std::vector<uint8_t> NoStrings()
{
    std::vector<uint8_t> out;
    Put32(out, FUNCTIONFS_STRINGS_MAGIC);
    Put32(out, 16);
    Put32(out, 0);
    Put32(out, 0);
    return out;
}

bool WriteAll(int fd, const std::vector<uint8_t>& data)
{
    return write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0;
}

std::string Bytes(const uint8_t* data, std::size_t length)
{
    std::string shown;
    for (std::size_t i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", data[i]);
        shown += hex;
    }
    return shown;
}

// The bridge's state and its answers, apart from how they travel.
class Ft260 {
public:
    Ft260(const std::string& absentFile, std::FILE* log) : chip_(absentFile), log_(log) {}

    // A feature report asked for with GET_REPORT, length bytes of it.
    std::vector<uint8_t> FeatureReport(uint8_t id, std::size_t length)
    {
        std::vector<uint8_t> report(length, 0);
        if (length == 0)
            return report;
        report[0] = id;
        switch (id) {
        case kChipVersion:
            Fill(report, 1, {0x02, 0x60, 0x02, 0x00});
            Log("get-report 0xa0 chip-version");
            break;
        case kSystemSettings:
            // I2C mode, 48 MHz, not suspended, ready, I2C enabled.
            Fill(report, 1, {kModeI2c, 2, 0, 1, 1});
            Log("get-report 0xa1 system-settings");
            break;
        case kI2cStatus:
            Fill(report, 1, {busStatus_, static_cast<uint8_t>(clockKhz_ & 0xFF), static_cast<uint8_t>(clockKhz_ >> 8)});
            Log("get-report 0xc0 i2c-status 0x%02x clock %u", busStatus_, clockKhz_);
            break;
        default:
            Log("get-report 0x%02x other", id);
            break;
        }
        return report;
    }

    // A SET_REPORT on the system settings: byte 1 says what to set.
    void SetFeature(const std::vector<uint8_t>& report)
    {
        const uint8_t request = report.size() > 1 ? report[1] : 0;
        if (request == kSetI2cReset) {
            busStatus_ = kStatusControllerIdle;
            Log("set-report 0xa1 i2c-reset");
        } else if (request == kSetI2cClockSpeed && report.size() >= 4) {
            clockKhz_ = static_cast<uint16_t>(report[2] | report[3] << 8);
            Log("set-report 0xa1 clock %u kHz", clockKhz_);
        } else {
            Log("set-report 0x%02x request 0x%02x:%s", report.empty() ? 0 : report[0], request,
                Bytes(report.data(), report.size()).c_str());
        }
    }

    // An output report; true with the input report to send in answer.
    bool Output(const uint8_t* report, std::size_t size, Report& answer)
    {
        if (size >= 4 && report[0] >= kI2cDataFirst && report[0] <= kI2cDataLast) {
            Write(report, size);
            return false;
        }
        if (size >= 5 && report[0] == kI2cReadRequest)
            return Read(report, answer);
        Log("output 0x%02x other", size > 0 ? report[0] : 0);
        return false;
    }

    void Silenced(bool silent) { Log(silent ? "silent: output reports refused" : "answering again"); }

    template <typename... Args> void Log(const char* format, Args... args)
    {
        if (log_ == nullptr)
            return;
        std::fprintf(log_, format, args...);
        std::fputc('\n', log_);
        std::fflush(log_);
    }

private:
    static void Fill(std::vector<uint8_t>& report, std::size_t at, std::initializer_list<uint8_t> bytes)
    {
        for (const uint8_t byte : bytes) {
            if (at < report.size())
                report[at] = byte;
            ++at;
        }
    }

    // [id, address, flag, length, bytes...]
    void Write(const uint8_t* report, std::size_t size)
    {
        const uint8_t address = report[1];
        const std::size_t length = std::min<std::size_t>(report[3], size - 4);
        const std::vector<uint8_t> bytes(report + 4, report + 4 + length);
        const bool acknowledged = chip_.Answers(address);
        if (acknowledged)
            chip_.Write(bytes);
        busStatus_ = acknowledged ? kStatusControllerIdle : kStatusControllerIdle | kStatusError | kStatusAddressNack;
        Log("output 0x%02x write address 0x%02x flag 0x%02x length %zu:%s%s", report[0], address, report[2], length,
            Bytes(bytes.data(), bytes.size()).c_str(), acknowledged ? "" : " nack");
    }

    // [0xC2, address, flag, length (2 bytes)]; the bytes come back as
    // [0xD0 + (length - 1) / 4, length, bytes...]. An address nobody
    // acknowledged gets no input report: the driver's wait for it runs out.
    bool Read(const uint8_t* report, Report& answer)
    {
        const uint8_t address = report[1];
        const std::size_t length = std::min<std::size_t>(report[3] | report[4] << 8, kMostReadBytes);
        const bool acknowledged = chip_.Answers(address);
        busStatus_ = acknowledged ? kStatusControllerIdle : kStatusControllerIdle | kStatusError | kStatusAddressNack;
        Log("output 0xc2 read address 0x%02x flag 0x%02x length %zu%s", address, report[2], length,
            acknowledged ? "" : " nack");
        if (!acknowledged || length == 0)
            return false;
        const auto bytes = chip_.Read(length);
        answer.fill(0);
        answer[0] = static_cast<uint8_t>(kI2cDataFirst + (length - 1) / 4);
        answer[1] = static_cast<uint8_t>(length);
        std::copy(bytes.begin(), bytes.end(), answer.begin() + 2);
        Log("input 0x%02x length %zu:%s", answer[0], length, Bytes(bytes.data(), bytes.size()).c_str());
        return true;
    }

    BridgeChip chip_;
    std::FILE* log_;
    uint8_t busStatus_ = kStatusControllerIdle;
    uint16_t clockKhz_ = 100;
};

// The OUT endpoint read asynchronously, so that one thread can serve the
// control pipe, the output reports and the silent file, and can take back
// a read it asked for when the bridge falls silent.
class OutputReader {
public:
    explicit OutputReader(int endpoint) : endpoint_(endpoint)
    {
        done_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (syscall(SYS_io_setup, 1, &context_) != 0)
            context_ = 0;
    }

    bool Usable() const { return done_ >= 0 && context_ != 0; }
    int DoneFd() const { return done_; }
    bool Pending() const { return pending_; }

    void Start()
    {
        if (pending_)
            return;
        request_ = {};
        request_.aio_fildes = static_cast<uint32_t>(endpoint_);
        request_.aio_lio_opcode = IOCB_CMD_PREAD;
        request_.aio_buf = reinterpret_cast<uint64_t>(buffer_.data());
        request_.aio_nbytes = buffer_.size();
        request_.aio_flags = IOCB_FLAG_RESFD;
        request_.aio_resfd = static_cast<uint32_t>(done_);
        iocb* requests[1] = {&request_};
        // EAGAIN: the endpoint is not enabled yet (opened non-blocking).
        pending_ = syscall(SYS_io_submit, context_, 1, requests) == 1;
    }

    void Cancel()
    {
        if (!pending_)
            return;
        io_event event{};
        syscall(SYS_io_cancel, context_, &request_, &event);
    }

    // The report read, once the read has ended; empty when it failed.
    std::vector<uint8_t> Finish()
    {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = read(done_, &count, sizeof count);
        io_event event{};
        timespec none{};
        if (!pending_ || syscall(SYS_io_getevents, context_, 1, 1, &event, &none) != 1)
            return {};
        pending_ = false;
        if (event.res <= 0)
            return {};
        return {buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(event.res)};
    }

private:
    int endpoint_;
    int done_ = -1;
    aio_context_t context_ = 0;
    iocb request_{};
    Report buffer_{};
    bool pending_ = false;
};

class Function {
public:
    Function(int ep0, int in, int out, Ft260& bridge, std::string silentFile)
        : ep0_(ep0), in_(in), reader_(out), bridge_(bridge), silentFile_(std::move(silentFile))
    {
    }

    int Serve()
    {
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        const std::string directory = silentFile_.empty() ? "/run" : silentFile_.substr(0, silentFile_.rfind('/'));
        if (watch < 0 || inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_DELETE) < 0 || !reader_.Usable()) {
            std::fprintf(stderr, "ft260 bridge: cannot set up its waits: %s\n", std::strerror(errno));
            return 1;
        }
        silent_ = Exists(silentFile_);
        for (;;) {
            if (enabled_ && !silent_)
                reader_.Start();
            pollfd waits[3] = {{reader_.DoneFd(), POLLIN, 0}, {ep0_, POLLIN, 0}, {watch, POLLIN, 0}};
            if (poll(waits, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                std::fprintf(stderr, "ft260 bridge: poll: %s\n", std::strerror(errno));
                return 1;
            }
            // An output report before the control request that follows it:
            // the driver asks for the status only once its report is taken.
            if ((waits[0].revents & POLLIN) != 0)
                TakeOutputReport();
            if ((waits[1].revents & POLLIN) != 0 && !ServeEvents())
                return 1;
            if ((waits[2].revents & POLLIN) != 0)
                FollowSilentFile(watch);
        }
    }

private:
    void TakeOutputReport()
    {
        const auto report = reader_.Finish();
        if (report.empty())
            return; // cancelled, or cut off by an unplug
        Report answer{};
        if (bridge_.Output(report.data(), report.size(), answer) && write(in_, answer.data(), answer.size()) < 0)
            Complain("answering with an input report");
    }

    void FollowSilentFile(int watch)
    {
        alignas(inotify_event) char events[1024];
        while (read(watch, events, sizeof events) > 0) {
        }
        const bool silent = Exists(silentFile_);
        if (silent == silent_)
            return;
        silent_ = silent;
        bridge_.Silenced(silent);
        if (silent)
            reader_.Cancel();
    }

    bool ServeEvents()
    {
        usb_functionfs_event events[4];
        const ssize_t got = read(ep0_, events, sizeof events);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EIDRM || errno == ESHUTDOWN || errno == EL2HLT)
                return true;
            std::fprintf(stderr, "ft260 bridge: reading events: %s\n", std::strerror(errno));
            return false;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
            switch (events[i].type) {
            case FUNCTIONFS_ENABLE:
                enabled_ = true;
                break;
            case FUNCTIONFS_DISABLE:
            case FUNCTIONFS_UNBIND:
                enabled_ = false;
                break;
            case FUNCTIONFS_SETUP:
                Setup(events[i].u.setup);
                break;
            default:
                break;
            }
        }
        return true;
    }

    void Setup(const usb_ctrlrequest& setup)
    {
        const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
        const uint8_t type = setup.bRequestType & USB_TYPE_MASK;
        const auto descriptorType = static_cast<uint8_t>(setup.wValue >> 8);
        const auto reportId = static_cast<uint8_t>(setup.wValue & 0xFF);
        if (type == USB_TYPE_STANDARD && in && setup.bRequest == USB_REQ_GET_DESCRIPTOR &&
            descriptorType == kReportDescriptorType)
            Answer(ReportDescriptor(), setup.wLength);
        else if (type == USB_TYPE_STANDARD && in && setup.bRequest == USB_REQ_GET_DESCRIPTOR &&
                 descriptorType == kHidDescriptorType)
            Answer(HidDescriptor(), setup.wLength);
        else if (type == USB_TYPE_CLASS && !in && setup.bRequest == kSetIdle)
            Receive(0);
        else if (type == USB_TYPE_CLASS && in && setup.bRequest == kGetReport && descriptorType == kFeatureReport)
            Answer(bridge_.FeatureReport(reportId, setup.wLength), setup.wLength);
        else if (type == USB_TYPE_CLASS && !in && setup.bRequest == kSetReport && descriptorType == kFeatureReport)
            bridge_.SetFeature(Receive(setup.wLength));
        else
            Stall(in, setup);
    }

    void Answer(std::vector<uint8_t> bytes, uint16_t length)
    {
        if (bytes.size() > length)
            bytes.resize(length);
        if (write(ep0_, bytes.data(), bytes.size()) < 0)
            Complain("answer");
    }

    std::vector<uint8_t> Receive(uint16_t length)
    {
        std::vector<uint8_t> bytes(length);
        const ssize_t got = read(ep0_, bytes.data(), bytes.size());
        if (got < 0) {
            Complain("receive");
            return {};
        }
        bytes.resize(static_cast<std::size_t>(got));
        return bytes;
    }

    // FunctionFS stalls a request when it is answered the wrong way round.
    void Stall(bool in, const usb_ctrlrequest& setup)
    {
        bridge_.Log("control 0x%02x 0x%02x value 0x%04x stalled", setup.bRequestType, setup.bRequest, setup.wValue);
        if (in) {
            [[maybe_unused]] const ssize_t ignored = read(ep0_, nullptr, 0);
        } else {
            [[maybe_unused]] const ssize_t ignored = write(ep0_, nullptr, 0);
        }
    }

    static void Complain(const char* what)
    {
        // A request cancelled by an unplug is expected; anything else is noted.
        if (errno != EIDRM && errno != ESHUTDOWN && errno != EL2HLT && errno != ECONNRESET)
            std::fprintf(stderr, "ft260 bridge: %s: %s\n", what, std::strerror(errno));
    }

    int ep0_;
    int in_;
    OutputReader reader_;
    Ft260& bridge_;
    std::string silentFile_;
    bool enabled_ = false;
    bool silent_ = false;
};

bool MountFunctionFs(const std::string& instance, const std::string& where)
{
    if (mkdir(where.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    return mount(instance.c_str(), where.c_str(), "functionfs", 0, nullptr) == 0;
}

} // namespace

int ServeFt260(const EmulatorOptions& options)
{
    const std::string instance = options.gadget;
    std::string error;
    if (!Gadget::Create(options.gadget, {0x0403, 0x6030, 0x0100, options.serial}, "ffs." + instance, {}, error)) {
        std::fprintf(stderr, "ft260 bridge: %s\n", error.c_str());
        return 1;
    }
    const std::string mountPoint = "/dev/ffs-" + instance;
    if (!MountFunctionFs(instance, mountPoint)) {
        std::fprintf(stderr, "ft260 bridge: cannot mount functionfs at %s: %s\n", mountPoint.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const int ep0 = open((mountPoint + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0 < 0 || !WriteAll(ep0, Descriptors()) || !WriteAll(ep0, NoStrings())) {
        std::fprintf(stderr, "ft260 bridge: descriptors refused: %s\n", std::strerror(errno));
        return 1;
    }
    // Non-blocking: a transfer asked for while the device is unplugged fails
    // at once instead of waiting for the next plug (where an input report
    // meant for the driver before would reach a driver that asked nothing).
    const int in = open((mountPoint + "/ep1").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    const int out = open((mountPoint + "/ep2").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (in < 0 || out < 0) {
        std::fprintf(stderr, "ft260 bridge: cannot open its endpoints: %s\n", std::strerror(errno));
        return 1;
    }
    std::FILE* log = options.logFile.empty() ? nullptr : std::fopen(options.logFile.c_str(), "a");
    Ft260 bridge(options.absentFile, log);
    Function function(ep0, in, out, bridge, options.silentFile);
    Gadget::MarkReady(options.readyFile);
    return function.Serve();
}
