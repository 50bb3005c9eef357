// SIGTERM closes the window as a close by the system does: the tick in
// flight is written whole, then the adapter is closed, once. A second
// signal ends the program at once, even while the shut-down waits.
#include "WindowScript.h"
#include "app/SignalClose.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kChildStallMs = 3000;

// The child of secondSignalEndsAtOnce: a Read stalls on the bus while the
// event loop runs, signals welcome.
int RunChild(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    auto sim = SimWindow::Start(dir.filePath(QStringLiteral("rk9417EV.ini")).toStdString(),
                                dir.filePath(QStringLiteral("rk9417InputData.txt")).toStdString(),
                                "sim:stall=" + std::to_string(kChildStallMs), SimWindowOptions{{}, false});
    if (!sim || !CloseOnSignals(*sim->window))
        return 2;
    sim->window->show();
    sim->window->ReadChargeCurrent();
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return QApplication::exec();
}

} // namespace

class TestForm2Signals : public QObject {
    Q_OBJECT

private slots:
    void sigtermFinishesTheTickAndClosesOnce()
    {
        QTemporaryDir dir;
        WindowScript::Run run(dir.path(), "sim:delay=100", false);
        QVERIFY(run.Started());
        QVERIFY(CloseOnSignals(run.Window()));
        QVERIFY(run.Do(QStringLiteral("refresh")));
        QVERIFY(run.Do(QStringLiteral("tick refresh")));
        QVERIFY(WindowScript::WaitUntil([&run] { return !run.Transactions().isEmpty(); }, 5000));
        QVERIFY(run.Do(QStringLiteral("signal")));
        QVERIFY2(run.Settle(5000), qPrintable(run.Transactions().join(QLatin1Char('\n'))));
        QCOMPARE(run.Transactions(),
                 (QStringList{"write-word cmd=0x12 data=0x7904 status=0", "write-word cmd=0x14 data=0x0000 status=0",
                              "write-word cmd=0x15 data=0x0000 status=0", "write-word cmd=0x3F data=0x1000 status=0",
                              "adapter closed"}));
        QVERIFY(run.Window().isHidden());
    }

    void secondSignalEndsAtOnce()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("RK_SIGNAL_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(10000));
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));

        QElapsedTimer since;
        since.start();
        QCOMPARE(::kill(static_cast<pid_t>(child.processId()), SIGTERM), 0);
        // The first waits for the stalled attempt, as Exit does.
        QVERIFY(!child.waitForFinished(300));
        QCOMPARE(::kill(static_cast<pid_t>(child.processId()), SIGTERM), 0);
        QVERIFY(child.waitForFinished(kChildStallMs));
        QVERIFY2(since.elapsed() < kChildStallMs - 500, qPrintable(QString::number(since.elapsed())));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit); // ended by the signal itself
    }
};

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsSet("RK_SIGNAL_CHILD"))
        return RunChild(argc, argv);
    QApplication app(argc, argv);
    TestForm2Signals test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form2_signals.moc"
