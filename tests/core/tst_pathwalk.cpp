// Paths walked one part at a time: the shapes another user can give a path
// are refused for the settings file, read and written, as for every other
// file; the walk itself takes what a path may hold.

#include "AtomicWriteFixture.h"
#include "PrivateMounts.h"
#include "core/PartVariables.h"
#include "core/PathWalk.h"

#include <csignal>

using namespace AtomicWriteTest;

class TestPathWalk : public Fixture {
    Q_OBJECT

    QString root_;
    std::optional<PrivateMounts::Tmpfs> mounted_;

    QString Folder(const QString& name, mode_t mode, uid_t owner) const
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
            return;
        QCOMPARE(::chmod(QFile::encodeName(dir_.path()).constData(), 0755), 0);
        root_ = Path("tmpfs");
        QVERIFY(QDir().mkpath(root_));
        if (!mounted_.emplace(root_, 1024 * 1024).Failure().isEmpty())
            root_.clear();
    }

    void init()
    {
        if (root_.isEmpty())
            return;
        for (const QString& name : QDir(root_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            QDir(root_ + "/" + name).removeRecursively();
    }

    // The settings file at start: read, and its missing keys written. A
    // shape that would make it another user's choice is refused for both,
    // with one line that says why, and the file it leads to is untouched.
    void settingsShapesRefused_data()
    {
        QTest::addColumn<uint>("user");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("message"); // %S the shared folder, %P the planted part
        const QString sticky = "%P: it belongs to another user and lies in %S, a folder everyone may write to";
        for (const uint user : {uint(kOtherUser), 0U}) {
            const QString who = user == 0 ? "root" : "a user";
            const auto row = [&](const QString& shape, const QString& message) {
                QTest::addRow("%s, %s", qPrintable(who), qPrintable(shape)) << user << shape << message;
            };
            row("a link as a middle folder", "not following the link " + sticky);
            row("a link as the last part", "not following the link " + sticky);
            row("a folder planted in the sticky folder", "not using the folder " + sticky);
            row("a dangling link", "not following the link " + sticky);
            row("a file planted in the sticky folder", "not reading " + sticky);
        }
        QTest::newRow("root, another user's link in their own folder")
            << 0U << "another user's link"
            << "not following the link %P: it belongs to another user, and running as root no other user's link "
               "is followed";
    }
    void settingsShapesRefused()
    {
        QFETCH(uint, user);
        QFETCH(QString, shape);
        QFETCH(QString, message);
        if (root_.isEmpty())
            QSKIP("needs root and a tmpfs of the test's own");
        const QString home = Folder("home", 0700, user);
        const QString victim = home + "/rk9417EV.ini";
        QVERIFY(WriteFile(victim, "[system]\n"));
        QCOMPARE(::chown(QFile::encodeName(victim).constData(), user, user), 0);
        const QString shared = Folder("shared", 01777, 0);
        QString planted = shared + "/rk9417EV.ini";
        QString path = planted;
        if (shape == "a link as a middle folder") {
            planted = shared + "/cfg";
            Link(home, planted, kThirdUser);
            path = planted + "/rk9417EV.ini";
        } else if (shape == "a link as the last part") {
            Link(victim, planted, kThirdUser);
        } else if (shape == "a folder planted in the sticky folder") {
            planted = Folder("shared/cfg", 0777, kThirdUser);
            path = planted + "/rk9417EV.ini";
        } else if (shape == "a dangling link") {
            Link(home + "/new.ini", planted, kThirdUser);
        } else if (shape == "a file planted in the sticky folder") {
            QVERIFY(WriteFile(planted, "[system]\nRefresh Time=9\n"));
            QCOMPARE(::chown(QFile::encodeName(planted).constData(), kThirdUser, kThirdUser), 0);
        } else {
            planted = Folder("theirs", 0755, kThirdUser) + "/rk9417EV.ini";
            Link(victim, planted, kThirdUser);
            path = planted;
        }
        const std::string expected = QString(message).replace("%S", shared).replace("%P", planted).toStdString();

        const bool refused = AsUser(user, user, [&] {
            PartVariables::SettingsFile settings(QFile::encodeName(path).toStdString());
            const std::string value = settings.ReadIniValue("system", "Refresh Time", "1");
            if (!settings.Problem().ends_with(expected))
                std::fprintf(stderr, "%s\nwanted: %s\n", settings.Problem().c_str(), expected.c_str());
            return value == "1" && settings.Problem().ends_with(expected);
        });

        QVERIFY(refused);
        QCOMPARE(ReadAll(victim), QByteArray("[system]\n"));
        QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"rk9417EV.ini"});
    }

    // What a path may hold besides: "." and ".." on the way, links of one's
    // own in the middle and at the end, relative links, and the folders a
    // first start has to make.
    void walksWhatPathsHold_data()
    {
        QTest::addColumn<QString>("path"); // below the test's folder
        QTest::addColumn<bool>("makeFolders");
        QTest::addColumn<QString>("found"); // shown, below the test's folder; empty: refused
        QTest::addColumn<QString>("error");
        QTest::newRow("a plain path") << "real/file" << false << "real/file"
                                      << "";
        QTest::newRow("dot and dot-dot on the way") << "real/./../real/file" << false << "real/../real/file"
                                                    << "";
        QTest::newRow("an own link as a middle folder") << "tofolder/file" << false << "real/file"
                                                        << "";
        QTest::newRow("a relative own link at the end") << "real/relative" << false << "real/file"
                                                        << "";
        QTest::newRow("a link to a folder at the end") << "tofolder" << false << "real"
                                                       << "";
        QTest::newRow("a link that names a folder with a slash") << "slashed" << false << ""
                                                                 << "is not a regular file";
        QTest::newRow("a link loop") << "loop" << false << ""
                                     << "Too many levels of symbolic links";
        QTest::newRow("a file as a folder") << "real/file/more" << false << ""
                                            << "Not a directory";
        QTest::newRow("a missing folder") << "new/deeper/file" << false << ""
                                          << "No such file or directory";
        QTest::newRow("a missing folder, made") << "new/deeper/file" << true << "new/deeper/file"
                                                << "";
        QTest::newRow("a path that ends in a slash") << "real/" << false << ""
                                                     << "is not a file name";
    }
    void walksWhatPathsHold()
    {
        QFETCH(QString, path);
        QFETCH(bool, makeFolders);
        QFETCH(QString, found);
        QFETCH(QString, error);
        QDir(Path("real")).removeRecursively();
        QDir(Path("new")).removeRecursively();
        QVERIFY(QDir().mkpath(Path("real")));
        QVERIFY(WriteFile(Path("real/file"), "x"));
        for (const char* name : {"tofolder", "loop", "slashed", "real/relative"})
            QFile::remove(Path(name));
        QCOMPARE(::symlink("real/", QFile::encodeName(Path("slashed")).constData()), 0);
        QCOMPARE(::symlink(QFile::encodeName(Path("real")).constData(), QFile::encodeName(Path("tofolder"))), 0);
        QCOMPARE(::symlink("loop", QFile::encodeName(Path("loop")).constData()), 0);
        QCOMPARE(::symlink("file", QFile::encodeName(Path("real/relative")).constData()), 0);

        PathWalk::Options options;
        options.makeFolders = makeFolders;
        PathWalk::Found where;
        PathWalk::Outcome outcome;
        std::string reason;
        const bool walked = PathWalk::Walk(Bytes(Path(path)), options, where, reason, outcome);

        QCOMPARE(walked, !found.isEmpty());
        if (walked) {
            QCOMPARE(QString::fromStdString(where.shown), Path(found));
            QVERIFY(QFileInfo(Path(found)).dir().exists());
        } else {
            QVERIFY2(reason.find(error.toStdString()) != std::string::npos, reason.c_str());
        }
    }

    // A reader looks before it opens: a FIFO in a file's place is refused
    // without being opened, as a device node is (opening a serial port
    // would change its modem lines). A writer waiting on the FIFO for a
    // reader stays waiting: nothing opened it.
    void specialFilesAreNotOpened()
    {
        const QByteArray fifo = QFile::encodeName(Path("fifo"));
        ::unlink(fifo.constData());
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            const int fd = ::open(fifo.constData(), O_WRONLY); // waits for a reader
            ::_exit(fd >= 0 ? 0 : 1);
        }
        QTest::qWait(50); // the writer is waiting by now

        std::string error;
        PathWalk::Outcome outcome;
        const int fd = PathWalk::OpenForReading(fifo.toStdString(), error, outcome);
        QTest::qWait(100); // a writer let go would have ended by now
        int status = 0;
        const pid_t ended = ::waitpid(writer, &status, WNOHANG);
        ::kill(writer, SIGKILL);
        ::waitpid(writer, &status, 0);

        QCOMPARE(fd, -1);
        QCOMPARE(outcome.failure, PathWalk::Failure::NotRegular);
        QCOMPARE(error, fifo.toStdString() + " is not a regular file");
        QCOMPARE(ended, pid_t(0));
    }
};

QTEST_GUILESS_MAIN(TestPathWalk)
#include "tst_pathwalk.moc"
