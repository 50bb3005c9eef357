/*
 * Tests RegisterAccess over a ScriptedVexlink component wrapped in frmUSB. Each test queues the
 * answers the component gives (a status and word per read, a status per write, or the free-adapter
 * list and open result), calls RegisterAccess, then checks both the returned result and the calls
 * the script recorded, by member. Qt Test runs init before every test function, so each one starts
 * from a fresh script, adapter and RegisterAccess with empty queues and records.
 */
#include "ScriptedVexlink.h"
#include "adapter/RegisterAccess.h"

#include <QtTest>

using ChargerRegisters::Id;
using Member = ScriptedVexlink::Member;
using Outcome = frmUSB::OpenResult::Outcome;

class TestRegisterAccess : public QObject {
    Q_OBJECT

    ScriptedVexlink* script_ = nullptr;
    // Owns the scripted component, so script_ points into memory that lives exactly as long as
    // this frmUSB.
    std::unique_ptr<frmUSB> usb_;
    // Built over *usb_, so it is always created after the frmUSB it refers to.
    std::unique_ptr<RegisterAccess> access_;

private slots:
    void init()
    {
        auto component = std::make_unique<ScriptedVexlink>();
        // The raw pointer is taken before ownership moves into frmUSB, so the test can still queue
        // answers and read the call log.
        script_ = component.get();
        usb_ = std::make_unique<frmUSB>(std::move(component));
        access_ = std::make_unique<RegisterAccess>(*usb_);
    }

    // Whatever the address was before, every transaction goes to the charger.
    void readAddressesTheChargerAndJoinsTheBytes()
    {
        // Starts from a different address to show that Read moves the transaction to the charger
        // at 18 regardless.
        usb_->nDeviceAddress = 0x20;
        // The script holds a signed int16_t: 0x9234 - 0x10000 = -28108 has the same 16 bits, and
        // Read must give them back as the unsigned 0x9234.
        script_->readAnswers.push_back({0, static_cast<int16_t>(0x9234 - 0x10000)});

        const auto result = access_->Read(ChargerRegisters::Get(Id::ChargeVoltage));

        QCOMPARE(result.status, 0);
        QCOMPARE(result.word, uint16_t{0x9234});
        const auto reads = script_->Of(Member::ReadWord);
        QCOMPARE(reads.size(), 1U);
        QCOMPARE(reads.front().command, int16_t{0x15});
        QCOMPARE(reads.front().address, int16_t{18});
        // The adapter's address is left at the charger's 18 after the read.
        QCOMPARE(int(usb_->nDeviceAddress), 18);
    }

    void failedReadGivesTheLastStatusAndNoWord()
    {
        // Four failing answers: the test expects Read to make four ReadWord calls and report the
        // status of the last one, 7.
        for (int16_t status : {3, 3, 3, 7})
            script_->readAnswers.push_back({status, 0x1234});

        const auto result = access_->Read(ChargerRegisters::Get(Id::DeviceId));

        QCOMPARE(result.status, 7);
        // A failed read reports word 0, even though every answer carried 0x1234.
        QCOMPARE(result.word, uint16_t{0});
        QCOMPARE(script_->Count(Member::ReadWord), 4);
    }

    void writeSendsTheWordToTheCharger()
    {
        // Address 0 beforehand; the write must still go to 18.
        usb_->nDeviceAddress = 0;
        script_->writeAnswers.push_back(0);

        QCOMPARE(access_->Write(ChargerRegisters::Get(Id::InputCurrent), 0x1F80), 0);

        // The script records each written word as command:word in hex, with input current at
        // command 0x3F.
        QCOMPARE(script_->WrittenWords(), std::vector<std::string>{"3F:1F80"});
        QCOMPARE(script_->Of(Member::WriteWord).front().address, int16_t{18});
    }

    // Each row gives the free adapters' count and comma-separated names, what OpenDevice returns,
    // and the expected outcome, reported name and number of OpenDevice calls.
    void openSaysWhyNot_data()
    {
        QTest::addColumn<int>("freeCount");
        QTest::addColumn<QString>("freeNames");
        QTest::addColumn<int>("openResult");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("openCalls");
        QTest::newRow("opened") << 2 << "first,second" << 0 << int(Outcome::Opened) << "first" << 1;
        // With no adapter free, opening is never tried and no name is reported.
        QTest::newRow("none free") << 0 << "" << 0 << int(Outcome::NoneFree) << "" << 0;
        // A nonzero open result, 5, gives Refused but still names the adapter that refused.
        QTest::newRow("refused") << 1 << "busy" << 5 << int(Outcome::Refused) << "busy" << 1;
    }
    void openSaysWhyNot()
    {
        QFETCH(int, freeCount);
        QFETCH(QString, freeNames);
        QFETCH(int, openResult);
        QFETCH(int, outcome);
        QFETCH(QString, name);
        QFETCH(int, openCalls);
        script_->freeCount = freeCount;
        script_->freeNames = freeNames.toStdString();
        script_->openResult = static_cast<int16_t>(openResult);

        const auto result = access_->Open();

        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(QString::fromStdString(result.name), name);
        // The adapter list is asked for once, and nothing else is asked.
        QCOMPARE(script_->Count(Member::FindFreeDevices), 1);
        QCOMPARE(script_->Count(Member::OpenDevice), openCalls);
        QCOMPARE(script_->Count(Member::LastError), 0);
    }
};

QTEST_GUILESS_MAIN(TestRegisterAccess)
#include "tst_registeraccess.moc"
