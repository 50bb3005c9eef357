/*
 * Checks how the i2c-dev component behaves when the USB bridge it opened disappears and buses
 * later appear, driving it through frmUSB and Communication over a fake adapter tree and fake OS.
 * A fixture opens a bridge on i2c-3 at USB port 1-2, unplugs it and records the status of the
 * first read after that. Each test then adds adapters to the tree and reads again. It checks the
 * status, which device nodes were opened or are held open, the adapter description and the
 * diagnostic lines. A wrapper around the component sees every read attempt, so one test can plug
 * the bridge back in between the retries Communication makes.
 */
#include "FakeI2c.h"
#include "adapter/AdapterStatus.h"
#include "adapter/Communication.h"
#include "adapter/frmUSB.h"
#include "adapter/i2cdev/I2cDevComponent.h"

#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

using FakeI2c::FakeI2cOs;
using FakeI2c::FakeTree;

// A window's adapter on a bridge at USB port 1-2, unplugged during the
// first read after opening.
struct UnpluggedBridge {
    // Fake adapter tree behind the fake OS; adding or removing adapters here after construction is
    // how the tests unplug and replug the bridge.
    FakeTree tree;
    // Non-owning pointer: the fake OS is moved into the component, so this stays valid only while
    // usb holds it. Tests inspect its open, opened, diagnostics and timer state through it.
    FakeI2cOs* os = nullptr;
    std::unique_ptr<frmUSB> usb;
    std::unique_ptr<Communication> comm;
    // Filled by Read; compared with the chip word only after a kOk read.
    int16_t word = 0;
    int16_t firstStatus = 0;
    // Plugs the bridge back in as i2c-4 after this many further attempts.
    int replugAfterAttempts = -1;
    // Null until a test points it at a counter; while null, reads are neither counted nor able to
    // trigger the replug, so the read made in the constructor is never counted.
    int* attempts = nullptr;

    // Order matters: the bridge must open while i2c-3 exists, and both its device node and its
    // tree entry are removed before the first read, so that read meets the bridge gone.
    UnpluggedBridge()
    {
        tree.LoadI2cDev();
        tree.AddAdapterAtPort(3, "i2c-tiny-usb at bus 001 device 002", "1-2");
        auto fake = tree.MakeOs();
        os = fake.get();
        usb = std::make_unique<frmUSB>(
            std::make_unique<Counting>(std::make_unique<I2cDevComponent>(std::move(fake)), *this));
        comm = std::make_unique<Communication>(*usb);
        if (!usb->OpenFirstFreeDevice())
            qFatal("the fake bridge did not open");
        os->Unplug((tree.Dev() / "i2c-3").string());
        tree.RemoveAdapter(3);
        // Kept so tests can check the status of the very first read after the unplug.
        firstStatus = Read();
    }
    // The component frmUSB holds is the Counting wrapper built in the constructor, so the downcast
    // reaches the real I2cDevComponent.
    I2cDevComponent& Component() { return static_cast<Counting&>(usb->Component()).Inner(); }
    int16_t FirstStatus() const { return firstStatus; }
    // Reads command 0x14 at device address 0x12 straight through the component, without
    // Communication's retries, so each call is one attempt.
    int16_t Read() { return usb->Component().ReadWord(0x14, word, 0x12); }
    // True if any diagnostic line written so far contains part.
    bool Diagnosed(const std::string& part) const
    {
        return std::any_of(os->diagnostics.begin(), os->diagnostics.end(),
                           [&part](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    // Counts the window's attempts and plugs the bridge back when told to.
    class Counting final : public VexlinkLib::Vexlink {
    public:
        Counting(std::unique_ptr<I2cDevComponent> inner, UnpluggedBridge& owner)
            : inner_(std::move(inner)), owner_(owner)
        {
        }
        I2cDevComponent& Inner() { return *inner_; }
        int16_t FindFreeDevices(int32_t mode, int32_t& count, std::string& names) override
        {
            return inner_->FindFreeDevices(mode, count, names);
        }
        int16_t OpenDevice(const std::string& name) override { return inner_->OpenDevice(name); }
        int16_t Close() override { return inner_->Close(); }
        int16_t ReadWord(int16_t command, int16_t& word, int16_t deviceAddress) override
        {
            // Post-increment compares the count before this attempt: with replugAfterAttempts 2
            // the counts seen are 0, 1, 2, so the adapter is added during the third attempt,
            // before it reaches the component.
            if (owner_.attempts && (*owner_.attempts)++ == owner_.replugAfterAttempts)
                owner_.tree.AddAdapterAtPort(4, "i2c-tiny-usb at bus 001 device 003", "1-2");
            return inner_->ReadWord(command, word, deviceAddress);
        }
        int16_t WriteWord(int16_t command, int16_t word, int16_t deviceAddress) override
        {
            return inner_->WriteWord(command, word, deviceAddress);
        }
        int16_t LastError() const override { return inner_->LastError(); }

    private:
        std::unique_ptr<I2cDevComponent> inner_;
        UnpluggedBridge& owner_;
    };
};

} // namespace

// A USB bridge that vanished and comes back, as the window's transactions
// meet it without device events: the same bridge is found again under any
// bus number, never another bus.
class TestI2cDevReconnect : public QObject {
    Q_OBJECT

private slots:
    void reconnectsToTheSameBridge_data()
    {
        // Bus 3 is the number the bridge had before; 7 checks that a new number is accepted too.
        QTest::addColumn<int>("newBus");
        QTest::newRow("same bus number") << 3;
        QTest::newRow("another bus number") << 7;
    }
    void reconnectsToTheSameBridge()
    {
        QFETCH(int, newBus);
        UnpluggedBridge bridge;
        // Closed at once, so the kernel can remove the old adapter.
        QVERIFY(bridge.os->open.empty());
        QCOMPARE(bridge.FirstStatus(), AdapterStatus::kNoSuchAdapter);
        QVERIFY(bridge.Diagnosed("i2c-3 (i2c-tiny-usb at bus 001 device 002) has gone"));
        QCOMPARE(QString::fromStdString(bridge.Component().DescribeAdapterInUse()),
                 QString::fromUtf8("i2c-3 \u00b7 i2c-tiny-usb at bus 001 device 002 (unplugged)"));
        // Away: each transaction fails at once without opening anything.
        const auto opens = bridge.os->opened.size();
        QCOMPARE(bridge.Read(), AdapterStatus::kNoSuchAdapter);
        QCOMPARE(bridge.os->opened.size(), opens);

        // Same port 1-2 but device 003 instead of 002: a replugged USB device gets a new device
        // number, and that must not prevent the match.
        bridge.tree.AddAdapterAtPort(newBus, "i2c-tiny-usb at bus 001 device 003", "1-2");
        // Gives register 0x14 a known word, so the read proves it reached the new adapter.
        bridge.os->chip[0x14] = 0x0800;
        QCOMPARE(bridge.Read(), AdapterStatus::kOk);
        QCOMPARE(bridge.word, int16_t(0x0800));
        const std::string node = (bridge.tree.Dev() / ("i2c-" + std::to_string(newBus))).string();
        QCOMPARE(bridge.os->opened.back(), node);
        // Only the new node is held open.
        QCOMPARE(bridge.os->open.size(), size_t(1));
        QCOMPARE(QString::fromStdString(bridge.Component().DescribeAdapterInUse()),
                 QString::fromUtf8("i2c-%1 \u00b7 i2c-tiny-usb at bus 001 device 003").arg(newBus));
        QVERIFY(bridge.Diagnosed("is back at USB port 1-2 as i2c-" + std::to_string(newBus)));
    }

    void neverReconnectsToAnotherBus_data()
    {
        // Each row changes one thing from the unplugged bridge: the USB port, the adapter name, or
        // the parent, which is PCI instead of USB.
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("usb");
        QTest::newRow("same name at another port") << "1-4"
                                                   << "i2c-tiny-usb at bus 001 device 003" << true;
        QTest::newRow("another adapter at the same port") << "1-2"
                                                          << "CP2112 SMBus Bridge on hidraw0" << true;
        QTest::newRow("same name on no USB") << ""
                                             << "i2c-tiny-usb at bus 001 device 003" << false;
    }
    void neverReconnectsToAnotherBus()
    {
        QFETCH(QString, port);
        QFETCH(QString, name);
        QFETCH(bool, usb);
        UnpluggedBridge bridge;
        if (usb)
            bridge.tree.AddAdapterAtPort(5, name.toStdString(), port.toStdString());
        else
            bridge.tree.AddAdapter(5, name.toStdString(), FakeTree::Parent::Pci);
        const auto opens = bridge.os->opened.size();
        QCOMPARE(bridge.Read(), AdapterStatus::kNoSuchAdapter);
        // The candidate on bus 5 is refused without even being opened.
        QCOMPARE(bridge.os->opened.size(), opens);
    }

    // The window's four attempts: a bridge back before the last attempt
    // lets that attempt succeed.
    void reconnectionWithinTheFourAttempts()
    {
        UnpluggedBridge bridge;
        int attempts = 0;
        // With counts 0 and 1 before it, the replug happens inside the third attempt, so
        // ReadWordRetry succeeds after exactly three.
        bridge.replugAfterAttempts = 2;
        bridge.attempts = &attempts;
        uint8_t ms = 0;
        uint8_t ls = 0;
        // ReadWordRetry talks to this address, so it is set before the call.
        bridge.comm->nDeviceAddress() = Communication::kChargerAddress;
        QCOMPARE(bridge.comm->ReadWordRetry(0x14, ms, ls), 0);
        QCOMPARE(attempts, 3);
    }

    // Back but refusing the open (the seat's access not applied yet): tried
    // again on the timer, as at start and on events, so that it is taken
    // once access is granted without waiting for another transaction.
    void refusedOnReturnIsTriedAgainOnTheTimer()
    {
        UnpluggedBridge bridge;
        bridge.tree.AddAdapterAtPort(4, "i2c-tiny-usb at bus 001 device 003", "1-2");
        const std::string node = (bridge.tree.Dev() / "i2c-4").string();
        // Makes the fake open of the returning node fail with EACCES until the entry is erased.
        bridge.os->openErrors[node] = EACCES;
        QCOMPARE(bridge.Read(), AdapterStatus::kNoSuchAdapter);
        // A refused open arms a 500 ms retry timer.
        QCOMPARE(bridge.os->armedMs, 500L);
        QVERIFY(bridge.Diagnosed("cannot open " + node + ": Permission denied"));
        QVERIFY(bridge.Diagnosed("trying again in 0.5 s"));

        bridge.os->openErrors.erase(node);
        const auto opens = bridge.os->opened.size();
        // RunOutTimer fires the armed timer, and HandleEvents lets the component act on it; with
        // the error gone the open now succeeds.
        QVERIFY(bridge.os->RunOutTimer());
        bridge.Component().HandleEvents();
        QCOMPARE(bridge.os->opened.size(), opens + 1);
        QCOMPARE(bridge.os->open.size(), size_t(1));
        // The timer is disarmed once the bridge is taken.
        QCOMPARE(bridge.os->armedMs, 0L);
        QVERIFY(bridge.Diagnosed("is back at USB port 1-2 as i2c-4"));
    }

    void closeForgetsTheBridge()
    {
        UnpluggedBridge bridge;
        // After CloseDevice the component stops looking for the bridge: an adapter at the same
        // port and bus is ignored and reads report kNotOpen.
        bridge.usb->CloseDevice();
        bridge.tree.AddAdapterAtPort(3, "i2c-tiny-usb at bus 001 device 003", "1-2");
        QCOMPARE(bridge.Read(), AdapterStatus::kNotOpen);
        QCOMPARE(QString::fromStdString(bridge.Component().DescribeAdapterInUse()), QString("no adapter"));
    }
};

QTEST_GUILESS_MAIN(TestI2cDevReconnect)
#include "tst_i2cdev_reconnect.moc"
