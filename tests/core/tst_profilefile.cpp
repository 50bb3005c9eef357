/*
 * Tests the settings file as the program reads and writes it: through PartVariables::ReadIniValue,
 * which reads one key and writes its default back, through PartVariables::SettingsFile, which
 * serves several reads from one reading, and through ProfileFile::WriteString and
 * GetStringFromText. Each test starts from the same path in one temporary folder, which init
 * clears, and checks both the value returned and the bytes left on disk. The cases cover parsing,
 * keeping every other line, hostile and oversized content, paths that cannot be read, and owner
 * and mode. They also cover forked writers running at the same time and writers killed mid-write.
 */
#include "core/PartVariables.h"
#include "core/ProfileFile.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Gives "<missing>" when the file cannot be opened, so a missing file never compares equal to
// empty content.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// QVERIFY here only returns from this helper, so a failed write is recorded as a failure while the
// calling test keeps running.
void WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class TestProfileFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // The folder lives as long as the test object, so anything a test leaves besides this file
    // stays for later tests.
    QString Path() const { return dir_.filePath(QStringLiteral("rk9417EV.ini")); }
    std::string PathStd() const { return Path().toStdString(); }

private slots:
    // Runs before every test function and every data row, so each starts with no settings file at
    // the path.
    void init() { QFile::remove(Path()); }

    // With no file, the first read creates it holding Write Delay and the second appends Refresh
    // Time below it, so the order of the calls fixes the order of the lines.
    void firstStartCreatesBothKeysInOrder()
    {
        PartVariables::ReadIniValue("system", "Write Delay", "0.07", PathStd());
        const auto refresh = PartVariables::ReadIniValue("system", "Refresh Time", "1", PathStd());
        QCOMPARE(refresh, std::string("1"));
        QCOMPARE(ReadAll(Path()), QByteArray("[system]\nWrite Delay=0.07\nRefresh Time=1\n"));
    }

    // Start-up reads the file once for both settings.
    void settingsFileIsReadOnce()
    {
        WriteFile(Path(), "[system]\nWrite Delay=0.05\nRefresh Time=2\n");
        PartVariables::SettingsFile settings(PathStd());
        QCOMPARE(settings.ReadIniValue("system", "Write Delay", "0.07"), std::string("0.05"));
        // If the second read took its value from disk it would return 9; getting 2 shows it uses
        // the text read earlier.
        WriteFile(Path(), "[system]\nRefresh Time=9\n");
        QCOMPARE(settings.ReadIniValue("system", "Refresh Time", "1"), std::string("2"));
    }

    // The defaults from both reads end up in one file, in the order the keys were read.
    void settingsFileWritesBothDefaultsInOrder()
    {
        PartVariables::SettingsFile settings(PathStd());
        QCOMPARE(settings.ReadIniValue("system", "Write Delay", "0.07"), std::string("0.07"));
        QCOMPARE(settings.ReadIniValue("system", "Refresh Time", "1"), std::string("1"));
        QCOMPARE(ReadAll(Path()), QByteArray("[system]\nWrite Delay=0.07\nRefresh Time=1\n"));
    }

    // Each row gives the file's bytes, the value expected for Refresh Time in [system], and
    // whether the file's bytes changed. A value of only ";" yields empty text and is kept, while a
    // truly empty value is replaced by the default and written back.
    void readsValues_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("writtenBack");
        QTest::newRow("comment after a semicolon is cut and trimmed")
            << QByteArray("[system]\r\nRefresh Time = 2.5 ; seconds\r\n") << "2.5" << false;
        QTest::newRow("blanks around the value go") << QByteArray("[system]\nRefresh Time=   3   \n") << "3" << false;
        QTest::newRow("names compared without case") << QByteArray("[SYSTEM]\nrefresh time=7\n") << "7" << false;
        QTest::newRow("semicolon alone gives empty text, nothing written")
            << QByteArray("[system]\nRefresh Time=;\n") << "" << false;
        QTest::newRow("value starting with semicolon gives empty text")
            << QByteArray("[system]\nRefresh Time=;5\n") << "" << false;
        QTest::newRow("empty value gives the default, written back")
            << QByteArray("[system]\nRefresh Time=\n") << "1" << true;
        QTest::newRow("key in another section does not count")
            << QByteArray("[other]\nRefresh Time=9\n") << "1" << true;
        // A value of 70 characters comes back cut to its first 59.
        QTest::newRow("70 characters give the first 59")
            << QByteArray("[system]\nRefresh Time=" + QByteArray(70, 'x') + "\n") << QString(59, 'x') << false;
    }
    void readsValues()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, value);
        QFETCH(bool, writtenBack);
        WriteFile(Path(), file);
        const auto read = PartVariables::ReadIniValue("system", "Refresh Time", "1", PathStd());
        QCOMPARE(QString::fromStdString(read), value);
        // Any write-back changes the bytes, so a row expecting false shows that nothing was
        // rewritten.
        QCOMPARE(ReadAll(Path()) != file, writtenBack);
    }

    void writeKeepsEveryOtherLine_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("empty key filled in place, CRLF kept")
            << QByteArray("; my notes\r\n[system]\r\nWrite Delay=0.07\r\nRefresh Time=\r\n[other]\r\nx=1\r\n")
            << QByteArray("; my notes\r\n[system]\r\nWrite Delay=0.07\r\nRefresh Time=1\r\n[other]\r\nx=1\r\n");
        // Here the new key lands before the blank line that ends the section, not after it.
        QTest::newRow("missing key goes after the section's last line")
            << QByteArray("[system]\nWrite Delay=0.07\n\n[other]\nx=1\n")
            << QByteArray("[system]\nWrite Delay=0.07\nRefresh Time=1\n\n[other]\nx=1\n");
        QTest::newRow("missing section is appended after a last line without newline")
            << QByteArray("[other]\nx=1") << QByteArray("[other]\nx=1\n[system]\nRefresh Time=1\n");
        // The file's own CRLF endings are used for the added lines, and the lone carriage return
        // is completed with just a line feed.
        QTest::newRow("last line ending in a lone carriage return gets its line feed only")
            << QByteArray("[other]\r\nx=1\r") << QByteArray("[other]\r\nx=1\r\n[system]\r\nRefresh Time=1\r\n");
    }
    void writeKeepsEveryOtherLine()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        WriteFile(Path(), before);
        PartVariables::ReadIniValue("system", "Refresh Time", "1", PathStd());
        QCOMPARE(ReadAll(Path()), after);
    }

    void hostileFilesGiveDefaultsWithoutDamage_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The length 11 is passed so that the NUL bytes stay part of the content.
        QTest::newRow("binary") << QByteArray("\x00\xff\x01[system\x00]=\n\x7f", 11);
        QTest::newRow("no newline at all") << QByteArray(100000, 'k');
    }
    void hostileFilesGiveDefaultsWithoutDamage()
    {
        QFETCH(QByteArray, content);
        WriteFile(Path(), content);
        QCOMPARE(PartVariables::ReadIniValue("system", "Refresh Time", "1", PathStd()), std::string("1"));
        // The original bytes are still the file's prefix: the key is added after them and nothing
        // earlier is changed.
        QVERIFY(ReadAll(Path()).startsWith(content)); // kept, with the key added
    }

    void fileTooLargeIsNeverRewritten()
    {
        // Ten bytes over the size limit: the default is returned, and the unchanged size shows the
        // file was not rewritten.
        const QByteArray huge(int(ProfileFile::kMaxFileSize) + 10, '\n');
        WriteFile(Path(), huge);
        QCOMPARE(PartVariables::ReadIniValue("system", "Refresh Time", "1", PathStd()), std::string("1"));
        QCOMPARE(ReadAll(Path()).size(), huge.size());
    }

    void directoryInPlaceOfFileGivesDefaults()
    {
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("rk9417EV.ini")));
        QCOMPARE(PartVariables::ReadIniValue("system", "Refresh Time", "1", PathStd()), std::string("1"));
        QVERIFY(QFileInfo(Path()).isDir());
        // rmdir succeeds only on an empty folder, so this also shows nothing was created inside
        // it.
        QVERIFY(QDir(dir_.path()).rmdir(QStringLiteral("rk9417EV.ini")));
    }

    // Settings that cannot be read give the defaults at once, and whatever
    // stands at the path is left as it was.
    void unreadablePathsGiveDefaultsAndStayAsTheyAre_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO without a writer") << "fifo";
        QTest::newRow("symlink loop") << "loop";
        QTest::newRow("no read permission") << "mode000";
    }
    void unreadablePathsGiveDefaultsAndStayAsTheyAre()
    {
        QFETCH(QString, kind);
        // Two links pointing at each other make the loop; the partner is removed first so a
        // leftover from an earlier row cannot get in the way.
        const QString loopPartner = dir_.filePath(QStringLiteral("partner.ini"));
        QFile::remove(loopPartner);
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(Path()).constData(), 0600), 0);
        } else if (kind == "loop") {
            QVERIFY(QFile::link(loopPartner, Path()));
            QVERIFY(QFile::link(Path(), loopPartner));
        } else {
            WriteFile(Path(), "[system]\nRefresh Time=7\n");
            QVERIFY(QFile::setPermissions(Path(), QFileDevice::Permissions()));
            // The check comes after the file is made, and init removes it before the next test.
            if (::geteuid() == 0)
                QSKIP("root reads a file whatever its permissions");
        }
        // A FIFO counts as "other"; comparing the kind afterwards shows the reader did not put a
        // regular file in place of a link or FIFO.
        const auto typeBefore = QFileInfo(Path()).isSymLink() ? "link" : QFileInfo(Path()).isFile() ? "file" : "other";

        QElapsedTimer timer;
        timer.start();
        const auto value = PartVariables::ReadIniValue("system", "Refresh Time", "1", PathStd());

        QCOMPARE(value, std::string("1"));
        // Opening a FIFO for reading with no writer blocks, so a quick return shows it was never
        // opened that way.
        QVERIFY2(timer.elapsed() < 1000, "a FIFO without a writer must not block");
        const auto typeAfter = QFileInfo(Path()).isSymLink() ? "link" : QFileInfo(Path()).isFile() ? "file" : "other";
        QCOMPARE(typeAfter, typeBefore);
        QVERIFY(!QFileInfo::exists(loopPartner) || QFileInfo(loopPartner).isSymLink());
        // Permissions are restored so the file can be read and removed again later.
        QFile::setPermissions(Path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile::remove(loopPartner);
    }

    // Rewritten by a run as root, a user's settings file stays the user's,
    // with its mode; a new one takes the umask.
    void ownerGroupAndModeAreKept_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("otherOwner");
        QTest::newRow("the user's private file, written by root") << 0600 << true;
        QTest::newRow("group-readable file") << 0640 << false;
    }
    void ownerGroupAndModeAreKept()
    {
        QFETCH(int, mode);
        QFETCH(bool, otherOwner);
        if (otherOwner && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        WriteFile(Path(), "[system]\nWrite Delay=0.07\n");
        const QByteArray name = QFile::encodeName(Path());
        // Only root can give the file to uid 4242 and gid 4343; the other row keeps the current
        // user as owner.
        if (otherOwner)
            QCOMPARE(::chown(name.constData(), 4242, 4343), 0);
        QCOMPARE(::chmod(name.constData(), static_cast<mode_t>(mode)), 0);
        struct stat before {};
        QCOMPARE(::stat(name.constData(), &before), 0);
        // With umask 077 a new file would get 0600, so the 0640 row would fail if the rewrite used
        // the umask instead of the old mode.
        const mode_t savedMask = ::umask(077);

        PartVariables::ReadIniValue("system", "Refresh Time", "1", PathStd());

        ::umask(savedMask);
        struct stat after {};
        QCOMPARE(::stat(name.constData(), &after), 0);
        // A new inode means the file was replaced rather than edited in place, so owner, group and
        // mode had to be carried over to it.
        QVERIFY(after.st_ino != before.st_ino); // rewritten
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode & 07777, static_cast<mode_t>(mode));
    }

    void newFileTakesTheUmask()
    {
        const mode_t savedMask = ::umask(077);
        PartVariables::ReadIniValue("system", "Refresh Time", "1", PathStd());
        ::umask(savedMask);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(Path()).constData(), &info), 0);
        // Under umask 077 a newly created file ends up as 0600, with no group or other bits.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }

    // Programs saving settings at the same moment take turns on the file:
    // each changes only its own keys, and no key of another is lost. Every
    // writer adds keys of its own, each once, so a single lost update
    // anywhere leaves a key missing at the end.
    void concurrentWritersLoseNoKey()
    {
        // Four writers with 25 keys each give 100 distinct keys, each written once.
        constexpr int kWriters = 4;
        constexpr int kKeysEach = 25;
        // The pipe is a start gate: each child blocks in read until every write end is closed, and
        // then read returns 0.
        int start[2];
        QCOMPARE(::pipe(start), 0);
        std::vector<pid_t> children;
        for (int writer = 0; writer < kWriters; ++writer) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(start[1]);
                char go = 0;
                const bool started = ::read(start[0], &go, 1) == 0; // all start when the pipe closes
                bool written = started;
                // WriteString comes first in the && so every key is still tried after a failed
                // write.
                for (int i = 0; i < kKeysEach; ++i)
                    written =
                        ProfileFile::WriteString("system", "Key " + std::to_string(writer) + "-" + std::to_string(i),
                                                 std::to_string(i), PathStd()) &&
                        written;
                ::_exit(written ? 0 : 1);
            }
            children.push_back(child);
        }
        ::close(start[0]);
        ::close(start[1]);
        // Every child must exit normally with status 0, meaning each of its writes reported
        // success.
        for (const pid_t child : children) {
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        const std::string text = ReadAll(Path()).toStdString();
        for (int writer = 0; writer < kWriters; ++writer)
            for (int i = 0; i < kKeysEach; ++i) {
                const std::string key = "Key " + std::to_string(writer) + "-" + std::to_string(i);
                // A key missing from the final text reads as "lost", which fails the check and
                // names the key.
                const auto value = ProfileFile::GetStringFromText(text, "system", key).value_or("lost");
                QVERIFY2(value == std::to_string(i), key.c_str());
            }
    }

    // Killed in the middle of writing a settings file, a run leaves
    // the old file or the new one, whole, and at most its temporary file,
    // which the next write removes once it is stale.
    void killedWritesLeaveWholeFilesAndNoDebris()
    {
        // Large enough that writing and syncing it is most of a write.
        const QByteArray padding = "; " + QByteArray(256 * 1024, 'x') + "\n";
        // The settings file starts with Refresh Time=1 after the large padding, so one full write
        // takes a while.
        WriteFile(Path(), padding + "[system]\nRefresh Time=1\n");
        int leftBehind = 0;
        for (int round = 0; round < 12; ++round) {
            const pid_t child = ::fork();
            if (child == 0) {
                // The child writes 2, 1, 2, … without end (i = 0 writes "2") until it is killed.
                for (int i = 0;; ++i)
                    ProfileFile::WriteString("system", "Refresh Time", i % 2 ? "1" : "2", PathStd());
            }
            // The wait grows from 10 ms in round 0 to 153 ms in round 11, so the kills land at
            // different points in a write.
            QTest::qWait(10 + 13 * round);
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);

            const QByteArray now = ReadAll(Path());
            // After a kill the file must be the whole old text or the whole new one, never a mix
            // or a truncated copy.
            QVERIFY(now == padding + "[system]\nRefresh Time=1\n" || now == padding + "[system]\nRefresh Time=2\n");
            for (const auto& name : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden)) {
                if (name == "rk9417EV.ini")
                    continue;
                // Any other file must be a temporary with this name prefix.
                QVERIFY2(name.startsWith(".rk9417EV.ini.rk9417-tmp."), qPrintable(name));
                const QByteArray path = QFile::encodeName(dir_.filePath(name));
                struct stat info {};
                QCOMPARE(::stat(path.constData(), &info), 0);
                // A file already two minutes old was aged in an earlier round and is not counted
                // again.
                if (info.st_mtime < ::time(nullptr) - 60)
                    continue; // left by an earlier round, already made stale
                // Access and modification times are set two minutes back so the final write sees
                // the file as stale.
                const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
                QCOMPARE(::utimensat(AT_FDCWD, path.constData(), old, 0), 0);
                ++leftBehind;
            }
        }
        QVERIFY(ProfileFile::WriteString("system", "Refresh Time", "3", PathStd()));
        // After one successful write only the settings file is left, so every aged temporary was
        // removed.
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"rk9417EV.ini"});
        // The count is only reported, because whether a kill lands inside a write varies from run
        // to run.
        qInfo("%d of 12 killed writers left a temporary file", leftBehind);
    }
};

QTEST_GUILESS_MAIN(TestProfileFile)
#include "tst_profilefile.moc"
