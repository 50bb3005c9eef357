#include "adapter/i2cdev/UdevHotplugSource.h"

#include "adapter/i2cdev/KernelHotplugSource.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <dlfcn.h>
#include <libudev.h>
#include <unistd.h>

namespace UdevHotplugSource {
namespace {

// udev's daemon creates its control socket here as it starts; without it
// no event ever reaches the "udev" source.
constexpr const char* kUdevControl = "/run/udev/control";
constexpr const char* kLibudev = "libudev.so.1";

// libudev, opened by the first command that watches device events: a
// one-shot command does not load it at start. Its header is the contract;
// the functions are looked up by name in the library's default version.
struct Udev {
    decltype(&::udev_new) newContext = nullptr;
    decltype(&::udev_unref) unref = nullptr;
    decltype(&::udev_monitor_new_from_netlink) monitorNew = nullptr;
    decltype(&::udev_monitor_filter_add_match_subsystem_devtype) monitorMatch = nullptr;
    decltype(&::udev_monitor_enable_receiving) monitorEnable = nullptr;
    decltype(&::udev_monitor_get_fd) monitorFd = nullptr;
    decltype(&::udev_monitor_receive_device) monitorReceive = nullptr;
    decltype(&::udev_monitor_unref) monitorUnref = nullptr;
    decltype(&::udev_device_get_action) deviceAction = nullptr;
    decltype(&::udev_device_get_subsystem) deviceSubsystem = nullptr;
    decltype(&::udev_device_get_devpath) deviceDevPath = nullptr;
    decltype(&::udev_device_get_devnode) deviceDevNode = nullptr;
    decltype(&::udev_device_get_driver) deviceDriver = nullptr;
    decltype(&::udev_device_unref) deviceUnref = nullptr;
    std::string error; // empty once every function was found
};

template <typename Function> bool Bind(void* library, const char* name, Function*& function, std::string& error)
{
    // POSIX lets the object pointer of dlsym be converted to a function's.
    function = reinterpret_cast<Function*>(::dlsym(library, name));
    if (!function)
        error = std::string(kLibudev) + " has no " + name;
    return function != nullptr;
}

Udev Load()
{
    Udev udev;
    // Bound at once, so that what the library lacks shows here, not at a call.
    void* library = ::dlopen(kLibudev, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        udev.error = reason ? reason : std::string(kLibudev) + " cannot be loaded";
        return udev;
    }
    std::string& error = udev.error;
    const bool bound = Bind(library, "udev_new", udev.newContext, error) &&
                       Bind(library, "udev_unref", udev.unref, error) &&
                       Bind(library, "udev_monitor_new_from_netlink", udev.monitorNew, error) &&
                       Bind(library, "udev_monitor_filter_add_match_subsystem_devtype", udev.monitorMatch, error) &&
                       Bind(library, "udev_monitor_enable_receiving", udev.monitorEnable, error) &&
                       Bind(library, "udev_monitor_get_fd", udev.monitorFd, error) &&
                       Bind(library, "udev_monitor_receive_device", udev.monitorReceive, error) &&
                       Bind(library, "udev_monitor_unref", udev.monitorUnref, error) &&
                       Bind(library, "udev_device_get_action", udev.deviceAction, error) &&
                       Bind(library, "udev_device_get_subsystem", udev.deviceSubsystem, error) &&
                       Bind(library, "udev_device_get_devpath", udev.deviceDevPath, error) &&
                       Bind(library, "udev_device_get_devnode", udev.deviceDevNode, error) &&
                       Bind(library, "udev_device_get_driver", udev.deviceDriver, error) &&
                       Bind(library, "udev_device_unref", udev.deviceUnref, error);
    // Bound, it stays loaded for the life of the process.
    if (!bound)
        ::dlclose(library);
    return udev;
}

const Udev& Library()
{
    static const Udev udev = Load();
    return udev;
}

std::string Text(const char* value)
{
    return value ? std::string(value) : std::string();
}

class UdevSource final : public HotplugSource {
public:
    UdevSource(udev* context, udev_monitor* monitor) : udev_(context), monitor_(monitor) {}
    ~UdevSource() override
    {
        Library().monitorUnref(monitor_);
        Library().unref(udev_);
    }
    UdevSource(const UdevSource&) = delete;
    UdevSource& operator=(const UdevSource&) = delete;

    int Descriptor() const override { return Library().monitorFd(monitor_); }

    std::optional<DeviceEvent> Next() override
    {
        // The monitor's socket does not block: nothing waiting gives null
        // with EAGAIN. Any other error (ENOBUFS when the socket's buffer
        // overflowed) means events were dropped.
        errno = 0;
        udev_device* device = Library().monitorReceive(monitor_);
        if (!device) {
            if (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return std::nullopt;
            DeviceEvent lost;
            lost.action = DeviceEvent::Action::Lost;
            return lost;
        }
        DeviceEvent event;
        event.action = DeviceActionNamed(Text(Library().deviceAction(device)));
        event.subsystem = Text(Library().deviceSubsystem(device));
        event.devPath = Text(Library().deviceDevPath(device));
        event.devNode = Text(Library().deviceDevNode(device));
        event.driver = Text(Library().deviceDriver(device));
        Library().deviceUnref(device);
        return event;
    }

private:
    udev* udev_;
    udev_monitor* monitor_;
};

} // namespace

std::unique_ptr<HotplugSource> Open(std::string& whyNot)
{
    if (::access(kUdevControl, F_OK) != 0) {
        whyNot = std::string("no device events from udev here (") + kUdevControl + ": " + std::strerror(errno) + ")";
        return nullptr;
    }
    const Udev& library = Library();
    if (!library.error.empty()) {
        whyNot = "no device events from udev here (" + library.error + ")";
        return nullptr;
    }
    udev* context = library.newContext();
    udev_monitor* monitor = context ? library.monitorNew(context, "udev") : nullptr;
    bool ready = monitor != nullptr;
    for (const std::string_view subsystem : kBridgeSubsystems)
        ready = ready && library.monitorMatch(monitor, std::string(subsystem).c_str(), nullptr) >= 0;
    ready = ready && library.monitorEnable(monitor) >= 0;
    if (!ready) {
        whyNot =
            "no device events from udev here (its monitor cannot be made: " + std::string(std::strerror(errno)) + ")";
        if (monitor)
            library.monitorUnref(monitor);
        if (context)
            library.unref(context);
        return nullptr;
    }
    return std::make_unique<UdevSource>(context, monitor);
}

std::unique_ptr<HotplugSource> OpenOrKernel(std::string& whyNot)
{
    std::string whyNotUdev;
    if (auto source = Open(whyNotUdev))
        return source;
    std::string whyNotKernel;
    if (auto source = KernelHotplugSource::Open(whyNotKernel))
        return source;
    whyNot = whyNotUdev + "; " + whyNotKernel;
    return nullptr;
}

} // namespace UdevHotplugSource
