// The window over a bus that answers late (sim:delay) or not at all
// (sim:stall): it paints and answers meanwhile, the asking panel shows that
// it waits, the ticks that come due on a busy bus are skipped and logged,
// and leaving the program does not wait for the retries.
#include "ModalCloser.h"
#include "NamedControls.h"
#include "PanelsIdle.h"
#include "SimWindow.h"
#include "adapter/AdapterInUse.h"
#include "adapter/sim/SimCharger.h"
#include "app/Form2.h"
#include "panels/PanelBusy.h"
#include "panels/PanelSet.h"
#include "timed/TimedModes.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using Id = ChargerRegisters::Id;
using PanelControls::BitButtonAt;
using PanelControls::ValueBox;

class TestForm2Stall : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<SimWindow> sim_;
    ModalCloser closer_;

    // The window over the adapter; refreshTime is the settings file's period.
    bool Start(std::string_view adapter, const char* refreshTime = "1")
    {
        const QString settings = dir_.filePath(QStringLiteral("rk9417EV.ini"));
        QFile file(settings);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(QByteArray("[system]\nWrite Delay=0.07\nRefresh Time=") + refreshTime + "\n");
        file.close();
        sim_ = SimWindow::Start(settings.toStdString(),
                                dir_.filePath(QStringLiteral("rk9417InputData.txt")).toStdString(), adapter);
        if (!sim_)
            return false;
        sim_->window->show();
        return QTest::qWaitForWindowExposed(sim_->window.get());
    }

    Form2& Window() { return *sim_->window; }
    RegisterPanel& Panel(Id id) { return Window().Panels().Get(id); }
    QPushButton* Button(const char* name) { return Named<QPushButton>(Window(), name); }

    // The trace's transaction lines, as "read-word cmd=0x14".
    QStringList Transactions()
    {
        QStringList seen;
        for (const QString& line : sim_->TraceLines())
            if (line.startsWith(QLatin1String("read-word")) || line.startsWith(QLatin1String("write-word")))
                seen << line.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ') + line.section(QLatin1Char(' '), 2, 2);
        return seen;
    }

private slots:
    void cleanup()
    {
        if (sim_ && sim_->window)
            QTRY_VERIFY_WITH_TIMEOUT(PanelsIdle(Window().Panels()) && !Window().Timed().TickInFlight(), 10000);
        sim_.reset();
        closer_.seen.clear();
    }

    // A Read on a bus that does not answer holds its own panel only: a bit
    // clicked on another panel shows at once, while the Read still waits.
    void clickDuringStallIsAnswered()
    {
        QVERIFY(Start("sim:stall=250")); // 1 s for the four attempts
        QTest::mouseClick(Button("cmdReadChargeVoltage"), Qt::LeftButton);
        QVERIFY(Panel(Id::ChargeVoltage).IsBusy());

        QElapsedTimer answered;
        answered.start();
        QTest::mouseClick(BitButtonAt(Panel(Id::ChargeCurrent), 11), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ValueBox(Panel(Id::ChargeCurrent))->text(), QStringLiteral("2048"), 200);
        QVERIFY2(answered.elapsed() < 200, qPrintable(QString::number(answered.elapsed())));
        QVERIFY(Panel(Id::ChargeVoltage).IsBusy()); // the Read is still on the bus

        QTRY_COMPARE_WITH_TIMEOUT(closer_.seen.size(), 1, 5000);
        QCOMPARE(closer_.seen.front().text, QStringLiteral("Read ERROR"));
    }

    // While its Read waits, the panel's Read and Write are disabled, and
    // after a moment the pointer over it is busy; both end with the answer.
    void busyStateAndItsEnd()
    {
        QVERIFY(Start("sim:stall=150")); // 600 ms for the four attempts
        RegisterPanel& panel = Panel(Id::ChargeOption);
        QTest::mouseClick(Button("cmdReadChargeOption"), Qt::LeftButton);
        QVERIFY(!Button("cmdReadChargeOption")->isEnabled());
        QVERIFY(!Button("cmdWriteChargeOption")->isEnabled());
        QVERIFY(Button("cmdReadChargeCurrent")->isEnabled()); // another panel's
        QCOMPARE(panel.cursor().shape(), Qt::ArrowCursor);
        QTRY_COMPARE_WITH_TIMEOUT(panel.cursor().shape(), Qt::BusyCursor, PanelBusy::kCursorDelayMs + 200);

        QTRY_COMPARE_WITH_TIMEOUT(closer_.seen.size(), 1, 5000);
        QTRY_VERIFY(!panel.IsBusy());
        QVERIFY(Button("cmdReadChargeOption")->isEnabled());
        QVERIFY(Button("cmdWriteChargeOption")->isEnabled());
        QCOMPARE(panel.cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(ValueBox(panel)->text(), QStringLiteral("7904")); // as it was
        QVERIFY(!QApplication::overrideCursor());
    }

    // Clicks on several panels reach the bus one after the other, in the
    // order they were made; the ID panel's two reads come before the Read
    // clicked after them.
    void queuedTransactionsKeepTheirOrder()
    {
        QVERIFY(Start("sim:delay=60"));
        ValueBox(Panel(Id::ChargeCurrent))->setText(QStringLiteral("2048"));
        QTest::mouseClick(Button("cmdWriteChargeCurrent"), Qt::LeftButton);
        QTest::mouseClick(Button("cmdReadChargeVoltage"), Qt::LeftButton);
        QTest::mouseClick(Button("cmdReadId"), Qt::LeftButton);
        QTest::mouseClick(Button("cmdReadChargeOption"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(PanelsIdle(Window().Panels()), 5000);
        QCOMPARE(Transactions(), (QStringList{"write-word cmd=0x14", "read-word cmd=0x15", "read-word cmd=0xFE",
                                              "read-word cmd=0xFF", "read-word cmd=0x12"}));
        QCOMPARE(Named<QLabel>(Window(), "lblManufIdValue")->text(), QStringLiteral("524B"));
        QCOMPARE(ValueBox(Panel(Id::ChargeVoltage))->text(), QString::number(SimCharger::kPowerOnChargeVoltage));
        QVERIFY(closer_.seen.isEmpty());
    }

    // Ticks come due every 50 ms while one takes 4 x 60 ms on the bus: those
    // that find the last one still there are skipped, and say so; those that
    // run write their four registers whole and in order.
    void ticksDueOnABusyBusAreSkipped()
    {
        QVERIFY(Start("sim:delay=60", "0.05"));
        Named<QCheckBox>(Window(), "chkRefreshTime")->click();
        QTest::qWait(800);
        Named<QCheckBox>(Window(), "chkRefreshTime")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!Window().Timed().TickInFlight(), 2000);

        const QStringList lines = sim_->TraceLines();
        QVERIFY(lines.contains(QStringLiteral("refresh tick skipped: the previous tick is still on the bus")));
        const QStringList writes = Transactions();
        QVERIFY(writes.size() >= 4);
        QCOMPARE(writes.size() % 4, 0);
        for (qsizetype i = 0; i < writes.size(); ++i)
            QCOMPARE(writes[i], (QStringList{"write-word cmd=0x12", "write-word cmd=0x14", "write-word cmd=0x15",
                                             "write-word cmd=0x3F"})[i % 4]);
    }

    // Unticking stops the ticks at once; the one on the bus ends as it would
    // have, and its outcome is not shown for a mode that is off.
    void untickDuringStall()
    {
        QVERIFY(Start("sim:stall=40", "0.05")); // a tick: 4 registers x 4 x 40 ms
        Named<QCheckBox>(Window(), "chkRefreshTime")->click();
        QTRY_VERIFY_WITH_TIMEOUT(Window().Timed().TickInFlight(), 1000);
        Named<QCheckBox>(Window(), "chkRefreshTime")->click();
        QVERIFY(!Window().Timed().ChargerTimeOut().IsCounting());
        QTRY_VERIFY_WITH_TIMEOUT(!Window().Timed().TickInFlight(), 3000);
        QTest::qWait(150);                   // three more periods
        QCOMPARE(Transactions().size(), 16); // one tick: four registers, four attempts each
        QVERIFY(Named<QLabel>(Window(), "lblWriteError")->isHidden());
    }

    // Exit while a Read waits on a bus that does not answer: no further
    // attempt starts, the window goes at once, and the adapter is closed
    // once the attempt in flight has run out.
    void exitDuringStall_data()
    {
        QTest::addColumn<bool>("viaMenu");
        QTest::newRow("File > Exit") << true;
        QTest::newRow("closing the window") << false;
    }
    void exitDuringStall()
    {
        QFETCH(bool, viaMenu);
        constexpr int kAttemptMs = 400;
        QVERIFY(Start("sim:stall=400"));
        QTest::mouseClick(Button("cmdReadChargeCurrent"), Qt::LeftButton);
        QTest::qWait(50); // the first attempt is on the bus
        QElapsedTimer ending;
        ending.start();
        if (viaMenu)
            Named<QAction>(Window(), "mnuExit")->trigger();
        else
            Window().close();
        QVERIFY(ending.elapsed() < 100); // the window does not wait
        QVERIFY(!Window().isVisible());
        sim_->window.reset(); // as main does once the event loop has ended
        QVERIFY2(ending.elapsed() < kAttemptMs + 100, qPrintable(QString::number(ending.elapsed())));
        QCOMPARE(Transactions(), QStringList{"read-word cmd=0x14"}); // one attempt only
        const auto* described = dynamic_cast<const AdapterInUse*>(&sim_->usb->Component());
        QVERIFY(described);
        QCOMPARE(described->DescribeAdapterInUse(), std::string("no adapter")); // closed
        QVERIFY(closer_.seen.isEmpty());                                        // and no message for the Read cut short
    }
};

QTEST_MAIN(TestForm2Stall)
#include "tst_form2_stall.moc"
