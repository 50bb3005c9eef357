/*
 * Runs the watch command and the charger bus in this process against a fake sysfs tree, so that
 * hotplug can be scripted. FakeI2c::FakeTree holds the adapters, an I2cDevComponent reads them
 * through tree.MakeOs(), and a ScriptedHotplugSource given to WatchHotplug delivers the device
 * events that Send queues. Each test changes the tree first and only then sends the matching
 * event, so the component finds the new state when it handles that event. CtlWatch::RunOn prints
 * through a CtlOutput onto two tmpfile streams, which the checks read back after Flush.
 */
#include "FakeI2c.h"
#include "ScriptedHotplugSource.h"
#include "StreamText.h"
#include "adapter/i2cdev/I2cDevComponent.h"
#include "core/InputDataFile.h"
#include "ctl/ChargerBus.h"
#include "ctl/CtlCommands.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// Only a Bind carries a driver, the fake tree's bridge driver, so that a bind reads as the fake
// bridge's own driver arriving; other actions leave the driver empty.
DeviceEvent Event(DeviceEvent::Action action, const std::string& subsystem, const std::string& devPath)
{
    DeviceEvent event;
    event.action = action;
    event.subsystem = subsystem;
    event.devPath = devPath;
    if (action == DeviceEvent::Action::Bind)
        event.driver = FakeI2c::FakeTree::kBridgeDriver;
    return event;
}

// A watch of a file with the start-up words, every period, count ticks.
bool WatchOf(const QTemporaryDir& dir, int64_t periodNanoseconds, int64_t count,
             std::optional<InputDataFile::Values>& values, CtlOptions::Options& options)
{
    // Writes one line of four items, parses it back through InputDataFile::Read and makes that
    // file the watch's only operand. It returns false when the file cannot be written or the line
    // does not parse, so callers must check it before they dereference values.
    const QString file = dir.filePath("in.txt");
    QFile in(file);
    if (!in.open(QIODevice::WriteOnly) || in.write("7904,2048,8192,4096\r\n") < 0)
        return false;
    in.close();
    values = InputDataFile::Read(file.toStdString()).values;
    options.operands = {file.toStdString()};
    options.periodNanoseconds = periodNanoseconds;
    options.count = count;
    return values.has_value();
}

} // namespace

// rk9417ctl watch sleeps between its ticks on the adapter's events, so a
// bridge that leaves or comes back is handled as it happens, not at the
// next tick.
class TestCtlWatch : public QObject {
    Q_OBJECT

private slots:
    void eventsHandledBetweenTicks_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::addColumn<QString>("describedAfter");
        QTest::addColumn<QString>("secondTick");
        QTest::newRow("unplugged") << false << "i2c-3 \u00b7 i2c-tiny-usb at bus 001 device 002 (unplugged)"
                                   << "write charge-option (0x12) failed after 4 attempts: status 19";
        QTest::newRow("unplugged and back") << true << "i2c-4 \u00b7 i2c-tiny-usb at bus 001 device 003"
                                            << "charge-option 0x12 0x7904";
    }

    void eventsHandledBetweenTicks()
    {
        QFETCH(bool, comesBack);
        FakeI2c::FakeTree tree;
        tree.LoadI2cDev();
        tree.AddAdapterAtPort(3, "i2c-tiny-usb at bus 001 device 002", "1-2");
        auto component = std::make_unique<I2cDevComponent>(tree.MakeOs());
        // References are taken before the unique_ptrs are moved away; the objects then live inside
        // the bus, which outlives every use in this test.
        I2cDevComponent& adapter = *component;
        auto scripted = std::make_unique<ScriptedHotplugSource>();
        ScriptedHotplugSource& source = *scripted;
        component->WatchHotplug(std::move(scripted));
        ChargerBus bus(std::move(component), false);
        std::string reason;
        // Adapter 3 is present here, so Open must succeed and the watch starts on it.
        QVERIFY2(bus.Open(reason), reason.c_str());

        // Waiting when the watch starts: its first sleep sees them at once.
        const std::string node3 = tree.NodeDevPath(3);
        // The node leaves the tree before its Remove event is sent, so the handler finds it gone;
        // in the second row it comes back as i2c-4 on the same port 1-2.
        tree.RemoveAdapter(3);
        source.Send(Event(DeviceEvent::Action::Remove, "i2c-dev", node3));
        if (comesBack) {
            tree.AddAdapterAtPort(4, "i2c-tiny-usb at bus 001 device 003", "1-2");
            source.Send(Event(DeviceEvent::Action::Add, "i2c-dev", tree.NodeDevPath(4)));
        }
        const auto start = Clock::now();
        Clock::time_point handled{};
        // Only the first change is timestamped, so a later event, such as the Add after the
        // Remove, cannot push the time back.
        adapter.SetChangeListener([&handled] {
            if (handled == Clock::time_point{})
                handled = Clock::now();
        });

        QTemporaryDir dir;
        std::optional<InputDataFile::Values> values;
        CtlOptions::Options options;
        // 1'000'000'000 ns is a 1000 ms period and a count of 2 gives one sleep between the ticks.
        // A handler that only ran once that period was over would miss the 100 ms limit checked
        // below.
        QVERIFY(WatchOf(dir, 1'000'000'000, 2, values, options));
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        CtlOutput output(out, err, false);
        const ExitCode exit = CtlWatch::RunOn(options, output, std::move(*values), bus);
        output.Flush();

        QVERIFY(handled != Clock::time_point{});
        const auto afterStart = std::chrono::duration_cast<std::chrono::milliseconds>(handled - start).count();
        QVERIFY2(afterStart < 100, qPrintable(QString::number(afterStart) + " ms"));
        qInfo("handled %lld ms after the watch started, with a period of 1000 ms", static_cast<long long>(afterStart));
        QFETCH(QString, describedAfter);
        QCOMPARE(QString::fromStdString(adapter.DescribeAdapterInUse()), describedAfter);
        QFETCH(QString, secondTick);
        const QString printed = QString::fromStdString(ReadAll(out) + ReadAll(err));
        // Only the text from "tick 2" onwards is searched, so the first tick's output cannot
        // satisfy the check.
        const QString tick2 = printed.mid(printed.indexOf("tick 2"));
        QVERIFY2(tick2.contains(secondTick), qPrintable(printed));
        // Unplugged for good, the second tick's write fails after four attempts and the watch ends
        // with TransactionFailed. With the bridge back it writes 0x7904 and succeeds.
        QCOMPARE(exit, comesBack ? ExitCode::Success : ExitCode::TransactionFailed);
        std::fclose(out);
        std::fclose(err);
    }

    // A bridge whose driver is still starting when a command begins is
    // waited for, and used once its driver has bound; without its bind the
    // wait ends at its limit.
    void commandWaitsWhileTheBridgeStarts_data()
    {
        QTest::addColumn<bool>("binds");
        QTest::newRow("bound meanwhile") << true;
        QTest::newRow("never bound") << false;
    }

    void commandWaitsWhileTheBridgeStarts()
    {
        QFETCH(bool, binds);
        FakeI2c::FakeTree tree;
        tree.LoadI2cDev();
        tree.AddAdapterAtPort(5, "MCP2221 usb-i2c bridge", "1-3", {}, "mcp2221");
        // Marked "probing", adapter 5's driver has not bound yet, so Open fails before any wait
        // begins.
        tree.MarkBridge(5, "probing");
        auto component = std::make_unique<I2cDevComponent>(tree.MakeOs());
        auto scripted = std::make_unique<ScriptedHotplugSource>();
        ScriptedHotplugSource& source = *scripted;
        component->WatchHotplug(std::move(scripted));
        ChargerBus bus(std::move(component), false);
        std::string reason;
        QVERIFY(!bus.Open(reason));
        if (binds) {
            tree.MarkBridge(5, "bound");
            // The tree is marked bound before the Bind is sent, and the bind arrives on the
            // bridge's parent device under the "hid" subsystem.
            source.Send(Event(DeviceEvent::Action::Bind, "hid", tree.ParentDevPath(5)));
        }
        std::string said;
        // Waits up to 200 ms. The last text handed to the callback names the bridge as starting in
        // both rows, and the result is true only in the row where the bind arrived.
        const bool opened =
            bus.WaitWhileStarting(std::chrono::milliseconds(200), [&said](const std::string& what) { said = what; });
        QCOMPARE(opened, binds);
        QCOMPARE(QString::fromStdString(said), QStringLiteral("i2c-5 \u00b7 MCP2221 usb-i2c bridge (starting)"));
        uint16_t word = 0;
        // The first register in kWriteOrder serves as a probe read: status 0 once the bridge has
        // bound, 9 when it never did.
        QCOMPARE(bus.Read(ChargerRegisters::Get(ChargerRegisters::kWriteOrder[0]), word), binds ? 0 : 9);
    }

    // Started with nothing plugged in: the ticks fail until the bridge has
    // arrived and its driver bound, then write. Without device events the
    // watch waits all the same, and each tick looks for the bridge.
    void startedBeforeThePlug_data()
    {
        QTest::addColumn<bool>("watched");
        QTest::newRow("events watched") << true;
        QTest::newRow("no events") << false;
    }

    void startedBeforeThePlug()
    {
        QFETCH(bool, watched);
        FakeI2c::FakeTree tree;
        tree.LoadI2cDev();
        auto component = std::make_unique<I2cDevComponent>(tree.MakeOs());
        I2cDevComponent& adapter = *component;
        auto scripted = std::make_unique<ScriptedHotplugSource>();
        ScriptedHotplugSource& source = *scripted;
        // Without WatchHotplug the scripted source stays owned by this function, so the Sends
        // below still run but reach no component.
        if (watched)
            component->WatchHotplug(std::move(scripted));
        ChargerBus bus(std::move(component), false);
        std::string reason;
        QVERIFY(!bus.Open(reason));
        QCOMPARE(QString::fromStdString(reason), QStringLiteral("no free adapter found"));
        QVERIFY(bus.WaitForAdapter());

        QTemporaryDir dir;
        std::optional<InputDataFile::Values> values;
        CtlOptions::Options options;
        QVERIFY(WatchOf(dir, 200'000'000, 1, values, options));
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        CtlOutput output(out, err, false);
        // The first run gets a copy of values so that the second run can still move them.
        const ExitCode before = CtlWatch::RunOn(options, output, *values, bus);
        output.Flush();
        QCOMPARE(before, ExitCode::TransactionFailed);
        QVERIFY2(ReadAll(err).find("write charge-option (0x12) failed after 4 attempts: status 9") != std::string::npos,
                 ReadAll(err).c_str());

        // Plugged in: the events alone take the bridge up, before any tick;
        // without them the next tick's transaction finds it.
        tree.AddAdapterAtPort(5, "i2c-tiny-usb at bus 001 device 004", "1-3");
        source.Send(Event(DeviceEvent::Action::Add, "i2c-dev", tree.NodeDevPath(5)));
        source.Send(Event(DeviceEvent::Action::Bind, "usb", tree.ParentDevPath(5)));
        // HandleEvents is called directly. When events are watched this brings the bridge up
        // before any tick; otherwise the component keeps "no adapter" until a transaction looks
        // again.
        QVERIFY(bus.Events());
        bus.Events()->HandleEvents();
        QCOMPARE(QString::fromStdString(adapter.DescribeAdapterInUse()),
                 watched ? QStringLiteral("i2c-5 \u00b7 i2c-tiny-usb at bus 001 device 004")
                         : QStringLiteral("no adapter"));
        const ExitCode after = CtlWatch::RunOn(options, output, std::move(*values), bus);
        output.Flush();
        QCOMPARE(after, ExitCode::Success);
        QVERIFY2(ReadAll(out).find("charge-option 0x12 0x7904") != std::string::npos, ReadAll(out).c_str());
        std::fclose(out);
        std::fclose(err);
    }
};

QTEST_GUILESS_MAIN(TestCtlWatch)
#include "tst_ctlwatch.moc"
