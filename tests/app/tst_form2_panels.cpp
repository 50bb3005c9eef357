/*
 * Drives one real Form2 window, built once in initTestCase over the "sim" component, through slots
 * that share that window and its simulated chip. QtTest runs them in declaration order, and the
 * later ones depend on it: the public reads expect the words that writesReachTheChip left on the
 * chip, and the last slot leaves a warning and the ids visible for the screenshot. Every click is
 * followed by Settle, so the checks see the chip and the boxes only after the window's queued
 * transactions have been answered.
 */
#include "ModalCloser.h"
#include "PanelsIdle.h"
#include "adapter/ComponentRegistry.h"
#include "adapter/sim/SimCharger.h"
#include "app/Form2.h"
#include "panels/PanelSet.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

// The panels in the real main window over the simulated charger: the public
// read operations, the buttons by name, and a screenshot of the window.
class TestForm2Panels : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<frmUSB> usb_;
    std::unique_ptr<Form2> window_;
    // Points into the component that usb_ takes over in initTestCase, so the tests can Peek the
    // chip's registers directly.
    SimCharger* chip_ = nullptr;
    ModalCloser closer_;

    // Looks up a child by its objectName; findChild gives null when no child has that name.
    template <typename T> T* Find(const char* name) { return window_->findChild<T*>(QString::fromLatin1(name)); }

    // The window's transactions are answered in their turn: wait for them.
    void Settle() { QTRY_VERIFY(PanelsIdle(window_->Panels())); }

    void Click(const char* name)
    {
        QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton);
        // Waiting here means a following Peek or text check sees the answered transaction, not the
        // state before the click.
        Settle();
    }

    void TypeAndWrite(const char* box, const char* write, const QString& text)
    {
        // Clearing first makes the typed text replace what Load put in the box instead of being
        // appended to it.
        Find<QLineEdit>(box)->clear();
        QTest::keyClicks(Find<QLineEdit>(box), text);
        Click(write);
    }

private slots:
    void initTestCase()
    {
        auto choice = ComponentRegistry::Create("sim");
        QVERIFY(choice.component);
        // The pointer is taken before the move below, since the component then belongs to usb_.
        chip_ = dynamic_cast<SimCharger*>(choice.component.get());
        QVERIFY(chip_);
        usb_ = std::make_unique<frmUSB>(std::move(choice.component));
        // The settings file sits in the temporary directory, so a run never reads or writes a
        // settings file outside it.
        window_ = std::make_unique<Form2>(*usb_, dir_.filePath(QStringLiteral("rk9417EV.ini")).toStdString());
        window_->Load();
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }

    void panelsLiveInTheFrames()
    {
        QCOMPARE(Find<BitButton>("chkChargeOption_3")->parentWidget(), Find<QGroupBox>("Frame1"));
        QCOMPARE(Find<QLineEdit>("txtChargeCurrent")->parentWidget(), Find<QGroupBox>("Frame19"));
        QCOMPARE(Find<QLabel>("lblChargeVoltageOl")->parentWidget(), Find<QGroupBox>("Frame20"));
        QCOMPARE(Find<QPushButton>("cmdWriteInputCurrent")->parentWidget(), Find<QGroupBox>("Frame21"));
        QCOMPARE(Find<QLabel>("lblManufId_15")->parentWidget(), Find<QGroupBox>("Frame22"));
        QCOMPARE(Find<QLineEdit>("txtChargeOption")->text(), QStringLiteral("7904"));
    }

    // Tab runs from the timed modes' controls through the panels from the top
    // down, each panel from its bit 0 to its Write button.
    void tabOrder()
    {
        // The expected chain has 3 timed-mode controls, then 19 stops per panel (16 bits, the box,
        // Read, Write) for 4 panels, then cmdReadId: 80 names in all.
        QStringList expected{"chkRefreshTime", "txtRefreshTime", "chkInputFile"};
        for (const char* stem : {"ChargeOption", "ChargeCurrent", "ChargeVoltage", "InputCurrent"}) {
            for (int bit = 0; bit < 16; ++bit)
                expected << QStringLiteral("chk%1_%2").arg(QLatin1String(stem)).arg(bit);
            expected << QStringLiteral("txt%1").arg(QLatin1String(stem))
                     << QStringLiteral("cmdRead%1").arg(QLatin1String(stem))
                     << QStringLiteral("cmdWrite%1").arg(QLatin1String(stem));
        }
        expected << QStringLiteral("cmdReadId");
        QStringList chain;
        // Walks the focus chain until it wraps back to the window; widgets without Tab focus, such
        // as labels and group boxes, are left out.
        for (QWidget* widget = window_->nextInFocusChain(); widget != window_.get();
             widget = widget->nextInFocusChain())
            if ((widget->focusPolicy() & Qt::TabFocus) != 0)
                chain << widget->objectName();
        QCOMPARE(chain, expected);
    }

    // Every control Tab reaches has a name of its own for a screen reader,
    // the period box of the timed modes as the panels' value boxes.
    void everyTabStopHasItsOwnName()
    {
        QStringList names;
        for (QWidget* widget = window_->nextInFocusChain(); widget != window_.get();
             widget = widget->nextInFocusChain()) {
            if ((widget->focusPolicy() & Qt::TabFocus) == 0)
                continue;
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
            QVERIFY2(iface, qPrintable(widget->objectName()));
            const QString name = iface->text(QAccessible::Name).trimmed();
            // A name must be non-empty after trimming and must differ from every name met earlier
            // in the chain.
            QVERIFY2(!name.isEmpty() && !names.contains(name), qPrintable(widget->objectName() + ": " + name));
            names << name;
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(Find<QLineEdit>("txtRefreshTime"))->text(QAccessible::Name),
                 QStringLiteral("Refresh Time in sec"));
    }

    void writesReachTheChip()
    {
        // The option box takes hex: 0x7A0C with bit 3 (0x0008) cleared gives the 0x7A04 checked
        // below.
        TypeAndWrite("txtChargeOption", "cmdWriteChargeOption", QStringLiteral("7a0c"));
        // 2049 is 0x0801; without bit 0 the chip holds 0x0800, that is 2048.
        TypeAndWrite("txtChargeCurrent", "cmdWriteChargeCurrent", QStringLiteral("2049"));
        TypeAndWrite("txtChargeVoltage", "cmdWriteChargeVoltage", QStringLiteral("8400"));
        QCOMPARE(chip_->Peek(0x12), std::optional<uint16_t>(0x7A04)); // the chip drops bit 3
        QCOMPARE(chip_->Peek(0x14), std::optional<uint16_t>(0x0800)); // and the grey bit 0
        QCOMPARE(chip_->Peek(0x15), std::optional<uint16_t>(8400));
    }

    void publicReadsShowTheChipsWords_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("text");
        // The option word is shown as upper-case hex, the current and voltage as decimal, all as
        // writesReachTheChip left them.
        QTest::newRow("ReadChargeOption") << 0 << "txtChargeOption"
                                          << "7A04";
        QTest::newRow("ReadChargeCurrent") << 1 << "txtChargeCurrent"
                                           << "2048";
        QTest::newRow("ReadChargeVoltage") << 2 << "txtChargeVoltage"
                                           << "8400";
    }
    void publicReadsShowTheChipsWords()
    {
        QFETCH(int, which);
        QFETCH(QString, box);
        QFETCH(QString, text);
        // Each row calls one public read through a member-function pointer, not through a button,
        // and indexes the array with its which column.
        const std::array<void (Form2::*)(), 3> reads = {&Form2::ReadChargeOption, &Form2::ReadChargeCurrent,
                                                        &Form2::ReadChargeVoltage};
        (window_.get()->*reads[static_cast<std::size_t>(which)])();
        Settle();
        QCOMPARE(window_->findChild<QLineEdit*>(box)->text(), text);
        // No modal box was caught by the closer, so the read did not fail.
        QVERIFY(closer_.seen.isEmpty());
    }

    // Leaves the window in a state worth a look: a warning and the ids.
    void warningAndIdentification()
    {
        // 9000 is above the limit, so the overload label below the box is shown with the limit it
        // was set to.
        TypeAndWrite("txtInputCurrent", "cmdWriteInputCurrent", QStringLiteral("9000"));
        QVERIFY(Find<QLabel>("lblInputCurrentOl")->isVisible());
        QCOMPARE(Find<QLabel>("lblInputCurrentOl")->text(), QStringLiteral("Set to 8.064 A Maxmum"));
        Click("cmdReadId");
        QCOMPARE(Find<QLabel>("lblManufIdValue")->text(), QStringLiteral("524B"));
        QCOMPARE(Find<QLabel>("lblDevIdValue")->text(), QStringLiteral("9417"));
    }

    void cleanupTestCase()
    {
        // The look of the window for the documentation, in the test's own
        // build directory whatever directory it runs from.
        const QString file = QDir(QStringLiteral(QT_TESTCASE_BUILDDIR)).filePath(QStringLiteral("mainwindow.png"));
        QVERIFY(window_->grab().save(file));
        qInfo("screenshot: %s", qPrintable(file));
        // The window is destroyed here, while usb_ still exists.
        window_.reset();
    }
};

// Creates the application and runs the private slots in declaration order.
QTEST_MAIN(TestForm2Panels)
#include "tst_form2_panels.moc"
