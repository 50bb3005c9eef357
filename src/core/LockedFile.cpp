#include "core/LockedFile.h"

#include "core/AtomicWrite.h"
#include "core/PathWalk.h"
#include "core/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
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

std::chrono::steady_clock::duration Pause(std::chrono::steady_clock::duration pause)
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count();
    const timespec span{static_cast<time_t>(nanoseconds / 1'000'000'000),
                        static_cast<long>(nanoseconds % 1'000'000'000)};
    ::nanosleep(&span, nullptr);
    return pause;
}

// The write lock on the whole file, waited for at most kind.lockWait. The
// system has no lock wait with a time limit that a library can use without
// taking a signal over, so the lock is tried again after pauses that grow
// from a millisecond: another process's transaction takes about that long.
bool LockWithin(int fd, const std::string& target, const Kind& kind, std::string& error)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kLongestPause = std::chrono::milliseconds(50);
    const auto deadline = Clock::now() + kind.lockWait;
    auto pause = Clock::duration(std::chrono::milliseconds(1));
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            error = "cannot lock " + Named(kind, target) + ": " + Reason(errno);
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            error = Named(kind, target) + " is locked by another program; gave up after " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kind.lockWait).count()) +
                    " ms";
            return false;
        }
        pause = std::min(Pause(std::min(pause, deadline - now)) * 2, Clock::duration(kLongestPause));
    }
    return true;
}

enum class Step { Done, Failed, Again };

// Waits for the lock on the open file; false when the name meanwhile leads
// to another file (replaced by the process that held the lock), which the
// caller then opens again.
bool LockCurrentFile(int fd, const PathWalk::Found& target, const Kind& kind, bool& replaced, std::string& error)
{
    replaced = false;
    if (!LockWithin(fd, target.shown, kind, error))
        return false;
    struct stat locked {};
    struct stat named {};
    if (::fstat(fd, &locked) != 0) {
        error = "cannot read " + Named(kind, target.shown) + ": " + Reason(errno);
        return false;
    }
    replaced = ::fstatat(target.folder.Get(), target.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
               named.st_dev != locked.st_dev || named.st_ino != locked.st_ino;
    return !replaced;
}

// The file the path leads to now, under the walk's rules; a refusal names
// the file as the caller knows it.
bool FindFile(const std::string& path, const Kind& kind, PathWalk::Found& target, std::string& error)
{
    PathWalk::Outcome outcome;
    if (PathWalk::Walk(path, {}, target, error, outcome))
        return true;
    error.insert(0, Named(kind, path) + ": ");
    return false;
}

// A file that is not there yet is made holding what the change makes of
// initial, so that a change that cannot be written leaves no file at all
// (an empty one would pass for a file emptied by another program).
Step CreateChanged(const PathWalk::Found& target, const Kind& kind, std::string_view initial, const Change& change,
                   std::string& error)
{
    std::string text(initial);
    if (change(text, error) == Decision::Abandon)
        return Step::Failed;
    switch (AtomicWrite::CreateNewAt(target, text, AtomicWrite::NewFile::Private, error)) {
    case AtomicWrite::Created::Yes:
        return Step::Done;
    case AtomicWrite::Created::AlreadyThere:
        return Step::Again; // another process's, just made: changed in turn
    case AtomicWrite::Created::Failed:
        break;
    }
    error.insert(0, std::string(kind.what) + ": ");
    return Step::Failed;
}

// One try at a transaction on the file the path leads to now.
Step TryUpdate(const std::string& path, const Kind& kind, std::string_view initial, const Change& change,
               std::string& error)
{
    PathWalk::Found target;
    if (!FindFile(path, kind, target, error))
        return Step::Failed;
    if (!target.exists)
        return CreateChanged(target, kind, initial, change, error);
    // Open for writing: NFS grants a write lock on no other descriptor.
    bool missing = false;
    UniqueFd fd(AtomicWrite::OpenForWritingAt(target, O_RDWR, missing, error));
    if (!fd.Valid()) {
        if (missing)
            return Step::Again; // removed since the walk
        error.insert(0, Named(kind, path) + ": ");
        return Step::Failed;
    }
    bool replaced = false;
    if (!LockCurrentFile(fd.Get(), target, kind, replaced, error))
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
    if (!AtomicWrite::ReplaceAt(target, text, AtomicWrite::NewFile::Private, error)) {
        error.insert(0, std::string(kind.what) + ": ");
        return Step::Failed;
    }
    return Step::Done; // the lock goes with the old file's descriptor
}

} // namespace

std::optional<std::string> Read(const std::string& path, const Kind& kind, bool& missing, std::string& error)
{
    PathWalk::Outcome outcome;
    UniqueFd fd(PathWalk::OpenForReading(path, error, outcome));
    missing = outcome.failure == PathWalk::Failure::Missing;
    if (!fd.Valid()) {
        error.insert(0, Named(kind, path) + ": ");
        return std::nullopt;
    }
    std::string text;
    if (!ReadOpenFile(fd.Get(), path, kind, text, error))
        return std::nullopt;
    return text;
}

std::optional<std::string> ReadOrCreate(const std::string& path, const Kind& kind, std::string_view initial,
                                        std::string& error)
{
    bool missing = false;
    auto text = Read(path, kind, missing, error);
    if (text || !missing)
        return text;
    PathWalk::Found target;
    if (!FindFile(path, kind, target, error))
        return std::nullopt;
    switch (AtomicWrite::CreateNewAt(target, initial, AtomicWrite::NewFile::Private, error)) {
    case AtomicWrite::Created::Yes:
        return std::string(initial);
    case AtomicWrite::Created::AlreadyThere:
        return Read(path, kind, missing, error); // another process's, just made
    case AtomicWrite::Created::Failed:
        break;
    }
    error.insert(0, std::string(kind.what) + ": ");
    return std::nullopt;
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
