#include "core/LockedFile.h"

#include "core/AtomicWrite.h"
#include "core/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>

namespace LockedFile {
namespace {

// Each retry follows a whole transaction of another process that replaced
// the file between our open and our lock; with many processes sharing the
// file one may wait several turns.
constexpr int kLockAttempts = 1000;

std::string Reason(int code)
{
    return std::system_category().message(code);
}

std::string Named(const Kind& kind, const std::string& path)
{
    return std::string(kind.what) + " " + path;
}

// The whole of an open file.
bool ReadOpenFile(int fd, const std::string& path, const Kind& kind, std::string& text, std::string& error)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = Named(kind, path) + " is not a regular file";
        return false;
    }
    text.clear();
    char buffer[4096];
    while (text.size() <= kind.maxSize) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read " + Named(kind, path) + ": " + Reason(errno);
            return false;
        }
        if (got == 0)
            return true;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    error = Named(kind, path) + " is too large to be one";
    return false;
}

// Waits for the lock on the open file; false when the name meanwhile leads
// to another file (replaced by the process that held the lock), which the
// caller then opens again.
bool LockCurrentFile(int fd, const std::string& target, const Kind& kind, bool& replaced, std::string& error)
{
    replaced = false;
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
        error = "cannot lock " + Named(kind, target) + ": " + Reason(errno);
        return false;
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd, &locked) != 0) {
        error = "cannot read " + Named(kind, target) + ": " + Reason(errno);
        return false;
    }
    replaced = ::lstat(target.c_str(), &named) != 0 || named.st_dev != locked.st_dev || named.st_ino != locked.st_ino;
    return !replaced;
}

enum class Step { Done, Failed, Again };

// One try at a transaction on the file the path leads to now.
Step TryUpdate(const std::string& path, const Kind& kind, std::string_view initial, const Change& change,
               std::string& error)
{
    const auto target = AtomicWrite::ResolveLinks(path, error);
    if (!target) {
        error.insert(0, Named(kind, path) + ": ");
        return Step::Failed;
    }
    UniqueFd fd(::open(target->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid() && errno != ENOENT) {
        error = "cannot open " + Named(kind, path) + ": " + Reason(errno);
        return Step::Failed;
    }
    if (!fd.Valid()) {
        // Of several processes creating it, one wins; all then lock it.
        if (AtomicWrite::CreateNew(*target, initial, error) == AtomicWrite::Created::Failed) {
            error.insert(0, std::string(kind.what) + ": ");
            return Step::Failed;
        }
        return Step::Again;
    }
    bool replaced = false;
    if (!LockCurrentFile(fd.Get(), *target, kind, replaced, error))
        return replaced ? Step::Again : Step::Failed;
    std::string text;
    if (!ReadOpenFile(fd.Get(), path, kind, text, error))
        return Step::Failed;
    switch (change(text, error)) {
    case Decision::Keep:
        return Step::Done;
    case Decision::Abandon:
        return Step::Failed;
    case Decision::Save:
        break;
    }
    if (!AtomicWrite::Replace(*target, text, error)) {
        error.insert(0, std::string(kind.what) + ": ");
        return Step::Failed;
    }
    return Step::Done; // the lock goes with the old file's descriptor
}

} // namespace

std::optional<std::string> Read(const std::string& path, const Kind& kind, bool& missing, std::string& error)
{
    missing = false;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        missing = errno == ENOENT;
        error = "cannot open " + Named(kind, path) + ": " + Reason(errno);
        return std::nullopt;
    }
    std::string text;
    if (!ReadOpenFile(fd.Get(), path, kind, text, error))
        return std::nullopt;
    return text;
}

bool Update(const std::string& path, const Kind& kind, std::string_view initial, const Change& change,
            std::string& error)
{
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        switch (TryUpdate(path, kind, initial, change, error)) {
        case Step::Done:
            return true;
        case Step::Failed:
            return false;
        case Step::Again:
            break;
        }
    }
    error = Named(kind, path) + " was replaced " + std::to_string(kLockAttempts) + " times while waiting for it";
    return false;
}

} // namespace LockedFile
