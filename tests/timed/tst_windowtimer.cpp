/*
 * Tests WindowTimer on its own: it ticks only while it is enabled and has a positive period, and
 * setting the period or re-enabling it restarts the countdown. The period is clamped between 0 and
 * kMaxPeriodMs. The timings use short periods and generous timeouts, so a slow machine delays
 * ticks without failing the checks.
 */
#include "timed/WindowTimer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

// Steps are written as "on", "off" or "p<ms>" so each row reads as the
// sequence of calls it makes.
static void RunSteps(WindowTimer& timer, const QStringList& steps)
{
    for (const QString& step : steps) {
        if (step == QLatin1String("on"))
            timer.SetEnabled(true);
        else if (step == QLatin1String("off"))
            timer.SetEnabled(false);
        else
            timer.SetPeriod(step.mid(1).toInt());
    }
}

class TestWindowTimer : public QObject {
    Q_OBJECT

private slots:
    void silentTimers_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("never enabled") << QStringList{"p5"};
        QTest::newRow("enabled with period 0") << QStringList{"on", "p0"};
        QTest::newRow("period 0 first, then enabled") << QStringList{"p0", "on"};
        QTest::newRow("period set to 0 while running") << QStringList{"p5", "on", "p0"};
        QTest::newRow("disabled after running") << QStringList{"p5", "on", "off"};
        QTest::newRow("negative period reads as 0") << QStringList{"on", "p-5"};
    }
    void silentTimers()
    {
        QFETCH(QStringList, steps);
        WindowTimer timer;
        QSignalSpy ticks(&timer, &WindowTimer::Tick);

        RunSteps(timer, steps);
        // A 5 ms timer that was wrongly running would have ticked many times within 60 ms.
        QTest::qWait(60);

        QCOMPARE(ticks.count(), 0);
        QVERIFY(!timer.IsCounting());
    }

    void runningTimerTicksEveryPeriod_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("period then enable") << QStringList{"p5", "on"};
        QTest::newRow("enable then period") << QStringList{"on", "p5"};
        QTest::newRow("period 0 raised to 5 while enabled") << QStringList{"on", "p0", "p5"};
        QTest::newRow("off and on again") << QStringList{"p5", "on", "off", "on"};
    }
    void runningTimerTicksEveryPeriod()
    {
        QFETCH(QStringList, steps);
        WindowTimer timer;
        QSignalSpy ticks(&timer, &WindowTimer::Tick);

        RunSteps(timer, steps);

        // Three ticks show that the timer repeats rather than firing once.
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 2000);
        QVERIFY(timer.IsCounting());
    }

    // A restart that failed would let the old countdown run out early; the
    // tick may come late on a busy machine but never before the full period.
    void restartWaitsTheFullPeriod_data()
    {
        QTest::addColumn<QStringList>("restart");
        QTest::newRow("setting the period of an enabled timer") << QStringList{"p150"};
        QTest::newRow("disabling and enabling") << QStringList{"off", "on"};
    }
    void restartWaitsTheFullPeriod()
    {
        QFETCH(QStringList, restart);
        WindowTimer timer;
        QSignalSpy ticks(&timer, &WindowTimer::Tick);
        timer.SetPeriod(150);
        timer.SetEnabled(true);
        // 100 ms into a 150 ms period no tick has come yet; a restart that failed would tick about
        // 50 ms later.
        QTest::qWait(100);
        QCOMPARE(ticks.count(), 0);

        QElapsedTimer sinceRestart;
        sinceRestart.start();
        RunSteps(timer, restart);

        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 1, 2000);
        // 149 rather than 150 allows for the millisecond rounding of the elapsed timer.
        QVERIFY2(sinceRestart.elapsed() >= 149, qPrintable(QString::number(sinceRestart.elapsed())));
    }

    void periodIsClamped_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("kept");
        QTest::newRow("negative") << -1 << 0;
        QTest::newRow("largest") << WindowTimer::kMaxPeriodMs << WindowTimer::kMaxPeriodMs;
        // A request above the largest period is cut to the largest, not wrapped or rejected.
        QTest::newRow("above the largest") << WindowTimer::kMaxPeriodMs + 1 << WindowTimer::kMaxPeriodMs;
    }
    void periodIsClamped()
    {
        QFETCH(int, requested);
        QFETCH(int, kept);
        WindowTimer timer;
        timer.SetPeriod(requested);
        QCOMPARE(timer.Period(), kept);
    }
};

QTEST_GUILESS_MAIN(TestWindowTimer)
#include "tst_windowtimer.moc"
