#include "CtlRun.h"
#include "OtherUser.h"

#include <grp.h>

using namespace CtlRun;

namespace {

constexpr uid_t kUser = 4242;
constexpr uid_t kOtherUser = 4343;

struct stat Stat(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        info.st_mode = 0;
    return info;
}

} // namespace

// Where rk9417ctl save may put its file, and what it does when it cannot:
// a place is refused before anything reaches the bus, and a file that
// cannot be written whole is left as it was.
class TestCtlSave : public QObject, public CtlFixture {
    Q_OBJECT

    // rk9417ctl run as user (root when 0), with --trace so that every bus
    // transaction shows.
    Result SaveAs(uid_t user, const QString& file, long long sizeLimit = -1)
    {
        QProcess process;
        process.setChildProcessModifier([user, sizeLimit] {
            if (sizeLimit >= 0) {
                rlimit limit{};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = static_cast<rlim_t>(sizeLimit);
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
                ::_exit(99);
        });
        process.start(RK9417CTL_PATH, {"--adapter", "sim", "--trace", "save", file});
        if (!process.waitForFinished(10000))
            qFatal("rk9417ctl save did not end");
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    // A folder of the test's own, below one that every user may pass.
    QString Folder(const QString& name, mode_t mode, uid_t owner)
    {
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
        const QString folder = dir_.filePath(name);
        QDir(folder).removeRecursively();
        const QByteArray bytes = QFile::encodeName(folder);
        if (!QDir().mkpath(folder) || ::chown(bytes.constData(), owner, owner) != 0 ||
            ::chmod(bytes.constData(), mode) != 0)
            qFatal("cannot prepare %s", bytes.constData());
        return folder;
    }

private slots:
    void init()
    {
        if (::geteuid() != 0)
            QSKIP("only root can act as another user");
    }

    // A file another user put in a shared sticky folder (for root, and for
    // a user, who could not keep its owner anyway), and root's file left in
    // a user's folder by an earlier save under sudo: refused with exit 2
    // before the bus is touched, the file kept as it was.
    void placesRefusedBeforeTheBus_data()
    {
        QTest::addColumn<uint>("user");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<uint>("folderOwner");
        QTest::addColumn<uint>("fileOwner");
        QTest::addColumn<QString>("message"); // %1 the file, %2 its folder
        const QString planted = "not writing to %1: it belongs to another user and lies in %2, a folder everyone may "
                                "write to";
        QTest::newRow("root, another user's file in a shared sticky folder")
            << 0U << 01777 << 0U << uint(kOtherUser) << planted;
        QTest::newRow("a user, another user's file in a shared sticky folder")
            << uint(kUser) << 01777 << 0U << uint(kOtherUser) << planted;
        QTest::newRow("a user, root's file in the user's own folder")
            << uint(kUser) << 0755 << uint(kUser) << 0U
            << "cannot keep the owner and group of %1: Operation not permitted";
    }
    void placesRefusedBeforeTheBus()
    {
        QFETCH(uint, user);
        if (user != 0 && !OtherUser::CanRun(user, RK9417CTL_PATH))
            QSKIP("the build is out of another user's reach (cloned below a private folder?): not run as one");
        QFETCH(int, folderMode);
        QFETCH(uint, folderOwner);
        QFETCH(uint, fileOwner);
        QFETCH(QString, message);
        const QString folder = Folder("place", static_cast<mode_t>(folderMode), folderOwner);
        const QString file = folder + "/values.txt";
        const QByteArray bytes = QFile::encodeName(file);
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("1234,1,2,3\r\n") == 12);
        }
        QCOMPARE(::chown(bytes.constData(), fileOwner, fileOwner), 0);
        QCOMPARE(::chmod(bytes.constData(), 0666), 0);

        const auto result = SaveAs(user, file);

        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains("rk9417ctl: " + QString(message).replace("%1", file).replace("%2", folder)),
                 qPrintable(result.err));
        QCOMPARE(TraceLines(result.err), QStringList());
        QCOMPARE(FolderEntries(folder), QStringList{"values.txt"});
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("1234,1,2,3\r\n"));
        QCOMPARE(Stat(file).st_uid, uid_t(fileOwner));
    }

    // A folder a user may write to but not read (mode 1733) takes the file,
    // as the shell's ">" puts one there.
    void writeOnlyDropBox()
    {
        if (!OtherUser::CanRun(kUser, RK9417CTL_PATH))
            QSKIP("the build is out of another user's reach (cloned below a private folder?): not run as one");
        const QString file = Folder("dropbox", 01733, 0) + "/values.txt";
        const auto result = SaveAs(kUser, file);
        QVERIFY2(result.exitCode == 0, qPrintable(result.err));
        QCOMPARE(Stat(file).st_uid, uid_t(kUser));
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QString line = QString::fromLatin1(saved.readAll());
        QVERIFY2(QRegularExpression("^[0-9A-F]{4}(,\\d+){3}\r\n$").match(line).hasMatch(), qPrintable(line));
    }

    // Under a file size limit (ulimit -f) too small for the file, save ends
    // as on a full disk: exit 2 with the reason, the old file as it was, and
    // no temporary file left behind, where the limit's signal would kill it.
    void sizeLimitIsAFullDisk()
    {
        const QString folder = Folder("limited", 0755, 0);
        const QString file = WriteFile("limited/values.txt", "old\r\n");
        const auto result = SaveAs(0, file, 8);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err.contains("rk9417ctl: cannot write " + file + ": File too large"), qPrintable(result.err));
        QCOMPARE(FolderEntries(folder), QStringList{"values.txt"});
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("old\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestCtlSave)
#include "tst_ctlsave.moc"
