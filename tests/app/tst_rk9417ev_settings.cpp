// The window program's settings file, run as a process: what it says when
// the file cannot be written or used, and where the file is when HOME is
// not set.
#include "OtherUser.h"
#include "PrivateMounts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kUser = 4242; // a throwaway user, with no entry in the password database
constexpr uid_t kOtherUser = 4343;

struct Run {
    int exitCode = -1;
    QString err;
    qint64 milliseconds = 0;
};

} // namespace

class TestRk9417evSettings : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    Run Start(const QStringList& arguments, const QProcessEnvironment& environment, uid_t user = 0,
              bool noFileSize = false)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setChildProcessModifier([user, noFileSize] {
            if (noFileSize) {
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = 0;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
                ::_exit(99);
        });
        QElapsedTimer clock;
        clock.start();
        process.start(RK9417EV_PATH, arguments);
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAllStandardError()), clock.elapsed()};
    }

    QProcessEnvironment Environment() const
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("XDG_CONFIG_HOME", dir_.path());
        environment.insert("XDG_RUNTIME_DIR", dir_.path());
        return environment;
    }

    static QByteArray Contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    static void Write(const QString& path, const QByteArray& contents)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
            qFatal("cannot write %s", qPrintable(path));
    }

private slots:
    // The settings are written at start only. When that fails the program
    // says so, naming the file, once at start and once at exit, on standard
    // error and in the bus log; it tries once, so a lock held by another
    // program costs one wait, and it leaves no empty file behind.
    void failuresAreToldAtStartAndExit_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");    // the end of the line
        QTest::addColumn<QByteArray>("before"); // what the file holds beforehand; empty: missing
        QTest::newRow("read lock of another program")
            << "lock"
            << "is locked by another program; gave up after 2000 ms" << QByteArray("[other]\nkey=1\n");
        QTest::newRow("file size limit 0") << "limit"
                                           << "File too large" << QByteArray();
        QTest::newRow("full disk") << "full"
                                   << "No space left on device" << QByteArray();
        QTest::newRow("another user's file in a sticky folder")
            << "planted"
            << "it belongs to another user and lies in %F, a folder everyone may write to" << QByteArray("[system]\n");
    }
    void failuresAreToldAtStartAndExit()
    {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        QFETCH(QByteArray, before);
        if (::geteuid() != 0 && (failure == "full" || failure == "planted"))
            QSKIP("a tmpfs of the test's own and another user need root");
        const QString folder = dir_.filePath(failure);
        QVERIFY(QDir().mkpath(folder));
        std::optional<PrivateMounts::Tmpfs> mounted;
        if (failure == "full") {
            if (!mounted.emplace(folder, 16 * 1024).Failure().isEmpty())
                QSKIP(qPrintable(mounted->Failure()));
            QFile filler(folder + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        const QString settings = folder + "/rk9417EV.ini";
        if (!before.isEmpty())
            Write(settings, before);
        if (failure == "planted") {
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 01777), 0);
            QCOMPARE(::chown(QFile::encodeName(settings).constData(), kOtherUser, kOtherUser), 0);
        }
        // Any program that may read the file can hold a read lock on it.
        const int holder = ::open(QFile::encodeName(settings).constData(), O_RDONLY | O_CLOEXEC);
        if (failure == "lock") {
            struct flock whole {};
            whole.l_type = F_RDLCK;
            whole.l_whence = SEEK_SET;
            QCOMPARE(::fcntl(holder, F_OFD_SETLK, &whole), 0);
        }
        const QString log = dir_.filePath(failure + ".log");

        const Run run = Start({"--adapter", "sim", "--settings", settings, "--trace-file", log, "--quit-after-show"},
                              Environment(), 0, failure == "limit");
        if (holder >= 0)
            ::close(holder);

        QCOMPARE(run.exitCode, 0);
        const QString told = QString(reason).replace("%F", folder);
        const QString atStart = "cannot keep the settings in " + settings + ": ";
        const QString atExit = "the settings were not kept in " + settings + ": ";
        const QRegularExpression startLine("^rk9417ev: " + QRegularExpression::escape(atStart) + ".*" +
                                               QRegularExpression::escape(told) + "; the defaults apply",
                                           QRegularExpression::MultilineOption);
        const QRegularExpression exitLine("^rk9417ev: " + QRegularExpression::escape(atExit) + ".*" +
                                              QRegularExpression::escape(told) + "; the next start tries again$",
                                          QRegularExpression::MultilineOption);
        QCOMPARE(run.err.count(startLine), 1);
        QCOMPARE(run.err.count(exitLine), 1);
        QVERIFY2(run.err.indexOf(startLine) < run.err.indexOf(exitLine), qPrintable(run.err));
        const QString logged = QString::fromUtf8(Contents(log));
        if (failure != "limit") // the limit keeps the log from growing as well
            QVERIFY2(logged.contains(" " + atStart) && logged.contains(" " + atExit), qPrintable(logged));
        QCOMPARE(Contents(settings), before.isEmpty() ? QByteArray("<missing>") : before);
        if (failure == "lock") // one wait of 2 s, not one for each missing key
            QVERIFY2(run.milliseconds < 1000 + 2 * 2000, qPrintable(QString::number(run.milliseconds)));
    }

    // Without HOME the home folder is the password database's; a user that
    // has none there is refused with a line, rather than settings kept in
    // the root folder.
    void homeUnsetAndNoneKnown()
    {
        if (::geteuid() != 0)
            QSKIP("only root can act as a user the password database does not know");
        if (!OtherUser::CanRun(kUser, RK9417EV_PATH))
            QSKIP("the build is out of another user's reach (cloned below a private folder?): not run as one");
        auto environment = Environment();
        environment.remove("HOME");
        environment.remove("XDG_CONFIG_HOME");

        const Run run = Start({"--adapter", "sim", "--quit-after-show"}, environment, kUser);

        QCOMPARE(run.exitCode, 2);
        // After whatever Qt says of the runtime folder the test gives it.
        QVERIFY2(("\n" + run.err)
                     .endsWith("\nrk9417ev: no home folder to keep the settings in: HOME is not set and the "
                               "password database names none; give the settings file with --settings FILE\n"),
                 qPrintable(run.err));
        QVERIFY(!QFileInfo::exists("/.config/rk9417EV.ini"));
    }
};

QTEST_GUILESS_MAIN(TestRk9417evSettings)
#include "tst_rk9417ev_settings.moc"
