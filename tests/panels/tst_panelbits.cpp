#include "PanelFixture.h"

#include <QtTest>

using ChargerRegisters::Id;

Q_DECLARE_METATYPE(ChargerRegisters::Id)

// The bit buttons of the current and voltage panels: a click and what it
// shows, the guard that stops a click's steps, and the repaint of a word.
class TestPanelBits : public QObject {
    Q_OBJECT

    ScriptedVexlink* script_ = nullptr;
    std::unique_ptr<PanelFixture> fixture_;

    RegisterPanel& Panel(Id id) { return fixture_->Panel(id); }

private slots:
    void init()
    {
        fixture_ = PanelFixture::Scripted(script_);
        fixture_->area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture_->area));
    }
    void cleanup() { fixture_.reset(); }

    // A new word on all sixteen bits costs the panel one paint event over
    // its buttons, and the box its own.
    void newWordIsOnePaintOfThePanel()
    {
        RegisterPanel& panel = Panel(Id::ChargeVoltage);
        QVERIFY(QTest::qWaitForWindowExposed(&fixture_->area));
        panel.ShowWord(0x5555);
        QCoreApplication::processEvents();
        struct PaintLog : QObject {
            QStringList painted;
            bool eventFilter(QObject* watched, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    painted << QString::fromLatin1(watched->metaObject()->className());
                return false;
            }
        } log;
        for (QWidget* widget : fixture_->area.findChildren<QWidget*>())
            widget->installEventFilter(&log);

        panel.ShowWord(0xAAAA);
        QCoreApplication::processEvents();

        log.painted.sort();
        QCOMPARE(log.painted, QStringList({QStringLiteral("RegisterPanel"), QStringLiteral("ValueBox")}));
        QCOMPARE(Captions(panel), QStringLiteral("1010101010101010"));
    }

    void bitClick_data()
    {
        QTest::addColumn<Id>("id");
        QTest::addColumn<QString>("writeFirst");
        QTest::addColumn<int>("bit");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("input bit 12 at start") << Id::InputCurrent << "" << 12 << "0"
                                               << "0" << BitColours::kClear;
        QTest::newRow("grey bit 0 after 2048") << Id::ChargeCurrent << "2048" << 0 << "2049"
                                               << "1" << BitColours::kUnused;
        QTest::newRow("voltage bit 4") << Id::ChargeVoltage << "" << 4 << "16"
                                       << "1" << BitColours::kSet;
        QTest::newRow("grey bit 15 sums in") << Id::ChargeVoltage << "" << 15 << "32768"
                                             << "1" << BitColours::kUnused;
    }
    void bitClick()
    {
        QFETCH(Id, id);
        QFETCH(QString, writeFirst);
        QFETCH(int, bit);
        QFETCH(QString, box);
        QFETCH(QString, caption);
        QFETCH(QColor, colour);
        RegisterPanel& panel = Panel(id);
        if (!writeFirst.isEmpty())
            fixture_->TypeAndWrite(id, writeFirst);
        const bool warningShown = WarningLabel(panel)->isVisible();
        const auto callsBefore = script_->calls.size();

        QTest::mouseClick(BitButtonAt(panel, bit), Qt::LeftButton);

        QCOMPARE(ValueBox(panel)->text(), box);
        QCOMPARE(BitButtonAt(panel, bit)->text(), caption);
        QCOMPARE(BitButtonAt(panel, bit)->BackColour(), colour);
        QCOMPARE(script_->calls.size(), callsBefore); // a click sends nothing
        QCOMPARE(WarningLabel(panel)->isVisible(), warningShown);
    }

    void clickWhileGuardHeldRunsNoSteps()
    {
        RegisterPanel& panel = Panel(Id::ChargeCurrent);
        fixture_->context.bPanelUpdating = -1;

        QTest::mouseClick(BitButtonAt(panel, 11), Qt::LeftButton);

        QVERIFY(BitButtonAt(panel, 11)->isChecked()); // the toolkit toggled it
        QCOMPARE(BitButtonAt(panel, 11)->text(), QStringLiteral("0"));
        QCOMPARE(BitButtonAt(panel, 11)->BackColour(), BitColours::kClear);
        QCOMPARE(ValueBox(panel)->text(), QStringLiteral("0"));
        QCOMPARE(fixture_->context.bPanelUpdating, int16_t{-1});
    }

    void programChangeRunsNoClickSteps()
    {
        RegisterPanel& panel = Panel(Id::ChargeCurrent);
        // Without the guard, as a careless caller would: still no click steps.
        BitButtonAt(panel, 11)->setChecked(true);
        panel.SetBitButton(12, true);
        QCOMPARE(ValueBox(panel)->text(), QStringLiteral("0"));
        QCOMPARE(BitButtonAt(panel, 11)->text(), QStringLiteral("0"));
        QCOMPARE(BitButtonAt(panel, 12)->text(), QStringLiteral("1"));
        QCOMPARE(BitButtonAt(panel, 12)->BackColour(), BitColours::kSet);
    }

    // A click arriving while another Read's "Read ERROR" box is open (one
    // that waited its turn behind that Read) runs its steps in full: the
    // Read has ended and holds no guard once its box opens, so the bit and
    // the value box agree.
    void clickDuringAnotherReadsErrorBox_data()
    {
        QTest::addColumn<bool>("identificationRead");
        QTest::newRow("register Read") << false;
        QTest::newRow("identification Read") << true;
    }
    void clickDuringAnotherReadsErrorBox()
    {
        QFETCH(bool, identificationRead);
        RegisterPanel& voltage = Panel(Id::ChargeVoltage);
        fixture_->closer.whileOpen = [&] { BitButtonAt(voltage, 4)->click(); };
        ScriptReadFailures(*script_, 4);

        if (identificationRead)
            fixture_->panels->Identification().Read();
        else
            fixture_->ClickRead(Id::ChargeCurrent);
        fixture_->closer.CloseOpen();

        QCOMPARE(fixture_->closer.seen.size(), 1);
        QVERIFY(BitButtonAt(voltage, 4)->isChecked());
        QCOMPARE(BitButtonAt(voltage, 4)->text(), QStringLiteral("1"));
        QCOMPARE(ValueBox(voltage)->text(), QStringLiteral("16"));
        QCOMPARE(fixture_->context.bPanelUpdating, int16_t{0});
    }
};

QTEST_MAIN(TestPanelBits)
#include "tst_panelbits.moc"
