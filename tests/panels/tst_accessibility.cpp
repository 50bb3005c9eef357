/*
 * Builds the main window's five register panels over a scripted adapter and reads their controls
 * through Qt's accessibility interfaces, as a screen reader would. Each test gets a fresh fixture
 * from init, shown and exposed, and cleanup destroys it. Scripted answers are queued on script_
 * before a Read and taken in order by the panels. The table tests pair control object names with
 * the exact name and description expected. The other tests change a control's state by a click, a
 * Read or a Write, then check what the interface reports.
 */
#include "PanelFixture.h"

#include <QAccessible>
#include <QtTest>

using ChargerRegisters::Id;

namespace {

// Qt returns null when no interface exists for the object; the callers below either check for that
// or fail on it.
QAccessibleInterface* Interface(QObject* control)
{
    return QAccessible::queryAccessibleInterface(control);
}

QString SpokenName(QObject* control)
{
    QAccessibleInterface* iface = Interface(control);
    // A missing interface turns into a readable string, so a QCOMPARE fails showing "<no
    // interface>" instead of dereferencing null.
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

QString SpokenDescription(QObject* control)
{
    QAccessibleInterface* iface = Interface(control);
    return iface ? iface->text(QAccessible::Description) : QStringLiteral("<no interface>");
}

} // namespace

// What a screen reader hears from the panels: every control named after its
// register, the bit buttons' names following their states, the value boxes
// labelled by their unit and warning labels.
class TestAccessibility : public QObject {
    Q_OBJECT

    ScriptedVexlink* script_ = nullptr;
    // Owns the adapter that script_ points into, so script_ is only valid between init and
    // cleanup.
    std::unique_ptr<PanelFixture> fixture_;

    // Every test reaches its controls by object name under the fixture's panel area through this
    // lookup.
    template <typename T = QWidget> T* Control(const QString& name)
    {
        return Named<T>(fixture_->area, qPrintable(name));
    }

private slots:

    void init()
    {
        // Scripted stores a pointer to the scripted component in script_ before handing ownership
        // to the fixture.
        fixture_ = PanelFixture::Scripted(script_);
        fixture_->area.show();
        // The area must be on screen before mouse clicks from QTest are sent to its buttons.
        QVERIFY(QTest::qWaitForWindowExposed(&fixture_->area));
    }
    void cleanup() { fixture_.reset(); }

    // Every control of a panel of each kind, read as a screen reader reads
    // it: each has a name of its own, so none is a bare "0", "1" or "Read".
    void everyControlHasItsOwnName_data()
    {
        // Each row names a group box by object name; the three cover the option, quantity and
        // identification kinds of panel.
        QTest::addColumn<QString>("frame");
        QTest::newRow("charge option") << "Frame1";
        QTest::newRow("charge current") << "Frame19";
        QTest::newRow("identification") << "Frame22";
    }
    void everyControlHasItsOwnName()
    {
        QFETCH(QString, frame);
        QWidget* panel = Control(frame);
        QStringList names;
        // The first pass gathers the names of all descendants, requiring an interface and a
        // non-blank name for each. The second pass counts within this list.
        for (QWidget* control : panel->findChildren<QWidget*>()) {
            QAccessibleInterface* iface = Interface(control);
            QVERIFY2(iface, qPrintable(control->objectName()));
            const QString name = iface->text(QAccessible::Name).trimmed();
            QVERIFY2(!name.isEmpty(), qPrintable(control->objectName()));
            names << name;
        }
        // A panel with sixteen bit buttons has more than sixteen controls. Fewer means the search
        // missed the panel's controls.
        QVERIFY(names.size() > 16);
        // Fixed captions ("hex" twice on the identification panel) may
        // repeat; nothing a user can reach by Tab or that shows a bit does.
        for (QWidget* control : panel->findChildren<QWidget*>()) {
            // Controls without keyboard focus are skipped unless their name starts with "lbl". The
            // identification cells that show bits are such labels, so they are still held to a
            // unique name.
            if (control->focusPolicy() == Qt::NoFocus && !control->objectName().startsWith(QStringLiteral("lbl")))
                continue;
            const QString name = SpokenName(control).trimmed();
            // Exactly one match means no other control on the same panel speaks this name.
            QVERIFY2(names.count(name) == 1, qPrintable(control->objectName() + QStringLiteral(": ") + name));
        }
    }

    void namesAndDescriptions_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        // Bit names read "<register> bit <n>, <state>, <meaning>". Bit 11 of Charge Current is
        // 2^11 = 2048 mA, and Input Current bit 12 is 4096 mA and starts set.
        QTest::newRow("quantity bit") << "chkChargeCurrent_11"
                                      << "Charge Current bit 11, clear, 2048 mA"
                                      << "1=2048mA";
        QTest::newRow("quantity bit, set at start") << "chkInputCurrent_12"
                                                    << "Input Current bit 12, set, 4096 mA"
                                                    << "1=4096mA";
        QTest::newRow("quantity bit, unused") << "chkChargeVoltage_15"
                                              << "Charge Voltage bit 15, clear, Not used"
                                              << "Not used";
        QTest::newRow("option bit") << "chkChargeOption_14"
                                    << "Charge Option bit 14, set, Watchdog timer"
                                    << "Watchdog timer 00: disable; 01: 44s; 10: 88s; 11: 175s";
        QTest::newRow("option bit, unused") << "chkChargeOption_3"
                                            << "Charge Option bit 3, clear, Not used"
                                            << "Not used";
        QTest::newRow("value box") << "txtChargeCurrent"
                                   << "Charge Current in mA"
                                   << "";
        QTest::newRow("hex value box") << "txtChargeOption"
                                       << "Charge Option in hex"
                                       << "";
        QTest::newRow("unit label") << "lblChargeCurrentUnit"
                                    << "mA"
                                    << "";
        QTest::newRow("Read") << "cmdReadChargeVoltage"
                              << "Read Charge Voltage"
                              << "";
        QTest::newRow("Write") << "cmdWriteChargeOption"
                               << "Write Charge Option"
                               << "";
        QTest::newRow("group box") << "Frame19"
                                   << "Charge Current (Addr 0x14)"
                                   << "";
        // Before any Read the identification cells and values say "not read" rather than a stale
        // bit or word.
        QTest::newRow("ID cell before a Read") << "lblManufId_6"
                                               << "Manufacturer ID bit 6, not read"
                                               << "";
        QTest::newRow("ID value before a Read") << "lblDevIdValue"
                                                << "Device ID, not read"
                                                << "";
        QTest::newRow("ID Read") << "cmdReadId"
                                 << "Read Manufacturer ID and Device ID"
                                 << "";
    }
    void namesAndDescriptions()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QWidget* widget = Control(control);
        QCOMPARE(SpokenName(widget), name);
        QCOMPARE(SpokenDescription(widget), description);
    }

    // The unit label and the warning label both label their value box.
    void valueBoxIsLabelledByUnitAndWarning()
    {
        QAccessibleInterface* box = Interface(Control(QStringLiteral("txtChargeVoltage")));
        QStringList labels;
        // Each relation pairs the related interface with its flag; only the labelling object's
        // name is kept.
        for (const auto& [label, relation] : box->relations(QAccessible::Label))
            labels << label->object()->objectName();
        // (The group box labels all its controls.)
        QVERIFY2(labels.contains(QStringLiteral("lblChargeVoltageUnit")), qPrintable(labels.join(u' ')));
        QVERIFY2(labels.contains(QStringLiteral("lblChargeVoltageOl")), qPrintable(labels.join(u' ')));
    }

    // A warning shown beside the box is what the box's description says;
    // a value within the limits takes it away again.
    void warningIsTheBoxDescription()
    {
        QLineEdit* box = Control<QLineEdit>(QStringLiteral("txtChargeCurrent"));
        box->setText(QStringLiteral("100"));
        Control<QPushButton>(QStringLiteral("cmdWriteChargeCurrent"))->click();
        // 100 mA is below the 128 mA minimum, so the Write shows the warning and the box's
        // description repeats it word for word, double space included.
        QCOMPARE(SpokenDescription(box), QStringLiteral("Set to  128 mA Minimum"));

        // 2048 mA lies within the limits, so the next Write clears the warning and the description
        // with it.
        box->setText(QStringLiteral("2048"));
        Control<QPushButton>(QStringLiteral("cmdWriteChargeCurrent"))->click();
        QCOMPARE(SpokenDescription(box), QString());
    }

    // The name says the bit's state after every way the state changes. (Qt
    // sends its name and state events only to a listening screen reader,
    // which the offscreen platform has not.)
    void bitNameFollowsState_data()
    {
        QTest::addColumn<int>("how");
        QTest::addColumn<QString>("name");
        QTest::newRow("user's click") << 0 << "Charge Current bit 11, set, 2048 mA";
        QTest::newRow("click while the program holds the panels") << 1 << "Charge Current bit 11, set, 2048 mA";
        QTest::newRow("Read") << 2 << "Charge Current bit 11, set, 2048 mA";
        QTest::newRow("Write") << 3 << "Charge Current bit 11, set, 2048 mA";
        QTest::newRow("Read of a word without the bit") << 4 << "Charge Current bit 11, clear, 2048 mA";
    }
    void bitNameFollowsState()
    {
        QFETCH(int, how);
        QFETCH(QString, name);
        RegisterPanel& panel = fixture_->Panel(Id::ChargeCurrent);
        BitButton* button = BitButtonAt(panel, 11);
        // The row's number chooses how bit 11's state is changed; every case must end with the
        // name in the row.
        switch (how) {
        case 0:
            QTest::mouseClick(button, Qt::LeftButton);
            break;
        case 1:
            // A nonzero bPanelUpdating marks the panels as held by the program. The click still
            // toggles the bit, but the caption must stay "0" while the spoken name follows the
            // state.
            fixture_->context.bPanelUpdating = -1;
            QTest::mouseClick(button, Qt::LeftButton);
            fixture_->context.bPanelUpdating = 0;
            QCOMPARE(button->text(), QStringLiteral("0")); // the caption is left alone
            break;
        case 2:
            // 0x0800 has only bit 11 set, so the Read sets the button.
            ScriptRead(*script_, 0x0800);
            panel.Read();
            break;
        case 3:
            // 2048 mA maps to bit 11, so the Write leaves the button set.
            ValueBox(panel)->setText(QStringLiteral("2048"));
            panel.Write();
            break;
        case 4:
            // Bit 11 is set first, so that a Read of 0x0400, which is bit 10 alone, has to clear
            // it.
            panel.SetBitButton(11, true);
            ScriptRead(*script_, 0x0400);
            panel.Read();
            break;
        default:
            QFAIL("unknown change");
        }
        QCOMPARE(SpokenName(button), name);
        // The interface's checked state must agree with the widget, not only its name.
        QCOMPARE(Interface(button)->state().checked, button->isChecked());
    }

    // After a Read the identification cells and values say the words.
    void identificationSaysTheWords()
    {
        // Two answers are queued, and the test expects the manufacturer word to be taken first.
        // 0x0040 has only bit 6 set, giving bit 6 set and bit 7 clear. 0x9417 has bit 15 set,
        // since its top digit 9 is 1001.
        ScriptRead(*script_, 0x0040);
        ScriptRead(*script_, 0x9417);
        Control<QPushButton>(QStringLiteral("cmdReadId"))->click();
        QCOMPARE(SpokenName(Control(QStringLiteral("lblManufId_6"))), QStringLiteral("Manufacturer ID bit 6, set"));
        QCOMPARE(SpokenName(Control(QStringLiteral("lblManufId_7"))), QStringLiteral("Manufacturer ID bit 7, clear"));
        QCOMPARE(SpokenName(Control(QStringLiteral("lblManufIdValue"))), QStringLiteral("Manufacturer ID 0040 hex"));
        QCOMPARE(SpokenName(Control(QStringLiteral("lblDevId_15"))), QStringLiteral("Device ID bit 15, set"));
        QCOMPARE(SpokenName(Control(QStringLiteral("lblDevIdValue"))), QStringLiteral("Device ID 9417 hex"));
    }
};

// The class is declared in this source file with Q_OBJECT, so its moc output is included here for
// the slots to be found.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
