/*
 * Runs I2cDevComponent against FakeI2cOs and FakeTree, a fake OS layer and a fake device tree, so
 * no real bus is touched. Each test lays out adapters in the tree and hands the fake to a
 * component by unique_ptr, keeping a reference or raw pointer to it. It then drives discovery,
 * name lookup, opening or word transfers, and checks what the fake recorded: nodes opened and
 * closed, ioctl calls in order, and the diagnostic lines emitted. Errors are injected through the
 * fake's per-node maps and a queue of errno values that SMBus transfers consume. Tests that need
 * an open bus use OpenedBus, which reaches the component through frmUSB and Communication.
 */
#include "FakeI2c.h"
#include "adapter/AdapterStatus.h"
#include "adapter/Communication.h"
#include "adapter/ComponentRegistry.h"
#include "adapter/I2cBuses.h"
#include "adapter/I2cDevComponent.h"
#include "adapter/I2cOs.h"
#include "adapter/KnownBridges.h"
#include "adapter/frmUSB.h"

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

namespace {

using FakeI2c::FakeI2cOs;
using FakeI2c::FakeTree;
using FakeI2c::kWordFuncs;
using FakeI2c::Touch;

// Calls FindFreeDevices with the names and count preset to values no run produces, so a comparison
// proves the call overwrote both. The returned string is a comma-separated list of bus names, such
// as "i2c-2,i2c-5", and count is the number of entries.
std::string FreeNames(I2cDevComponent& component, int32_t& count)
{
    std::string names = "stale";
    count = -1;
    component.FindFreeDevices(1, count, names);
    return names;
}

// Lays out buses from a compact description: "usb:3 pci:0 usb:5:held
// usb:6:byteonly usb:7:eacces usb:8:timedout usb:9:nofuncs".
void Build(FakeTree& tree, FakeI2cOs& os, const QString& layout)
{
    // Each space-separated item is kind:bus[:flag]. Any kind other than usb, tuner or camera (pci
    // in the tests) gets a host-controller name under a PCI parent. For example, "usb:5:held" adds
    // "USB bridge 5" below USB and then holds its charger address.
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
        // The node path is the key of the fake's per-node maps, so flags land on the same path the
        // component will open.
        const std::string node = (tree.Dev() / ("i2c-" + std::to_string(bus))).string();
        const QString flag = parts.size() > 2 ? parts[2] : QString();
        // byteonly grants read-word but not write-word. eacces makes open fail, timedout makes the
        // I2C_FUNCS query fail, and nofuncs lets that query succeed with an empty mask.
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

// A component with one USB bridge at i2c-3, already opened through frmUSB. Members are destroyed
// in reverse order, so comm, which holds a reference to *usb, goes before usb, and the tree
// outlives both.
struct OpenedBus {
    FakeTree tree;
    FakeI2cOs* os = nullptr;
    std::unique_ptr<frmUSB> usb;
    std::unique_ptr<Communication> comm;

    OpenedBus()
    {
        tree.AddAdapter(3, "CP2112 SMBus Bridge on hidraw0", FakeTree::Parent::Usb);
        // The raw pointer is taken before the fake moves into the component, so tests can still
        // inject errors and read records; it stays valid only while usb lives.
        auto fake = tree.MakeOs();
        os = fake.get();
        usb = std::make_unique<frmUSB>(std::make_unique<I2cDevComponent>(std::move(fake)));
        comm = std::make_unique<Communication>(*usb);
        if (!usb->OpenFirstFreeDevice())
            qFatal("the fake bus did not open");
        // Clears the ioctls made while opening, so each test counts only its own transactions.
        os->ioctls.clear();
    }
    // The static_cast holds only because the constructor gave usb an I2cDevComponent.
    I2cDevComponent& Component() { return static_cast<I2cDevComponent&>(usb->Component()); }
};

} // namespace

class TestI2cDev : public QObject {
    Q_OBJECT

private slots:
    void discovery_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("expected");
        // Bus order wins over layout order: usb:5 is laid out before usb:2, yet i2c-2 comes first.
        QTest::newRow("usb bridges in bus order, host controller left out") << "pci:0 usb:5 usb:2"
                                                                            << "i2c-2,i2c-5";
        QTest::newRow("only the computer's own controllers") << "pci:0 pci:1"
                                                             << "";
        QTest::newRow("charger address held by a driver") << "usb:1:held usb:3"
                                                          << "i2c-3";
        QTest::newRow("no word write") << "usb:1:byteonly usb:2"
                                       << "i2c-2";
        // A bus whose open fails with EACCES is still offered, placed after the buses that opened
        // and passed the checks.
        QTest::newRow("unopenable listed after the checked") << "usb:1:eacces usb:4"
                                                             << "i2c-4,i2c-1";
        QTest::newRow("no i2c adapters") << ""
                                         << "";
        // A tuner or camera bus below USB, given its own driver name by Build, is not offered, so
        // a USB parent alone does not make a bus a candidate.
        QTest::newRow("a tuner and a camera controller before the bridge") << "tuner:1 camera:2 usb:7"
                                                                           << "i2c-7";
        QTest::newRow("other USB devices' buses only") << "tuner:1 camera:2"
                                                       << "";
    }
    void discovery()
    {
        QFETCH(QString, layout);
        QFETCH(QString, expected);
        FakeTree tree;
        auto os = tree.MakeOs();
        Build(tree, *os, layout);
        FakeI2cOs& fake = *os;
        I2cDevComponent component(std::move(os));
        int32_t count = 0;
        const std::string names = FreeNames(component, count);
        QCOMPARE(QString::fromStdString(names), expected);
        // Splitting an empty QString yields one empty element, so an empty expectation is mapped
        // to zero explicitly.
        QCOMPARE(count, static_cast<int32_t>(expected.isEmpty() ? 0 : expected.split(',').size()));
        // The computer's own controllers are not even opened for a look.
        for (const auto& path : fake.opened) {
            // section('-', -1) keeps the text after the last dash; a path ending "i2c-5" gives
            // "5".
            const QString bus = QString::fromStdString(path).section('-', -1);
            // The (:|$) ending stops bus 1 from matching usb:12. Tuner, camera and pci items never
            // match, so opening any of those fails the check.
            const QRegularExpression usbBus("^usb:" + bus + "(:|$)"); // a bridge's
            QVERIFY2(layout.split(' ').filter(usbBus).size() == 1, path.c_str());
        }
        // open holds the descriptors still open; every probe made during discovery must have
        // closed its own.
        QCOMPARE(fake.open.size(), size_t(0)); // every probe closed its descriptor
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("target");
        using R = I2cBuses::LookupResult;
        QTest::newRow("bus name") << "i2c-3" << int(R::Found) << "i2c-3";
        // A name of the i2c-N form is accepted whether or not that bus exists.
        QTest::newRow("bus name of a bus not there") << "i2c-9" << int(R::Found) << "i2c-9";
        QTest::newRow("device path") << "$DEV/i2c-0" << int(R::Found) << "i2c-0";
        // The link is followed: cp2112 points at i2c-3, so the target is i2c-3.
        QTest::newRow("udev link to a node") << "$DEV/cp2112" << int(R::Found) << "i2c-3";
        // A path to an existing node that is not an i2c node is Malformed, unlike an unknown name.
        QTest::newRow("path to another device") << "$DEV/ttyS0" << int(R::Malformed) << "";
        QTest::newRow("adapter name") << "CP2112 SMBus Bridge on hidraw0" << int(R::Found) << "i2c-3";
        QTest::newRow("host controller by name") << "SMBus I801 adapter at f000" << int(R::Found) << "i2c-0";
        QTest::newRow("name of two adapters") << "MCP2221 usb-i2c bridge" << int(R::Ambiguous) << "";
        QTest::newRow("unknown adapter name") << "FT260 bridge" << int(R::NoMatch) << "";
        // Trailing characters, or a number too long, keep a name from being taken as a bus name;
        // matching no adapter, it gives NoMatch rather than Malformed.
        QTest::newRow("not quite a bus name") << "i2c-3x" << int(R::NoMatch) << "";
        QTest::newRow("bus number too long") << "i2c-12345678901" << int(R::NoMatch) << "";
    }
    void lookup()
    {
        QFETCH(QString, name);
        QFETCH(int, result);
        QFETCH(QString, target);
        FakeTree tree;
        tree.AddAdapter(0, "SMBus I801 adapter at f000", FakeTree::Parent::Pci);
        tree.AddAdapter(3, "CP2112 SMBus Bridge on hidraw0", FakeTree::Parent::Usb);
        tree.AddAdapter(4, "MCP2221 usb-i2c bridge", FakeTree::Parent::Usb);
        tree.AddAdapter(6, "MCP2221 usb-i2c bridge", FakeTree::Parent::Usb);
        // The link target is relative, so it resolves inside the fake dev directory.
        fs::create_symlink("i2c-3", tree.Dev() / "cp2112");
        Touch(tree.Dev() / "ttyS0");
        auto os = tree.MakeOs();
        // $DEV stands for the fake dev directory, which differs on each run.
        name.replace("$DEV", QString::fromStdString(tree.Dev().string()));

        const auto lookup = I2cBuses::Find(*os, name.toStdString());
        QCOMPARE(int(lookup.result), result);
        if (lookup.result == I2cBuses::LookupResult::Found) {
            QCOMPARE(QString::fromStdString(lookup.target.name), target);
            // devicePath is the node in the dev directory even when the name arrived through a
            // link.
            QCOMPARE(lookup.target.devicePath, (tree.Dev() / target.toStdString()).string());
        } else {
            // Every result other than Found carries a message for the user.
            QVERIFY(!lookup.message.empty());
        }
        if (lookup.result == I2cBuses::LookupResult::Ambiguous) {
            // Both same-named adapters are listed with bus number and name, so the user can pick
            // one by i2c-N.
            QCOMPARE(lookup.matches.size(), size_t(2));
            QVERIFY(lookup.message.find("i2c-4 (MCP2221") != std::string::npos);
            QVERIFY(lookup.message.find("i2c-6 (MCP2221") != std::string::npos);
        }
    }

    void namedBusOpensEvenWithoutUsb()
    {
        FakeTree tree;
        tree.AddAdapter(0, "SMBus I801 adapter at f000", FakeTree::Parent::Pci);
        std::string error;
        // A PCI host controller that plain discovery skips becomes the only free device once it is
        // named.
        auto component = I2cDevComponent::ForName(tree.MakeOs(), "SMBus I801 adapter at f000", error);
        QVERIFY(component);
        int32_t count = 0;
        QCOMPARE(FreeNames(*component, count), std::string("i2c-0"));
        QCOMPARE(count, 1);
        frmUSB usb(std::move(component));
        QVERIFY(usb.OpenFirstFreeDevice());
    }

    void registryRows()
    {
        QVERIFY(ComponentRegistry::Entries().front().name.starts_with("sim"));
        // An empty name produces an i2c-dev component.
        QVERIFY(dynamic_cast<I2cDevComponent*>(ComponentRegistry::Create("").component.get()));
        auto named = ComponentRegistry::Create("i2c-5");
        QVERIFY(dynamic_cast<I2cDevComponent*>(named.component.get()));
        // A path to a device that is not an i2c bus produces no component, and the error quotes
        // the path.
        auto malformed = ComponentRegistry::Create("/dev/ttyS0");
        QVERIFY(!malformed.component);
        QVERIFY(malformed.error.find("/dev/ttyS0") != std::string::npos);
    }

    void ambiguousNameRefusedWithMatches()
    {
        FakeTree tree;
        tree.AddAdapter(4, "MCP2221 usb-i2c bridge", FakeTree::Parent::Usb);
        tree.AddAdapter(6, "MCP2221 usb-i2c bridge", FakeTree::Parent::Usb);
        std::string error;
        // ForName refuses an ambiguous name outright, unlike the unknown name in the next test,
        // and the error lists both buses.
        QVERIFY(!I2cDevComponent::ForName(tree.MakeOs(), "MCP2221 usb-i2c bridge", error));
        QVERIFY2(error.find("i2c-4") != std::string::npos && error.find("i2c-6") != std::string::npos, error.c_str());
    }

    void unknownNameListsNothingAndSaysWhy()
    {
        FakeTree tree;
        tree.AddAdapter(3, "CP2112 SMBus Bridge on hidraw0", FakeTree::Parent::Usb);
        auto os = tree.MakeOs();
        FakeI2cOs& fake = *os;
        std::string error;
        // An unknown name still yields a component. Its one diagnostic quotes the name and lists
        // the buses present, and opening it then fails without opening any node.
        auto component = I2cDevComponent::ForName(std::move(os), "FT260 bridge", error);
        QVERIFY(component);
        QCOMPARE(fake.diagnostics.size(), size_t(1));
        QVERIFY(fake.diagnostics[0].find("'FT260 bridge'") != std::string::npos);
        QVERIFY(fake.diagnostics[0].find("i2c-3 (CP2112 SMBus Bridge on hidraw0)") != std::string::npos);
        frmUSB usb(std::move(component));
        QVERIFY(!usb.OpenFirstFreeDevice());
        QVERIFY(fake.opened.empty());
    }

    void openAsksForWordFunctions()
    {
        FakeTree tree;
        tree.AddAdapter(3, "CP2112 SMBus Bridge on hidraw0", FakeTree::Parent::Usb);
        auto os = tree.MakeOs();
        FakeI2cOs& fake = *os;
        I2cDevComponent component(std::move(os));
        QCOMPARE(component.OpenDevice("i2c-3"), int16_t(0));
        QCOMPARE(fake.opened, std::vector<std::string>{(tree.Dev() / "i2c-3").string()});
        // The node is opened read-write with close-on-exec.
        QCOMPARE(fake.openFlags.back(), O_RDWR | O_CLOEXEC);
        // The function mask is queried once, at open.
        QCOMPARE(fake.Calls(I2C_FUNCS).size(), size_t(1));
        QCOMPARE(fake.open.size(), size_t(1)); // held for the transactions
        QVERIFY(fake.diagnostics.empty());
    }

    void openFailures_data()
    {
        QTest::addColumn<int>("openError");
        QTest::addColumn<bool>("i2cDevLoaded");
        QTest::addColumn<unsigned long>("funcs");
        QTest::addColumn<int>("funcsError");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("hint");
        const unsigned long words = kWordFuncs;
        // Statuses are errno numbers: EACCES 13, ENOENT 2, EBUSY 16. Missing word functions are
        // reported as 95, the number of EOPNOTSUPP.
        QTest::newRow("no access") << EACCES << true << words << 0 << 13 << "sudo usermod -aG i2c $USER";
        // The same ENOENT gets a different hint depending on whether the tree has the i2c-dev
        // module loaded.
        QTest::newRow("i2c-dev not loaded") << ENOENT << false << words << 0 << 2 << "modprobe i2c-dev";
        QTest::newRow("bus gone") << ENOENT << true << words << 0 << 2 << "no such i2c bus; buses present: i2c-3";
        QTest::newRow("busy device") << EBUSY << true << words << 0 << 16 << "Device or resource busy";
        QTest::newRow("no write word") << 0 << true << (unsigned long)I2C_FUNC_SMBUS_READ_WORD_DATA << 0 << 95
                                       << "does not do SMBus read-word and write-word";
        // When I2C_FUNCS fails with ENOTTY (25), the node is reported as not an i2c bus.
        QTest::newRow("not an i2c device") << 0 << true << words << ENOTTY << 25 << "is not an i2c bus";
    }
    void openFailures()
    {
        QFETCH(int, openError);
        QFETCH(bool, i2cDevLoaded);
        QFETCH(unsigned long, funcs);
        QFETCH(int, funcsError);
        QFETCH(int, status);
        QFETCH(QString, hint);
        FakeTree tree;
        tree.AddAdapter(3, "CP2112 SMBus Bridge on hidraw0", FakeTree::Parent::Usb);
        if (i2cDevLoaded)
            tree.LoadI2cDev();
        auto os = tree.MakeOs();
        FakeI2cOs& fake = *os;
        const std::string node = (tree.Dev() / "i2c-3").string();
        if (openError != 0)
            fake.openErrors[node] = openError;
        fake.funcs[node] = funcs;
        if (funcsError != 0)
            fake.funcsErrors[node] = funcsError;
        I2cDevComponent component(std::move(os));
        QCOMPARE(int(component.OpenDevice("i2c-3")), status);
        // Each refusal is one diagnostic line that names the node and the hint, with no embedded
        // newline.
        QCOMPARE(fake.diagnostics.size(), size_t(1));
        const QString line = QString::fromStdString(fake.diagnostics[0]);
        QVERIFY2(line.contains(QString::fromStdString(node)), qPrintable(line));
        QVERIFY2(line.contains(hint), qPrintable(line));
        QVERIFY2(!line.contains('\n'), qPrintable(line));
        QVERIFY(fake.open.empty()); // nothing left open after a refusal
        // Transactions on the unopened bus fail without touching the kernel.
        int16_t word = 0;
        // Cleared so the check below sees only what ReadWord does.
        fake.ioctls.clear();
        QCOMPARE(component.ReadWord(0x14, word, 0x12), AdapterStatus::kNotOpen);
        QVERIFY(fake.ioctls.empty());
    }

    void readWordShape()
    {
        OpenedBus bus;
        // 0x8001 read as a signed 16-bit word is -32767: the bit pattern is kept, not clamped.
        bus.os->chip[0x15] = 0x8001;
        int16_t word = 0;
        QCOMPARE(bus.Component().ReadWord(0x15, word, 0x12), int16_t(0));
        QCOMPARE(word, int16_t(-32767));
        // A read is exactly two ioctls: I2C_SLAVE, where the 0x12 passed in arrives as 0x09, then
        // one SMBus word-data read of the command.
        QCOMPARE(bus.os->ioctls.size(), size_t(2));
        QCOMPARE(bus.os->ioctls[0].request, (unsigned long)I2C_SLAVE);
        QCOMPARE(bus.os->ioctls[0].value, 0x09UL);
        QCOMPARE(bus.os->ioctls[1].request, (unsigned long)I2C_SMBUS);
        QCOMPARE(bus.os->ioctls[1].readWrite, int(I2C_SMBUS_READ));
        QCOMPARE(bus.os->ioctls[1].command, 0x15);
        QCOMPARE(bus.os->ioctls[1].size, unsigned(I2C_SMBUS_WORD_DATA));
    }

    void writeWordShape()
    {
        OpenedBus bus;
        // -32768 reaches the kernel as the unsigned 0x8000, and the fake chip stores that.
        QCOMPARE(bus.Component().WriteWord(0x3F, -32768 /* 0x8000 */, 0x12), int16_t(0));
        QCOMPARE(bus.os->ioctls.size(), size_t(2));
        QCOMPARE(bus.os->ioctls[0].request, (unsigned long)I2C_SLAVE);
        QCOMPARE(bus.os->ioctls[0].value, 0x09UL);
        QCOMPARE(bus.os->ioctls[1].request, (unsigned long)I2C_SMBUS);
        QCOMPARE(bus.os->ioctls[1].readWrite, int(I2C_SMBUS_WRITE));
        QCOMPARE(bus.os->ioctls[1].command, 0x3F);
        QCOMPARE(bus.os->ioctls[1].size, unsigned(I2C_SMBUS_WORD_DATA));
        QCOMPARE(bus.os->ioctls[1].word, uint16_t(0x8000));
        QCOMPARE(bus.os->chip[0x3F], uint16_t(0x8000));
    }

    void slaveAddressOnEveryTransaction()
    {
        OpenedBus bus;
        // One queued error is consumed per SMBus transfer. The write fails twice with ENXIO and
        // then succeeds (three transfers); the read fails once with EIO and then succeeds (two),
        // five in all.
        bus.os->smbusErrors = {ENXIO, ENXIO, 0, EIO, 0};
        bus.comm->nDeviceAddress() = Communication::kChargerAddress;
        QCOMPARE(bus.comm->WriteWordRetry(0x14, 0x08, 0x00), 0);
        uint8_t ms = 0;
        uint8_t ls = 0xFF;
        QCOMPARE(bus.comm->ReadWordRetry(0x14, ms, ls), 0);
        // The written 0x0800 comes back split into its high and low bytes.
        QCOMPARE(ms, uint8_t(0x08));
        QCOMPARE(ls, uint8_t(0x00));
        // I2C_SLAVE is set before every transfer, each time to 0x09, and never with
        // I2C_SLAVE_FORCE.
        const auto slaves = bus.os->Calls(I2C_SLAVE);
        QCOMPARE(slaves.size(), size_t(5));
        QCOMPARE(bus.os->Calls(I2C_SMBUS).size(), size_t(5));
        for (const auto& call : slaves)
            QCOMPARE(call.value, 0x09UL);
        QVERIFY(bus.os->Calls(I2C_SLAVE_FORCE).empty());
    }

    void errnoToStatus_data()
    {
        QTest::addColumn<bool>("atSlave");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::newRow("no chip, real bus drivers") << false << ENXIO << 6;
        QTest::newRow("no chip, some drivers") << false << ENODEV << 19;
        QTest::newRow("timed out") << false << ETIMEDOUT << 110;
        QTest::newRow("bus error") << false << EIO << 5;
        QTest::newRow("arbitration lost") << false << EAGAIN << 11;
        QTest::newRow("other errno passes on") << false << EPROTO << 71;
        // An errno that does not fit in int16_t is reported as 5, the code EIO gives.
        QTest::newRow("errno beyond 16 bits") << false << 70000 << 5;
        // With the error on I2C_SLAVE, the SMBus ioctl is never reached.
        QTest::newRow("driver holds the address") << true << EBUSY << 16;
    }
    void errnoToStatus()
    {
        QFETCH(bool, atSlave);
        QFETCH(int, error);
        QFETCH(int, status);
        OpenedBus bus;
        if (atSlave)
            bus.os->slaveError = error;
        else
            bus.os->smbusErrors = {error, error};
        bus.os->chip[0x12] = 0x7904;
        int16_t word = 0x55;
        QCOMPARE(int(bus.Component().ReadWord(0x12, word, 0x12)), status);
        QCOMPARE(word, int16_t(0x55)); // a failed read leaves the word
        // LastError repeats the status of the latest call.
        QCOMPARE(int(bus.Component().LastError()), status);
        QCOMPARE(int(bus.Component().WriteWord(0x12, 0x1234, 0x12)), status);
        QCOMPARE(int(bus.Component().LastError()), status);
        // The failed write leaves the chip's 0x7904 in place.
        QCOMPARE(bus.os->chip[0x12], uint16_t(0x7904));
        QCOMPARE(bus.os->Calls(I2C_SMBUS).size(), size_t(atSlave ? 0 : 2));
    }

    // Bus drivers say "the charger did not answer" with different errno
    // values; each keeps its own result code, and all read the same to the
    // user, told apart from a transfer that never finished, a bridge that
    // has gone and a refused transfer.
    void failedTransferMeanings_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("explained");
        // %1 is filled with the errno's standard text. ENXIO, EIO and EREMOTEIO keep separate
        // codes but read the same to the user.
        const QString noAnswer = "no answer from the charger at 0x09 (the bridge reported %1)";
        QTest::newRow("ENXIO") << ENXIO << 6 << noAnswer.arg("No such device or address");
        QTest::newRow("ETIMEDOUT")
            << ETIMEDOUT << 110
            << "the transfer never finished (the bridge reported Connection timed out): a hung bridge or a bus line "
               "held low; replug the bridge and check the board's power";
        QTest::newRow("EIO") << EIO << 5 << noAnswer.arg("Input/output error");
        QTest::newRow("EREMOTEIO") << EREMOTEIO << 121 << noAnswer.arg("Remote I/O error");
        QTest::newRow("ENODEV") << ENODEV << 19 << "the adapter has gone (No such device)";
        QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP << 95 << "the bus refuses the transfer (Operation not supported)";
        QTest::newRow("other errno") << EPROTO << 71 << "Protocol error";
    }
    void failedTransferMeanings()
    {
        QFETCH(int, error);
        QFETCH(int, status);
        QFETCH(QString, explained);
        OpenedBus bus;
        // A single error, consumed by the single ReadWord.
        bus.os->smbusErrors = {error};
        int16_t word = 0;
        const int16_t result = bus.Component().ReadWord(0x14, word, 0x12);
        QCOMPARE(int(result), status);
        QCOMPARE(QString::fromStdString(AdapterStatus::Explain(result)), explained);
    }

    void lastErrorFollowsLastTransaction()
    {
        OpenedBus bus;
        bus.os->smbusErrors = {ETIMEDOUT};
        bus.comm->nDeviceAddress() = Communication::kChargerAddress;
        // 0x41 and 0xA0 are the high and low bytes. The first write consumes the ETIMEDOUT (110);
        // the second finds the queue empty and succeeds, leaving 0x41A0 in the chip.
        QCOMPARE(bus.usb->WriteSMBusWord(0x15, 0x41, 0xA0), 110);
        QCOMPARE(bus.Component().LastError(), int16_t(110));
        QCOMPARE(bus.usb->WriteSMBusWord(0x15, 0x41, 0xA0), 0);
        QCOMPARE(bus.Component().LastError(), int16_t(0));
        QCOMPARE(bus.os->chip[0x15], uint16_t(0x41A0));
    }

    void outOfRangeArgumentsRefused_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("address");
        QTest::newRow("negative command") << -1 << 0x12;
        QTest::newRow("command above a byte") << 0x100 << 0x12;
        QTest::newRow("negative address") << 0x14 << -2;
        QTest::newRow("address above a byte") << 0x14 << 0x112;
    }
    void outOfRangeArgumentsRefused()
    {
        QFETCH(int, command);
        QFETCH(int, address);
        OpenedBus bus;
        // 0x100 and 0x112 fit in int16_t, so the cast keeps them and the component must check the
        // byte range itself; -1 and -2 stay negative.
        const auto commandValue = static_cast<int16_t>(command);
        int16_t word = 0;
        QCOMPARE(bus.Component().ReadWord(commandValue, word, static_cast<int16_t>(address)), AdapterStatus::kInvalid);
        QCOMPARE(bus.Component().WriteWord(commandValue, 0, static_cast<int16_t>(address)), AdapterStatus::kInvalid);
        QCOMPARE(bus.Component().LastError(), AdapterStatus::kInvalid);
        // The component refuses these before issuing any ioctl.
        QVERIFY(bus.os->ioctls.empty());
    }

    void closeReleasesTheDescriptor()
    {
        OpenedBus bus;
        // The key of the only open entry is the descriptor from OpenedBus's open.
        const auto first = bus.os->open.begin()->first;
        QCOMPARE(bus.Component().OpenDevice("i2c-3"), int16_t(0)); // reopening drops the first descriptor
        QCOMPARE(bus.os->open.size(), size_t(1));
        QVERIFY(!bus.os->open.contains(first));
        bus.usb->CloseDevice();
        QVERIFY(bus.os->open.empty());
        const auto closes = bus.os->closed.size();
        bus.usb->CloseDevice();
        QCOMPARE(bus.os->closed.size(), closes); // a second close does nothing
        int16_t word = 0;
        // After a close, transfers report kNotOpen.
        QCOMPARE(bus.Component().ReadWord(0x14, word, 0x12), AdapterStatus::kNotOpen);
    }

    // A chip that does not answer is not a vanished adapter.
    void failedTransferOnAPresentBusKeepsItOpen()
    {
        OpenedBus bus;
        bus.os->smbusErrors = {ENXIO};
        const auto closes = bus.os->closed.size();
        int16_t word = 0;
        // ENXIO maps to kNoDevice but leaves the descriptor open; the next read, with no error
        // queued, succeeds on the same descriptor.
        QCOMPARE(bus.Component().ReadWord(0x14, word, 0x12), AdapterStatus::kNoDevice);
        QCOMPARE(bus.os->open.size(), size_t(1));
        QCOMPARE(bus.os->closed.size(), closes);
        QCOMPARE(bus.Component().ReadWord(0x14, word, 0x12), AdapterStatus::kOk);
    }

    void discoveryHints_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("i2cDevLoaded");
        QTest::addColumn<QString>("hint");
        // With no module and no bus, the hint blames the module rather than the absent buses.
        QTest::newRow("i2c-dev not loaded") << "" << false << "the i2c-dev kernel module is not loaded";
        QTest::newRow("no bus at all") << "" << true << "the kernel knows no i2c bus";
        QTest::newRow("buses but none on USB")
            << "pci:0 pci:4" << true
            << "no USB-attached i2c adapter found; buses present: i2c-0 (SMBus host 0), i2c-4 (SMBus host 4); "
               "to use one of them anyway, name it, as in --adapter i2c-0";
        // The verb follows the number of held buses: "holds" for one, "hold" for two.
        QTest::newRow("USB bus not free") << "usb:2:held pci:0" << true << "i2c-2 (USB bridge 2) holds a kernel driver";
        QTest::newRow("USB buses not free")
            << "usb:2:held usb:3:held" << true << "i2c-2 (USB bridge 2), i2c-3 (USB bridge 3) hold a kernel driver";
        QTest::newRow("only other USB devices' buses")
            << "tuner:1 camera:2 pci:0" << true
            << "no USB-to-SMBus bridge found; i2c-1 (em28xx #0) is not a known bridge (driver em28xx); i2c-2 "
               "(ljca-i2c) is not a known bridge (driver ljca-i2c); to use such a bus anyway, name it, as in "
               "--adapter i2c-1";
        QTest::newRow("a busy bridge beside a tuner")
            << "tuner:1 usb:2:held" << true
            << "no free USB-to-SMBus bridge found: i2c-2 (USB bridge 2) holds a kernel driver at the charger's "
               "address; name one with --adapter i2c-N to be told why; i2c-1 (em28xx #0) is not a known bridge "
               "(driver em28xx)";
        const QString silent = "did not answer (busy with another program, or hung: let the other program finish, or "
                               "unplug the bridge and plug it in again)";
        // timedout and nofuncs give the same line: a bridge whose function query failed, or came
        // back empty, is reported as busy or hung.
        QTest::newRow("bridge busy or hung, the question failed")
            << "usb:2:timedout" << true << "bridge found: i2c-2 (USB bridge 2) " + silent;
        QTest::newRow("bridge busy or hung, no functions reported")
            << "usb:2:nofuncs" << true << "bridge found: i2c-2 (USB bridge 2) " + silent;
        // The silent bridge i2c-2 leads, ahead of the held i2c-1 and the byte-only i2c-3.
        QTest::newRow("each bus with its own cause")
            << "usb:1:held usb:2:nofuncs usb:3:byteonly" << true
            << "bridge found: i2c-2 (USB bridge 2) " + silent +
                   "; i2c-1 (USB bridge 1) holds a kernel driver at the charger's address; i2c-3 (USB bridge 3) "
                   "lacks SMBus word transfers; name one with --adapter i2c-N to be told why";
    }
    void discoveryHints()
    {
        QFETCH(QString, layout);
        QFETCH(bool, i2cDevLoaded);
        QFETCH(QString, hint);
        FakeTree tree;
        if (i2cDevLoaded)
            tree.LoadI2cDev();
        auto os = tree.MakeOs();
        Build(tree, *os, layout);
        FakeI2cOs& fake = *os;
        I2cDevComponent component(std::move(os));
        // count starts at -1, so the check against 0 proves it was written.
        int32_t count = -1;
        FreeNames(component, count);
        FreeNames(component, count); // asked again, as after a failed open
        QCOMPARE(count, 0);
        // Said once; a bridge that is there but cannot be used yet adds the
        // line of its retry.
        QVERIFY(!fake.diagnostics.empty());
        QVERIFY2(QString::fromStdString(fake.diagnostics[0]).contains(hint), fake.diagnostics[0].c_str());
        // The second discovery does not repeat the first line.
        QCOMPARE(std::count(fake.diagnostics.begin(), fake.diagnostics.end(), fake.diagnostics[0]), 1);
        // A second line, when there is one, is the retry notice.
        QVERIFY(fake.diagnostics.size() == 1 || fake.diagnostics[1].find("trying again") != std::string::npos);
    }

    // Each driver of the table, with an adapter named as that driver names
    // it, is found as a bridge.
    void everyKnownBridgeFound()
    {
        int bus = 1;
        for (const auto& bridge : KnownBridges::All()) {
            // A fresh tree each round, so only one adapter is present.
            FakeTree tree;
            tree.LoadI2cDev();
            // adapterNames is a glob pattern. Replacing each * with 1 makes a concrete name, and
            // fnmatch confirms the name still matches the pattern.
            std::string name(bridge.adapterNames);
            std::replace(name.begin(), name.end(), '*', '1');
            QVERIFY2(fnmatch(std::string(bridge.adapterNames).c_str(), name.c_str(), 0) == 0, name.c_str());
            // The adapter is attached at a USB port with the bridge's own driver. The bus number
            // rises each round, so a stale result cannot pass.
            tree.AddAdapterAtPort(bus, name, "1-2", {}, std::string(bridge.driver));
            I2cDevComponent component(tree.MakeOs());
            int32_t count = 0;
            QCOMPARE(FreeNames(component, count), "i2c-" + std::to_string(bus));
            ++bus;
        }
    }

    // A bus the user names is opened whatever it is, with one line when it
    // is not a known bridge's.
    void namedOtherBusOpenedWithItsLine()
    {
        FakeTree tree;
        tree.LoadI2cDev();
        auto os = tree.MakeOs();
        Build(tree, *os, "tuner:1 usb:4");
        FakeI2cOs& fake = *os;
        std::string error;
        auto component = I2cDevComponent::ForName(std::move(os), "i2c-1", error);
        QVERIFY(component);
        frmUSB usb(std::move(component));
        QVERIFY(usb.OpenFirstFreeDevice());
        // The open descriptor belongs to the tuner's node i2c-1, not to i2c-4, which discovery
        // picks from the same layout in linesWhenSomethingIsFound.
        QCOMPARE(fake.open.begin()->second, (tree.Dev() / "i2c-1").string());
        // Exactly one line, saying the bus is not a known bridge and was opened as named.
        QCOMPARE(fake.diagnostics, std::vector<std::string>{"i2c adapter: i2c-1 (em28xx #0) is not a known bridge "
                                                            "(driver em28xx); opened i2c-1 as named"});
    }

    // With a bridge found there is no hint; other USB devices' buses beside
    // it are named once on standard error, which is where rk9417ctl list
    // shows them.
    void linesWhenSomethingIsFound_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QStringList>("said");
        // A PCI bus beside a bridge draws no line at all.
        QTest::newRow("a bridge and a main-board bus") << "usb:1 pci:0"
                                                       << "i2c-1" << QStringList();
        QTest::newRow("a tuner beside a bridge") << "tuner:1 usb:4"
                                                 << "i2c-4"
                                                 << QStringList{"i2c adapter: i2c-1 (em28xx #0) is not a known "
                                                                "bridge (driver em28xx); left alone (--adapter i2c-1 "
                                                                "opens it anyway)"};
    }

    void linesWhenSomethingIsFound()
    {
        QFETCH(QString, layout);
        FakeTree tree;
        tree.LoadI2cDev();
        auto os = tree.MakeOs();
        Build(tree, *os, layout);
        FakeI2cOs& fake = *os;
        I2cDevComponent component(std::move(os));
        int32_t count = -1;
        QFETCH(QString, found);
        QCOMPARE(QString::fromStdString(FreeNames(component, count)), found);
        FreeNames(component, count); // asked again: said once all the same
        QStringList said;
        for (const auto& line : fake.diagnostics)
            said << QString::fromStdString(line);
        // QTEST compares said with the row's said column.
        QTEST(said, "said");
    }

    void componentClosesOnDestruction()
    {
        FakeTree tree;
        tree.AddAdapter(3, "CP2112 SMBus Bridge on hidraw0", FakeTree::Parent::Usb);
        auto os = tree.MakeOs();
        // The record is copied out before the fake moves into the component, because destroying
        // the component destroys the fake with it.
        const auto closed = os->closedRecord; // outlives the fake
        auto component = std::make_unique<I2cDevComponent>(std::move(os));
        QCOMPARE(component->OpenDevice("i2c-3"), int16_t(0));
        QVERIFY(closed->empty());
        component.reset();
        // Destroying the component without CloseDevice closes its one descriptor.
        QCOMPARE(closed->size(), size_t(1));
    }
};

// Runs the tests without a GUI application object; the moc include after it is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestI2cDev)
#include "tst_i2cdev.moc"
