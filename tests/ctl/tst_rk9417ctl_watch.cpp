#include "CtlRun.h"

using namespace CtlRun;

// watch run as a process: the file's words every period, the last good
// ones when the file goes or turns bad, and the end on a signal.
class TestRk9417CtlWatch : public QObject, public CtlFixture {
    Q_OBJECT

private slots:
    void watchRewritesLastValuesWhenFileDisappears()
    {
        const QString path = WriteFile("watched.txt", "7904,2048,8192,4096\r\n");
        QProcess process;
        process.start(RK9417CTL_PATH, {"--adapter", "sim", "--trace", "watch", path, "--period", "1", "--count", "3"});
        QByteArray out;
        while (!out.contains("tick 1 file") && process.waitForReadyRead(5000))
            out += process.readAllStandardOutput();
        QVERIFY2(out.contains("tick 1 file"), out.constData());
        QVERIFY(QFile::remove(path));

        QVERIFY(process.waitForFinished(10000));
        out += process.readAllStandardOutput();
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(out.contains("tick 2 last (") && out.contains("tick 3 last ("), out.constData());
        QVERIFY(!out.contains("tick 4"));
        QCOMPARE(TracedWrites(err), Writes(kFileWrites + kFileWrites + kFileWrites));
    }

    // A file that turns out of limits while the watch runs is not written:
    // the last good values are, and the exit status tells of the refusal.
    void watchRefusesFileOutsideLimitsLater()
    {
        const QString path = WriteFile("watched.txt", "7904,2048,8192,4096\r\n");
        QProcess process;
        process.start(RK9417CTL_PATH, {"--adapter", "sim", "--trace", "watch", path, "--period", "1", "--count", "2"});
        QByteArray out;
        while (!out.contains("tick 1 file") && process.waitForReadyRead(5000))
            out += process.readAllStandardOutput();
        QVERIFY2(out.contains("tick 1 file"), out.constData());
        WriteFile("watched.txt", "7904,9000,8192,4096\r\n");

        QVERIFY(process.waitForFinished(10000));
        out += process.readAllStandardOutput();
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 2);
        QVERIFY2(out.contains("tick 2 last (charge-current 9000 mA refused: Set to 8.128 A Maxmum"), out.constData());
        QVERIFY2(err.contains("charge-current 9000 mA refused"), qPrintable(err));
        QCOMPARE(TracedWrites(err), Writes(kFileWrites + kFileWrites));
    }

    void watchForcedWritesValuesOutsideLimits()
    {
        const QString path = WriteFile("over.txt", "7904,9000,8192,4096\r\n");
        const auto result =
            Ctl({"--adapter", "sim", "--trace", "--force", "watch", path, "--period", "0.01", "--count", "1"});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.contains("warning: charge-current 9000 mA: Set to 8.128 A Maxmum"), qPrintable(result.err));
        QCOMPARE(TracedWrites(result.err), Writes({"12:7904", "14:2328", "15:2000", "3F:1000"}));
    }

    void watchEndsOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void watchEndsOnSignal()
    {
        QFETCH(int, signal);
        const QString path = WriteFile("watched.txt", "7904,2048,8192,4096\r\n");
        QProcess process;
        // A period far longer than the test: only the signal can end the wait.
        process.start(RK9417CTL_PATH, {"--adapter", "sim", "watch", path, "--period", "600"});
        QByteArray out;
        while (!out.contains("tick 1 file") && process.waitForReadyRead(5000))
            out += process.readAllStandardOutput();
        QVERIFY2(out.contains("tick 1 file"), out.constData());

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(5000));
        QVERIFY(timer.elapsed() < 3000);
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRk9417CtlWatch)
#include "tst_rk9417ctl_watch.moc"
