#include "CtlRun.h"
#include "OtherUser.h"

#include <grp.h>

using namespace CtlRun;

namespace {

constexpr uid_t kUser = 4242;
constexpr uid_t kOtherUser = 4343;

// What each file the tool reads or writes is given as, and what it holds
// beforehand: the tool reads or writes it where the shape leads.
struct Use {
    QString name;
    QByteArray contents;
    QStringList arguments; // %1 the path
};

const QList<Use> kUses = {
    {"save", "1234,1,2,3\r\n", {"--adapter", "sim", "--trace", "save", "%1"}},
    {"bus log", "precious\n", {"--adapter", "sim", "--trace", "--trace-file", "%1", "read", "charge-current"}},
    {"state file", "0x14=0x0800\n", {"--adapter", "sim:state=%1", "--trace", "read", "charge-current"}},
    {"input data file", "7904,2048,8192,4096\r\n", {"--adapter", "sim", "--trace", "apply", "%1"}},
};

} // namespace

// Shapes another user can give a path in a shared sticky folder (and, for
// root, anywhere) to make the tool read or write a file of their choosing:
// each is refused before the bus is touched, and the file the shape leads
// to is left as it was. All on a tmpfs of the test's own, with throwaway
// users that exist only as numbers.
class TestCtlPlanted : public QObject, public CtlFixture {
    Q_OBJECT

    QString root_;
    std::optional<PrivateMounts::Tmpfs> mounted_;

    Result RunAs(uid_t user, const QStringList& arguments)
    {
        QProcess process;
        process.setChildProcessModifier([user] {
            if (user != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
                ::_exit(99);
        });
        process.start(RK9417CTL_PATH, arguments);
        if (!process.waitForFinished(10000))
            qFatal("rk9417ctl did not end");
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
    }

    QString Folder(const QString& name, mode_t mode, uid_t owner)
    {
        return PrivateMounts::OwnedFolder(root_ + "/" + name, mode, owner);
    }

    static void Link(const QString& target, const QString& link, uid_t owner)
    {
        PrivateMounts::OwnedLink(target, link, owner);
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("only root can act as other users");
        QCOMPARE(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
        root_ = dir_.filePath("tmpfs");
        QVERIFY(QDir().mkpath(root_));
        if (!mounted_.emplace(root_, 1024 * 1024).Failure().isEmpty())
            QSKIP(qPrintable(mounted_->Failure()));
    }

    void init()
    {
        for (const QString& name : QDir(root_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            QDir(root_ + "/" + name).removeRecursively();
    }

    void refusedBeforeTheBus_data()
    {
        QTest::addColumn<int>("use");
        QTest::addColumn<uint>("user");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("message"); // %S the shared folder, %P the planted part
        const QString sticky = "%P: it belongs to another user and lies in %S, a folder everyone may write to";
        const QString link = "not following the link " + sticky;
        const QString asRoot =
            "not following the link %P: it belongs to another user, and running as root no other user's link is "
            "followed";
        for (int use = 0; use < kUses.size(); ++use) {
            for (const uint user : {uint(kUser), 0U}) {
                const QString who = user == 0 ? "root" : "a user";
                const auto row = [&](const QString& shape, const QString& message) {
                    QTest::addRow("%s, %s, %s", qPrintable(kUses[use].name), qPrintable(who), qPrintable(shape))
                        << use << user << shape << message;
                };
                row("a link as a middle folder", link);
                row("a link as the last part", link);
                row("a folder planted in the sticky folder", "not using the folder " + sticky);
                row("a dangling link", link);
                if (user == 0)
                    row("another user's link in their own folder", asRoot);
            }
        }
    }
    void refusedBeforeTheBus()
    {
        QFETCH(int, use);
        QFETCH(uint, user);
        if (user != 0 && !OtherUser::CanRun(user, RK9417CTL_PATH))
            QSKIP("the build is out of another user's reach (cloned below a private folder?): not run as one");
        QFETCH(QString, shape);
        QFETCH(QString, message);
        const Use& what = kUses[use];
        // The victim's own folder, and the file the shape aims at in it.
        const QString home = Folder("home", 0700, user);
        const QString victim = home + "/file";
        {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(what.contents) == what.contents.size());
        }
        QCOMPARE(::chown(QFile::encodeName(victim).constData(), user, user), 0);
        const QString shared = Folder("shared", 01777, 0);
        QString path;
        QString planted;
        if (shape == "a link as a middle folder") {
            planted = shared + "/adir";
            Link(home, planted, kOtherUser);
            path = planted + "/file";
        } else if (shape == "a link as the last part") {
            planted = shared + "/file";
            Link(victim, planted, kOtherUser);
            path = planted;
        } else if (shape == "a folder planted in the sticky folder") {
            planted = Folder("shared/pdir", 0777, kOtherUser);
            Link(victim, planted + "/file", kOtherUser);
            path = planted + "/file";
        } else if (shape == "a dangling link") {
            planted = shared + "/file";
            Link(home + "/new", planted, kOtherUser);
            path = planted;
        } else {
            const QString theirs = Folder("theirs", 0755, kOtherUser);
            planted = theirs + "/file";
            Link(victim, planted, kOtherUser);
            path = planted;
        }
        QStringList arguments = what.arguments;
        arguments.replaceInStrings("%1", path);

        const auto result = RunAs(user, arguments);

        QCOMPARE(result.exitCode, 2);
        // The refusal ends the tool's one message, after what it was for.
        const QString refusal = QString(message).replace("%S", shared).replace("%P", planted);
        const QRegularExpression line("^rk9417ctl: (.*: )?" + QRegularExpression::escape(refusal) + "$",
                                      QRegularExpression::MultilineOption);
        QVERIFY2(line.match(result.err).hasMatch(), qPrintable(result.err + "\nwanted: " + refusal));
        QCOMPARE(TraceLines(result.err), QStringList());
        QCOMPARE(FolderEntries(home), QStringList{"file"});
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), what.contents);
    }

    // A file another user put in a shared sticky folder is refused for
    // reading as for writing: its words would be taken for the charger's.
    void plantedStateFileRefusedAtStart()
    {
        const QString shared = Folder("shared", 01777, 0);
        const QString state = shared + "/charger.state";
        {
            QFile file(state);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("0x14=0x1FC0\n") == 12);
        }
        QCOMPARE(::chown(QFile::encodeName(state).constData(), kOtherUser, kOtherUser), 0);
        for (const uid_t user : {kUser, uid_t(0)}) {
            if (user != 0 && !OtherUser::CanRun(user, RK9417CTL_PATH)) {
                qInfo("the build is out of another user's reach (cloned below a private folder?): not run as one");
                continue;
            }
            const auto result = RunAs(user, {"--adapter", "sim:state=" + state, "--trace", "read", "charge-current"});
            QCOMPARE(result.exitCode, 2);
            QVERIFY2(result.err.contains("rk9417ctl: state file " + state + ": not reading " + state +
                                         ": it belongs to another user and lies in " + shared +
                                         ", a folder everyone may write to"),
                     qPrintable(result.err));
            QCOMPARE(result.out, QString());
            QCOMPARE(TraceLines(result.err), QStringList());
        }
    }
};

QTEST_GUILESS_MAIN(TestCtlPlanted)
#include "tst_ctlplanted.moc"
