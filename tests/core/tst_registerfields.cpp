#include "core/RegisterFields.h"

#include <QtTest>

using ChargerRegisters::Id;

// The field table behind the charge option's tooltips and its decoding.
class TestRegisterFields : public QObject {
    Q_OBJECT

private slots:
    // Walks every register's fields: each bit of the word in exactly one
    // field, from bit 15 down, and each used field with a meaning for every
    // value its bits can hold and none beyond.
    void fieldsCoverTheWordOnce()
    {
        for (const auto& reg : ChargerRegisters::All()) {
            if (reg.fields.empty())
                continue;
            int nextBit = 15;
            for (const auto& field : reg.fields) {
                QVERIFY(field.width == 1 || field.width == 2);
                QCOMPARE(field.HighBit(), nextBit);
                nextBit = field.lowBit - 1;
                QVERIFY(!field.name.empty());
                const std::size_t values = std::size_t{1} << field.width;
                for (std::size_t value = 0; value < field.meanings.size(); ++value)
                    QCOMPARE(field.meanings[value].empty(), !field.Used() || value >= values);
            }
            QCOMPARE(nextBit, -1);
        }
    }

    // The table's compile-time check reasons about the tooltip's rule; this
    // reads the tooltips themselves: grey bits, and only they, say so.
    void unusedBitsAndOnlyTheySayNotUsed()
    {
        for (const auto& reg : ChargerRegisters::All()) {
            for (int bit = 0; bit < 16; ++bit) {
                const bool saysNotUsed = RegisterFields::Tooltip(reg, bit) == ChargerRegisters::kNotUsed;
                const QByteArray where =
                    QByteArray(reg.key.data(), qsizetype(reg.key.size())) + " bit " + QByteArray::number(bit);
                QVERIFY2(saysNotUsed == !reg.IsColouredBit(bit), where.constData());
            }
        }
    }

    void decode_data()
    {
        QTest::addColumn<int>("word");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("all clear") << 0x0000 << "15=0 14-13=00 12-11=00 10=0 9=0 8-7=00 6=0 5=0 4=0 3=0 2-1=00 0=0";
        QTest::newRow("all set") << 0xFFFF << "15=1 14-13=11 12-11=11 10=1 9=1 8-7=11 6=1 5=1 4=1 3=1 2-1=11 0=1";
        // A two-bit field across the byte boundary, and the unused bit alone.
        QTest::newRow("bit 8 and bit 3") << 0x0108
                                         << "15=0 14-13=00 12-11=00 10=0 9=0 8-7=10 6=0 5=0 4=0 3=1 2-1=00 0=0";
    }
    void decode()
    {
        QFETCH(int, word);
        QFETCH(QString, decoded);
        QStringList fields;
        for (const auto& field :
             RegisterFields::Decode(ChargerRegisters::Get(Id::ChargeOption), static_cast<uint16_t>(word)))
            fields << QString::fromStdString(field.Bits() + "=" + field.valueBits);
        QCOMPARE(fields.join(QLatin1Char(' ')), decoded);
    }

    // What a screen reader says for a bit: register, bit, state, meaning.
    void spokenBit_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("bit");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("quantity, set") << int(Id::ChargeCurrent) << 11 << true << "Charge Current bit 11, set, 2048 mA";
        QTest::newRow("quantity, lowest step")
            << int(Id::ChargeVoltage) << 4 << false << "Charge Voltage bit 4, clear, 16 mV";
        QTest::newRow("quantity, unused bit")
            << int(Id::InputCurrent) << 6 << true << "Input Current bit 6, set, Not used";
        QTest::newRow("option field, high bit of two")
            << int(Id::ChargeOption) << 14 << true << "Charge Option bit 14, set, Watchdog timer";
        QTest::newRow("option word, unused bit")
            << int(Id::ChargeOption) << 3 << false << "Charge Option bit 3, clear, Not used";
        QTest::newRow("identification") << int(Id::DeviceId) << 0 << false << "Device ID bit 0, clear";
    }
    void spokenBit()
    {
        QFETCH(int, id);
        QFETCH(int, bit);
        QFETCH(bool, set);
        QFETCH(QString, spoken);
        QCOMPARE(QString::fromStdString(RegisterFields::SpokenBit(ChargerRegisters::Get(Id(id)), bit, set)), spoken);
    }

    void registersWithoutFieldsDecodeToNothing()
    {
        QVERIFY(RegisterFields::Decode(ChargerRegisters::Get(Id::ChargeCurrent), 0x0800).empty());
        QVERIFY(RegisterFields::Decode(ChargerRegisters::Get(Id::DeviceId), 0x9417).empty());
        QCOMPARE(RegisterFields::Tooltip(ChargerRegisters::Get(Id::DeviceId), 0), std::string());
    }
};

QTEST_GUILESS_MAIN(TestRegisterFields)
#include "tst_registerfields.moc"
