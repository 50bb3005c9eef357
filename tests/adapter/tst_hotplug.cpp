#include "FakeI2c.h"
#include "ScriptedHotplugSource.h"
#include "adapter/AdapterStatus.h"
#include "adapter/I2cDevComponent.h"
#include "adapter/UdevHotplugSource.h"
#include "adapter/frmUSB.h"

#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using FakeI2c::FakeI2cOs;
using FakeI2c::FakeTree;

std::string BridgeName(int bus)
{
    char name[64];
    std::snprintf(name, sizeof name, "i2c-tiny-usb at bus 001 device %03d", bus);
    return name;
}

DeviceEvent Event(DeviceEvent::Action action, const std::string& subsystem, const std::string& devPath,
                  const std::string& devNode = {})
{
    DeviceEvent event;
    event.action = action;
    event.subsystem = subsystem;
    event.devPath = devPath;
    event.devNode = devNode;
    return event;
}

// The i2c-dev component over a fake kernel, driven by a script of steps that
// change the fake sysfs tree and send device events as the kernel and udev
// would. The steps, separated by ";":
//   bridge N PORT [SERIAL]  a bridge's adapter i2c-N appears in sysfs (no events)
//   pcibus N                a main-board adapter i2c-N appears in sysfs
//   bound N                 the driver link on i2c-N's parent device (no event)
//   start | start-noudev | start-named NAME
//                           the component starts and opens as the window does
//   plug N                  the events of a plug: USB device, interface, HID
//                           device and i2c-dev node added (no bind yet)
//   bind N                  the bridge's driver has bound i2c-N's parent
//   bind-other N            another driver binds the bridge's USB interface
//   change N | node N       an i2c-dev change or add event for i2c-N
//   remove-node N           an i2c-dev remove event for i2c-N alone
//   unplug N                the bridge leaves: sysfs, /dev, the open
//                           descriptor, and the events of an unplug
//   other                   events of an unrelated USB device
//   eacces N | allow N      opening /dev/i2c-N fails with EACCES, or works
//   handle                  the component handles the waiting events
//   read                    one read-word transaction
struct Bench {
    FakeTree tree;
    FakeI2cOs* os = nullptr;
    ScriptedHotplugSource* source = nullptr;
    std::unique_ptr<frmUSB> usb;
    int changes = 0;
    int lastStatus = -1;

    I2cDevComponent& Component() { return static_cast<I2cDevComponent&>(usb->Component()); }

    void Run(const QString& script)
    {
        tree.LoadI2cDev();
        for (const QString& step : script.split(';'))
            if (!step.trimmed().isEmpty())
                Step(step.trimmed());
    }

    void Step(const QString& step)
    {
        const QStringList words = step.split(' ', Qt::SkipEmptyParts);
        const QString verb = words.value(0);
        const int bus = words.value(1).toInt();
        if (verb == "bridge")
            tree.AddAdapterAtPort(bus, BridgeName(bus), words.value(2).toStdString(), words.value(3).toStdString());
        else if (verb == "pcibus")
            tree.AddAdapter(bus, "SMBus host " + std::to_string(bus), FakeTree::Parent::Pci);
        else if (verb == "bound")
            tree.BindDriver(tree.ParentDevPath(bus), "hid-bridge");
        else if (verb.startsWith("start"))
            Start(verb, step.section(' ', 1));
        else if (verb == "plug")
            Plug(bus);
        else if (verb == "bind") {
            tree.BindDriver(tree.ParentDevPath(bus), "hid-bridge");
            Send(Event(DeviceEvent::Action::Bind, "hid", tree.ParentDevPath(bus)));
        } else if (verb == "bind-other")
            Send(Event(DeviceEvent::Action::Bind, "usb", Up(tree.ParentDevPath(bus), 1)));
        else if (verb == "change" || verb == "node")
            Send(Event(verb == "change" ? DeviceEvent::Action::Change : DeviceEvent::Action::Add, "i2c-dev",
                       tree.NodeDevPath(bus), Node(bus)));
        else if (verb == "remove-node")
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
        } else if (verb == "eacces")
            os->openErrors[Node(bus)] = EACCES;
        else if (verb == "allow")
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
        std::unique_ptr<I2cDevComponent> component;
        std::string error;
        if (verb == "start-named")
            component = I2cDevComponent::ForName(std::move(fake), name.toStdString(), error);
        else
            component = std::make_unique<I2cDevComponent>(std::move(fake));
        if (!component)
            qFatal("no component: %s", error.c_str());
        if (verb == "start-noudev")
            component->WatchHotplug(nullptr, "no device events from udev here (/run/udev/control: absent)");
        else {
            auto scripted = std::make_unique<ScriptedHotplugSource>();
            source = scripted.get();
            component->WatchHotplug(std::move(scripted));
        }
        component->SetChangeListener([this] { ++changes; });
        usb = std::make_unique<frmUSB>(std::move(component));
        usb->OpenFirstFreeDevice();
    }

    void Plug(int bus)
    {
        const std::string parent = tree.ParentDevPath(bus);
        Send(Event(DeviceEvent::Action::Add, "usb", Up(parent, 2)));
        Send(Event(DeviceEvent::Action::Add, "usb", Up(parent, 1)));
        Send(Event(DeviceEvent::Action::Add, "hid", parent));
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

} // namespace

class TestHotplug : public QObject {
    Q_OBJECT

private slots:
    // Each script ends in the adapter the component holds and describes, and
    // in what it said on standard error: said is a part of a line expected
    // saidTimes times (0: never), with an empty said standing for no line at
    // all after the start.
    void events_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("openNode");
        QTest::addColumn<QString>("described");
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("saidTimes");
        QTest::addColumn<int>("readStatus"); // of the last read; -1 when none

        const QString opened = "bridge 3 1-2 A1; bound 3; start; ";
        const QString away = opened + "unplug 3; handle; ";
        const QString three = "i2c-3 \u00b7 " + QString::fromStdString(BridgeName(3));
        const QString four = "i2c-4 \u00b7 " + QString::fromStdString(BridgeName(4));
        const QString gone = three + " (unplugged)";

        QTest::newRow("removal closes the open bus at once")
            << away << "" << gone
            << "i2c-3 (" + QString::fromStdString(BridgeName(3)) + ") has gone; waiting for it at USB port 1-2" << 1
            << -1;
        QTest::newRow("the same bridge is back once its driver has bound")
            << away + "bridge 4 1-2 A1; plug 4; bind 4; handle"
            << "i2c-4" << four << "is back at USB port 1-2 as i2c-4" << 1 << -1;
        QTest::newRow("its node before its parent's bind waits for the bind")
            << away + "bridge 4 1-2 A1; plug 4; handle"
            << "" << gone
            << "i2c-4 (" + QString::fromStdString(BridgeName(4)) +
                   ") has appeared at USB port 1-2; it is opened once its driver has finished starting"
            << 1 << -1;
        QTest::newRow("a bind of another driver is not its bridge's")
            << away + "bridge 4 1-2 A1; plug 4; bind-other 4; handle"
            << "" << gone << "is back" << 0 << -1;
        QTest::newRow("its node after the bind is taken at once") << away + "bridge 4 1-2 A1; bind 4; node 4; handle"
                                                                  << "i2c-4" << four << "is back" << 1 << -1;
        QTest::newRow("another serial in the same port is not taken")
            << away + "bridge 4 1-2 B7; plug 4; bind 4; handle"
            << "" << gone
            << "i2c-4 (" + QString::fromStdString(BridgeName(4)) +
                   ") at USB port 1-2 is another bridge (serial B7, not A1); not taken, still waiting for " +
                   QString::fromStdString(BridgeName(3))
            << 1 << -1;
        QTest::newRow("the same kind in another port is not taken") << away + "bridge 4 1-5 A1; plug 4; bind 4; handle"
                                                                    << "" << gone << "i2c-4" << 0 << -1;
        QTest::newRow("a bridge without a serial is known by port and name")
            << "bridge 3 1-2; bound 3; start; unplug 3; handle; bridge 4 1-2; plug 4; bind 4; handle"
            << "i2c-4" << four << "is back" << 1 << -1;
        QTest::newRow("a node that cannot be opened yet is tried at its change")
            << away + "bridge 4 1-2 A1; eacces 4; plug 4; bind 4; handle"
            << "" << gone
            << "is back at USB port 1-2 as i2c-4 but cannot be opened: Permission denied; trying again at its next "
               "event"
            << 1 << -1;
        QTest::newRow("and opened when a change comes after the rights")
            << away + "bridge 4 1-2 A1; eacces 4; plug 4; bind 4; handle; allow 4; change 4; handle"
            << "i2c-4" << four << "is back at USB port 1-2 as i2c-4" << 2 << -1;
        QTest::newRow("an unrelated device changes nothing") << opened + "other; handle"
                                                             << "i2c-3" << three << "" << 0 << -1;
        QTest::newRow("a remove before any add changes nothing") << opened + "remove-node 9; handle"
                                                                 << "i2c-3" << three << "" << 0 << -1;
        QTest::newRow("the open bus announced again stays as it is") << opened + "node 3; change 3; handle; read"
                                                                     << "i2c-3" << three << "" << 0 << 0;
        QTest::newRow("a bridge appearing twice is opened once")
            << away + "bridge 4 1-2 A1; plug 4; bind 4; node 4; bind 4; handle"
            << "i2c-4" << four << "is back" << 1 << -1;
        QTest::newRow("nothing at start: the first bridge that arrives is taken")
            << "start; bridge 3 1-2; plug 3; bind 3; handle"
            << "i2c-3" << three
            << "i2c-3 (" + QString::fromStdString(BridgeName(3)) + ") has arrived at USB port 1-2; opened" << 1 << -1;
        QTest::newRow("nothing at start: not before its bind, said once")
            << "start; bridge 3 1-2; plug 3; change 3; handle"
            << ""
            << "no adapter"
            << "has appeared" << 1 << -1;
        QTest::newRow("nothing at start: a main-board bus is never taken") << "start; pcibus 5; bound 5; node 5; handle"
                                                                           << ""
                                                                           << "no adapter"
                                                                           << "i2c-5" << 0 << -1;
        QTest::newRow("--adapter NAME: the named bus when it appears")
            << "start-named " + QString::fromStdString(BridgeName(4)) +
                   "; bridge 3 1-3; plug 3; bind 3; "
                   "bridge 4 1-2; plug 4; bind 4; handle"
            << "i2c-4" << four << "i2c-3" << 0 << -1;
        QTest::newRow("--adapter i2c-N: that bus when it appears")
            << "start-named i2c-4; bridge 4 1-2; plug 4; bind 4; handle"
            << "i2c-4" << four << "has arrived" << 1 << -1;
        QTest::newRow("while away a transaction fails at once without looking")
            << away + "bridge 4 1-2 A1; bound 4; read"
            << "" << gone << "is back" << 0 << 19;
        QTest::newRow("events waiting at a transaction count first") << away + "bridge 4 1-2 A1; plug 4; bind 4; read"
                                                                     << "i2c-4" << four << "is back" << 1 << 0;
        QTest::newRow("a transfer that finds it gone says so once") << opened + "unplug 3; read; handle"
                                                                    << "" << gone << "has gone" << 1 << 19;
        QTest::newRow("without udev each transaction looks for it")
            << "bridge 3 1-2 A1; bound 3; start-noudev; unplug 3; read; bridge 4 1-2 A1; read"
            << "i2c-4" << four
            << "no device events from udev here (/run/udev/control: absent); each transaction looks for the bridge "
               "instead"
            << 1 << 0;
        QTest::newRow("without udev an arrival after start is not taken") << "start-noudev; bridge 3 1-2; read"
                                                                          << ""
                                                                          << "no adapter"
                                                                          << "" << 0 << int(AdapterStatus::kNotOpen);
    }

    void events()
    {
        QFETCH(QString, script);
        Bench bench;
        bench.Run(script);
        QFETCH(QString, openNode);
        QCOMPARE(QString::fromStdString(bench.OpenNode()),
                 openNode.isEmpty() ? QString() : QString::fromStdString(bench.Node(openNode.mid(4).toInt())));
        QFETCH(QString, described);
        QCOMPARE(QString::fromStdString(bench.Component().DescribeAdapterInUse()), described);
        QFETCH(QString, said);
        QFETCH(int, saidTimes);
        if (said.isEmpty()) {
            // Nothing said after the start; the start itself may have said why
            // nothing was found.
            const auto afterStart =
                std::count_if(bench.os->diagnostics.begin(), bench.os->diagnostics.end(), [](const std::string& line) {
                    return line.find("no i2c adapter") == std::string::npos &&
                           line.find("no free") == std::string::npos;
                });
            QCOMPARE(afterStart, 0);
        } else
            QCOMPARE(bench.Said(said), saidTimes);
        QFETCH(int, readStatus);
        QCOMPARE(bench.lastStatus, readStatus);
    }

    // The window repaints its banner from the listener: it must hear of
    // every change of the words, and of none while nothing changed.
    void listenerHearsEveryChange()
    {
        Bench bench;
        bench.Run("bridge 3 1-2; bound 3; start");
        const int atStart = bench.changes;
        QVERIFY(atStart >= 1);
        bench.Run("other; handle");
        QCOMPARE(bench.changes, atStart);
        bench.Run("unplug 3; handle");
        QCOMPARE(bench.changes, atStart + 1);
        bench.Run("bridge 4 1-2; plug 4; bind 4; handle");
        QCOMPARE(bench.changes, atStart + 2);
    }

    // A node that appears below a bridge already bound before the component
    // watched (the i2c-dev module loaded later) is ready by its sysfs link;
    // one below a bridge whose arrival was seen waits for the bind even
    // though sysfs shows the link during the driver's probe.
    void readinessFromSysfsOnlyForBridgesSeenBefore_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("openNode");
        QTest::newRow("bound before watching") << "start; bridge 3 1-2; bound 3; node 3; handle"
                                               << "i2c-3";
        QTest::newRow("seen arriving, link during probe") << "start; bridge 3 1-2; plug 3; bound 3; handle"
                                                          << "";
    }

    void readinessFromSysfsOnlyForBridgesSeenBefore()
    {
        QFETCH(QString, script);
        QFETCH(QString, openNode);
        Bench bench;
        bench.Run(script);
        QCOMPARE(QString::fromStdString(bench.OpenNode()),
                 openNode.isEmpty() ? QString() : QString::fromStdString(bench.Node(3)));
    }

    // The running system's source: udev's monitor where udev runs, a reason
    // naming what is missing where it does not (a container). Either way it
    // never blocks and a program can wait on its descriptor.
    void systemSourceOrReason()
    {
        std::string whyNot;
        const auto source = UdevHotplugSource::Open(whyNot);
        if (::access("/run/udev/control", F_OK) != 0) {
            QVERIFY(!source);
            QVERIFY2(QString::fromStdString(whyNot).contains("/run/udev/control"), whyNot.c_str());
            return;
        }
        QVERIFY2(source, whyNot.c_str());
        QVERIFY(source->Descriptor() >= 0);
        pollfd watched{source->Descriptor(), POLLIN, 0};
        QVERIFY(::poll(&watched, 1, 0) >= 0);
        while (source->Next()) {
        }
    }
};

QTEST_GUILESS_MAIN(TestHotplug)
#include "tst_hotplug.moc"
