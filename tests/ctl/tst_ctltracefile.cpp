#include "CtlRun.h"

using namespace CtlRun;

// rk9417ctl's bus log: --trace on standard error and --trace-file.
class TestCtlTraceFile : public QObject, public CtlFixture {
    Q_OBJECT

private slots:
    // The log file holds, after its time, exactly the lines --trace prints,
    // one per attempt (four for a failing read), added to what was there.
    void traceFileLines_data()
    {
        QTest::addColumn<QString>("adapter");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("lines");
        QTest::newRow("dump") << "sim" << 0 << 6;
        QTest::newRow("every attempt of a failing read") << "sim:nocharger" << 1 << 4;
    }
    void traceFileLines()
    {
        QFETCH(QString, adapter);
        QFETCH(int, exitCode);
        QFETCH(int, lines);
        const QString log = WriteFile("bus.log", "earlier\n");
        const QStringList command = adapter == "sim" ? QStringList{"dump"} : QStringList{"read", "charge-current"};
        const auto result = Ctl(QStringList{"--adapter", adapter, "--trace", "--trace-file", log} + command);
        QCOMPARE(result.exitCode, exitCode);
        const QStringList traced = TraceLines(result.err);
        QCOMPARE(traced.size(), lines);
        QStringList logged = LogLines(log);
        QCOMPARE(logged.takeFirst(), QString("earlier"));
        QCOMPARE(logged.size(), lines);
        for (qsizetype i = 0; i < logged.size(); ++i) {
            const auto match = kLogLine.match(logged[i]);
            QVERIFY2(match.hasMatch(), qPrintable(logged[i]));
            QCOMPARE(match.captured(2), traced[i]);
        }
    }

    // A bus log that runs full in the middle of a run: its one line on
    // standard error, exit 2 as for a log that cannot be opened, and whole
    // lines only in the file.
    void fullTraceFileIsExit2_data()
    {
        QTest::addColumn<bool>("tmpfs");
        QTest::addColumn<bool>("json");
        QTest::newRow("a tiny tmpfs that fills up") << true << false;
        QTest::newRow("a tiny tmpfs, with --json") << true << true;
        QTest::newRow("a file size limit") << false << false;
    }
    void fullTraceFileIsExit2()
    {
        QFETCH(bool, tmpfs);
        QFETCH(bool, json);
        const QString folder = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        std::optional<PrivateMounts::Tmpfs> tiny;
        if (tmpfs && !tiny.emplace(folder, 4096).Failure().isEmpty())
            QSKIP(qPrintable(tiny->Failure()));
        const QString log = folder + "/bus.log";
        const QByteArray earlier = QByteArray("earlier\n").repeated(500); // room for one line more
        {
            QFile file(log);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(earlier) == earlier.size());
        }
        QProcess process;
        if (!tmpfs)
            process.setChildProcessModifier([] {
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = 4096;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            });
        QStringList arguments{"--adapter", "sim", "--trace-file", log, "dump"};
        if (json)
            arguments << "--json";
        process.start(RK9417CTL_PATH, arguments);
        QVERIFY(process.waitForFinished(10000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());

        QCOMPARE(process.exitCode(), 2);
        QCOMPARE(err.count("cannot write the trace file " + log + ": "), 1);
        if (json) {
            const auto last = QJsonDocument::fromJson(out.split('\n', Qt::SkipEmptyParts).last().toUtf8()).object();
            QCOMPARE(last.value("exit").toInt(), 2);
            QVERIFY2(last.value("message").toString().startsWith("cannot write the trace file " + log),
                     qPrintable(out));
        }
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.startsWith(earlier));
        QVERIFY(content.endsWith('\n'));
        const auto lines = QString::fromLatin1(content.mid(earlier.size())).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(kLogLine.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    }

    // Killed in the middle of a run, the log holds only whole lines.
    void traceFileCompleteAfterSigkill()
    {
        const QString log = dir_.filePath("killed.log");
        QFile::remove(log);
        QProcess process;
        const QString input = WriteFile("killed-input.txt", "7904,2048,8192,4096");
        process.start(RK9417CTL_PATH, {"--adapter", "sim", "--trace-file", log, "watch", input, "--period", "0.001"});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log).size() > 20000, 10000);
        QCOMPARE(::kill(static_cast<pid_t>(process.processId()), SIGKILL), 0);
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.endsWith('\n'));
        const auto lines = QString::fromLatin1(content).split('\n', Qt::SkipEmptyParts);
        QVERIFY(lines.size() > 100);
        for (const auto& line : lines)
            QVERIFY2(kLogLine.match(line).hasMatch(), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestCtlTraceFile)
#include "tst_ctltracefile.moc"
