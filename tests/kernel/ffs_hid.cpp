/*
 * Runs an emulated HID bridge as a FunctionFS function of a configfs gadget, with one thread
 * serving everything. Serve creates the gadget, mounts FunctionFS, writes the descriptors on ep0
 * and opens ep1 (interrupt IN) and ep2 (interrupt OUT), then hands them to Function. Function
 * polls three things: ep0 events, whose control requests go to the Bridge's descriptor and feature
 * hooks; an asynchronous read on ep2, whose output reports go to Bridge::Output and whose answers
 * leave on ep1; and inotify on the silent file's directory, which cancels the pending read while
 * the file exists.
 */
#include "ffs_hid.h"

#include "gadget.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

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

namespace FfsHid {

namespace {

// HID class requests and descriptor types.
constexpr uint8_t kGetReport = 0x01;
constexpr uint8_t kSetIdle = 0x0A;
constexpr uint8_t kSetReport = 0x09;
// The report type sits in the high byte of wValue for GET_REPORT and SET_REPORT; 3 selects a
// feature report.
constexpr uint8_t kFeatureReport = 0x03;
constexpr uint8_t kHidDescriptorType = 0x21;
constexpr uint8_t kReportDescriptorType = 0x22;

using Gadget::Put16;
using Gadget::Put32;

// Nine bytes: length, type 0x21, HID version 1.11, country 0, one class descriptor of type 0x22,
// then the report descriptor's length in two bytes.
std::vector<uint8_t> HidDescriptor(std::size_t reportDescriptorLength)
{
    std::vector<uint8_t> out = {9, kHidDescriptorType, 0x11, 0x01, 0, 1, kReportDescriptorType};
    Put16(out, static_cast<uint16_t>(reportDescriptorLength));
    return out;
}

// One speed's descriptors: the HID interface, its HID descriptor, the
// interrupt IN endpoint (ep1 below the mount) and the OUT one (ep2).
uint32_t PutSpeed(std::vector<uint8_t>& out, bool highSpeed, const std::vector<uint8_t>& hid)
{
    // Interface 0, alternate setting 0, two endpoints, HID class with no subclass, protocol or
    // string.
    out.insert(out.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_HID, 0, 0, 0});
    out.insert(out.end(), hid.begin(), hid.end());
    for (const uint8_t address : {static_cast<uint8_t>(USB_DIR_IN | 1), static_cast<uint8_t>(USB_DIR_OUT | 2)}) {
        out.insert(out.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_INT});
        Put16(out, HidReports::kReportSize);
        // High speed counts in 2^(4-1) = 8 microframes of 125 µs; full speed counts in 1 ms
        // frames.
        out.push_back(highSpeed ? 4 : 1); // 1 ms either way
    }
    // Four descriptors went in (interface, HID, two endpoints); the descriptor writer needs this
    // count, so it must change with the inserts above.
    return 4;
}

bool WriteDescriptors(int ep0, const std::vector<uint8_t>& hid)
{
    std::vector<uint8_t> fullSpeed;
    std::vector<uint8_t> highSpeed;
    const uint32_t fullCount = PutSpeed(fullSpeed, false, hid);
    const uint32_t highCount = PutSpeed(highSpeed, true, hid);
    return Gadget::WriteFunctionFsDescriptors(ep0, fullSpeed, fullCount, highSpeed, highCount);
}

// The OUT endpoint read asynchronously, so that one thread can serve the
// control pipe, the output reports and the silent file, and can take back
// a read it asked for when the bridge falls silent.
class OutputReader {
public:
    // If the eventfd or the AIO context cannot be made, Usable turns false and Serve gives up
    // before polling.
    explicit OutputReader(int endpoint) : endpoint_(endpoint)
    {
        done_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (syscall(SYS_io_setup, 1, &context_) != 0)
            context_ = 0;
    }
    ~OutputReader()
    {
        if (context_ != 0)
            syscall(SYS_io_destroy, context_);
        if (done_ >= 0)
            close(done_);
    }
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    bool Usable() const { return done_ >= 0 && context_ != 0; }
    int DoneFd() const { return done_; }
    bool Pending() const { return pending_; }

    // At most one read is outstanding. With IOCB_FLAG_RESFD its completion bumps the eventfd,
    // which is what the poll loop watches.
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

    // pending_ stays set: the cancelled read still ends through the eventfd, and Finish collects
    // it and clears the flag.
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
        // Reading the eventfd resets its count so that poll does not report the same completion
        // again.
        [[maybe_unused]] const ssize_t ignored = read(done_, &count, sizeof count);
        io_event event{};
        timespec none{};
        // The zero timeout only collects a read that has already ended; when none has, pending_
        // stays set and nothing is returned.
        if (!pending_ || syscall(SYS_io_getevents, context_, 1, 1, &event, &none) != 1)
            return {};
        pending_ = false;
        // A negative result is an error code, such as a cancel or an unplug, and zero bytes is no
        // report; both give an empty report.
        if (event.res <= 0)
            return {};
        return {buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(event.res)};
    }

private:
    int endpoint_;
    int done_ = -1;
    aio_context_t context_ = 0;
    // The request and the buffer belong to the kernel while a read is pending, which is why they
    // are members and the class cannot be copied.
    iocb request_{};
    HidReports::Report buffer_{};
    bool pending_ = false;
};

class Function {
public:
    Function(int ep0, int in, int out, Bridge& bridge, std::vector<uint8_t> hid, std::string silentFile)
        : ep0_(ep0), control_(ep0, "hid bridge"), in_(in), reader_(out), bridge_(bridge), hid_(std::move(hid)),
          silentFile_(std::move(silentFile))
    {
    }

    int Serve()
    {
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        // inotify cannot watch a file that does not exist yet, so its directory is watched
        // instead; with no silent file, /run is watched and never changes the state.
        const std::string directory = silentFile_.empty() ? "/run" : silentFile_.substr(0, silentFile_.rfind('/'));
        if (watch < 0 || inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_DELETE) < 0 || !reader_.Usable()) {
            std::fprintf(stderr, "hid bridge: cannot set up its waits: %s\n", std::strerror(errno));
            return 1;
        }
        silent_ = Gadget::Exists(silentFile_);
        for (;;) {
            // Reads start only after FUNCTIONFS_ENABLE, because the endpoint refuses them before
            // then. While silent, no read starts, so output reports wait unread.
            if (enabled_ && !silent_)
                reader_.Start();
            pollfd waits[3] = {{reader_.DoneFd(), POLLIN, 0}, {ep0_, POLLIN, 0}, {watch, POLLIN, 0}};
            if (poll(waits, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                std::fprintf(stderr, "hid bridge: poll: %s\n", std::strerror(errno));
                return 1;
            }
            // An output report before the control request that follows it:
            // the driver asks for the status only once its report is taken.
            if ((waits[0].revents & POLLIN) != 0)
                TakeOutputReport();
            // ServeEvents fails only on an unexpected read error on ep0, which ends the bridge
            // with status 1.
            if ((waits[1].revents & POLLIN) != 0 && !ServeEvents())
                return 1;
            if ((waits[2].revents & POLLIN) != 0)
                FollowSilentFile(watch);
        }
    }

private:
    // Each answer goes out as one input report on the non-blocking IN endpoint. After the first
    // failed write, the remaining answers are dropped.
    void TakeOutputReport()
    {
        const auto report = reader_.Finish();
        if (report.empty())
            return; // cancelled, or cut off by an unplug
        for (const auto& answer : bridge_.Output(report)) {
            if (write(in_, answer.data(), answer.size()) < 0) {
                control_.Complain("answering with an input report");
                return;
            }
        }
    }

    // Every pending event is drained, because changes to other files in the directory arrive too;
    // then the file's existence alone decides the new state.
    void FollowSilentFile(int watch)
    {
        alignas(inotify_event) char events[1024];
        while (read(watch, events, sizeof events) > 0) {
        }
        const bool silent = Gadget::Exists(silentFile_);
        if (silent == silent_)
            return;
        silent_ = silent;
        bridge_.Silenced(silent);
        if (silent)
            reader_.Cancel();
    }

    // Up to four events come per read. The listed errors leave the loop running; any other error
    // stops it.
    bool ServeEvents()
    {
        usb_functionfs_event events[4];
        const ssize_t got = read(ep0_, events, sizeof events);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EIDRM || errno == ESHUTDOWN || errno == EL2HLT)
                return true;
            std::fprintf(stderr, "hid bridge: reading events: %s\n", std::strerror(errno));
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

    // Requests are routed by type, direction and request code. A GET_DESCRIPTOR names the
    // descriptor type in wValue's high byte, and a report request carries the report ID in its low
    // byte. Anything unmatched is stalled in the request's own direction.
    void Setup(const usb_ctrlrequest& setup)
    {
        const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
        const uint8_t type = setup.bRequestType & USB_TYPE_MASK;
        const auto descriptorType = static_cast<uint8_t>(setup.wValue >> 8);
        const auto reportId = static_cast<uint8_t>(setup.wValue & 0xFF);
        if (type == USB_TYPE_STANDARD && in && setup.bRequest == USB_REQ_GET_DESCRIPTOR &&
            descriptorType == kReportDescriptorType)
            control_.Answer(bridge_.ReportDescriptor(), setup.wLength);
        else if (type == USB_TYPE_STANDARD && in && setup.bRequest == USB_REQ_GET_DESCRIPTOR &&
                 descriptorType == kHidDescriptorType)
            control_.Answer(hid_, setup.wLength);
        else if (type == USB_TYPE_CLASS && !in && setup.bRequest == kSetIdle)
            control_.Receive(0);
        else if (type == USB_TYPE_CLASS && in && setup.bRequest == kGetReport && descriptorType == kFeatureReport)
            AnswerFeature(bridge_.GetFeature(reportId, setup.wLength), setup);
        else if (type == USB_TYPE_CLASS && !in && setup.bRequest == kSetReport && descriptorType == kFeatureReport)
            bridge_.SetFeature(control_.Receive(setup.wLength));
        else
            control_.Stall(in);
    }

    // An empty report from the bridge means it does not know the ID, so the request is stalled.
    void AnswerFeature(const std::vector<uint8_t>& report, const usb_ctrlrequest& setup)
    {
        if (report.empty())
            control_.Stall(true);
        else
            control_.Answer(report, setup.wLength);
    }

    int ep0_;
    Gadget::Ep0 control_;
    int in_;
    OutputReader reader_;
    Bridge& bridge_;
    std::vector<uint8_t> hid_;
    std::string silentFile_;
    bool enabled_ = false;
    bool silent_ = false;
};

// An existing directory is accepted. The mount source must be the instance name that the gadget's
// ffs.<instance> function uses.
bool MountFunctionFs(const std::string& instance, const std::string& where)
{
    if (mkdir(where.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    return mount(instance.c_str(), where.c_str(), "functionfs", 0, nullptr) == 0;
}

} // namespace

int Serve(const EmulatorOptions& options, uint16_t vendor, uint16_t product, Bridge& bridge)
{
    const std::string instance = options.gadget;
    std::string error;
    // The function name ffs.<instance> ties the gadget to the FunctionFS mount of the same
    // instance name made below.
    if (!Gadget::Create(options.gadget, {vendor, product, 0x0100, options.serial}, "ffs." + instance, {}, error)) {
        std::fprintf(stderr, "hid bridge %s: %s\n", instance.c_str(), error.c_str());
        return 1;
    }
    const std::string mountPoint = "/dev/ffs-" + instance;
    if (!MountFunctionFs(instance, mountPoint)) {
        std::fprintf(stderr, "hid bridge: cannot mount functionfs at %s: %s\n", mountPoint.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // FunctionFS creates ep1 and ep2 only once descriptors have been written to ep0, so the
    // endpoints must be opened after this.
    const int ep0 = open((mountPoint + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    const auto hid = HidDescriptor(bridge.ReportDescriptor().size());
    if (ep0 < 0 || !WriteDescriptors(ep0, hid)) {
        std::fprintf(stderr, "hid bridge %s: descriptors refused: %s\n", instance.c_str(), std::strerror(errno));
        return 1;
    }
    // Non-blocking: a transfer asked for while the device is unplugged fails
    // at once instead of waiting for the next plug (where an input report
    // meant for the driver before would reach a driver that asked nothing).
    const int in = open((mountPoint + "/ep1").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    const int out = open((mountPoint + "/ep2").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (in < 0 || out < 0) {
        std::fprintf(stderr, "hid bridge %s: cannot open its endpoints: %s\n", instance.c_str(), std::strerror(errno));
        return 1;
    }
    Function function(ep0, in, out, bridge, hid, options.silentFile);
    // The ready file appears only after descriptors and endpoints are in place, so binding the
    // gadget to a UDC finds the function complete.
    Gadget::MarkReady(options.readyFile);
    return function.Serve();
}

} // namespace FfsHid
