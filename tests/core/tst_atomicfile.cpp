/*
 * Tests AtomicFile's whole-file replacement: the new content, the permissions kept or given,
 * symbolic links, refusals, and that an uncommitted write leaves nothing behind. Each test works
 * in the QTemporaryDir member. Fixture writes a starting file with a chosen mode, and Leftovers
 * lists the *.tmp files, hidden ones included, that a replacement must not leave behind. Replace
 * takes the file name as bytes and fills in a reason when it fails.
 */
#include "core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The file name as bytes in the local file-name encoding, the form that AtomicFile takes.
std::string Name(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Permission bits only, since 07777 masks out the file type; 0 when stat fails. stat follows
// links.
mode_t Mode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

class TestAtomicFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Any failure is fatal because every test depends on this file; chmod runs after the write so
    // the mode is exact whatever the umask is.
    QString Fixture(const QString& name, const QByteArray& content, mode_t mode = 0644)
    {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            qFatal("cannot write the fixture %s", qPrintable(path));
        file.close();
        ::chmod(QFile::encodeName(path).constData(), mode);
        return path;
    }

    // Nothing but the files the test made: no sibling left behind.
    QStringList Leftovers() const
    {
        return QDir(dir_.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
    }

private slots:
    // The old content is longer than the new, so an exact match also shows that the file was
    // truncated; the 0640 mode must survive the replacement.
    void replacesAndKeepsPermissions()
    {
        const QString path = Fixture(QStringLiteral("kept.txt"), "old content that is longer\r\n", 0640);
        std::string reason;
        QVERIFY2(AtomicFile::Replace(Name(path), "7904,2048,8192,4096\r\n", reason), reason.c_str());
        QCOMPARE(Content(path), QByteArray("7904,2048,8192,4096\r\n"));
        QCOMPARE(Mode(path), mode_t(0640));
        QCOMPARE(Leftovers(), QStringList());
    }

    void newFileGetsUmaskPermissions()
    {
        // A umask of 022 turns 0666 into 0644. The old mask is restored before QVERIFY, which
        // returns early on failure, so a failing test does not leave the mask changed.
        const mode_t old = ::umask(022);
        const QString path = dir_.filePath(QStringLiteral("new.txt"));
        std::string reason;
        const bool replaced = AtomicFile::Replace(Name(path), "1", reason);
        ::umask(old);
        QVERIFY2(replaced, reason.c_str());
        QCOMPARE(Mode(path), mode_t(0644));
    }

    void followsSymbolicLink()
    {
        const QString target = Fixture(QStringLiteral("target.txt"), "old");
        const QString link = dir_.filePath(QStringLiteral("link.txt"));
        QVERIFY(QFile::link(target, link));
        std::string reason;
        QVERIFY2(AtomicFile::Replace(Name(link), "new", reason), reason.c_str());
        // The link must stay a link while its target receives the new content.
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(Content(target), QByteArray("new"));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing directory") << "missing/file.txt"
                                           << "cannot create a file in";
        QTest::newRow("a directory") << "subdir"
                                     << "is not a regular file";
        QTest::newRow("empty name") << ""
                                    << "no usable file name";
    }
    void refusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QDir(dir_.path()).mkpath(QStringLiteral("subdir"));
        std::string why;
        // The empty-name row passes an empty string, not a path built from the folder.
        QVERIFY(!AtomicFile::Replace(name.isEmpty() ? std::string() : Name(dir_.filePath(name)), "x", why));
        // Only part of the reason is matched, since the full text can include the path.
        QVERIFY2(QString::fromStdString(why).contains(reason), why.c_str());
        QCOMPARE(Leftovers(), QStringList());
    }

    // Begun but never committed (the content could not be gathered): the
    // old file stays as it was and the new one is gone.
    void uncommittedLeavesTheOldFile()
    {
        const QString path = Fixture(QStringLiteral("untouched.txt"), "old");
        {
            AtomicFile file;
            std::string reason;
            QVERIFY2(file.Begin(Name(path), reason), reason.c_str());
            // Begin has made exactly one temporary sibling so far.
            QCOMPARE(Leftovers().size(), 1);
        }
        QCOMPARE(Content(path), QByteArray("old"));
        QCOMPARE(Leftovers(), QStringList());
    }
};

// No GUI is needed, so a core application is enough.
QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
