#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// File systems of a test's own: a tiny tmpfs that fills up, or one made
// read-only. They are mounted in a mount namespace private to the test
// process (the programs it starts share it), so nothing outside sees them
// and none outlives the test. Needs root; what cannot be done says why, for
// a QSKIP.
namespace PrivateMounts {

// A tmpfs of sizeBytes (whole pages) on folder while it lives.
class Tmpfs {
public:
    Tmpfs(const QString& folder, int sizeBytes);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    // Empty when mounted, else why not.
    const QString& Failure() const { return failure_; }

private:
    QByteArray folder_;
    QString failure_;
};

// Makes the file system mounted on folder read-only; empty, or why not.
QString MakeReadOnly(const QString& folder);

// The shapes another user leaves in a shared folder, made as root: folder
// (with its parents) owned by owner with mode, and a link owned by owner.
// A test cannot go on without them, so a failure ends it.
QString OwnedFolder(const QString& folder, mode_t mode, uid_t owner);
void OwnedLink(const QString& target, const QString& link, uid_t owner);

} // namespace PrivateMounts
