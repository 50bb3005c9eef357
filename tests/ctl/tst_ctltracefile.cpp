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
    // A file size limit (ulimit -f) is a full disk too: the tool ignores the
    // signal that would kill it half-way through a line.
    void fullTraceFileIsExit2_data()
    {
        QTest::addColumn<bool>("tmpfs");
        QTest::addColumn<bool>("json");
        QTest::addColumn<bool>("signalIgnored"); // SIGXFSZ, by whoever started the tool
        QTest::newRow("a tiny tmpfs that fills up") << true << false << false;
        QTest::newRow("a tiny tmpfs, with --json") << true << true << false;
        QTest::newRow("a file size limit") << false << false << true;
        QTest::newRow("a file size limit, SIGXFSZ at its default") << false << false << false;
    }
    void fullTraceFileIsExit2()
    {
        QFETCH(bool, tmpfs);
        QFETCH(bool, json);
        QFETCH(bool, signalIgnored);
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
            process.setChildProcessModifier([signalIgnored] {
                ::signal(SIGXFSZ, signalIgnored ? SIG_IGN : SIG_DFL);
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
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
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

    // A log whose last line another program left without its line end:
    // the first new line starts on a line of its own.
    void cutLastLineIsEnded()
    {
        const QString log = WriteFile("cut.log", "earlier\ncut sho");
        QCOMPARE(Ctl({"--adapter", "sim", "--trace-file", log, "read", "charge-current"}).exitCode, 0);
        QStringList logged = LogLines(log);
        QCOMPARE(logged.mid(0, 2), (QStringList{"earlier", "cut sho"}));
        QCOMPARE(logged.size(), 3);
        QVERIFY2(kLogLine.match(logged[2]).hasMatch(), qPrintable(logged[2]));
    }

    // The log is opened under the rule of every file written: in a sticky
    // folder everyone may write to, a link or a file that belongs neither
    // to this user nor to the folder's owner was put there by someone else,
    // and is refused before anything reaches the bus; the file it leads to
    // stays as it was.
    void plantedInSharedFolder_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<QString>("message");
        QTest::newRow("another user's link to a file of ours")
            << true << "cannot open the trace file %1: not following the link %1: it belongs to another user";
        QTest::newRow("another user's file")
            << false << "cannot open the trace file %1: not writing to %1: it belongs to another user";
    }
    void plantedInSharedFolder()
    {
        QFETCH(bool, link);
        QFETCH(QString, message);
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        constexpr uid_t kNobody = 65534;
        const QString victim = WriteFile("profile", "precious\n");
        const QString shared = dir_.filePath("shared");
        QVERIFY(QDir().mkpath(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString log = shared + "/bus.log";
        QFile::remove(log);
        if (link)
            QVERIFY(QFile::link(victim, log));
        else
            QVERIFY(QFile::copy(victim, log));
        QCOMPARE(::lchown(QFile::encodeName(log).constData(), kNobody, kNobody), 0);

        const auto result = Ctl({"--adapter", "sim", "--trace", "--trace-file", log, "dump"});

        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains(message.arg(log) + " and lies in " + shared + ", a folder everyone may write to"),
                 qPrintable(result.err));
        QVERIFY(TraceLines(result.err).isEmpty());
        QCOMPARE(LogLines(link ? victim : log), QStringList{"precious"});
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

    // The names of the tool's own descriptors are that descriptor, never
    // the file opened again: into a pipe (which cannot be opened again), a
    // file the shell opened (whose offset the output shares, so neither
    // overwrites the other), and a file deleted since (no file is made in
    // its name). Each log line comes before the output line of its read.
    void traceFileIsTheDescriptorNamed_data()
    {
        QTest::addColumn<QString>("shell");   // %1 the tool's command line, %2 a file in the test's folder
        QTest::addColumn<QString>("read");    // "out", "err" or "file": where the lines are
        QTest::addColumn<bool>("withOutput"); // the output shares the stream
        QTest::addColumn<QStringList>("files");
        QTest::newRow("/dev/stdout, a pipe") << "exec %1 /dev/stdout"
                                             << "out" << true << QStringList();
        QTest::newRow("/dev/stdout, a file") << "exec %1 /dev/stdout > %2"
                                             << "file" << true << QStringList{"out.txt"};
        QTest::newRow("/dev/stdout, a file deleted since") << "exec > %2; rm %2; exec %1 /dev/stdout"
                                                           << "" << true << QStringList();
        QTest::newRow("/dev/fd/3, a file opened to append") << "echo earlier > %2; exec %1 /dev/fd/3 3>> %2"
                                                            << "file" << false << QStringList{"out.txt"};
        QTest::newRow("/dev/stderr") << "exec %1 /dev/stderr"
                                     << "err" << false << QStringList();
        QTest::newRow("-, standard error") << "exec %1 -"
                                           << "err" << false << QStringList();
    }
    void traceFileIsTheDescriptorNamed()
    {
        QFETCH(QString, shell);
        QFETCH(QString, read);
        QFETCH(bool, withOutput);
        QFETCH(QStringList, files);
        const QString file = dir_.filePath("out.txt");
        QFile::remove(file);
        const QString tool = QString(RK9417CTL_PATH) + " --adapter sim dump --trace-file";
        QProcess process;
        process.start("/bin/sh", {"-c", QString(shell).replace("%1", tool).replace("%2", file)});
        QVERIFY(process.waitForFinished(10000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        const QString err = QString::fromUtf8(process.readAllStandardError());

        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(!err.contains("rk9417ctl:"), qPrintable(err));
        QCOMPARE(FolderEntries(dir_.path()).filter("out.txt"), files);
        if (read.isEmpty())
            return;
        QStringList lines = (read == "out"   ? out
                             : read == "err" ? err
                                             : LogLines(file).join('\n'))
                                .split('\n', Qt::SkipEmptyParts);
        if (shell.contains("earlier"))
            QCOMPARE(lines.takeFirst(), QString("earlier"));
        const QStringList registers = Ctl({"--adapter", "sim", "dump"}).out.split('\n', Qt::SkipEmptyParts);
        QStringList logged;
        QStringList shown;
        for (const QString& line : lines)
            (kLogLine.match(line).hasMatch() ? logged : shown) << line;
        QCOMPARE(logged.size(), registers.size());
        QCOMPARE(shown, withOutput ? registers : QStringList());
        for (qsizetype i = 0; withOutput && i < lines.size(); i += 2) // in turn, whole
            QVERIFY2(kLogLine.match(lines[i]).hasMatch(), qPrintable(lines.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestCtlTraceFile)
#include "tst_ctltracefile.moc"
