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

constexpr int kChildDelayMs = 200;

// The children, in the application's own event loop as main runs it, with
// signals welcome. "stall": a Read stalls on the bus. "tick": a refresh tick
// is on a slow bus; the bus log is printed once the loop has ended and the
// window is gone.
int RunChild(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const bool stall = qgetenv("RK_SIGNAL_CHILD") == "stall";
    QTemporaryDir dir;
    const std::string adapter =
        stall ? "sim:stall=" + std::to_string(kChildStallMs) : "sim:delay=" + std::to_string(kChildDelayMs);
    WindowScript::Run run(dir.path(), adapter, false);
    if (!run.Started() || !CloseOnSignals(run.Window()))
        return 2;
    if (stall) {
        run.Do(QStringLiteral("read CC"));
    } else {
        run.Do(QStringLiteral("refresh"));
        run.Do(QStringLiteral("tick refresh"));
    }
    QTimer::singleShot(kChildDelayMs / 2, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    const int code = QApplication::exec();
    run.Sim().window.reset(); // as main's end does
    for (const QString& line : run.Transactions())
        std::printf("%s\n", qPrintable(line));
    return code;
}

// The test program itself, started as a child.
bool StartChild(QProcess& child, const char* kind)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RK_SIGNAL_CHILD"), QLatin1String(kind));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    return child.waitForStarted() && child.waitForReadyRead(10000) && child.readLine().trimmed() == "ready";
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

    // In the program's own event loop: the window closed by the signal
    // does not end the loop before the tick has ended.
    void sigtermInTheEventLoop()
    {
        QProcess child;
        QVERIFY(StartChild(child, "tick"));
        QCOMPARE(::kill(static_cast<pid_t>(child.processId()), SIGTERM), 0);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines, (QList<QByteArray>{"write-word cmd=0x12 data=0x7904 status=0",
                                           "write-word cmd=0x14 data=0x0000 status=0",
                                           "write-word cmd=0x15 data=0x0000 status=0",
                                           "write-word cmd=0x3F data=0x1000 status=0", "adapter closed"}));
    }

    void secondSignalEndsAtOnce()
    {
        QProcess child;
        QVERIFY(StartChild(child, "stall"));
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
