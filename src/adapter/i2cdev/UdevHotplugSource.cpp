#include "adapter/i2cdev/UdevHotplugSource.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <libudev.h>
#include <unistd.h>

namespace UdevHotplugSource {
namespace {

// udev's daemon creates its control socket here as it starts; without it
// no event ever reaches the "udev" source.
constexpr const char* kUdevControl = "/run/udev/control";

std::string Text(const char* value)
{
    return value ? std::string(value) : std::string();
}

DeviceEvent::Action ActionOf(std::string_view action)
{
    using Action = DeviceEvent::Action;
    if (action == "add")
        return Action::Add;
    if (action == "remove")
        return Action::Remove;
    if (action == "change")
        return Action::Change;
    if (action == "bind")
        return Action::Bind;
    if (action == "unbind")
        return Action::Unbind;
    return Action::Other;
}

class UdevSource final : public HotplugSource {
public:
    UdevSource(udev* context, udev_monitor* monitor) : udev_(context), monitor_(monitor) {}
    ~UdevSource() override
    {
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }
    UdevSource(const UdevSource&) = delete;
    UdevSource& operator=(const UdevSource&) = delete;

    int Descriptor() const override { return udev_monitor_get_fd(monitor_); }

    std::optional<DeviceEvent> Next() override
    {
        // The monitor's socket does not block: nothing waiting gives null
        // with EAGAIN. Any other error (ENOBUFS when the socket's buffer
        // overflowed) means events were dropped.
        errno = 0;
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device) {
            if (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return std::nullopt;
            DeviceEvent lost;
            lost.action = DeviceEvent::Action::Lost;
            return lost;
        }
        DeviceEvent event;
        event.action = ActionOf(Text(udev_device_get_action(device)));
        event.subsystem = Text(udev_device_get_subsystem(device));
        event.devPath = Text(udev_device_get_devpath(device));
        event.devNode = Text(udev_device_get_devnode(device));
        event.driver = Text(udev_device_get_driver(device));
        udev_device_unref(device);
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
    udev* context = udev_new();
    udev_monitor* monitor = context ? udev_monitor_new_from_netlink(context, "udev") : nullptr;
    bool ready = monitor != nullptr;
    for (const char* subsystem : {"i2c-dev", "i2c", "usb", "hid", "platform"})
        ready = ready && udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, nullptr) >= 0;
    ready = ready && udev_monitor_enable_receiving(monitor) >= 0;
    if (!ready) {
        whyNot =
            "no device events from udev here (its monitor cannot be made: " + std::string(std::strerror(errno)) + ")";
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
        return nullptr;
    }
    return std::make_unique<UdevSource>(context, monitor);
}

} // namespace UdevHotplugSource
