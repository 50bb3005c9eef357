#pragma once

// What the tests of AtomicWrite share: a folder of their own, throwaway
// users, and the access control list tools.

#include "core/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace AtomicWriteTest {

constexpr uid_t kOtherUser = 4242;
constexpr gid_t kOtherGroup = 4343;
constexpr uid_t kThirdUser = 4343;

inline QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

inline bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline std::string Bytes(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

inline struct stat Stat(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        info.st_mode = 0;
    return info;
}

inline void MakeOld(const QString& path)
{
    const timespec old[2] = {{::time(nullptr) - 2 * AtomicWrite::kStaleAfterSeconds, 0},
                             {::time(nullptr) - 2 * AtomicWrite::kStaleAfterSeconds, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, AT_SYMLINK_NOFOLLOW), 0);
}

// Runs check in a child process that is user uid (group gid, no others):
// whether it returned true.
inline bool AsUser(uid_t uid, gid_t gid, const std::function<bool()>& check)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs setfacl or getfacl; the output of the latter, or nothing when the
// tool failed (a file system without access control lists).
inline std::optional<QByteArray> Acl(const QString& tool, const QStringList& arguments)
{
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

inline std::optional<QByteArray> AccessList(const QString& path)
{
    return Acl("getfacl", {"--numeric", "--omit-header", "--absolute-names", path});
}

inline bool SetAcl(const QStringList& arguments)
{
    return Acl("setfacl", arguments).has_value();
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved_); }

private:
    mode_t saved_;
};

// The test's folder, emptied before each test.
class Fixture : public QObject {
protected:
    QTemporaryDir dir_;
    QString Path(const QString& name = QStringLiteral("target.txt")) const { return dir_.filePath(name); }

    // Every name in the folder except the ones named, read as bytes: Qt's
    // listing leaves out names that are not UTF-8.
    QStringList Others(const QStringList& known) const
    {
        QStringList names;
        DIR* folder = ::opendir(QFile::encodeName(dir_.path()).constData());
        while (const dirent* entry = folder != nullptr ? ::readdir(folder) : nullptr) {
            const QString name = QString::fromLatin1(entry->d_name);
            if (name != "." && name != ".." && !known.contains(name))
                names << name;
        }
        if (folder != nullptr)
            ::closedir(folder);
        return names;
    }

    void RemoveAll() const
    {
        const QByteArray folder = QFile::encodeName(dir_.path());
        for (const auto& name : Others({}))
            ::unlink((folder + '/' + name.toLatin1()).constData());
    }

    // A folder of the test's own that other users can pass through.
    QString SharedPath(const QString& name) const
    {
        QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                               QFileDevice::ExeGroup | QFileDevice::ExeOther);
        return Path(name);
    }

    QString MakeFolder(const QString& name, mode_t mode, uid_t owner = 0) const
    {
        const QString folder = SharedPath(name);
        QDir().mkpath(folder);
        const QByteArray bytes = QFile::encodeName(folder);
        if (::chown(bytes.constData(), owner, owner) != 0 || ::chmod(bytes.constData(), mode) != 0)
            qFatal("cannot prepare %s", bytes.constData());
        return folder;
    }
};

} // namespace AtomicWriteTest
