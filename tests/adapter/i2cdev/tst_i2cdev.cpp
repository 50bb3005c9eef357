// The i2c-dev component's names, opening and transactions, on a fake
// kernel.

#include "I2cDevFixture.h"

using namespace I2cDevTest;

namespace {
// A bridge whose driver's ETIMEDOUT is always a wait of its own.
constexpr const char* kMcp2221 = "MCP2221 usb-i2c bridge";
} // namespace

// Each slot builds a FakeTree of i2c adapters, makes the fake kernel from it, and drives the
// component directly or through frmUSB and Communication. It then checks what the fake recorded:
// ioctls, opens, closes and diagnostic lines.
class TestI2cDev : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a name, the LookupResult expected as an int, and the bus expected when it is
    // found. "$DEV" is replaced in lookup by this tree's device directory.
    void lookup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("target");
        using R = I2cBuses::LookupResult;
        QTest::newRow("bus name") << "i2c-3" << int(R::Found) << "i2c-3";
        // A name of the form i2c-N is found by its form alone, even though the tree has no adapter
        // 9.
        QTest::newRow("bus name of a bus not there") << "i2c-9" << int(R::Found) << "i2c-9";
        QTest::newRow("device path") << "$DEV/i2c-0" << int(R::Found) << "i2c-0";
        // The link made in lookup points at i2c-3, so a path to it resolves to that bus and not to
        // "cp2112".
        QTest::newRow("udev link to a node") << "$DEV/cp2112" << int(R::Found) << "i2c-3";
        // ttyS0 is a plain file in the device directory, which makes it a path that exists but is
        // not a bus node.
        QTest::newRow("path to another device") << "$DEV/ttyS0" << int(R::Malformed) << "";
        QTest::newRow("adapter name") << "CP2112 SMBus Bridge on hidraw0" << int(R::Found) << "i2c-3";
        QTest::newRow("host controller by name") << "SMBus I801 adapter at f000" << int(R::Found) << "i2c-0";
        // Adapters 4 and 6 carry this same name, so neither is chosen.
        QTest::newRow("name of two adapters") << "MCP2221 usb-i2c bridge" << int(R::Ambiguous) << "";
        QTest::newRow("unknown adapter name") << "FT260 bridge" << int(R::NoMatch) << "";
        QTest::newRow("not quite a bus name") << "i2c-3x" << int(R::NoMatch) << "";
        // Eleven digits after "i2c-" are refused as a bus number and fall through to NoMatch, not
        // Malformed.
        QTest::newRow("bus number too long") << "i2c-12345678901" << int(R::NoMatch) << "";
    }
    void lookup()
    {
        QFETCH(QString, name);
        QFETCH(int, result);
        QFETCH(QString, target);
        // The tree holds adapters 0, 3, 4 and 6. Rows that name any other bus get no help from it.
        FakeTree tree;
        tree.AddAdapter(0, "SMBus I801 adapter at f000", FakeTree::Parent::Pci);
        tree.AddAdapter(3, "CP2112 SMBus Bridge on hidraw0", FakeTree::Parent::Usb);
        tree.AddAdapter(4, "MCP2221 usb-i2c bridge", FakeTree::Parent::Usb);
        tree.AddAdapter(6, "MCP2221 usb-i2c bridge", FakeTree::Parent::Usb);
        // The link target is relative, so it resolves inside the fake device directory to its
        // i2c-3 node.
        fs::create_symlink("i2c-3", tree.Dev() / "cp2112");
        Touch(tree.Dev() / "ttyS0");
        auto os = tree.MakeOs();
        // This turns path rows into absolute paths under this tree, for example <dev>/ttyS0.
        name.replace("$DEV", QString::fromStdString(tree.Dev().string()));

        const auto lookup = I2cBuses::Find(*os, name.toStdString());
        QCOMPARE(int(lookup.result), result);
        if (lookup.result == I2cBuses::LookupResult::Found) {
            QCOMPARE(QString::fromStdString(lookup.target.name), target);
            // The device path is the device directory joined with the bus name. For the link row
            // that is <dev>/i2c-3, not the link itself.
            QCOMPARE(lookup.target.devicePath, (tree.Dev() / target.toStdString()).string());
        } else {
            // Every refusal, whether Malformed, Ambiguous or NoMatch, must carry a message.
            QVERIFY(!lookup.message.empty());
        }
        if (lookup.result == I2cBuses::LookupResult::Ambiguous) {
            QCOMPARE(lookup.matches.size(), size_t(2));
            // Each match is listed with its adapter name in parentheses, which is how the user
            // tells the two MCP2221 buses apart.
            QVERIFY(lookup.message.find("i2c-4 (MCP2221") != std::string::npos);
            QVERIFY(lookup.message.find("i2c-6 (MCP2221") != std::string::npos);
        }
    }

    // A PCI host controller, which discovery leaves out, is still offered once it is named.
    // FreeNames then yields just that bus, with a count of 1.
    void namedBusOpensEvenWithoutUsb()
    {
        FakeTree tree;
        tree.AddAdapter(0, "SMBus I801 adapter at f000", FakeTree::Parent::Pci);
        std::string error;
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
        // The first registry entry's name starts with "sim", and the i2c-dev rows come after it.
        QVERIFY(ComponentRegistry::Entries().front().name.starts_with("sim"));
        // An empty name, and a bus name that no tree backs, both give an I2cDevComponent. A path
        // to a non-bus device gives no component, and its error quotes the path.
        QVERIFY(dynamic_cast<I2cDevComponent*>(ComponentRegistry::Create("").component.get()));
        auto named = ComponentRegistry::Create("i2c-5");
        QVERIFY(dynamic_cast<I2cDevComponent*>(named.component.get()));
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
        // An ambiguous name yields no component at all, and the error names both candidates.
        QVERIFY(!I2cDevComponent::ForName(tree.MakeOs(), "MCP2221 usb-i2c bridge", error));
        QVERIFY2(error.find("i2c-4") != std::string::npos && error.find("i2c-6") != std::string::npos, error.c_str());
    }

    // Unlike an ambiguous name, an unknown one still yields a component. That component offers
    // nothing: it gives one diagnostic quoting the name and listing the buses present, and opening
    // fails without touching a node.
    void unknownNameListsNothingAndSaysWhy()
    {
        FakeTree tree;
        tree.AddAdapter(3, "CP2112 SMBus Bridge on hidraw0", FakeTree::Parent::Usb);
        auto os = tree.MakeOs();
        // The reference is taken before os is moved, so the fake's records stay readable while the
        // component holds it.
        FakeI2cOs& fake = *os;
        std::string error;
        auto component = I2cDevComponent::ForName(std::move(os), "FT260 bridge", error);
        QVERIFY(component);
        QCOMPARE(fake.diagnostics.size(), size_t(1));
        QVERIFY(fake.diagnostics[0].find("'FT260 bridge'") != std::string::npos);
        QVERIFY(fake.diagnostics[0].find("i2c-3 (CP2112 SMBus Bridge on hidraw0)") != std::string::npos);
        frmUSB usb(std::move(component));
        QVERIFY(!usb.OpenFirstFreeDevice());
        QVERIFY(fake.opened.empty());
    }

    // On success OpenDevice returns 0 and the fake records exactly one open. It is of the bus
    // node, with O_RDWR | O_CLOEXEC, followed by one I2C_FUNCS query, and the descriptor is kept
    // for the later transactions.
    void openAsksForWordFunctions()
    {
        FakeTree tree;
        tree.AddAdapter(3, "CP2112 SMBus Bridge on hidraw0", FakeTree::Parent::Usb);
        auto os = tree.MakeOs();
        FakeI2cOs& fake = *os;
        I2cDevComponent component(std::move(os));
        QCOMPARE(component.OpenDevice("i2c-3"), int16_t(0));
        QCOMPARE(fake.opened, std::vector<std::string>{(tree.Dev() / "i2c-3").string()});
        QCOMPARE(fake.openFlags.back(), O_RDWR | O_CLOEXEC);
        QCOMPARE(fake.Calls(I2C_FUNCS).size(), size_t(1));
        QCOMPARE(fake.open.size(), size_t(1)); // held for the transactions
        QVERIFY(fake.diagnostics.empty());
    }

    // The status column is the errno returned as the result code, with the usual Linux values:
    // EACCES 13, ENOENT 2, EBUSY 16, ENOTTY 25, and 95 for the missing word write.
    void openFailures_data()
    {
        QTest::addColumn<int>("openError");
        QTest::addColumn<bool>("i2cDevLoaded");
        QTest::addColumn<unsigned long>("funcs");
        QTest::addColumn<int>("funcsError");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("hint");
        // Every row except "no write word" reports the full word mask, so only the chosen fault
        // makes the open fail.
        const unsigned long words = kWordFuncs;
        QTest::newRow("no access") << EACCES << true << words << 0 << 13 << "sudo usermod -aG i2c $USER";
        // ENOENT gets one of two hints depending on whether i2c-dev is loaded: a modprobe hint
        // when it is not, and otherwise the list of buses present.
        QTest::newRow("i2c-dev not loaded") << ENOENT << false << words << 0 << 2 << "modprobe i2c-dev";
        QTest::newRow("bus gone") << ENOENT << true << words << 0 << 2 << "no such i2c bus; buses present: i2c-3";
        QTest::newRow("busy device") << EBUSY << true << words << 0 << 16 << "Device or resource busy";
        QTest::newRow("no write word") << 0 << true << (unsigned long)I2C_FUNC_SMBUS_READ_WORD_DATA << 0 << 95
                                       << "does not do SMBus read-word and write-word";
        // Here the open succeeds but I2C_FUNCS fails with ENOTTY, which is read as "not an i2c
        // bus".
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
        // An entry in openErrors makes the open of that node fail with the given errno. funcs and
        // funcsErrors shape the I2C_FUNCS answer that follows.
        if (openError != 0)
            fake.openErrors[node] = openError;
        fake.funcs[node] = funcs;
        if (funcsError != 0)
            fake.funcsErrors[node] = funcsError;
        I2cDevComponent component(std::move(os));
        QCOMPARE(int(component.OpenDevice("i2c-3")), status);
        // Exactly one diagnostic is written. It names the node, carries the hint, and fits on a
        // single line.
        QCOMPARE(fake.diagnostics.size(), size_t(1));
        const QString line = QString::fromStdString(fake.diagnostics[0]);
        QVERIFY2(line.contains(QString::fromStdString(node)), qPrintable(line));
        QVERIFY2(line.contains(hint), qPrintable(line));
        QVERIFY2(!line.contains('\n'), qPrintable(line));
        QVERIFY(fake.open.empty()); // nothing left open after a refusal
        // Transactions on the unopened bus fail without touching the kernel.
        int16_t word = 0;
        // The I2C_FUNCS call made during the open attempt is cleared, so the check below sees only
        // what ReadWord does.
        fake.ioctls.clear();
        QCOMPARE(component.ReadWord(0x14, word, 0x12), AdapterStatus::kNotOpen);
        QVERIFY(fake.ioctls.empty());
    }

    void readWordShape()
    {
        // OpenedBus supplies a component that has already opened a bus. chip is the fake register
        // map, keyed by command.
        OpenedBus bus;
        bus.os->chip[0x15] = 0x8001;
        int16_t word = 0;
        QCOMPARE(bus.Component().ReadWord(0x15, word, 0x12), int16_t(0));
        // 0x8001 read as a signed 16-bit word is -32767, so the register comes back as raw bits
        // with no byte swap.
        QCOMPARE(word, int16_t(-32767));
        QCOMPARE(bus.os->ioctls.size(), size_t(2));
        QCOMPARE(bus.os->ioctls[0].request, (unsigned long)I2C_SLAVE);
        // The address passed in is 0x12, yet the kernel receives 0x09. 0x12 is 0x09 shifted left
        // by one, so the 8-bit form is halved to the 7-bit form.
        QCOMPARE(bus.os->ioctls[0].value, 0x09UL);
        QCOMPARE(bus.os->ioctls[1].request, (unsigned long)I2C_SMBUS);
        QCOMPARE(bus.os->ioctls[1].readWrite, int(I2C_SMBUS_READ));
        QCOMPARE(bus.os->ioctls[1].command, 0x15);
        QCOMPARE(bus.os->ioctls[1].size, unsigned(I2C_SMBUS_WORD_DATA));
    }

    void writeWordShape()
    {
        OpenedBus bus;
        // -32768 is 0x8000 as 16 bits. The ioctl word and the fake chip both hold that pattern.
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
        // Entries are taken in order, one per I2C_SMBUS call. The write succeeds on its third
        // attempt (ENXIO, ENXIO, 0) and the read on its second (EIO, 0), five transfers in all.
        bus.os->smbusErrors = {ENXIO, ENXIO, 0, EIO, 0};
        // The charger address is set on Communication here, so every I2C_SLAVE below is expected
        // to carry 0x09.
        bus.comm->nDeviceAddress() = Communication::kChargerAddress;
        QCOMPARE(bus.comm->WriteWordRetry(0x14, 0x08, 0x00), 0);
        uint8_t ms = 0;
        uint8_t ls = 0xFF;
        QCOMPARE(bus.comm->ReadWordRetry(0x14, ms, ls), 0);
        // The read returns the 0x0800 just written, split as 0x08 high and 0x00 low.
        QCOMPARE(ms, uint8_t(0x08));
        QCOMPARE(ls, uint8_t(0x00));
        const auto slaves = bus.os->Calls(I2C_SLAVE);
        // I2C_SLAVE is sent before every transfer, retries included, and never in its force form.
        QCOMPARE(slaves.size(), size_t(5));
        QCOMPARE(bus.os->Calls(I2C_SMBUS).size(), size_t(5));
        for (const auto& call : slaves)
            QCOMPARE(call.value, 0x09UL);
        QVERIFY(bus.os->Calls(I2C_SLAVE_FORCE).empty());
    }

    // Status mostly equals errno. An errno too large for int16_t, such as 70000, is reported as 5,
    // the EIO value. With atSlave the error comes from I2C_SLAVE and no transfer is attempted.
    void errnoToStatus_data()
    {
        QTest::addColumn<bool>("atSlave");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("status");
        QTest::newRow("no chip, real bus drivers") << false << ENXIO << 6;
        QTest::newRow("no chip, some drivers") << false << ENODEV << 19;
        // ETIMEDOUT passes on as 110 here because errnoToStatus runs on an MCP2221, whose timeouts
        // are never reclassified.
        QTest::newRow("timed out") << false << ETIMEDOUT << 110;
        QTest::newRow("bus error") << false << EIO << 5;
        QTest::newRow("arbitration lost") << false << EAGAIN << 11;
        QTest::newRow("other errno passes on") << false << EPROTO << 71;
        QTest::newRow("errno beyond 16 bits") << false << 70000 << 5;
        QTest::newRow("driver holds the address") << true << EBUSY << 16;
    }
    void errnoToStatus()
    {
        QFETCH(bool, atSlave);
        QFETCH(int, error);
        QFETCH(int, status);
        OpenedBus bus(kMcp2221, "mcp2221"); // its ETIMEDOUT is always its own wait
        if (atSlave)
            bus.os->slaveError = error;
        else
            bus.os->smbusErrors = {error, error};
        bus.os->chip[0x12] = 0x7904;
        int16_t word = 0x55;
        QCOMPARE(int(bus.Component().ReadWord(0x12, word, 0x12)), status);
        // Neither failure touches the caller's word or the chip. LastError matches each returned
        // status.
        QCOMPARE(word, int16_t(0x55)); // a failed read leaves the word
        QCOMPARE(int(bus.Component().LastError()), status);
        QCOMPARE(int(bus.Component().WriteWord(0x12, 0x1234, 0x12)), status);
        QCOMPARE(int(bus.Component().LastError()), status);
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
        // %1 is filled with the system text for the errno. ENXIO, EIO and EREMOTEIO all read as
        // "no answer" but keep their own codes.
        const QString noAnswer = "no answer from the charger at 0x09 (the bridge reported %1)";
        QTest::newRow("ENXIO") << ENXIO << 6 << noAnswer.arg("No such device or address");
        // ETIMEDOUT is reported as a transfer that never finished, not as a missing answer.
        QTest::newRow("ETIMEDOUT")
            << ETIMEDOUT << 110
            << "the transfer never finished (the bridge reported Connection timed out): a hung bridge or a bus line "
               "held low; replug the bridge and check the board's power";
        QTest::newRow("EIO") << EIO << 5 << noAnswer.arg("Input/output error");
        QTest::newRow("EREMOTEIO") << EREMOTEIO << 121 << noAnswer.arg("Remote I/O error");
        QTest::newRow("ENODEV") << ENODEV << 19 << "the adapter has gone (No such device)";
        QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP << 95 << "the bus refuses the transfer (Operation not supported)";
        // An errno with no meaning of its own is explained only by its system text.
        QTest::newRow("other errno") << EPROTO << 71 << "Protocol error";
    }
    void failedTransferMeanings()
    {
        QFETCH(int, error);
        QFETCH(int, status);
        QFETCH(QString, explained);
        OpenedBus bus(kMcp2221, "mcp2221");
        bus.os->smbusErrors = {error};
        int16_t word = 0;
        const int16_t result = bus.Component().ReadWord(0x14, word, 0x12);
        QCOMPARE(int(result), status);
        // Explain works from the returned code alone, so the same text follows from any call that
        // returned it.
        QCOMPARE(QString::fromStdString(AdapterStatus::Explain(result)), explained);
    }

    // hid-cp2112 says ETIMEDOUT both for an address not acknowledged, which
    // its bridge answers at once, and for its own 50 ms wait running out.
    void cp2112TimeoutByItsTime_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("adapterName");
        QTest::addColumn<int>("tookMs");
        QTest::addColumn<int>("status");
        const QString cp2112 = "CP2112 SMBus Bridge on hidraw0";
        // On cp2112, ETIMEDOUT at 0 ms and at 20 ms becomes 6, a missing answer, while at 60 ms it
        // stays 110. The cut lies between 20 and 60 ms. MCP2221 and FT260 keep 110 even at 0 ms.
        QTest::newRow("cp2112, answered at once: no answer from the charger") << "cp2112" << cp2112 << 0 << 6;
        QTest::newRow("cp2112, just short of its wait") << "cp2112" << cp2112 << 20 << 6;
        QTest::newRow("cp2112, after its wait: never finished") << "cp2112" << cp2112 << 60 << 110;
        QTest::newRow("mcp2221, at once: its own wait") << "mcp2221" << QString(kMcp2221) << 0 << 110;
        QTest::newRow("ft260, at once: its own wait") << "ft260"
                                                      << "FT260 usb-i2c bridge on hidraw0" << 0 << 110;
    }
    void cp2112TimeoutByItsTime()
    {
        QFETCH(QString, driver);
        QFETCH(QString, adapterName);
        QFETCH(int, tookMs);
        QFETCH(int, status);
        OpenedBus bus(adapterName.toStdString(), driver.toStdString());
        // smbusTime is how long each fake I2C_SMBUS call appears to take. It is the only thing
        // that changes between the cp2112 rows.
        bus.os->smbusTime = std::chrono::milliseconds(tookMs);
        bus.os->smbusErrors = {ETIMEDOUT, ETIMEDOUT};
        int16_t word = 0;
        QCOMPARE(int(bus.Component().ReadWord(0x14, word, 0x12)), status);
        QCOMPARE(int(bus.Component().WriteWord(0x14, 0x0400, 0x12)), status);
        QCOMPARE(int(bus.Component().LastError()), status);
        // Any other failure passes on as it is, however fast.
        bus.os->smbusErrors = {EIO};
        // EIO is not reclassified at any speed, only ETIMEDOUT.
        QCOMPARE(int(bus.Component().ReadWord(0x14, word, 0x12)), 5);
    }

    void lastErrorFollowsLastTransaction()
    {
        OpenedBus bus(kMcp2221, "mcp2221");
        bus.os->smbusErrors = {ETIMEDOUT};
        bus.comm->nDeviceAddress() = Communication::kChargerAddress;
        // WriteSMBusWord puts its first byte high, so 0x41 and 0xA0 land in the chip as 0x41A0.
        QCOMPARE(bus.usb->WriteSMBusWord(0x15, 0x41, 0xA0), 110);
        QCOMPARE(bus.Component().LastError(), int16_t(110));
        QCOMPARE(bus.usb->WriteSMBusWord(0x15, 0x41, 0xA0), 0);
        // LastError is not sticky: the success after the 110 resets it to 0.
        QCOMPARE(bus.Component().LastError(), int16_t(0));
        QCOMPARE(bus.os->chip[0x15], uint16_t(0x41A0));
    }

    void outOfRangeArgumentsRefused_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("address");
        // The commands and addresses must each fit 0 to 0xFF. All four values still fit int16_t,
        // so the casts below keep them out of range rather than wrapping them into it.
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
        const auto commandValue = static_cast<int16_t>(command);
        int16_t word = 0;
        QCOMPARE(bus.Component().ReadWord(commandValue, word, static_cast<int16_t>(address)), AdapterStatus::kInvalid);
        QCOMPARE(bus.Component().WriteWord(commandValue, 0, static_cast<int16_t>(address)), AdapterStatus::kInvalid);
        QCOMPARE(bus.Component().LastError(), AdapterStatus::kInvalid);
        // Both calls are refused with kInvalid before any ioctl is sent.
        QVERIFY(bus.os->ioctls.empty());
    }

    void closeReleasesTheDescriptor()
    {
        OpenedBus bus;
        // open maps each live descriptor to its path. The first descriptor is kept so it can be
        // checked after the reopen.
        const auto first = bus.os->open.begin()->first;
        // Reopening while open closes the old descriptor first, so exactly one stays open and it
        // is not the first.
        QCOMPARE(bus.Component().OpenDevice("i2c-3"), int16_t(0)); // reopening drops the first descriptor
        QCOMPARE(bus.os->open.size(), size_t(1));
        QVERIFY(!bus.os->open.contains(first));
        bus.usb->CloseDevice();
        QVERIFY(bus.os->open.empty());
        const auto closes = bus.os->closed.size();
        bus.usb->CloseDevice();
        // Once closed, the component has nothing to close, so the closed record does not grow.
        QCOMPARE(bus.os->closed.size(), closes); // a second close does nothing
        int16_t word = 0;
        QCOMPARE(bus.Component().ReadWord(0x14, word, 0x12), AdapterStatus::kNotOpen);
    }

    // A chip that does not answer is not a vanished adapter.
    void failedTransferOnAPresentBusKeepsItOpen()
    {
        OpenedBus bus;
        // ENXIO maps to kNoDevice, yet the descriptor stays open and nothing is closed. With no
        // error left queued, the next read succeeds on the same descriptor.
        bus.os->smbusErrors = {ENXIO};
        const auto closes = bus.os->closed.size();
        int16_t word = 0;
        QCOMPARE(bus.Component().ReadWord(0x14, word, 0x12), AdapterStatus::kNoDevice);
        QCOMPARE(bus.os->open.size(), size_t(1));
        QCOMPARE(bus.os->closed.size(), closes);
        QCOMPARE(bus.Component().ReadWord(0x14, word, 0x12), AdapterStatus::kOk);
    }

    void componentClosesOnDestruction()
    {
        FakeTree tree;
        tree.AddAdapter(3, "CP2112 SMBus Bridge on hidraw0", FakeTree::Parent::Usb);
        auto os = tree.MakeOs();
        // closedRecord is a shared record, so it can still be checked after the component and the
        // fake it owns are gone.
        const auto closed = os->closedRecord; // outlives the fake
        auto component = std::make_unique<I2cDevComponent>(std::move(os));
        QCOMPARE(component->OpenDevice("i2c-3"), int16_t(0));
        QVERIFY(closed->empty());
        component.reset();
        // Destroying the component closes the held descriptor exactly once, with no CloseDevice
        // call.
        QCOMPARE(closed->size(), size_t(1));
    }
};

// QTEST_GUILESS_MAIN runs every private slot without a GUI application. The .moc include supplies
// the meta-object code that Q_OBJECT needs for a class defined in a .cpp.
QTEST_GUILESS_MAIN(TestI2cDev)
#include "tst_i2cdev.moc"
