/*
 * Checks the register table from two sides. LimitWarning gives no text for a value at a register's
 * limit, or for a register without limits, and a warning past a limit whose wording depends on
 * where the value came from. The start-up values of InputDataFile are the table's own words.
 */
#include "core/ChargerRegisters.h"
#include "core/InputDataFile.h"

#include <QtTest>

using ChargerRegisters::Id;
using ChargerRegisters::ValueSource;

class TestChargerRegisters : public QObject {
    Q_OBJECT

private slots:
    // Ids and sources travel as plain ints so QFETCH can carry them. An empty warning means the
    // value is taken as it is. The two 19201 rows differ only by source: a Write shows the limit
    // with three decimals, the file with one.
    void limitWarning_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("warning");
        const int write = int(ValueSource::PanelWrite);
        const int file = int(ValueSource::InputFile);
        QTest::newRow("at the upper limit") << int(Id::ChargeCurrent) << 8128 << write << "";
        QTest::newRow("at the lower limit") << int(Id::ChargeVoltage) << 1024 << file << "";
        QTest::newRow("above, by Write") << int(Id::ChargeVoltage) << 19201 << write << "Set to 19.200 V Maxmum";
        QTest::newRow("above, from the file") << int(Id::ChargeVoltage) << 19201 << file << "Set to 19.2 V Maxmum";
        QTest::newRow("below") << int(Id::InputCurrent) << 127 << write << "Set to  128 mA Minimum";
        QTest::newRow("no limits") << int(Id::ChargeOption) << 0xFFFF << file << "";
    }
    void limitWarning()
    {
        QFETCH(int, id);
        QFETCH(int, value);
        QFETCH(int, source);
        QFETCH(QString, warning);
        // The text is compared through its data and size, not through a terminating NUL.
        const auto text = ChargerRegisters::Get(Id(id)).LimitWarning(value, ValueSource(source));
        QCOMPARE(QString::fromUtf8(text.data(), qsizetype(text.size())), warning);
    }

    // The charge option is checked both as the text kept for it and as the word read from that
    // text as hex, 7904 giving 0x7904.
    void startUpValuesAreTheTableWords()
    {
        const auto values = InputDataFile::StartUpValues();
        QCOMPARE(values.chargeOptionText, std::string("7904"));
        QCOMPARE(int(values.chargeOption), 0x7904);
        QCOMPARE(values.chargeCurrent, 0);
        QCOMPARE(values.chargeVoltage, 0);
        QCOMPARE(values.inputCurrent, 4096);
    }
};

QTEST_GUILESS_MAIN(TestChargerRegisters)
#include "tst_chargerregisters.moc"
