#pragma once

// The i2c-dev component over a fake kernel, driven by a script of device
// events and sysfs changes, for the hotplug tests.

#include "FakeI2c.h"
#include "ScriptedHotplugSource.h"
#include "adapter/frmUSB.h"
#include "adapter/i2cdev/I2cDevComponent.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace HotplugBench {

namespace fs = std::filesystem;

using FakeI2c::FakeI2cOs;
using FakeI2c::FakeTree;

inline std::string BridgeName(int bus)
{
    char name[64];
    std::snprintf(name, sizeof name, "i2c-tiny-usb at bus 001 device %03d", bus);
    return name;
}

inline DeviceEvent Event(DeviceEvent::Action action, const std::string& subsystem, const std::string& devPath,
                         const std::string& devNode = {}, const std::string& driver = {})
{
    DeviceEvent event;
    event.action = action;
    event.subsystem = subsystem;
    event.devPath = devPath;
    event.devNode = devNode;
    event.driver = driver;
    return event;
}

// The i2c-dev component over a fake kernel, driven by a script of steps that
// change the fake sysfs tree and send device events as the kernel and udev
// would. The steps, separated by ";":
//   bridge N PORT [SERIAL]  a bridge's adapter i2c-N appears in sysfs, its
//                           driver probing (no events)
//   cp2112 N PORT           another kind of bridge's adapter i2c-N appears
//   tuner N PORT | camera N PORT
//                           an adapter i2c-N of another USB device's driver
//   pcibus N                a main-board adapter i2c-N appears in sysfs
//   bound N | probing N     udev's database marks i2c-N's bridge as bound, or
//                           as still probing (no event)
//   start | start-noudev | start-kernel | start-named NAME
//                           the component starts and opens as the window does
//                           ($DEV in NAME stands for the fake /dev); with
//                           start-kernel no udev runs and the events are the
//                           kernel's own: bind and unbind mark nothing
//   plug N                  the events of a plug: USB device, interface, HID
//                           device and i2c-dev node added (no bind yet)
//   plug-probing N          the same, with the driver in the HID device's add,
//                           as udev names it when a rule read the driver link
//                           during the probe
//   bind N | unbind N       the bridge's driver binds or lets go of i2c-N's parent
//   trigger N               an add event of i2c-N's bound parent (udevadm trigger)
//   bind-other N            another driver binds the bridge's USB interface
//   change N | node N       an i2c-dev change or add event for i2c-N, the node
//                           processed by udev
//   unprocessed N           udev has not processed i2c-N's node yet
//   remove-node N           an i2c-dev remove event for i2c-N alone
//   unplug N                the bridge leaves: sysfs, /dev, the open
//                           descriptor, and the events of an unplug
//   vanish N                the same without any event (as while udev is
//                           held up): only the node's unlinking tells
//   chmod N                 the node's access changes (udev's uaccess)
//   lost                    the monitor reports events lost (ENOBUFS)
//   link N NAME             a link $DEV/NAME to i2c-N's node
//   hold N | free N         a kernel driver binds 0x09 on i2c-N, or lets go
//   other                   events of an unrelated USB device
//   eacces N | allow N      opening /dev/i2c-N fails with EACCES, or works
//   handle                  the component handles the waiting events
//   retry                   the retry timer runs out and the component handles it
//   read                    one read-word transaction
struct Bench {
    FakeTree tree;
    FakeI2cOs* os = nullptr;
    ScriptedHotplugSource* source = nullptr;
    std::unique_ptr<frmUSB> usb;
    int changes = 0;
    int lastStatus = -1;
    std::set<std::string> refusedAtStart; // eacces before the start
    int unarmedRetries = 0;               // retry steps that found no timer armed
    std::string startError;               // why the component could not be made
    bool kernelEvents = false;            // started with the kernel's own events, no udev

    I2cDevComponent& Component() { return static_cast<I2cDevComponent&>(usb->Component()); }

    void Run(const QString& script)
    {
        tree.LoadI2cDev();
        for (const QString& step : script.split(';'))
            if (!step.trimmed().isEmpty() && startError.empty())
                Step(step.trimmed());
    }

    void Step(const QString& step)
    {
        const QStringList words = step.split(' ', Qt::SkipEmptyParts);
        const QString verb = words.value(0);
        const int bus = words.value(1).toInt();
        if (verb == "bridge")
            tree.AddAdapterAtPort(bus, BridgeName(bus), words.value(2).toStdString(), words.value(3).toStdString());
        else if (verb == "cp2112")
            tree.AddAdapterAtPort(bus, "CP2112 SMBus Bridge on hidraw" + std::to_string(bus),
                                  words.value(2).toStdString());
        else if (verb == "tuner")
            tree.AddAdapterAtPort(bus, "em28xx #0", words.value(2).toStdString(), {}, "em28xx");
        else if (verb == "camera")
            tree.AddAdapterAtPort(bus, "ljca-i2c", words.value(2).toStdString(), {}, "ljca-i2c");
        else if (verb == "pcibus")
            tree.AddAdapter(bus, "SMBus host " + std::to_string(bus), FakeTree::Parent::Pci);
        else if (verb == "bound" || verb == "probing")
            tree.MarkBridge(bus, verb.toStdString());
        else if (verb.startsWith("start"))
            Start(verb, step.section(' ', 1).replace("$DEV", QString::fromStdString(tree.Dev().string())));
        else if (verb == "plug" || verb == "plug-probing")
            Plug(bus, verb == "plug" ? std::string() : FakeTree::kBridgeDriver);
        else if (verb == "bind") {
            tree.BindDriver(tree.ParentDevPath(bus), FakeTree::kBridgeDriver);
            if (!kernelEvents)
                tree.MarkBridge(bus, "bound");
            Send(Event(DeviceEvent::Action::Bind, "hid", tree.ParentDevPath(bus), {}, FakeTree::kBridgeDriver));
        } else if (verb == "unbind") {
            tree.UnbindDriver(tree.ParentDevPath(bus));
            if (!kernelEvents)
                tree.MarkBridge(bus, {});
            Send(Event(DeviceEvent::Action::Unbind, "hid", tree.ParentDevPath(bus)));
        } else if (verb == "trigger")
            Send(Event(DeviceEvent::Action::Add, "hid", tree.ParentDevPath(bus), {}, FakeTree::kBridgeDriver));
        else if (verb == "vanish") {
            if (os)
                os->Unplug(Node(bus));
            tree.RemoveAdapter(bus);
        } else if (verb == "chmod")
            fs::permissions(Node(bus), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::group_write);
        else if (verb == "lost")
            Send(Event(DeviceEvent::Action::Lost, {}, {}));
        else if (verb == "link")
            fs::create_symlink(Node(bus), tree.Dev() / words.value(2).toStdString());
        else if (verb == "hold")
            tree.HoldCharger(bus);
        else if (verb == "free")
            tree.FreeCharger(bus);
        else if (verb == "retry") {
            if (os->RunOutTimer())
                Component().HandleEvents();
            else
                unarmedRetries++;
        } else if (verb == "bind-other")
            Send(Event(DeviceEvent::Action::Bind, "usb", Up(tree.ParentDevPath(bus), 1)));
        else if (verb == "unprocessed")
            os->unprocessedByUdev.insert(Node(bus));
        else if (verb == "change" || verb == "node") {
            if (os)
                os->unprocessedByUdev.erase(Node(bus));
            Send(Event(verb == "change" ? DeviceEvent::Action::Change : DeviceEvent::Action::Add, "i2c-dev",
                       tree.NodeDevPath(bus), Node(bus)));
        } else if (verb == "remove-node")
            Send(Event(DeviceEvent::Action::Remove, "i2c-dev",
                       "/devices/virtual/gone/i2c-" + std::to_string(bus) + "/i2c-dev/i2c-" + std::to_string(bus),
                       Node(bus)));
        else if (verb == "unplug")
            Unplug(bus);
        else if (verb == "other") {
            const std::string device = "/devices/pci0000:00/0000:00:14.0/usb1/1-9";
            Send(Event(DeviceEvent::Action::Add, "usb", device));
            Send(Event(DeviceEvent::Action::Bind, "usb", device + "/1-9:1.0"));
            Send(Event(DeviceEvent::Action::Remove, "usb", device));
        } else if (verb == "eacces") {
            if (os)
                os->openErrors[Node(bus)] = EACCES;
            else
                refusedAtStart.insert(Node(bus));
        } else if (verb == "allow")
            os->openErrors.erase(Node(bus));
        else if (verb == "handle")
            Component().HandleEvents();
        else if (verb == "read") {
            int16_t word = 0;
            lastStatus = Component().ReadWord(0x14, word, 0x12);
        } else
            qFatal("unknown step %s", qPrintable(step));
    }

    void Start(const QString& verb, const QString& name)
    {
        auto fake = tree.MakeOs();
        os = fake.get();
        for (const auto& node : refusedAtStart)
            os->openErrors[node] = EACCES;
        std::unique_ptr<I2cDevComponent> component;
        std::string error;
        if (verb == "start-named")
            component = I2cDevComponent::ForName(std::move(fake), name.toStdString(), error);
        else
            component = std::make_unique<I2cDevComponent>(std::move(fake));
        if (!component) {
            startError = error;
            return;
        }
        if (verb == "start-noudev")
            component->WatchHotplug(nullptr, "no device events from udev here (/run/udev/control: absent)");
        else {
            kernelEvents = verb == "start-kernel";
            auto scripted = std::make_unique<ScriptedHotplugSource>(!kernelEvents);
            source = scripted.get();
            component->WatchHotplug(std::move(scripted));
        }
        component->SetChangeListener([this] { ++changes; });
        usb = std::make_unique<frmUSB>(std::move(component));
        usb->OpenFirstFreeDevice();
    }

    void Plug(int bus, const std::string& driverNamed)
    {
        const std::string parent = tree.ParentDevPath(bus);
        Send(Event(DeviceEvent::Action::Add, "usb", Up(parent, 2)));
        Send(Event(DeviceEvent::Action::Add, "usb", Up(parent, 1)));
        Send(Event(DeviceEvent::Action::Add, "hid", parent, {}, driverNamed));
        Send(Event(DeviceEvent::Action::Add, "i2c-dev", tree.NodeDevPath(bus), Node(bus)));
    }

    void Unplug(int bus)
    {
        const std::string node = tree.NodeDevPath(bus);
        const std::string parent = tree.ParentDevPath(bus);
        if (os)
            os->Unplug(Node(bus));
        tree.RemoveAdapter(bus);
        Send(Event(DeviceEvent::Action::Remove, "i2c-dev", node, Node(bus)));
        Send(Event(DeviceEvent::Action::Unbind, "hid", parent));
        Send(Event(DeviceEvent::Action::Remove, "hid", parent));
        Send(Event(DeviceEvent::Action::Unbind, "usb", Up(parent, 1)));
        Send(Event(DeviceEvent::Action::Remove, "usb", Up(parent, 1)));
        Send(Event(DeviceEvent::Action::Remove, "usb", Up(parent, 2)));
    }

    void Send(const DeviceEvent& event)
    {
        if (source)
            source->Send(event);
    }

    std::string Node(int bus) const { return (tree.Dev() / ("i2c-" + std::to_string(bus))).string(); }

    static std::string Up(std::string path, int levels)
    {
        while (levels-- > 0)
            path = fs::path(path).parent_path().string();
        return path;
    }

    // The device node the component holds open now; empty for none.
    std::string OpenNode() const { return os->open.empty() ? std::string() : os->open.begin()->second; }

    int Said(const QString& text) const
    {
        return static_cast<int>(
            std::count_if(os->diagnostics.begin(), os->diagnostics.end(),
                          [&text](const std::string& line) { return QString::fromStdString(line).contains(text); }));
    }
};

} // namespace HotplugBench
