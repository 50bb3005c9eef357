#include "AtomicWriteFixture.h"
#include "PrivateMounts.h"

#include <csignal>
#include <sys/resource.h>

using namespace AtomicWriteTest;

class TestAtomicWrite : public Fixture {
    Q_OBJECT

private slots:
    void init()
    {
        for (const char* folder : {"shared", "acl", "dropbox", "own", "home"})
            QDir(Path(folder)).removeRecursively();
        RemoveAll();
    }
    void cleanupTestCase() { RemoveAll(); }

    void replacesAndCreates()
    {
        std::string error;
        QVERIFY2(AtomicWrite::Replace(Bytes(Path()), "first\n", error), error.c_str());
        QCOMPARE(ReadAll(Path()), QByteArray("first\n"));
        QVERIFY2(AtomicWrite::Replace(Bytes(Path()), "second\n", error), error.c_str());
        QCOMPARE(ReadAll(Path()), QByteArray("second\n"));
        QCOMPARE(Others({"target.txt"}), QStringList());
    }

    // A link stays a link, through a chain and a relative target alike;
    // the file at its end is replaced, created if the link dangles.
    void linksStayLinks_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file") << true;
        QTest::newRow("dangling link") << false;
    }
    void linksStayLinks()
    {
        QFETCH(bool, targetExists);
        QVERIFY(QDir(dir_.path()).mkpath("real"));
        if (targetExists)
            QVERIFY(WriteFile(Path("real/data.txt"), "old\n"));
        QCOMPARE(::symlink("real/data.txt", QFile::encodeName(Path("middle")).constData()), 0);
        QVERIFY(QFile::link(Path("middle"), Path()));
        std::string error;
        QVERIFY2(AtomicWrite::Replace(Bytes(Path()), "new\n", error), error.c_str());
        QVERIFY(QFileInfo(Path()).isSymLink());
        QVERIFY(QFileInfo(Path("middle")).isSymLink());
        QCOMPARE(ReadAll(Path("real/data.txt")), QByteArray("new\n"));
        QDir(Path("real")).removeRecursively();
    }

    // A link another user planted at a name the writer might use, aimed at
    // a file of ours: the writer never writes through it. The temporary
    // name is unpredictable and made with O_EXCL; the names of earlier
    // versions and stale-looking names of ours are planted here.
    void plantedLinksAreNeverFollowed_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("the old fixed temporary name") << "target.txt.tmp";
        QTest::newRow("a lock file beside it") << "target.txt.lock";
        QTest::newRow("a stale-looking temporary name") << ".target.txt.rk9417-tmp.AAAAAA";
        QTest::newRow("the old mkstemp pattern") << "target.txt.XXXXXX";
    }
    void plantedLinksAreNeverFollowed()
    {
        QFETCH(QString, planted);
        const QString victim = Path("victim");
        QVERIFY(WriteFile(victim, "precious\n"));
        QVERIFY(QFile::link(victim, Path(planted)));
        MakeOld(Path(planted));
        QVERIFY(WriteFile(Path(), "old\n"));

        std::string error;
        for (int i = 0; i < 20; ++i)
            QVERIFY2(AtomicWrite::Replace(Bytes(Path()), "new\n", error), error.c_str());

        QCOMPARE(ReadAll(victim), QByteArray("precious\n"));
        QVERIFY(QFileInfo(Path(planted)).isSymLink());
        QCOMPARE(ReadAll(Path()), QByteArray("new\n"));
        QVERIFY(!QFileInfo(Path()).isSymLink());
        QCOMPARE(Others({"target.txt", "victim", planted}), QStringList());
    }

    // A link in a sticky folder everyone may write to (as /tmp) is followed
    // only when it belongs to the writer or to the folder's owner; anyone
    // else's link there could aim the write at any file. Root follows no
    // other user's link at all. Refused, the link and the file it leads to
    // stay as they were.
    void linksOfOtherUsersInSharedFolders_data()
    {
        QTest::addColumn<uint>("writer");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<bool>("folderOfOther");
        QTest::addColumn<bool>("linkOfOther");
        QTest::addColumn<bool>("throughOwnLink");
        QTest::addColumn<bool>("followed");
        const uint user = kOtherUser;
        QTest::newRow("another user's link, sticky shared folder") << user << 01777 << false << true << false << false;
        QTest::newRow("the same link reached through an own link") << user << 01777 << false << true << true << false;
        QTest::newRow("own link, sticky shared folder") << user << 01777 << false << false << false << true;
        QTest::newRow("the folder owner's link") << user << 01777 << true << true << false << true;
        QTest::newRow("another user's link, own folder, not sticky") << user << 0755 << false << true << false << true;
        QTest::newRow("another user's link, shared folder, not sticky")
            << user << 0777 << false << true << false << true;
        QTest::newRow("root, another user's link, not sticky") << 0U << 0755 << false << true << false << false;
        QTest::newRow("root, the folder owner's link") << 0U << 01777 << true << true << false << false;
        QTest::newRow("root, own link, sticky shared folder") << 0U << 01777 << false << false << false << true;
    }
    void linksOfOtherUsersInSharedFolders()
    {
        QFETCH(uint, writer);
        QFETCH(int, folderMode);
        QFETCH(bool, folderOfOther);
        QFETCH(bool, linkOfOther);
        QFETCH(bool, throughOwnLink);
        QFETCH(bool, followed);
        if (::geteuid() != 0)
            QSKIP("only root can give a link to another user");
        constexpr uid_t kNobody = 65534;
        const QString victim = MakeFolder("home", 0755, writer) + "/victim";
        QVERIFY(WriteFile(victim, "precious\n"));
        QCOMPARE(::chown(QFile::encodeName(victim).constData(), writer, writer), 0);
        const QByteArray shared = QFile::encodeName(MakeFolder("shared", 0755, folderOfOther ? kNobody : writer));
        const QByteArray link = shared + "/values.txt";
        QCOMPARE(::symlink(QFile::encodeName(victim).constData(), link.constData()), 0);
        QCOMPARE(::lchown(link.constData(), linkOfOther ? kNobody : writer, linkOfOther ? kNobody : writer), 0);
        QCOMPARE(::chmod(shared.constData(), static_cast<mode_t>(folderMode)), 0);
        std::string path = link.toStdString();
        if (throughOwnLink) {
            const QByteArray own = QFile::encodeName(Path("home/own"));
            QCOMPARE(::symlink(link.constData(), own.constData()), 0);
            QCOMPARE(::lchown(own.constData(), writer, writer), 0);
            path = own.toStdString();
        }

        const bool asExpected = AsUser(writer, writer, [&] {
            std::string trialError;
            std::string error;
            const bool allowed = AtomicWrite::CanReplace(path, trialError);
            const bool replaced = AtomicWrite::Replace(path, "planted\n", error);
            if (!replaced)
                std::fprintf(stderr, "%s\n", error.c_str());
            return allowed == followed && replaced == followed &&
                   (followed || (error.starts_with("not following the link " + link.toStdString() +
                                                   ": it belongs to another user") &&
                                 trialError == error));
        });

        QVERIFY(asExpected);
        QCOMPARE(ReadAll(victim), QByteArray(followed ? "planted\n" : "precious\n"));
        QVERIFY(QFileInfo(QFile::decodeName(link)).isSymLink());
    }

    void replacedFileKeepsOwnerGroupAndMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::newRow("private file") << 0600 << false;
        QTest::newRow("group-readable") << 0640 << false;
        QTest::newRow("read-only for all") << 0444 << false;
        QTest::newRow("another user's file") << 0644 << true;
        QTest::newRow("another user's private file") << 0600 << true;
    }
    void replacedFileKeepsOwnerGroupAndMode()
    {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QVERIFY(WriteFile(Path(), "old\n"));
        const QByteArray name = QFile::encodeName(Path());
        if (otherOwner)
            QCOMPARE(::chown(name.constData(), kOtherUser, kOtherGroup), 0);
        QCOMPARE(::chmod(name.constData(), static_cast<mode_t>(mode)), 0);
        const struct stat before = Stat(Path());

        UmaskScope mask(077);
        std::string error;
        QVERIFY2(AtomicWrite::Replace(Bytes(Path()), "new\n", error), error.c_str());

        const struct stat after = Stat(Path());
        QVERIFY(after.st_ino != before.st_ino); // really replaced
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode & 07777, static_cast<mode_t>(mode));
        QCOMPARE(ReadAll(Path()), QByteArray("new\n"));
    }

    void newFileTakesTheUmask_data()
    {
        QTest::addColumn<int>("umask");
        QTest::addColumn<int>("mode");
        QTest::newRow("077") << 077 << 0600;
        QTest::newRow("022") << 022 << 0644;
        QTest::newRow("002") << 002 << 0664;
    }
    void newFileTakesTheUmask()
    {
        QFETCH(int, umask);
        QFETCH(int, mode);
        UmaskScope mask(static_cast<mode_t>(umask));
        std::string error;
        QVERIFY2(AtomicWrite::Replace(Bytes(Path()), "new\n", error), error.c_str());
        QCOMPARE(Stat(Path()).st_mode & 07777, static_cast<mode_t>(mode));
    }

    // A write that fails half-way leaves the old file and nothing else.
    void failedWriteLeavesNoTemporaryFile()
    {
        QVERIFY(WriteFile(Path(), "old\n"));
        const pid_t child = ::fork();
        if (child == 0) {
            // A file size limit makes the write fail after a few bytes.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{16, 16};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::string error;
            const bool written = AtomicWrite::Replace(Bytes(Path()), std::string(4096, 'x'), error);
            ::_exit(!written && !error.empty() ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(ReadAll(Path()), QByteArray("old\n"));
        QCOMPARE(Others({"target.txt"}), QStringList());
    }

    void refusesWhatIsNoRegularFile()
    {
        QVERIFY(QDir(dir_.path()).mkpath("target.txt"));
        std::string error;
        QVERIFY(!AtomicWrite::Replace(Bytes(Path()), "new\n", error));
        QVERIFY2(error.find("not a regular file") != std::string::npos, error.c_str());
        QVERIFY(QFileInfo(Path()).isDir());
        QCOMPARE(Others({"target.txt"}), QStringList());
        QDir(dir_.path()).rmdir("target.txt");
    }

    // What Replace and the trial before it refuse alike, each leaving the
    // folder as it was.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("name"); // in the test's folder; empty: the empty name
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << QByteArray("missing/target.txt") << "cannot create a file in";
        QTest::newRow("a folder") << QByteArray("subdir") << "is not a regular file";
        QTest::newRow("empty name") << QByteArray() << "no usable file name";
        // Cut at the NUL, the name would be target.txt.
        QTest::newRow("NUL byte in the name") << QByteArray("target.txt\0other", 16) << "no usable file name";
    }
    void refusals()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, reason);
        QVERIFY(QDir(dir_.path()).mkpath("subdir"));
        const std::string path = name.isEmpty() ? std::string() : Bytes(dir_.path()) + "/" + name.toStdString();
        for (const bool trial : {true, false}) {
            std::string error;
            QVERIFY(trial ? !AtomicWrite::CanReplace(path, error) : !AtomicWrite::Replace(path, "x", error));
            QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
        }
        QCOMPARE(Others({"subdir"}), QStringList());
        QVERIFY(QDir(dir_.path()).rmdir("subdir"));
    }

    // The trial before a write touches nothing: an old file keeps its
    // contents, a new one is not made, and no trial file stays behind.
    void canReplaceTouchesNothing()
    {
        QVERIFY(WriteFile(Path(), "old\n"));
        std::string error;
        QVERIFY2(AtomicWrite::CanReplace(Bytes(Path()), error), error.c_str());
        QVERIFY2(AtomicWrite::CanReplace(Bytes(Path("new.txt")), error), error.c_str());
        QCOMPARE(ReadAll(Path()), QByteArray("old\n"));
        QCOMPARE(Others({"target.txt"}), QStringList());
    }

    // A temporary file left by a killed run is removed by the next write,
    // once it is old enough that no live writer can be using it, and only
    // when it is ours.
    void staleTemporaryFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("old");
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<bool>("removed");
        QTest::newRow("ours and old") << ".target.txt.rk9417-tmp.Ab3dE9" << true << false << true;
        QTest::newRow("ours but fresh: a writer may be busy with it")
            << ".target.txt.rk9417-tmp.Ab3dE9" << false << false << false;
        QTest::newRow("another user's") << ".target.txt.rk9417-tmp.Ab3dE9" << true << true << false;
        QTest::newRow("another file's") << ".other.txt.rk9417-tmp.Ab3dE9" << true << false << false;
        QTest::newRow("a name that only looks alike") << ".target.txt.rk9417-tmp.Ab3dE9x" << true << false << false;
        QTest::newRow("the user's own backup") << "target.txt.backup" << true << false << false;
    }
    void staleTemporaryFiles()
    {
        QFETCH(QString, name);
        QFETCH(bool, old);
        QFETCH(bool, otherOwner);
        QFETCH(bool, removed);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QVERIFY(WriteFile(Path(name), QByteArray(1000, 'x')));
        if (otherOwner)
            QCOMPARE(::chown(QFile::encodeName(Path(name)).constData(), kOtherUser, kOtherGroup), 0);
        if (old)
            MakeOld(Path(name));

        std::string error;
        QVERIFY2(AtomicWrite::Replace(Bytes(Path()), "new\n", error), error.c_str());

        QCOMPARE(!QFileInfo::exists(Path(name)), removed);
    }

    // Of several creators one wins; what it wrote is never replaced.
    void createNewNeverReplaces()
    {
        std::string error;
        QCOMPARE(AtomicWrite::CreateNew(Bytes(Path()), "first\n", error), AtomicWrite::Created::Yes);
        QCOMPARE(AtomicWrite::CreateNew(Bytes(Path()), "second\n", error), AtomicWrite::Created::AlreadyThere);
        QCOMPARE(ReadAll(Path()), QByteArray("first\n"));
        QVERIFY(QFile::link(Path("nowhere"), Path("dangling")));
        QCOMPARE(AtomicWrite::CreateNew(Bytes(Path("dangling")), "third\n", error), AtomicWrite::Created::AlreadyThere);
        QVERIFY(!QFileInfo::exists(Path("nowhere")));
        QCOMPARE(Others({"target.txt", "dangling"}), QStringList());
    }

    // A replaced file keeps its access control list as it keeps its mode:
    // its named entries and its mask, and no entries it did not have, such

    void fileNamesAreBytes()
    {
        const std::string name = Bytes(dir_.path()) + "/caf\xe9-\xff.txt";
        std::string error;
        QVERIFY2(AtomicWrite::Replace(name, "bytes\n", error), error.c_str());
        struct stat info {};
        QCOMPARE(::stat(name.c_str(), &info), 0);
        QCOMPARE(info.st_size, off_t(6));
        QCOMPARE(Others({}).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAtomicWrite)
#include "tst_atomicwrite.moc"
