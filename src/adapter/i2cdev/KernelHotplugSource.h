#pragma once

#include "adapter/i2cdev/HotplugSource.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Device events as the kernel itself sends them, on its uevent netlink
// group, for a system where no udev runs (a container, a bare initramfs).
// No rules stand behind them: a node's add says the node exists, not that
// anyone gave it access, and a bridge's device is ready only at its bind
// (the kernel's add of it comes before its driver's probe, and names no
// driver). The same subsystems as udev's monitor are let through.
namespace KernelHotplugSource {

// One message of the group: "ACTION@DEVPATH" and then "KEY=VALUE" fields,
// each ended by a zero byte. Nothing for a message that is not shaped so,
// or whose subsystem a bridge's comings and goings never touch.
std::optional<DeviceEvent> Parse(std::string_view message);

// nullptr with the reason in whyNot when the group cannot be joined.
std::unique_ptr<HotplugSource> Open(std::string& whyNot);

} // namespace KernelHotplugSource
