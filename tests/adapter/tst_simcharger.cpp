/*
 * Tests SimCharger, the simulated charger that ComponentRegistry builds from a spec such as "sim",
 * optionally followed by colon-separated options: nocharger, flaky=P, seed=N and state=FILE. Most
 * tests go through Bus, which wraps the component in frmUSB and Communication at the charger
 * address and splits each word into most and least significant bytes for the Retry read and write
 * calls. The checks cover the words after power-on, which bits each register keeps, the status of
 * each refused transaction, repeatable seeded failures, rejection of malformed specs, and a state
 * file that carries words from one opening to the next.
 */
#include "adapter/AdapterStatus.h"
#include "adapter/Communication.h"
#include "adapter/ComponentRegistry.h"
#include "adapter/SimCharger.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// usb is declared before comm, so comm is built over an existing frmUSB and destroyed before it.
struct Bus {
    std::unique_ptr<frmUSB> usb;
    std::unique_ptr<Communication> comm;

    explicit Bus(std::unique_ptr<VexlinkLib::Vexlink> component)
        : usb(std::make_unique<frmUSB>(std::move(component))), comm(std::make_unique<Communication>(*usb))
    {
        // Transactions go to this address; refusedTransactions overrides it after opening.
        comm->nDeviceAddress() = Communication::kChargerAddress;
    }
    int32_t Write(uint8_t command, uint16_t word)
    {
        // For example, 0x1F80 is sent as ms 0x1F and ls 0x80.
        uint8_t ms = static_cast<uint8_t>(word >> 8);
        uint8_t ls = static_cast<uint8_t>(word & 0xFF);
        return comm->WriteWordRetry(command, ms, ls);
    }
    int32_t Read(uint8_t command, uint16_t& word)
    {
        uint8_t ms = 0;
        uint8_t ls = 0;
        const int32_t result = comm->ReadWordRetry(command, ms, ls);
        // The bytes are joined again: ms 0x79 and ls 0x04 give 0x7904.
        word = static_cast<uint16_t>(ms << 8 | ls);
        return result;
    }
};

// A spec the registry rejects, or a sim that does not open, aborts the whole run through qFatal
// rather than failing a single test.
Bus OpenSim(const std::string& spec)
{
    auto choice = ComponentRegistry::Create(spec);
    if (!choice.component)
        qFatal("%s", choice.error.c_str());
    Bus bus(std::move(choice.component));
    if (!bus.usb->OpenFirstFreeDevice())
        qFatal("sim did not open");
    return bus;
}

}  // namespace

class TestSimCharger : public QObject {
    Q_OBJECT

private slots:
    void listsOneAdapterNamedSim()
    {
        // Used directly with empty options, without frmUSB or Communication.
        SimCharger sim({});
        int32_t count = 0;
        std::string names;
        sim.FindFreeDevices(1, count, names);
        QCOMPARE(count, 1);
        QCOMPARE(names, std::string("sim"));
    }

    void powerOnWords_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("word");
        // The words a freshly opened sim reports before any write, by command.
        QTest::newRow("charge option") << 0x12 << 0x7904;
        QTest::newRow("charge current") << 0x14 << 0x0000;
        QTest::newRow("charge voltage") << 0x15 << 0x0000;
        QTest::newRow("input current") << 0x3F << 0x1000;
        QTest::newRow("manufacturer id") << 0xFE << 0x524B;
        QTest::newRow("device id") << 0xFF << 0x9417;
    }
    void powerOnWords()
    {
        QFETCH(int, command);
        QFETCH(int, word);
        auto bus = OpenSim("sim");
        uint16_t read = 0;
        QCOMPARE(bus.Read(static_cast<uint8_t>(command), read), 0);
        QCOMPARE(int(read), word);
    }

    void keepsOnlyUsedBits_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("readBack");
        // Each row writes a word and expects it back masked to the bits the register keeps: charge
        // option clears only bit 3 (0xFFFF to 0xFFF7), and charge current keeps bits 6 to 12, so
        // 0x1FC1 & 0x1FC0 gives 0x1FC0.
        QTest::newRow("charge option drops bit 3") << 0x12 << 0xFFFF << 0xFFF7;
        QTest::newRow("charge current keeps 6-12") << 0x14 << 0xFFFF << 0x1FC0;
        QTest::newRow("charge current 8129") << 0x14 << 0x1FC1 << 0x1FC0;
        QTest::newRow("charge voltage keeps 4-14") << 0x15 << 0xFFFF << 0x7FF0;
        QTest::newRow("input current keeps 7-12") << 0x3F << 0xFFFF << 0x1F80;
        // Unlike charge voltage, whose highest kept bit is 14, charge option keeps bit 15.
        QTest::newRow("charge option bit 15 is real") << 0x12 << 0x8000 << 0x8000;
    }
    void keepsOnlyUsedBits()
    {
        QFETCH(int, command);
        QFETCH(int, written);
        QFETCH(int, readBack);
        auto bus = OpenSim("sim");
        QCOMPARE(bus.Write(static_cast<uint8_t>(command), static_cast<uint16_t>(written)), 0);
        uint16_t read = 0;
        QCOMPARE(bus.Read(static_cast<uint8_t>(command), read), 0);
        QCOMPARE(int(read), readBack);
    }

    void refusedTransactions_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("write");
        QTest::addColumn<int>("status");
        // Addresses 0x16 and 0x10 are not the charger's 18, so kNoDevice. 0x13 is no register and
        // the two ID words refuse writes, so kInvalid. With nocharger, even address 18 gives
        // kNoDevice. With flaky=1 every attempt fails, so the call ends with kIo.
        QTest::newRow("read at another address") << "sim" << 0x16 << 0x14 << false << int(AdapterStatus::kNoDevice);
        QTest::newRow("write at another address") << "sim" << 0x10 << 0x14 << true << int(AdapterStatus::kNoDevice);
        QTest::newRow("unknown command") << "sim" << 18 << 0x13 << false << int(AdapterStatus::kInvalid);
        QTest::newRow("write to manufacturer id") << "sim" << 18 << 0xFE << true << int(AdapterStatus::kInvalid);
        QTest::newRow("write to device id") << "sim" << 18 << 0xFF << true << int(AdapterStatus::kInvalid);
        QTest::newRow("empty bus read") << "sim:nocharger" << 18 << 0x14 << false << int(AdapterStatus::kNoDevice);
        QTest::newRow("empty bus write") << "sim:nocharger" << 18 << 0x14 << true << int(AdapterStatus::kNoDevice);
        QTest::newRow("always flaky") << "sim:flaky=1" << 18 << 0x14 << false << int(AdapterStatus::kIo);
    }
    void refusedTransactions()
    {
        QFETCH(QString, spec);
        QFETCH(int, address);
        QFETCH(int, command);
        QFETCH(bool, write);
        QFETCH(int, status);
        auto bus = OpenSim(spec.toStdString());
        // Set after OpenSim, replacing the charger address that Bus chose.
        bus.comm->nDeviceAddress() = static_cast<int16_t>(address);
        // The word a write row sends; a read row overwrites it.
        uint16_t word = 0x0800;
        const int32_t result = write ? bus.Write(static_cast<uint8_t>(command), word)
                                     : bus.Read(static_cast<uint8_t>(command), word);
        QCOMPARE(result, status);
    }

    void idWordsStayAfterRefusedWrite()
    {
        auto bus = OpenSim("sim");
        // The write's status is ignored here; only the word read back afterwards matters.
        bus.Write(0xFE, 0x1234);
        uint16_t word = 0;
        QCOMPARE(bus.Read(0xFE, word), 0);
        QCOMPARE(int(word), 0x524B);
    }

    void transactionsFailBeforeOpen()
    {
        // Never opened, so even a valid command at address 18 gives kNotOpen.
        SimCharger sim({});
        int16_t command = 0x14;
        int16_t word = 0;
        QCOMPARE(sim.ReadWord(command, word, 18), AdapterStatus::kNotOpen);
    }

    void flakySeedIsReproducible()
    {
        // Each call opens a new sim with the same seed and reads 32 times straight through frmUSB
        // rather than the Retry path, so every single failure shows as 'x'.
        auto pattern = [] {
            auto bus = OpenSim("sim:flaky=0.5:seed=42");
            QString outcomes;
            for (int i = 0; i < 32; ++i) {
                uint8_t ms = 0;
                uint8_t ls = 0;
                outcomes += bus.usb->ReadSMBusWord(0x14, ms, ls) == 0 ? '.' : 'x';
            }
            return outcomes;
        };
        const QString first = pattern();
        // The same seed must give the same sequence, and at probability 0.5 over 32 reads both
        // outcomes are expected.
        QCOMPARE(pattern(), first);
        QVERIFY(first.contains('.'));
        QVERIFY(first.contains('x'));
    }

    void malformedOptionsAreRefused_data()
    {
        QTest::addColumn<QString>("spec");
        // Every row must give no component and a non-empty error: unknown options, flaky values
        // that are not numbers from 0 to 1, a non-numeric seed, a state option with no file, and
        // an empty option between two colons.
        QTest::newRow("unknown option") << "sim:bogus";
        QTest::newRow("probability above 1") << "sim:flaky=1.5";
        QTest::newRow("probability not a number") << "sim:flaky=abc";
        QTest::newRow("probability empty") << "sim:flaky=";
        QTest::newRow("negative probability") << "sim:flaky=-0.1";
        QTest::newRow("seed not a number") << "sim:flaky=0.1:seed=x";
        QTest::newRow("state without file") << "sim:state=";
        QTest::newRow("empty option") << "sim::nocharger";
    }
    void malformedOptionsAreRefused()
    {
        QFETCH(QString, spec);
        const auto choice = ComponentRegistry::Create(spec.toStdString());
        QVERIFY(!choice.component);
        QVERIFY(!choice.error.empty());
    }

    void stateFileCarriesWordsBetweenRuns()
    {
        QTemporaryDir dir;
        const std::string spec = "sim:state=" + dir.filePath("chip.state").toStdString();
        {
            auto bus = OpenSim(spec);
            QVERIFY(QFile::exists(dir.filePath("chip.state")));  // created at start
            // 0x0841 is written to charge current, and the inner scope then destroys this sim.
            QCOMPARE(bus.Write(0x14, 0x0841), 0);
        }
        auto bus = OpenSim(spec);
        uint16_t word = 0;
        QCOMPARE(bus.Read(0x14, word), 0);
        // The second opening reads the word from the file, masked as before: 0x0841 & 0x1FC0 =
        // 0x0840.
        QCOMPARE(int(word), 0x0840);
        // A chip.state.tmp left in the folder after the runs fails the test.
        QVERIFY(!QFile::exists(dir.filePath("chip.state.tmp")));
    }

    void corruptStateFileIsRefused()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("chip.state"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The value on the first line is not a number.
        file.write("0x14=banana\n");
        file.close();
        const auto choice = ComponentRegistry::Create("sim:state=" + file.fileName().toStdString());
        QVERIFY(!choice.component);
        // The error must say which line of the file was wrong.
        QVERIFY(choice.error.find("line 1") != std::string::npos);
    }
};

QTEST_GUILESS_MAIN(TestSimCharger)
#include "tst_simcharger.moc"
