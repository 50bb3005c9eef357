#include "core/AtomicWrite.h"

#include "core/PathWalk.h"
#include "core/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <unistd.h>

namespace AtomicWrite {
namespace {

// ".NAME.rk9417-tmp.XXXXXX": hidden, and recognisable as ours when a killed
// run left it behind.
constexpr std::string_view kMarker = ".rk9417-tmp.";
constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kSuffixCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Keeps the temporary name within the longest name a folder takes.
constexpr std::size_t kLongestBase = 200;
constexpr int kNameAttempts = 100;

std::string Reason(int code)
{
    return std::system_category().message(code);
}

std::string CannotCreateIn(const std::string& folder, int code)
{
    return "cannot create a file in " + folder + ": " + Reason(code);
}

// The folder part of a path as the user gave it, for a message about a
// folder on the way that is not there.
std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A held descriptor as a name the system takes, for the calls that take
// names only: it leads to that very file, wherever it is linked from.
std::string DescriptorName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

std::string TemporaryPrefix(std::string_view target)
{
    return "." + std::string(target.substr(0, kLongestBase)) + std::string(kMarker);
}

std::string RandomSuffix()
{
    unsigned char bytes[kSuffixLength] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        thread_local std::mt19937 fallback(std::random_device{}());
        for (auto& byte : bytes)
            byte = static_cast<unsigned char>(fallback());
    }
    std::string suffix;
    for (const unsigned char byte : bytes)
        suffix += kSuffixCharacters[byte % kSuffixCharacters.size()];
    return suffix;
}

// O_EXCL with O_NOFOLLOW: whatever already stands at a name, a planted
// link included, is never opened; the next name is tried instead.
int OpenTemporary(int folder, std::string_view target, mode_t mode, std::string& name)
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = TemporaryPrefix(target) + RandomSuffix();
        const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Temporary files of ours that a killed run left behind: removed once they
// are old enough that no live writer can still be using them.
void RemoveStaleTemporaries(int folder, std::string_view target)
{
    // The folder is held without read access (a write-only drop box takes
    // files too); one that cannot be listed is simply not tidied.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return;
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return;
    }
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        if (!IsTemporaryNameFor(entry->d_name, target))
            continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && now - info.st_mtime >= kStaleAfterSeconds)
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(listing);
}

bool WriteAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// POSIX access control lists as the kernel keeps them, in extended
// attributes: read and given on as they are, with no library to load.
constexpr const char* kAccessListName = "system.posix_acl_access";
constexpr const char* kDefaultListName = "system.posix_acl_default";
// The list's version word ahead of its entries.
constexpr std::size_t kListHeaderSize = 4;

// The extended attribute called name of the file at path; false with errno
// set where it cannot be read (ENODATA: the file has none).
bool ReadAttribute(const std::string& path, const char* name, std::string& value)
{
    // The list may grow between asking its size and reading it.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::getxattr(path.c_str(), name, nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t read = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (read >= 0) {
            value.resize(static_cast<std::size_t>(read));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// The access control list of the file at target, to be given to its
// replacement: every entry of it, or, where it holds none but the mode's,
// that, so that a replacement which took named entries from its folder's
// default list loses them again. Nothing, and no error, where the file
// system keeps no such lists.
struct AccessList {
    bool kept = false;   // the file system keeps access control lists
    std::string entries; // empty where the mode says it all
};

// Read through a descriptor of the file itself, so that no link on the way
// to it can lead elsewhere; by its name where /proc is not mounted.
bool ReadAccessList(const PathWalk::Found& target, AccessList& list, int& code)
{
    UniqueFd file(::openat(target.folder.Get(), target.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file.Valid()) {
        code = errno;
        return false;
    }
    bool read = ReadAttribute(DescriptorName(file.Get()), kAccessListName, list.entries);
    if (!read && errno == ENOENT)
        read = ReadAttribute(target.shown, kAccessListName, list.entries);
    if (read || errno == ENODATA) {
        list.kept = true;
        if (!read)
            list.entries.clear();
        return true;
    }
    code = errno;
    return code == ENOTSUP || code == ENOSYS;
}

bool GiveAccessList(int fd, const AccessList& list)
{
    if (!list.kept)
        return true;
    if (!list.entries.empty())
        return ::fsetxattr(fd, kAccessListName, list.entries.data(), list.entries.size(), 0) == 0;
    return ::fremovexattr(fd, kAccessListName) == 0 || errno == ENODATA;
}

// Whether a folder gives new files a default access control list, which
// then says who may use them rather than the mode they are created with.
bool HasDefaultAccessList(int folder)
{
    std::string entries;
    return ReadAttribute(DescriptorName(folder), kDefaultListName, entries) && entries.size() > kListHeaderSize;
}

// A replacement gets the owner, group, access control list and mode of the
// file it replaces, in that order: changing the owner clears the set-id
// bits that the mode then puts back, and the mode's group bits are the
// list's mask, which the list sets too.
struct Failure {
    std::string what; // "cannot keep the mode of ", empty when nothing failed
    int code = 0;
};

Failure KeepAccess(int fd, const PathWalk::Found& target)
{
    const struct stat& original = target.info;
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return {"cannot write ", errno};
    if ((now.st_uid != original.st_uid || now.st_gid != original.st_gid) &&
        ::fchown(fd, original.st_uid, original.st_gid) != 0)
        return {"cannot keep the owner and group of ", errno};
    AccessList list;
    if (int code = 0; !ReadAccessList(target, list, code))
        return {"cannot read the access control list of ", code};
    // A file system that can read the list but not give it to another file
    // is refused here: the replacement would grant what the mask allows to
    // the whole group.
    if (!GiveAccessList(fd, list))
        return {"cannot keep the access control list of ", errno};
    if (::fchmod(fd, original.st_mode & 07777) != 0)
        return {"cannot keep the mode of ", errno};
    return {};
}

// The mode a new file is created with, before the umask: what the folder's
// default access control list allows, where it has one, or else the
// owner's alone for a private file.
mode_t NewFileMode(const PathWalk::Found& target, NewFile kind)
{
    if (kind == NewFile::Shared || HasDefaultAccessList(target.folder.Get()))
        return 0666;
    return 0600;
}

// A synced temporary file in the folder holding contents. A new file is
// created with the mode the umask allows (and the folder's default access
// control list, which the system applies); one that replaces another takes
// its owner, group, access control list and mode, and is private until it
// has them.
bool WriteTemporary(const PathWalk::Found& target, std::string_view contents, mode_t newMode, std::string& name,
                    std::string& error)
{
    const int folder = target.folder.Get();
    UniqueFd fd(OpenTemporary(folder, target.name, target.exists ? 0600 : newMode, name));
    if (!fd.Valid()) {
        error = CannotCreateIn(target.folderShown, errno);
        return false;
    }
    Failure failure;
    if (!WriteAll(fd.Get(), contents))
        failure = {"cannot write ", errno};
    else if (target.exists)
        failure = KeepAccess(fd.Get(), target);
    if (failure.what.empty() && ::fsync(fd.Get()) != 0)
        failure = {"cannot sync ", errno};
    if (!fd.Close() && failure.what.empty())
        failure = {"cannot write ", errno};
    if (failure.what.empty())
        return true;
    ::unlinkat(folder, name.c_str(), 0);
    error = failure.what + target.shown + ": " + Reason(failure.code);
    return false;
}

bool SyncFolder(const PathWalk::Found& target, std::string& error)
{
    // A folder that may not be read (a write-only drop box) cannot be
    // opened to be synced; the file in it was synced before the rename.
    UniqueFd readable(::openat(target.folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable.Valid())
        return errno == EACCES;
    // Some file systems cannot sync a folder and say so with EINVAL.
    if (::fsync(readable.Get()) == 0 || errno == EINVAL)
        return true;
    error = "cannot sync the folder " + target.folderShown + ": " + Reason(errno);
    return false;
}

// The kernel's rule for regular files in shared folders (protected_regular),
// for root too: a file in a shared sticky folder that belongs neither to
// this user nor to the folder's owner was put there by someone else, who
// can read and change what is written into it, or have it replaced by a
// file they then own or may write.
bool MayWriteOver(const PathWalk::Found& target, const struct stat& file, std::string& error)
{
    if (!PathWalk::PlantedByOther(file, target.folderInfo))
        return true;
    error = "not writing to " + target.shown + PathWalk::InSharedFolder(target.folderShown);
    return false;
}

// What a writer may write over: nothing yet, or a regular file that no
// other user planted.
bool MayWriteAt(const PathWalk::Found& target, std::string& error)
{
    if (!target.exists)
        return true;
    if (!S_ISREG(target.info.st_mode)) {
        error = target.shown + " is not a regular file";
        return false;
    }
    return MayWriteOver(target, target.info, error);
}

// Where a write to path lands: the file the path leads to, its last link
// followed unless asked otherwise, under the walk's rules.
bool FindTarget(const std::string& path, bool followLastLink, PathWalk::Found& target, std::string& error)
{
    PathWalk::Outcome outcome;
    PathWalk::Options options;
    options.followLastLink = followLastLink;
    if (PathWalk::Walk(path, options, target, error, outcome))
        return true;
    if (outcome.failure == PathWalk::Failure::Missing)
        error = CannotCreateIn(FolderOf(path), outcome.code);
    return false;
}

} // namespace

bool IsTemporaryNameFor(std::string_view name, std::string_view target)
{
    const std::string prefix = TemporaryPrefix(target);
    if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix))
        return false;
    return name.substr(prefix.size()).find_first_not_of(kSuffixCharacters) == std::string_view::npos;
}

bool ReplaceAt(const PathWalk::Found& target, std::string_view contents, NewFile kind, std::string& error)
{
    if (!MayWriteAt(target, error))
        return false;
    RemoveStaleTemporaries(target.folder.Get(), target.name);
    std::string temporary;
    if (!WriteTemporary(target, contents, NewFileMode(target, kind), temporary, error))
        return false;
    const int folder = target.folder.Get();
    if (::renameat(folder, temporary.c_str(), folder, target.name.c_str()) != 0) {
        error = "cannot replace " + target.shown + ": " + Reason(errno);
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    return SyncFolder(target, error);
}

bool Replace(const std::string& path, std::string_view contents, std::string& error)
{
    PathWalk::Found target;
    return FindTarget(path, true, target, error) && ReplaceAt(target, contents, NewFile::Shared, error);
}

bool CanReplace(const std::string& path, std::string& error)
{
    PathWalk::Found target;
    if (!FindTarget(path, true, target, error) || !MayWriteAt(target, error))
        return false;
    std::string trial;
    UniqueFd fd(OpenTemporary(target.folder.Get(), target.name, 0600, trial));
    if (!fd.Valid()) {
        error = CannotCreateIn(target.folderShown, errno);
        return false;
    }
    // What the write would fail at after the contents were gathered: giving
    // the new file the old one's owner, access control list and mode.
    const Failure failure = target.exists ? KeepAccess(fd.Get(), target) : Failure{};
    ::unlinkat(target.folder.Get(), trial.c_str(), 0);
    if (failure.what.empty())
        return true;
    error = failure.what + target.shown + ": " + Reason(failure.code);
    return false;
}

int OpenForWritingAt(const PathWalk::Found& target, int flags, bool& missing, std::string& error)
{
    missing = false;
    if (!MayWriteAt(target, error))
        return -1;
    UniqueFd fd(::openat(target.folder.Get(), target.name.c_str(),
                         flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd.Valid()) {
        const int code = errno;
        missing = code == ENOENT;
        error = "cannot open " + target.shown + " for writing: " + Reason(code);
        errno = code;
        return -1;
    }
    // What was opened, which may have been made or put there since the
    // look above.
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = target.shown + " is not a regular file";
        return -1;
    }
    return MayWriteOver(target, info, error) ? fd.Release() : -1;
}

int OpenForWriting(const std::string& path, int flags, bool& missing, std::string& error)
{
    missing = false;
    PathWalk::Found target;
    if (!FindTarget(path, true, target, error))
        return -1;
    return OpenForWritingAt(target, flags, missing, error);
}

Created CreateNewAt(const PathWalk::Found& target, std::string_view contents, NewFile kind, std::string& error)
{
    if (target.exists)
        return Created::AlreadyThere;
    const int folder = target.folder.Get();
    RemoveStaleTemporaries(folder, target.name);
    std::string temporary;
    if (!WriteTemporary(target, contents, NewFileMode(target, kind), temporary, error))
        return Created::Failed;
    // A hard link fails when the name is taken, where a rename would
    // replace it; file systems without hard links get the same from
    // renameat2.
    int result = ::linkat(folder, temporary.c_str(), folder, target.name.c_str(), 0);
    if (result != 0 && errno != EEXIST)
        result = ::renameat2(folder, temporary.c_str(), folder, target.name.c_str(), RENAME_NOREPLACE);
    const int code = errno;
    ::unlinkat(folder, temporary.c_str(), 0);
    if (result != 0) {
        if (code == EEXIST)
            return Created::AlreadyThere;
        error = "cannot create " + target.shown + ": " + Reason(code);
        return Created::Failed;
    }
    return SyncFolder(target, error) ? Created::Yes : Created::Failed;
}

Created CreateNew(const std::string& path, std::string_view contents, std::string& error)
{
    PathWalk::Found target;
    if (!FindTarget(path, false, target, error))
        return Created::Failed;
    return CreateNewAt(target, contents, NewFile::Shared, error);
}

} // namespace AtomicWrite
