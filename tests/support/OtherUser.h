#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace OtherUser {

// Whether a throwaway user (that uid as its group, no other groups) may run
// the program: a build tree below a private folder, such as a clone in
// root's home, is out of its reach, and a test that runs the program as it
// then has nothing to show. Asked in a child, so that the test keeps root.
inline bool CanRun(uid_t user, const QString& program)
{
    const QByteArray path = QFile::encodeName(program);
    const pid_t child = ::fork();
    if (child == 0) {
        const bool reachable = ::setgroups(0, nullptr) == 0 && ::setgid(user) == 0 && ::setuid(user) == 0 &&
                               ::access(path.constData(), X_OK) == 0;
        ::_exit(reachable ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace OtherUser
