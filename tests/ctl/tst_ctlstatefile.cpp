#include "CtlRun.h"

using namespace CtlRun;

// The simulated charger's state file shared by rk9417ctl processes.
class TestCtlStateFile : public QObject, public CtlFixture {
    Q_OBJECT

private slots:
    // Processes sharing a state file take turns. Three writers each step one
    // register upwards, one write per process, while a reader reads all three
    // again and again: no update is lost (each register ends at its writer's
    // last word, and the reader never sees one step back), and no process
    // ever finds the file empty or unloadable. (tst_simcharger runs thousands
    // of writes in a few long-lived processes; a process start is what costs
    // here.)
    void concurrentProcessesLoseNoUpdate()
    {
        // In memory where there is such a folder: the test is about taking
        // turns, not about the disk.
        QTemporaryDir dir((QDir("/dev/shm").exists() ? QString("/dev/shm") : QDir::tempPath()) +
                          "/tst_rk9417ctl-XXXXXX");
        const QString adapter = "sim:state=" + dir.filePath("state");
        QCOMPARE(Ctl({"--adapter", adapter, "dump"}).exitCode, 0);
        struct Writer {
            QString reg;
            int first;
            int step;
            int distinct;
        };
        const Writer writers[] = {
            {"charge-current", 128, 64, 126}, {"charge-voltage", 1024, 16, 1137}, {"input-current", 128, 128, 63}};
        constexpr int kWritesEach = 150;
        for (const auto& writer : writers)
            QCOMPARE(Ctl({"--adapter", adapter, "write", writer.reg, QString::number(writer.first)}).exitCode, 0);

        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CTL", RK9417CTL_PATH);
        environment.insert("ADAPTER", adapter);
        environment.insert("DONE", dir.filePath("done"));
        const QString writeLoop = R"(reg=$1; shift
            for v in "$@"; do "$CTL" --adapter "$ADAPTER" write "$reg" "$v" >/dev/null || echo "write $reg $v: exit $?" >&2; done)";
        const QString readLoop = R"(while [ ! -e "$DONE" ]; do
                "$CTL" --adapter "$ADAPTER" read charge-current charge-voltage input-current || echo "read: exit $?" >&2
            done)";

        QElapsedTimer clock;
        clock.start();
        QProcess reader;
        reader.setProcessEnvironment(environment);
        reader.start("/bin/sh", {"-c", readLoop});
        std::vector<std::unique_ptr<QProcess>> running;
        QMap<QString, int> lastWord;
        for (const auto& writer : writers) {
            QStringList arguments{"-c", writeLoop, "sh", writer.reg};
            for (int i = 0; i < kWritesEach; ++i)
                arguments << QString::number(writer.first + writer.step * (i * writer.distinct / kWritesEach));
            lastWord[writer.reg] = arguments.constLast().toInt();
            auto& process = running.emplace_back(std::make_unique<QProcess>());
            process->setProcessEnvironment(environment);
            process->start("/bin/sh", arguments);
        }
        for (auto& process : running) {
            QVERIFY(process->waitForFinished(100000));
            const QByteArray err = process->readAllStandardError();
            QVERIFY2(err.isEmpty(), err.constData());
        }
        QFile(dir.filePath("done")).open(QIODevice::WriteOnly);
        QVERIFY(reader.waitForFinished(10000));
        const qint64 elapsed = clock.elapsed();
        const QByteArray readerErr = reader.readAllStandardError();
        QVERIFY2(readerErr.isEmpty(), readerErr.constData());

        const auto seen = WordsByRegister(QString::fromUtf8(reader.readAllStandardOutput()));
        for (const auto& writer : writers) {
            const auto& words = seen.value(writer.reg);
            for (qsizetype i = 1; i < words.size(); ++i)
                QVERIFY2(words[i] >= words[i - 1], qPrintable(QString("%1 stepped back from 0x%2 to 0x%3")
                                                                  .arg(writer.reg)
                                                                  .arg(words[i - 1], 4, 16, QChar('0'))
                                                                  .arg(words[i], 4, 16, QChar('0'))));
        }
        const auto final = Ctl({"--adapter", adapter, "read", "charge-current", "charge-voltage", "input-current"});
        QCOMPARE(final.exitCode, 0);
        const auto finalWords = WordsByRegister(final.out);
        for (const auto& writer : writers)
            QCOMPARE(finalWords.value(writer.reg).value(0), lastWord[writer.reg]);
        qInfo("%d writes by %d processes and %lld reads in %lld ms", kWritesEach * 3, kWritesEach * 3,
              static_cast<long long>(seen.value("charge-current").size()), static_cast<long long>(elapsed));
    }

    // Killed at any moment, a writer leaves a state file that loads, and at
    // most its temporary file, which the next write clears once it is stale.
    void killedWritersLeaveNoDebris()
    {
        QTemporaryDir dir;
        const QString adapter = "sim:state=" + dir.filePath("state");
        const QString input = dir.filePath("input.txt");
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("7904,2048,8192,4096\r\n");
        file.close();
        QCOMPARE(Ctl({"--adapter", adapter, "dump"}).exitCode, 0);
        int leftBehind = 0;
        for (int round = 0; round < 15; ++round) {
            QProcess writer;
            // A write every millisecond until killed.
            writer.start(RK9417CTL_PATH, {"--adapter", adapter, "watch", input, "--period", "0.001"});
            QVERIFY(writer.waitForStarted());
            QTest::qWait(20 + 3 * round);
            ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished());

            const auto dump = Ctl({"--adapter", adapter, "dump"});
            QVERIFY2(dump.exitCode == 0, qPrintable(dump.err));
            for (const auto& name : FolderEntries(dir.path())) {
                if (name == "state" || name == "input.txt")
                    continue;
                QVERIFY2(name.startsWith(".state.rk9417-tmp."), qPrintable(name));
                MakeOld(dir.filePath(name));
                ++leftBehind;
            }
        }
        QCOMPARE(Ctl({"--adapter", adapter, "write", "charge-current", "2048"}).exitCode, 0);
        QCOMPARE(FolderEntries(dir.path()), (QStringList{"input.txt", "state"}));
        qInfo("%d of 15 killed writers left a temporary file", leftBehind);
    }

    // Any user who may read the state file may lock it, with flock (flock -s
    // FILE sleep 600) or with a read lock of the kind NFS honours: a read,
    // the start of every run included, takes no lock and goes through at
    // once.
    void lockHolderDelaysNoRead()
    {
        QTemporaryDir dir;
        const QString state = dir.filePath("state");
        const QString adapter = "sim:state=" + state;
        QCOMPARE(Ctl({"--adapter", adapter, "write", "charge-current", "2048"}).exitCode, 0);
        const int holder = ::open(QFile::encodeName(state).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_SH), 0);
        struct flock whole {};
        whole.l_type = F_RDLCK;
        whole.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(holder, F_OFD_SETLK, &whole), 0);

        QProcess reader;
        reader.start(RK9417CTL_PATH, {"--adapter", adapter, "read", "charge-current"});
        const bool ended = reader.waitForFinished(5000);
        if (!ended)
            reader.kill();
        ::close(holder);

        QVERIFY2(ended, "the read waited for the lock");
        QCOMPARE(reader.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()), QString("charge-current 0x14 0x0800 2048 mA\n"));
    }

    // An emptied state file is refused before anything reaches the bus, and
    // stays as it is.
    void emptyStateFileIsUsage()
    {
        QTemporaryDir dir;
        QFile state(dir.filePath("state"));
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.close();
        const auto result = Ctl({"--adapter", "sim:state=" + state.fileName(), "--trace", "read", "charge-current"});
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains("holds no register words"), qPrintable(result.err));
        QVERIFY(!result.err.contains("read-word"));
        QCOMPARE(state.size(), qint64(0));
    }

    // The simulated charger's own messages carry the name of the program it
    // runs in: here, a state file on a file system that turned read-only.
    void simulatedChargerSpeaksAsTheTool()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("mounted");
        QVERIFY(QDir().mkpath(folder));
        const bool root = ::geteuid() == 0;
        std::optional<PrivateMounts::Tmpfs> mounted;
        if (root && !mounted.emplace(folder, 64 * 1024).Failure().isEmpty())
            QSKIP(qPrintable(mounted->Failure()));
        const QString adapter = "sim:state=" + folder + "/state";
        QCOMPARE(Ctl({"--adapter", adapter, "read", "charge-current"}).exitCode, 0); // makes the file
        if (root)
            QCOMPARE(PrivateMounts::MakeReadOnly(folder), QString());
        else
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        const auto result = Ctl({"--adapter", adapter, "write", "charge-current", "2048"});

        QCOMPARE(result.exitCode, 1);
        // A file on a read-only file system cannot be opened to be locked; a
        // folder that takes no new file fails the replacement.
        const QString state = QRegularExpression::escape(folder + "/state");
        const QString failure = root ? "state file " + state + ": cannot open " + state + " for writing: "
                                     : QString("state file: cannot create a file in ");
        QCOMPARE(result.err.count(QRegularExpression("^rk9417ctl: " + failure, QRegularExpression::MultilineOption)),
                 4);
        QVERIFY2(!result.err.contains("rk9417ev"), qPrintable(result.err));
        if (!root)
            QVERIFY(QFile::setPermissions(folder,
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    // File names are bytes: one that is not UTF-8 names that very file.
    void fileNamesThatAreNotUtf8_data()
    {
        QTest::addColumn<QString>("use");
        QTest::newRow("state file") << "state";
        QTest::newRow("apply") << "apply";
        QTest::newRow("watch") << "watch";
    }
    void fileNamesThatAreNotUtf8()
    {
        QFETCH(QString, use);
        QTemporaryDir dir;
        const std::string name = QFile::encodeName(dir.path()).toStdString() + "/caf\xe9-\xff.txt";
        std::vector<std::string> arguments;
        if (use == "state") {
            arguments = {"--adapter", "sim:state=" + name, "write", "charge-current", "2048"};
        } else {
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, "7904,2048,8192,4096\r\n", 21), ssize_t(21));
            ::close(fd);
            arguments = {"--adapter", "sim", "--trace", use.toStdString(), name};
            if (use == "watch")
                arguments.insert(arguments.end(), {"--period", "0.01", "--count", "1"});
        }

        const auto result = RunRaw(RK9417CTL_PATH, arguments);

        QVERIFY2(result.exited && result.exitCode == 0, result.err.c_str());
        if (use == "state") {
            std::string text(256, '\0');
            const int fd = ::open(name.c_str(), O_RDONLY);
            QVERIFY(fd >= 0);
            text.resize(static_cast<std::size_t>(std::max<ssize_t>(::read(fd, text.data(), text.size()), 0)));
            ::close(fd);
            QVERIFY2(text.find("0x14=0x0800") != std::string::npos, text.c_str());
        } else {
            QCOMPARE(TracedWrites(QString::fromStdString(result.err)), Writes(kFileWrites));
        }
        QCOMPARE(FolderEntries(dir.path()), QStringList{QString::fromLatin1("caf\xe9-\xff.txt")}); // and no other
        ::unlink(name.c_str());
    }
};

QTEST_GUILESS_MAIN(TestCtlStateFile)
#include "tst_ctlstatefile.moc"
