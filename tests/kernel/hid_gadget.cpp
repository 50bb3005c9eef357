/*
 * Makes a USB HID gadget function for one emulated bridge and relays reports between the host's
 * driver and that bridge. DeviceNode finds the function's /dev/hidgN from the minor number in
 * configfs, and HidNode keeps that node's descriptor open across plugs and unplugs by watching
 * /dev with inotify. Serve creates the gadget and finds the node before it marks the ready file.
 * It then loops for good: it takes one output report, and either logs it as unanswered while the
 * silent file exists or sends each input report that the bridge's Output returns.
 */
#include "hid_gadget.h"

#include "gadget.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace HidGadget {

namespace {

using HidReports::Report;

// The HID function's device node: /dev/hidgN, N its minor number.
std::string DeviceNode(const std::string& functionPath)
{
    // The dev file holds "major:minor", and only the minor picks the node: "236:0" gives
    // /dev/hidg0. A missing or unparsable file gives an empty string.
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
    // name_ is the part after the last '/', "hidg0" for "/dev/hidg0", because inotify names events
    // relative to the watched directory.
    explicit HidNode(std::string path) : path_(std::move(path)), name_(path_.substr(path_.rfind('/') + 1))
    {
        // The watch is set before the open, so a node that appears in between is caught by one or
        // the other; the fd_ < 0 test in FollowNode keeps it from being opened twice. The open
        // fails while unplugged and fd_ stays -1 until IN_CREATE.
        watch_ = inotify_init1(IN_CLOEXEC);
        if (watch_ >= 0)
            inotify_add_watch(watch_, "/dev", IN_CREATE | IN_DELETE);
        fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~HidNode()
    {
        if (fd_ >= 0)
            close(fd_);
        if (watch_ >= 0)
            close(watch_);
    }
    HidNode(const HidNode&) = delete;
    HidNode& operator=(const HidNode&) = delete;

    bool Watching() const { return watch_ >= 0; }

    // Waits for the next output report; empty when there is none to take.
    std::vector<uint8_t> NextReport()
    {
        // The wait has no timeout. With fd_ closed only the watch is polled, so an unplugged
        // gadget blocks until /dev changes.
        pollfd waits[2] = {{watch_, POLLIN, 0}, {fd_, POLLIN, 0}};
        if (poll(waits, fd_ >= 0 ? 2 : 1, -1) < 0)
            return {};
        // After FollowNode has just opened the node, waits[1].revents is still 0, so the first
        // report is taken on the next call.
        if ((waits[0].revents & POLLIN) != 0)
            FollowNode();
        if (fd_ < 0 || (waits[1].revents & POLLIN) == 0)
            return {};
        Report report{};
        // A short read leaves the zeroed tail of report as it is; a failed or empty read gives an
        // empty vector, which Serve skips.
        const ssize_t got = read(fd_, report.data(), report.size());
        // Every report is the whole 64 bytes, whatever the driver sent.
        return got > 0 ? std::vector<uint8_t>(report.begin(), report.end()) : std::vector<uint8_t>();
    }

    void Send(const Report& answer)
    {
        // Nothing is sent while the node is closed, and a write failing with ESHUTDOWN passes
        // without a message. Any other failure prints the answer's opcode and the error.
        if (fd_ >= 0 && write(fd_, answer.data(), answer.size()) < 0 && errno != ESHUTDOWN)
            std::fprintf(stderr, "hid bridge: answering 0x%02x: %s\n", answer[0], std::strerror(errno));
    }

private:
    void FollowNode()
    {
        // One read can hold several events, each a header followed by len name bytes, hence the
        // step sizeof(inotify_event) + len. Events for other files in /dev are skipped, and a
        // failed read leaves the loop empty.
        alignas(inotify_event) char events[1024];
        const ssize_t got = read(watch_, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && name_ == event->name) {
                // When a delete and a create for the node arrive in one batch, they are handled in
                // order, so the old descriptor is closed before the new node is opened.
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

int Serve(const EmulatorOptions& options, uint16_t vendor, uint16_t product, HidReports::Bridge& bridge)
{
    // configfs names a function directory "type.instance".
    const std::string function = "hid." + options.gadget;
    const auto reportDescriptor = bridge.ReportDescriptor();
    const std::string descriptor(reportDescriptor.begin(), reportDescriptor.end());
    std::string error;
    // The report descriptor's raw bytes travel in a std::string. no_out_endpoint 0 keeps the OUT
    // interrupt endpoint that carries the output reports.
    const bool made = Gadget::Create(options.gadget, {vendor, product, 0x0100, options.serial}, function,
                                     {{"protocol", "0"},
                                      {"subclass", "0"},
                                      {"report_length", std::to_string(HidReports::kReportSize)},
                                      {"no_out_endpoint", "0"},
                                      {"report_desc", descriptor}},
                                     error);
    if (!made) {
        std::fprintf(stderr, "hid bridge: %s\n", error.c_str());
        return 1;
    }
    const std::string node = DeviceNode(Gadget::Path(options.gadget) + "/functions/" + function);
    HidNode device(node);
    // A node that is not yet open is no failure here, since the watch opens it when it appears.
    if (node.empty() || !device.Watching()) {
        std::fprintf(stderr, "hid bridge: cannot watch for the node '%s': %s\n", node.c_str(), std::strerror(errno));
        return 1;
    }
    Gadget::MarkReady(options.readyFile);
    for (;;) {
        const auto report = device.NextReport();
        if (report.empty())
            continue;
        // The silent file is tested for each report, so creating or removing it takes effect at
        // once. The report is still read, so the driver's transfer completes but gets no answer.
        if (Gadget::Exists(options.silentFile)) {
            bridge.Unanswered(report);
            continue;
        }
        // Answers go out in the order Output gives them.
        for (const auto& answer : bridge.Output(report))
            device.Send(answer);
    }
}

} // namespace HidGadget
