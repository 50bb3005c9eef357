/*
 * Mounts test file systems in a private mount namespace and makes folders and links owned by
 * another user. Tmpfs and MakeReadOnly first call Unshare, which moves the process into its own
 * namespace once and keeps the outcome, and they report a non-empty outcome as their failure.
 * OwnedFolder and OwnedLink need no namespace and end the program when they fail.
 */
#include "PrivateMounts.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateMounts {
namespace {

// Reads errno when called, so it must come straight after the failing call, before anything else
// can set errno.
QString ErrnoReason(const char* what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// Once per process: a namespace of its own, with no mount shared back out.
QString Unshare()
{
    // Only the first caller sets this static; every later caller gets that same reason, so a
    // failed unshare is never tried again.
    static const QString reason = [] {
        if (::geteuid() != 0)
            return QStringLiteral("mounting a file system of the test's own needs root");
        if (::unshare(CLONE_NEWNS) != 0)
            return ErrnoReason("cannot make a mount namespace of the test's own");
        // Without this step, mounts made here could still propagate to the namespace the process
        // left.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return ErrnoReason("cannot make the test's mounts private");
        return QString();
    }();
    return reason;
}

} // namespace

Tmpfs::Tmpfs(const QString& folder, int sizeBytes) : folder_(QFile::encodeName(folder)), failure_(Unshare())
{
    if (!failure_.isEmpty())
        return;
    const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        failure_ = ErrnoReason("cannot mount a tmpfs");
}

// Unmounted, the folder is an empty folder again and goes with its test's
// temporary folder.
Tmpfs::~Tmpfs()
{
    // Only a mount this object made is undone; MNT_DETACH detaches it even while files on it are
    // still open.
    if (failure_.isEmpty())
        ::umount2(folder_.constData(), MNT_DETACH);
}

QString MakeReadOnly(const QString& folder)
{
    if (const QString reason = Unshare(); !reason.isEmpty())
        return reason;
    if (::mount(nullptr, QFile::encodeName(folder).constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return ErrnoReason("cannot make the file system read-only");
    return {};
}

QString OwnedFolder(const QString& folder, mode_t mode, uid_t owner)
{
    const QByteArray bytes = QFile::encodeName(folder);
    // Only the last folder gets owner and mode; parents that mkpath creates keep root as their
    // owner.
    if (!QDir().mkpath(folder) || ::chown(bytes.constData(), owner, owner) != 0 ||
        ::chmod(bytes.constData(), mode) != 0)
        qFatal("cannot prepare %s", bytes.constData());
    return folder;
}

void OwnedLink(const QString& target, const QString& link, uid_t owner)
{
    const QByteArray bytes = QFile::encodeName(link);
    if (::symlink(QFile::encodeName(target).constData(), bytes.constData()) != 0 ||
        ::lchown(bytes.constData(), owner, owner) != 0)
        qFatal("cannot make the link %s", bytes.constData());
}

} // namespace PrivateMounts
