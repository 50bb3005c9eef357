// The window on a slow or stalled bus shows, after each session, what a
// window that waited for every transaction shows: the same transactions in
// the same order, and the same panels. Each row is a session that once went
// wrong.
#include "WindowScript.h"

#include <QMessageBox>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

class TestForm2Order : public QObject {
    Q_OBJECT

    // The panel whose rectangle holds the box's centre, by its stem.
    static QString PanelUnder(Form2& window, const QWidget& box)
    {
        const QPoint centre = box.mapToGlobal(box.rect().center());
        for (const ChargerRegisters::Id id : ChargerRegisters::kWriteOrder) {
            const RegisterPanel& panel = window.Panels().Get(id);
            if (QRect(panel.mapToGlobal(QPoint(0, 0)), panel.size()).contains(centre))
                return PanelControls::Stem(panel);
        }
        return QStringLiteral("none");
    }

    static int OpenErrorBoxes()
    {
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                ++open;
        return open;
    }

private slots:
    void session_data()
    {
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("transactions");
        QTest::addColumn<QStringList>("shown");     // patterns that Run::Shown() must match
        QTest::addColumn<QStringList>("boxPanels"); // the panel under each failure box, in order
        // Steps made while the first failure box is open, and the
        // transactions in the bus log before it is closed.
        QTest::addColumn<QStringList>("duringBox");
        QTest::addColumn<QStringList>("beforeClose");

        const QString tick = QStringLiteral("write-word cmd=0x12 data=0x7904 status=0,"
                                            "write-word cmd=0x14 data=0x%1 status=0,"
                                            "write-word cmd=0x15 data=0x%2 status=0,"
                                            "write-word cmd=0x3F data=0x1000 status=0");

        // The Read's answer is shown before the tick that came after it, so
        // the panel shows the 9000 mA the charger holds, and its warning.
        QTest::newRow("1: a Read before an input-file tick")
            << "sim:delay=80" << QStringList{"period 0", "input 7904,9000,8192,4096", "read CC", "file", "tick file"}
            << (QStringList{"read-word cmd=0x14 data=0x0000 status=0"} +
                tick.arg(QStringLiteral("2328"), QStringLiteral("2000")).split(QLatin1Char(',')))
            << QStringList{R"(ChargeCurrent box=9000 bits=\S+ warning=Set to 8\.128 A Maxmum)"} << QStringList{}
            << QStringList{} << QStringList{};
        // The refresh tick takes the buttons as the Read left them.
        QTest::newRow("1: a Read before a refresh tick")
            << "sim:delay=80"
            << QStringList{"type CV 8192", "write CV", "pause 150", "bit CV 4", "read CV", "refresh", "tick refresh"}
            << (QStringList{"write-word cmd=0x15 data=0x2000 status=0", "read-word cmd=0x15 data=0x2000 status=0"} +
                tick.arg(QStringLiteral("0000"), QStringLiteral("2000")).split(QLatin1Char(',')))
            << QStringList{} << QStringList{} << QStringList{} << QStringList{};
        // A bit clicked and a value typed while the panel's Read is on the
        // bus come after the answer, and stay.
        QTest::newRow("2: a bit clicked during the panel's Read")
            << "sim:delay=80" << QStringList{"read CC", "bit CC 11"}
            << QStringList{"read-word cmd=0x14 data=0x0000 status=0"} << QStringList{"ChargeCurrent box=2048 "}
            << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("2: a value typed during the panel's Read")
            << "sim:delay=80" << QStringList{"read CV", "type CV 4096"}
            << QStringList{"read-word cmd=0x15 data=0x0000 status=0"} << QStringList{"ChargeVoltage box=4096 "}
            << QStringList{} << QStringList{} << QStringList{};
        // Exit while a tick is on a healthy bus: the whole set is written,
        // then the adapter is closed.
        QTest::newRow("3: Exit during a tick")
            << "sim:delay=100" << QStringList{"refresh", "tick refresh", "pause 150", "exit"}
            << (tick.arg(QStringLiteral("0000"), QStringLiteral("0000")).split(QLatin1Char(',')) +
                QStringList{"adapter closed"})
            << QStringList{} << QStringList{} << QStringList{} << QStringList{};
        // Three failed Reads: three boxes, one at a time, each over its panel.
        QTest::newRow("4: failure boxes one at a time")
            << "sim:stall=20" << QStringList{"read CO", "read CC", "read CV"} << QStringList{}
            << QStringList{"boxes=Read ERROR,Read ERROR,Read ERROR"}
            << QStringList{"ChargeOption", "ChargeCurrent", "ChargeVoltage"} << QStringList{} << QStringList{};
        // An input-file tick that comes due while a failed Read's box is
        // open writes its set and shows its values at once: the charger is
        // fed whether or not the user has closed the box. The voltage's
        // warning, shown by the tick after the Read failed, stays when the
        // box closes. (The bus: the Read's four attempts fail, the next ones
        // go through.)
        const QStringList written = {
            "write-word cmd=0x12 data=0x7904 status=0", "write-word cmd=0x14 data=0x2328 status=0",
            "write-word cmd=0x15 data=0x4E20 status=0", "write-word cmd=0x3F data=0x1000 status=0"};
        const QStringList failedRead(4, QStringLiteral("read-word cmd=0x15 data=---- status=5"));
        QTest::newRow("4: a tick while a Read's failure box is open")
            << "sim:flaky=0.5:seed=2231" << QStringList{"input 7904,9000,20000,4096", "file", "read CV"}
            << (failedRead + written)
            << QStringList{R"(ChargeCurrent box=9000 bits=\S+ warning=Set to 8\.128 A Maxmum)",
                           R"(ChargeVoltage box=20000 bits=\S+ warning=Set to 19\.2 V Maxmum)"}
            << QStringList{"ChargeVoltage"} << QStringList{"tick file"} << (failedRead + written);
        // A public Read asked while the panel's Write is on the bus follows it.
        QTest::newRow("5: a public Read behind the panel's Write")
            << "sim:delay=80" << QStringList{"type CC 2048", "write CC", "public-read CC"}
            << QStringList{"write-word cmd=0x14 data=0x0800 status=0", "read-word cmd=0x14 data=0x0800 status=0"}
            << QStringList{"ChargeCurrent box=2048 "} << QStringList{} << QStringList{} << QStringList{};
    }

    void session()
    {
        QFETCH(QString, adapter);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, transactions);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, boxPanels);
        QFETCH(QStringList, duringBox);
        QFETCH(QStringList, beforeClose);

        QTemporaryDir dir;
        WindowScript::Run run(dir.path(), adapter.toStdString(), false);
        QVERIFY(run.Started());
        QVERIFY(QTest::qWaitForWindowExposed(&run.Window()));
        QStringList boxesOver;
        int mostOpen = 0;
        QStringList loggedBeforeClose;
        run.Closer().whileOpen = [&] {
            boxesOver << PanelUnder(run.Window(), *QApplication::activeModalWidget());
            if (boxesOver.size() == 1 && !duringBox.isEmpty()) {
                for (const QString& step : duringBox)
                    QVERIFY2(run.Do(step), qPrintable(step));
                // A bound, not a pause: the answers come within milliseconds.
                WindowScript::WaitUntil([&] { return run.Transactions().size() >= beforeClose.size(); }, 2000);
                loggedBeforeClose = run.Transactions();
            }
            // Long enough for the next Read to fail, had it gone ahead.
            QTest::qWait(150);
            mostOpen = std::max(mostOpen, OpenErrorBoxes());
        };

        for (const QString& step : steps)
            QVERIFY2(run.Do(step), qPrintable(step));
        QVERIFY2(run.Settle(), qPrintable(run.Transactions().join(QLatin1Char('\n'))));

        if (!transactions.isEmpty())
            QCOMPARE(run.Transactions(), transactions);
        for (const QString& pattern : shown)
            QVERIFY2(QRegularExpression(pattern).match(run.Shown()).hasMatch(), qPrintable(run.Shown()));
        QCOMPARE(boxesOver, boxPanels);
        if (!duringBox.isEmpty())
            QCOMPARE(loggedBeforeClose, beforeClose);
        QVERIFY(mostOpen <= 1);
    }
};

QTEST_MAIN(TestForm2Order)
#include "tst_form2_order.moc"
