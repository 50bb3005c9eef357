#include "CtlRun.h"

using namespace CtlRun;

namespace {

// True once the process holds SIGINT and SIGTERM back, as it does around
// its transactions: a signal sent then reaches the program, not the
// default action.
bool HoldsStopSignals(qint64 pid)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const auto& line : QString::fromLatin1(status.readAll()).split('\n'))
        if (line.startsWith("SigBlk:")) {
            const qulonglong mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            const qulonglong stop = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
            return (mask & stop) == stop;
        }
    return false;
}

} // namespace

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

    // A signal never cuts a set that goes through; on a failing bus it
    // ends the set after the attempt in progress, with 128 + its number,
    // naming the registers reached and those not.
    void signalDuringASet_data()
    {
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<QStringList>("arguments"); // FILE: the input data file
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("message"); // empty: no stop message
        const QString all = "charge-option, charge-current, charge-voltage, input-current";
        QTest::newRow("watch on a stalled bridge")
            << "sim:stall=1000" << QStringList{"watch", "FILE", "--period", "600"} << int(SIGTERM) << 143 << 1
            << "rk9417ctl: stopped by SIGTERM while the bus was failing; written: none; not written: " + all + "\n";
        QTest::newRow("read on a stalled bridge")
            << "sim:stall=1000" << QStringList{"read", "charge-current", "device-id"} << int(SIGINT) << 130 << 1
            << "rk9417ctl: stopped by SIGINT while the bus was failing; read: none; not read: charge-current, "
               "device-id\n";
        // Seeded: the first two writes go through, the third fails.
        QTest::newRow("watch failing from its third write")
            << "sim:delay=200:flaky=0.5:seed=7" << QStringList{"watch", "FILE", "--period", "600"} << int(SIGTERM)
            << 143 << 3
            << "rk9417ctl: stopped by SIGTERM while the bus was failing; written: charge-option, charge-current; not "
               "written: charge-voltage, input-current\n";
        QTest::newRow("apply on a slow bridge finishes")
            << "sim:delay=150" << QStringList{"apply", "FILE"} << int(SIGTERM) << 0 << 8 << QString();
        QTest::newRow("watch on a slow bridge finishes its tick")
            << "sim:delay=150" << QStringList{"watch", "FILE", "--period", "600"} << int(SIGINT) << 0 << 4 << QString();
    }
    void signalDuringASet()
    {
        QFETCH(QString, adapter);
        QFETCH(QStringList, arguments);
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        QFETCH(int, attempts);
        QFETCH(QString, message);
        arguments.replaceInStrings("FILE", WriteFile("set.txt", "7904,2048,8192,4096\r\n"));
        QProcess process;
        process.start(RK9417CTL_PATH, QStringList{"--adapter", adapter, "--trace"} + arguments);
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(HoldsStopSignals(process.processId()), 5000);

        QElapsedTimer timer;
        timer.start();
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(10000));
        const qint64 elapsed = timer.elapsed();
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == exitCode, qPrintable(err));
        QCOMPARE(TraceLines(err).size(), attempts);
        if (message.isEmpty())
            QVERIFY2(!err.contains("stopped by"), qPrintable(err));
        else
            QVERIFY2(err.endsWith(message), qPrintable(err));
        // At most the attempt in progress (1 s), or the set (1.2 s), then the end.
        QVERIFY2(elapsed < 2500, qPrintable(QString::number(elapsed)));
        qInfo("signal to exit: %lld ms", static_cast<long long>(elapsed));
    }
};

QTEST_GUILESS_MAIN(TestRk9417CtlWatch)
#include "tst_rk9417ctl_watch.moc"
