#pragma once

#include "adapter/i2cdev/HotplugSource.h"

#include <memory>
#include <string>

// Device events from udev's monitor on the "udev" source: events as udev
// passes them on after its rules ran, so a node that appears already
// carries its access rights. Only the subsystems a bridge's arrival and
// departure touch are let through (kBridgeSubsystems).
namespace UdevHotplugSource {

// nullptr with the reason in whyNot when udev does not run here (no
// /run/udev/control, as in a container or a bare initramfs) or its monitor
// cannot be made.
std::unique_ptr<HotplugSource> Open(std::string& whyNot);

// The programs' source: udev's where udev runs, else the kernel's own
// events, so that without udev a bridge still probing is not taken before
// its driver's bind; nullptr with both reasons when neither can be had.
std::unique_ptr<HotplugSource> OpenOrKernel(std::string& whyNot);

} // namespace UdevHotplugSource
