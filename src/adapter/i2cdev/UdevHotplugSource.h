#pragma once

#include "adapter/i2cdev/HotplugSource.h"

#include <memory>
#include <string>

// Device events from udev's monitor on the "udev" source: events as udev
// passes them on after its rules ran, so a node that appears already
// carries its access rights. Only the subsystems a bridge's arrival and
// departure touch are let through: i2c-dev, usb, hid and platform (where
// some bridges' I2C functions sit), and i2c, where a driver binding or
// letting go of the charger's address says so.
namespace UdevHotplugSource {

// nullptr with the reason in whyNot when udev does not run here (no
// /run/udev/control, as in a container or a bare initramfs) or its monitor
// cannot be made.
std::unique_ptr<HotplugSource> Open(std::string& whyNot);

} // namespace UdevHotplugSource
