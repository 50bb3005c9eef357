// Replacing keeps who may use the file: its access control list, the
// refusal of files other users planted in shared folders, the trial that
// proves owner and group can be kept, and write-only drop boxes.

#include "AtomicWriteFixture.h"
#include "PrivateMounts.h"

#include <csignal>
#include <sys/resource.h>

using namespace AtomicWriteTest;

class TestAtomicWriteAccess : public Fixture {
    Q_OBJECT

private slots:
    void init()
    {
        for (const char* folder : {"shared", "acl", "dropbox", "own"})
            QDir(Path(folder)).removeRecursively();
        RemoveAll();
    }
    void cleanupTestCase() { RemoveAll(); }

    void accessListsAreKept_data()
    {
        QTest::addColumn<QString>("folderDefault"); // setfacl -d -m on the folder
        QTest::addColumn<bool>("fileAfterDefault"); // made after the default was set
        QTest::addColumn<QString>("fileEntries");   // setfacl -m on the file
        QTest::newRow("a named user, the owning group shut out") << "" << false << "u:4242:rw,g::---";
        QTest::newRow("a mask narrower than a named entry") << "" << false << "u:4242:rwx,g:4343:r,m::r";
        QTest::newRow("a plain file in a folder with a default list") << "u:4242:rw" << false << "";
        QTest::newRow("a file that took its folder's default, then changed") << "u:4242:rw" << true << "u:4343:r";
    }
    void accessListsAreKept()
    {
        QFETCH(QString, folderDefault);
        QFETCH(bool, fileAfterDefault);
        QFETCH(QString, fileEntries);
        const QString folder = Path("acl");
        QVERIFY(QDir().mkpath(folder));
        std::optional<PrivateMounts::Tmpfs> mounted; // one with access control lists, whatever /tmp is
        if (::geteuid() == 0 && !mounted.emplace(folder, 64 * 1024).Failure().isEmpty())
            QSKIP(qPrintable(mounted->Failure()));
        const QString file = folder + "/values.txt";
        UmaskScope mask(027);
        if (fileAfterDefault && !SetAcl({"-d", "-m", folderDefault, folder}))
            QSKIP("no access control lists here");
        QVERIFY(WriteFile(file, "old\n"));
        if (!fileEntries.isEmpty() && !SetAcl({"-m", fileEntries, file}))
            QSKIP("no access control lists here");
        if (!fileAfterDefault && !folderDefault.isEmpty() && !SetAcl({"-d", "-m", folderDefault, folder}))
            QSKIP("no access control lists here");
        const auto before = AccessList(file);
        QVERIFY(before);
        const ino_t inode = Stat(file).st_ino;

        std::string error;
        QVERIFY2(AtomicWrite::CanReplace(Bytes(file), error), error.c_str());
        QVERIFY2(AtomicWrite::Replace(Bytes(file), "new\n", error), error.c_str());

        QVERIFY(Stat(file).st_ino != inode);
        QCOMPARE(AccessList(file), before);
        QCOMPARE(ReadAll(file), QByteArray("new\n"));
    }

    // A regular file in a sticky folder everyone may write to that belongs
    // neither to the writer nor to the folder's owner was put there by
    // someone else: neither root nor a user writes to it or replaces it
    // (the rule the kernel's protected_regular applies to opens), and the
    // trial before a write refuses it alike.
    void plantedFilesAreNotWrittenTo_data()
    {
        QTest::addColumn<uint>("writer");
        QTest::addColumn<uint>("folderOwner");
        QTest::addColumn<bool>("written");
        QTest::newRow("root, another user's file") << 0U << 0U << false;
        QTest::newRow("a user, another user's file") << uint(kOtherUser) << 0U << false;
        QTest::newRow("root, the folder owner's file") << 0U << uint(kThirdUser) << true;
    }
    void plantedFilesAreNotWrittenTo()
    {
        QFETCH(uint, writer);
        QFETCH(uint, folderOwner);
        QFETCH(bool, written);
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        const QString file = MakeFolder("shared", 01777, folderOwner) + "/values.txt";
        const QByteArray bytes = QFile::encodeName(file);
        QVERIFY(WriteFile(file, "theirs\n"));
        QCOMPARE(::chown(bytes.constData(), kThirdUser, kThirdUser), 0);
        QCOMPARE(::chmod(bytes.constData(), 0666), 0);

        const bool done = AsUser(writer, writer, [&] {
            std::string trialError;
            std::string error;
            const bool allowed = AtomicWrite::CanReplace(bytes.toStdString(), trialError);
            const bool replaced = AtomicWrite::Replace(bytes.toStdString(), "mine\n", error);
            if (!replaced)
                std::fprintf(stderr, "%s\n", error.c_str());
            const bool told =
                error == "not writing to " + bytes.toStdString() + ": it belongs to another user and lies in " +
                             QFile::encodeName(Path("shared")).toStdString() + ", a folder everyone may write to";
            return allowed == replaced && (replaced || (told && trialError == error));
        });

        QVERIFY(done);
        QCOMPARE(ReadAll(file), QByteArray(written ? "mine\n" : "theirs\n"));
        QCOMPARE(Stat(file).st_uid, uid_t(kThirdUser));
    }

    // The trial before a write tries what the write would fail at once the
    // contents are gathered: giving the new file the old one's owner and
    // group. A user cannot, for root's file left in the user's own folder
    // by an earlier save under sudo, nor for a group the user is not in.
    void trialGivesOwnerAndGroup_data()
    {
        QTest::addColumn<uint>("fileOwner");
        QTest::addColumn<uint>("fileGroup");
        QTest::newRow("root's file in the user's folder") << 0U << 0U;
        QTest::newRow("the user's file of a group the user is not in") << uint(kOtherUser) << 0U;
    }
    void trialGivesOwnerAndGroup()
    {
        QFETCH(uint, fileOwner);
        QFETCH(uint, fileGroup);
        if (::geteuid() != 0)
            QSKIP("only root can act as another user");
        const QString file = MakeFolder("own", 0755, kOtherUser) + "/values.txt";
        const QByteArray bytes = QFile::encodeName(file);
        QVERIFY(WriteFile(file, "old\n"));
        QCOMPARE(::chown(bytes.constData(), fileOwner, fileGroup), 0);
        QCOMPARE(::chmod(bytes.constData(), 0644), 0);

        const bool refused = AsUser(kOtherUser, kOtherUser, [&] {
            std::string error;
            const bool allowed = AtomicWrite::CanReplace(bytes.toStdString(), error);
            std::fprintf(stderr, "%s\n", error.c_str());
            return !allowed &&
                   error == "cannot keep the owner and group of " + bytes.toStdString() + ": Operation not permitted";
        });

        QVERIFY(refused);
        QCOMPARE(ReadAll(file), QByteArray("old\n"));
        QCOMPARE(QDir(Path("own")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"values.txt"});
    }

    // A folder a user may write to but not read (a drop box, mode 1733)
    // takes a file, as the shell's ">" puts one there.
    void writeOnlyDropBox()
    {
        if (::geteuid() != 0)
            QSKIP("only root can act as another user");
        const QString file = MakeFolder("dropbox", 01733) + "/values.txt";
        const bool saved = AsUser(kOtherUser, kOtherUser, [&] {
            std::string error;
            const std::string path = QFile::encodeName(file).toStdString();
            const bool ok = AtomicWrite::CanReplace(path, error) && AtomicWrite::Replace(path, "dropped\n", error);
            if (!ok)
                std::fprintf(stderr, "%s\n", error.c_str());
            return ok;
        });
        QVERIFY(saved);
        QCOMPARE(ReadAll(file), QByteArray("dropped\n"));
        QCOMPARE(Stat(file).st_uid, uid_t(kOtherUser));
    }

    // A name that is not UTF-8 is used byte for byte.
};

QTEST_GUILESS_MAIN(TestAtomicWriteAccess)
#include "tst_atomicwrite_access.moc"
