#pragma once

// What the i2c-dev component's tests share: the fake kernel below it, a sysfs
// tree built from a layout text, and the names it lists.

#include "FakeI2c.h"
#include "adapter/AdapterStatus.h"
#include "adapter/Communication.h"
#include "adapter/ComponentRegistry.h"
#include "adapter/frmUSB.h"
#include "adapter/i2cdev/I2cBuses.h"
#include "adapter/i2cdev/I2cDevComponent.h"
#include "adapter/i2cdev/I2cOs.h"
#include "adapter/i2cdev/KnownBridges.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fnmatch.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace fs = std::filesystem;

namespace I2cDevTest {

using FakeI2c::FakeI2cOs;
using FakeI2c::FakeTree;
using FakeI2c::kWordFuncs;
using FakeI2c::Touch;

inline std::string FreeNames(I2cDevComponent& component, int32_t& count)
{
    std::string names = "stale";
    count = -1;
    component.FindFreeDevices(1, count, names);
    return names;
}

// Lays out buses from a compact description: "usb:3 pci:0 usb:5:held
// usb:6:byteonly usb:7:eacces usb:8:timedout usb:9:nofuncs".
inline void Build(FakeTree& tree, FakeI2cOs& os, const QString& layout)
{
    for (const QString& item : layout.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(':');
        const int bus = parts[1].toInt();
        const bool usb = parts[0] == "usb";
        if (parts[0] == "tuner") // a TV tuner's bus, below USB
            tree.AddAdapter(bus, "em28xx #0", FakeTree::Parent::Usb, "em28xx");
        else if (parts[0] == "camera") // a laptop's USB I/O expander for its camera
            tree.AddAdapter(bus, "ljca-i2c", FakeTree::Parent::Usb, "ljca-i2c");
        else
            tree.AddAdapter(bus, (usb ? "USB bridge " : "SMBus host ") + std::to_string(bus),
                            usb ? FakeTree::Parent::Usb : FakeTree::Parent::Pci);
        const std::string node = (tree.Dev() / ("i2c-" + std::to_string(bus))).string();
        const QString flag = parts.size() > 2 ? parts[2] : QString();
        if (flag == "held")
            tree.HoldCharger(bus);
        else if (flag == "byteonly")
            os.funcs[node] =
                I2C_FUNC_SMBUS_READ_BYTE_DATA | I2C_FUNC_SMBUS_WRITE_BYTE_DATA | I2C_FUNC_SMBUS_READ_WORD_DATA;
        else if (flag == "eacces")
            os.openErrors[node] = EACCES;
        else if (flag == "timedout") // a bridge busy or hung, whose driver says so
            os.funcsErrors[node] = ETIMEDOUT;
        else if (flag == "nofuncs") // the same, from a driver that then reports no functions
            os.funcs[node] = 0;
    }
}

struct OpenedBus {
    FakeTree tree;
    FakeI2cOs* os = nullptr;
    std::unique_ptr<frmUSB> usb;
    std::unique_ptr<Communication> comm;

    // A CP2112 unless told otherwise.
    explicit OpenedBus(const std::string& adapterName = "CP2112 SMBus Bridge on hidraw0",
                       const std::string& driver = FakeTree::kBridgeDriver)
    {
        tree.AddAdapter(3, adapterName, FakeTree::Parent::Usb, driver);
        auto fake = tree.MakeOs();
        os = fake.get();
        usb = std::make_unique<frmUSB>(std::make_unique<I2cDevComponent>(std::move(fake)));
        comm = std::make_unique<Communication>(*usb);
        if (!usb->OpenFirstFreeDevice())
            qFatal("the fake bus did not open");
        os->ioctls.clear();
    }
    I2cDevComponent& Component() { return static_cast<I2cDevComponent&>(usb->Component()); }
};

} // namespace I2cDevTest
