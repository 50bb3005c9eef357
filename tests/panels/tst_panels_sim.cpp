/*
 * Builds each fixture over the simulated charger from a name: "sim" for a present chip,
 * "sim:nocharger" for none. The real window is driven by object names: "txt" plus a stem for a
 * box, "cmdWrite" or "cmdRead" plus the stem for its buttons, and "cmdReadId" for identification.
 */
#include "PanelFixture.h"
#include "adapter/sim/SimCharger.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using ChargerRegisters::Id;

// The panels over the simulated charger: what a Write sends comes back from
// a Read as the chip keeps it, and a missing charger gives one "Read ERROR"
// per Read with the panels left as they were.
class TestPanelsSim : public QObject {
    Q_OBJECT

    static void Click(PanelFixture& fixture, const QString& name)
    {
        QTest::mouseClick(fixture.Find<QPushButton>(name), Qt::LeftButton);
    }

    static void TypeAndWrite(PanelFixture& fixture, const QString& stem, const QString& text)
    {
        // The box is cleared first, so the typed text replaces the start value rather than adding
        // to it.
        QLineEdit* box = fixture.Find<QLineEdit>("txt" + stem);
        box->clear();
        QTest::keyClicks(box, text);
        Click(fixture, "cmdWrite" + stem);
    }

private slots:
    void writeThenReadShowsMaskedWord_data()
    {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("readBack");
        // 2049 is 0x0801 and reads back as 0x0800: bit 0 is not kept. Likewise 200 (0xC8) becomes
        // 128 (0x80), and ffff becomes FFF7 with bit 3 cleared.
        QTest::newRow("current drops the grey bits") << "ChargeCurrent"
                                                     << "2049"
                                                     << "2048";
        // Five typed digits get past the filter. The word read back is 32752, which is 0x7FF0:
        // bits 0 to 3 and bit 15 are clear.
        QTest::newRow("voltage above the limit") << "ChargeVoltage"
                                                 << "70000"
                                                 << "32752";
        QTest::newRow("input current") << "InputCurrent"
                                       << "200"
                                       << "128";
        QTest::newRow("charge option keeps all but bit 3") << "ChargeOption"
                                                           << "ffff"
                                                           << "FFF7";
    }
    void writeThenReadShowsMaskedWord()
    {
        QFETCH(QString, stem);
        QFETCH(QString, typed);
        QFETCH(QString, readBack);
        auto fixture = PanelFixture::Simulated("sim");

        TypeAndWrite(*fixture, stem, typed);
        Click(*fixture, "cmdRead" + stem);

        // A successful Write and Read open no message box.
        QVERIFY(fixture->closer.seen.isEmpty());
        QCOMPARE(fixture->Find<QLineEdit>("txt" + stem)->text(), readBack);
    }

    void identificationOfTheSimulatedChip()
    {
        auto fixture = PanelFixture::Simulated("sim");
        Click(*fixture, "cmdReadId");
        // The simulated chip answers 524B for the manufacturer and 9417 for the device.
        QCOMPARE(fixture->Find<QLabel>("lblManufIdValue")->text(), QStringLiteral("524B"));
        QCOMPARE(fixture->Find<QLabel>("lblDevIdValue")->text(), QStringLiteral("9417"));
    }

    void noChargerGivesOneMessagePerRead_data()
    {
        QTest::addColumn<QString>("read");
        QTest::newRow("charge option") << "cmdReadChargeOption";
        QTest::newRow("charge current") << "cmdReadChargeCurrent";
        QTest::newRow("charge voltage") << "cmdReadChargeVoltage";
        QTest::newRow("input current") << "cmdReadInputCurrent";
        QTest::newRow("identification") << "cmdReadId";
    }
    void noChargerGivesOneMessagePerRead()
    {
        QFETCH(QString, read);
        // Each slot has its own fixture, so the boxes' start texts are captured from this one
        // before the click.
        auto fixture = PanelFixture::Simulated("sim:nocharger");
        const QString optionBox = fixture->Find<QLineEdit>("txtChargeOption")->text();
        const QString inputBox = fixture->Find<QLineEdit>("txtInputCurrent")->text();

        Click(*fixture, read);
        // The second click's Read runs while the first "Read ERROR" box is still open, and its own
        // box waits behind it.
        Click(*fixture, read); // the first box is still open: this one waits for it
        // CloseOpen returns the number of boxes it closed, here both.
        QCOMPARE(fixture->closer.CloseOpen(), 2);

        QCOMPARE(fixture->closer.seen.size(), 2);
        for (const auto& message : fixture->closer.seen)
            QCOMPARE(message.text, QStringLiteral("Read ERROR"));
        QCOMPARE(fixture->Find<QLineEdit>("txtChargeOption")->text(), optionBox);
        QCOMPARE(fixture->Find<QLineEdit>("txtInputCurrent")->text(), inputBox);
        // The input current panel keeps its start state, with bit 12 (4096) checked.
        QCOMPARE(States(fixture->Panel(Id::InputCurrent)), QStringLiteral("0001000000000000"));
        // A failed identification leaves the device value empty.
        QCOMPARE(fixture->Find<QLabel>("lblDevIdValue")->text(), QString());
        QCOMPARE(fixture->context.bPanelUpdating, int16_t{0});
        // Neither failed Read leaves the guard held or the wait cursor set.
        QVERIFY(!QApplication::overrideCursor());
    }
};

QTEST_MAIN(TestPanelsSim)
#include "tst_panels_sim.moc"
