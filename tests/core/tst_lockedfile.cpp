#include "core/LockedFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

// Another program's lock on a shared file can delay a change of it, never
// hang one, and never delay a read.
class TestLockedFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private slots:
    // The holder takes a lock of the kind every reader of the file may take
    // (a read lock needs only a descriptor open for reading), or a write
    // lock: a read goes through at once; a change waits the bounded time and
    // fails with a message naming the file, which stays as it was; once the
    // lock is gone the change goes through.
    void lockHoldersDelayOnlyChanges_data()
    {
        QTest::addColumn<short>("lockType");
        QTest::newRow("a read lock, which any reader may take") << short(F_RDLCK);
        QTest::newRow("a write lock") << short(F_WRLCK);
    }
    void lockHoldersDelayOnlyChanges()
    {
        QFETCH(short, lockType);
        const QString path = dir_.filePath("state");
        const std::string name = QFile::encodeName(path).toStdString();
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("old\n");
        }
        const int holder = ::open(name.c_str(), lockType == F_RDLCK ? O_RDONLY : O_RDWR);
        QVERIFY(holder >= 0);
        struct flock whole {};
        whole.l_type = lockType;
        whole.l_whence = SEEK_SET;
        QCOMPARE(::fcntl(holder, F_OFD_SETLK, &whole), 0);
        const LockedFile::Kind kind{"state file", 4096, std::chrono::milliseconds(300)};
        const auto append = [](std::string& text, std::string&) {
            text += "new\n";
            return LockedFile::Decision::Save;
        };

        QElapsedTimer clock;
        clock.start();
        bool missing = false;
        std::string error;
        QCOMPARE(LockedFile::Read(name, kind, missing, error), std::optional<std::string>("old\n"));
        QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));

        clock.restart();
        QVERIFY(!LockedFile::Update(name, kind, "", append, error));
        const qint64 waited = clock.elapsed();
        QVERIFY2(waited >= 300 && waited < 2000, qPrintable(QString::number(waited)));
        QCOMPARE(error, "state file " + name + " is locked by another program; gave up after 300 ms");
        QCOMPARE(LockedFile::Read(name, kind, missing, error), std::optional<std::string>("old\n"));

        ::close(holder);
        QVERIFY2(LockedFile::Update(name, kind, "", append, error), error.c_str());
        QCOMPARE(LockedFile::Read(name, kind, missing, error), std::optional<std::string>("old\nnew\n"));
    }
};

QTEST_GUILESS_MAIN(TestLockedFile)
#include "tst_lockedfile.moc"
