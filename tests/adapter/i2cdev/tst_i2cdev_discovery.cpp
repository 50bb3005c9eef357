// Which buses the i2c-dev component finds by itself: only known bridges,
// with a line for each other USB bus and a hint when nothing is found.

#include "I2cDevFixture.h"

using namespace I2cDevTest;

// Each slot builds a tree from a layout string through Build, with no bus named. It then checks
// what FreeNames reports and which diagnostic lines the fake kernel receives.
class TestI2cDevDiscovery : public QObject {
    Q_OBJECT

private slots:
    // A layout is a space-separated list of kind:bus tokens, optionally with a fault such as held
    // or eacces. expected is the comma-separated list FreeNames should return, in order.
    void discovery_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("expected");
        // The bridges come back in bus-number order, i2c-2 before i2c-5, although the layout gives
        // 5 first.
        QTest::newRow("usb bridges in bus order, host controller left out") << "pci:0 usb:5 usb:2"
                                                                            << "i2c-2,i2c-5";
        QTest::newRow("only the computer's own controllers") << "pci:0 pci:1"
                                                             << "";
        // A bus whose charger address is held by a driver, or one lacking word writes, is dropped.
        // A bus that cannot be opened is kept but placed after the ones that passed their checks.
        QTest::newRow("charger address held by a driver") << "usb:1:held usb:3"
                                                          << "i2c-3";
        QTest::newRow("no word write") << "usb:1:byteonly usb:2"
                                       << "i2c-2";
        QTest::newRow("unopenable listed after the checked") << "usb:1:eacces usb:4"
                                                             << "i2c-4,i2c-1";
        QTest::newRow("no i2c adapters") << ""
                                         << "";
        // Tuner and camera buses sit on USB but are not known bridges, so they are not returned.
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
        // The count must match the number of names, with 0 for an empty list.
        QCOMPARE(count, static_cast<int32_t>(expected.isEmpty() ? 0 : expected.split(',').size()));
        // The computer's own controllers are not even opened for a look.
        for (const auto& path : fake.opened) {
            // The bus number is the text after the last '-' in the opened path, so .../i2c-5 gives
            // "5".
            const QString bus = QString::fromStdString(path).section('-', -1);
            // The "(:|$)" anchor lets usb:5 match usb:5 or usb:5:held but not usb:50. Each opened
            // bus must therefore be exactly one bridge token.
            const QRegularExpression usbBus("^usb:" + bus + "(:|$)"); // a bridge's
            QVERIFY2(layout.split(' ').filter(usbBus).size() == 1, path.c_str());
        }
        // Every probe closed its descriptor, faulty bridges included.
        QCOMPARE(fake.open.size(), size_t(0)); // every probe closed its descriptor
    }

    // hint must appear somewhere in the first diagnostic line. The rows separate a missing module,
    // no buses, only host controllers, held bridges and non-bridge USB buses.
    void discoveryHints_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("i2cDevLoaded");
        QTest::addColumn<QString>("hint");
        QTest::newRow("i2c-dev not loaded") << "" << false << "the i2c-dev kernel module is not loaded";
        QTest::newRow("no bus at all") << "" << true << "the kernel knows no i2c bus";
        // When only host controllers exist, each is listed with its name, and the first one is
        // offered as the --adapter example.
        QTest::newRow("buses but none on USB")
            << "pci:0 pci:4" << true
            << "no USB-attached i2c adapter found; buses present: i2c-0 (SMBus host 0), i2c-4 (SMBus host 4); "
               "to use one of them anyway, name it, as in --adapter i2c-0";
        QTest::newRow("USB bus not free") << "usb:2:held pci:0" << true << "i2c-2 (USB bridge 2) holds a kernel driver";
        // With more than one held bridge the line lists them all and switches from "holds" to
        // "hold".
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
        // A bridge whose I2C_FUNCS query failed (timedout) and one that reported no functions
        // (nofuncs) read the same: present but silent.
        const QString silent = "did not answer (busy with another program, or hung: let the other program finish, or "
                               "unplug the bridge and plug it in again)";
        QTest::newRow("bridge busy or hung, the question failed")
            << "usb:2:timedout" << true << "bridge found: i2c-2 (USB bridge 2) " + silent;
        QTest::newRow("bridge busy or hung, no functions reported")
            << "usb:2:nofuncs" << true << "bridge found: i2c-2 (USB bridge 2) " + silent;
        // The silent bridge leads the line even though its bus number is 2. The held and byte-only
        // buses follow in bus order.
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
        // count starts at -1, so reading 0 afterwards shows that FreeNames wrote it.
        int32_t count = -1;
        FreeNames(component, count);
        FreeNames(component, count); // asked again, as after a failed open
        QCOMPARE(count, 0);
        // Said once; a bridge that is there but cannot be used yet adds the
        // line of its retry.
        QVERIFY(!fake.diagnostics.empty());
        QVERIFY2(QString::fromStdString(fake.diagnostics[0]).contains(hint), fake.diagnostics[0].c_str());
        // The first line occurs only once, so the second FreeNames call did not repeat it. Any
        // second line must be the retry notice.
        QCOMPARE(std::count(fake.diagnostics.begin(), fake.diagnostics.end(), fake.diagnostics[0]), 1);
        QVERIFY(fake.diagnostics.size() == 1 || fake.diagnostics[1].find("trying again") != std::string::npos);
    }

    // Each driver of the table, with an adapter named as that driver names
    // it, is found as a bridge.
    void everyKnownBridgeFound()
    {
        // The bus number rises with each table entry, so each bridge is found under its own bus
        // number.
        int bus = 1;
        for (const auto& bridge : KnownBridges::All()) {
            FakeTree tree;
            tree.LoadI2cDev();
            std::string name(bridge.adapterNames);
            // adapterNames is a glob. Replacing '*' with '1' gives a concrete name, and fnmatch
            // confirms that the name still matches the pattern before it is used.
            std::replace(name.begin(), name.end(), '*', '1');
            QVERIFY2(fnmatch(std::string(bridge.adapterNames).c_str(), name.c_str(), 0) == 0, name.c_str());
            // Each adapter sits on USB port 1-2 and carries the table's driver name, and it must
            // be the one free bus found.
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
        // The tuner bus is named directly, so it is opened even though the usb:4 bridge is beside
        // it.
        auto component = I2cDevComponent::ForName(std::move(os), "i2c-1", error);
        QVERIFY(component);
        frmUSB usb(std::move(component));
        QVERIFY(usb.OpenFirstFreeDevice());
        // The one open descriptor belongs to i2c-1. The one diagnostic says it is not a known
        // bridge and was opened because it was named.
        QCOMPARE(fake.open.begin()->second, (tree.Dev() / "i2c-1").string());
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
        // A main-board bus beside a found bridge produces no line at all.
        QTest::newRow("a bridge and a main-board bus") << "usb:1 pci:0"
                                                       << "i2c-1" << QStringList();
        // A tuner beside a bridge gets one line that says it was left alone and how to open it.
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
        // The second call must add nothing. said is compared as a whole with the row's list, so
        // both an extra line and a missing one fail.
        FreeNames(component, count); // asked again: said once all the same
        QStringList said;
        for (const auto& line : fake.diagnostics)
            said << QString::fromStdString(line);
        QTEST(said, "said");
    }
};

QTEST_GUILESS_MAIN(TestI2cDevDiscovery)
#include "tst_i2cdev_discovery.moc"
