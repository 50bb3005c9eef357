#include "core/AtomicWrite.h"

#include "core/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/acl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace AtomicWrite {
namespace {

// ".NAME.rk9417-tmp.XXXXXX": hidden, and recognisable as ours when a killed
// run left it behind.
constexpr std::string_view kMarker = ".rk9417-tmp.";
constexpr std::size_t kSuffixLength = 6;
constexpr std::string_view kSuffixCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Keeps the temporary name within the longest name a folder takes.
constexpr std::size_t kLongestBase = 200;
constexpr int kMaxLinkHops = 40;
constexpr int kNameAttempts = 100;

std::string Reason(int code)
{
    return std::system_category().message(code);
}

// The system takes a name up to its first NUL byte; a name holding one
// would land somewhere else than asked.
bool UsableName(const std::string& path, std::string& error)
{
    if (!path.empty() && path.find('\0') == std::string::npos)
        return true;
    error = "no usable file name";
    return false;
}

std::string CannotCreateIn(const std::string& folder, int code)
{
    return "cannot create a file in " + folder + ": " + Reason(code);
}

struct Place {
    std::string folder;
    std::string name;
};

Place Split(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

std::optional<std::string> ReadLink(const std::string& path)
{
    std::vector<char> buffer(256);
    while (true) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

// A sticky folder that everyone may write to (/tmp): anyone can put a file
// or a link there, and only the owner of an entry (or of the folder) can
// take it away again.
bool SharedSticky(const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// Whether an entry of a shared sticky folder was put there by someone else:
// it belongs neither to this user nor to the folder's owner.
bool PlantedByOther(const struct stat& entry, const struct stat& folder)
{
    return SharedSticky(folder) && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

std::string InSharedFolder(const std::string& folder)
{
    return ": it belongs to another user and lies in " + folder + ", a folder everyone may write to";
}

// The kernel's rule for links in shared folders, applied here because the
// kernel never sees these links followed: in a sticky folder that everyone
// may write to, a link is followed only when it belongs to this user or to
// the folder's owner. Following another user's link would let them choose
// which file a write replaces.
bool MayFollow(const std::string& link, const struct stat& linkInfo, std::string& error)
{
    if (linkInfo.st_uid == ::geteuid())
        return true;
    const std::string folder = Split(link).folder;
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0) {
        error = "cannot reach " + folder + ": " + Reason(errno);
        return false;
    }
    if (!PlantedByOther(linkInfo, folderInfo))
        return true;
    error = "not following the link " + link + InSharedFolder(folder);
    return false;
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

// The access control list of the file at target, to be given to its
// replacement: every entry of it, or, where it holds none but the mode's,
// one that says just that, so that a replacement which took named entries
// from its folder's default list loses them again. Nothing, and no error,
// where the file system keeps no such lists.
struct AccessList {
    acl_t acl = nullptr;
    AccessList() = default;
    ~AccessList()
    {
        if (acl != nullptr)
            ::acl_free(acl);
    }
    AccessList(const AccessList&) = delete;
    AccessList& operator=(const AccessList&) = delete;
};

bool ReadAccessList(const std::string& target, AccessList& list, int& code)
{
    list.acl = ::acl_get_file(target.c_str(), ACL_TYPE_ACCESS);
    code = errno;
    return list.acl != nullptr || code == ENOTSUP || code == ENOSYS;
}

// A replacement gets the owner, group, access control list and mode of the
// file it replaces, in that order: changing the owner clears the set-id
// bits that the mode then puts back, and the mode's group bits are the
// list's mask, which the list sets too.
struct Failure {
    std::string what; // "cannot keep the mode of ", empty when nothing failed
    int code = 0;
};

Failure KeepAccess(int fd, const std::string& target, const struct stat& original)
{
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
    if (list.acl != nullptr && ::acl_set_fd(fd, list.acl) != 0)
        return {"cannot keep the access control list of ", errno};
    if (::fchmod(fd, original.st_mode & 07777) != 0)
        return {"cannot keep the mode of ", errno};
    return {};
}

// A synced temporary file in the folder holding contents. A new file is
// created with the mode the umask allows (and the folder's default access
// control list, which the system applies); one that replaces another takes
// its owner, group, access control list and mode, and is private until it
// has them.
bool WriteTemporary(int folder, const Place& place, std::string_view contents, const struct stat* original,
                    std::string& name, std::string& error)
{
    UniqueFd fd(OpenTemporary(folder, place.name, original != nullptr ? 0600 : 0666, name));
    if (!fd.Valid()) {
        error = CannotCreateIn(place.folder, errno);
        return false;
    }
    const std::string target = place.folder + "/" + place.name;
    Failure failure;
    if (!WriteAll(fd.Get(), contents))
        failure = {"cannot write ", errno};
    else if (original != nullptr)
        failure = KeepAccess(fd.Get(), target, *original);
    if (failure.what.empty() && ::fsync(fd.Get()) != 0)
        failure = {"cannot sync ", errno};
    if (!fd.Close() && failure.what.empty())
        failure = {"cannot write ", errno};
    if (failure.what.empty())
        return true;
    ::unlinkat(folder, name.c_str(), 0);
    error = failure.what + target + ": " + Reason(failure.code);
    return false;
}

bool SyncFolder(int folder, const Place& place, std::string& error)
{
    // A folder that may not be read (a write-only drop box) cannot be
    // opened to be synced; the file in it was synced before the rename.
    UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable.Valid())
        return errno == EACCES;
    // Some file systems cannot sync a folder and say so with EINVAL.
    if (::fsync(readable.Get()) == 0 || errno == EINVAL)
        return true;
    error = "cannot sync the folder " + place.folder + ": " + Reason(errno);
    return false;
}

std::optional<Place> OpenFolder(const std::string& path, UniqueFd& folder, std::string& error)
{
    if (!UsableName(path, error))
        return std::nullopt;
    Place place = Split(path);
    if (place.name.empty() || place.name == "." || place.name == "..") {
        error = path + " is not a file name";
        return std::nullopt;
    }
    // Held only as a place to work in: a folder this user may write to but
    // not read (mode 1733) takes a file as the shell's ">" puts one there.
    folder.Reset(::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) {
        error = CannotCreateIn(place.folder, errno);
        return std::nullopt;
    }
    return place;
}

// Where a replacing write lands: the folder of the file path leads to, held
// open, and the file that stands there now, if any.
struct Destination {
    std::string target;
    UniqueFd folder;
    Place place;
    struct stat folderInfo {};
    bool exists = false;
    struct stat original {};
};

// The kernel's rule for regular files in shared folders (protected_regular),
// for root too: a file in a shared sticky folder that belongs neither to
// this user nor to the folder's owner was put there by someone else, who
// can read and change what is written into it, or have it replaced by a
// file they then own or may write.
bool MayWriteOver(const Destination& to, const struct stat& file, std::string& error)
{
    if (!PlantedByOther(file, to.folderInfo))
        return true;
    error = "not writing to " + to.target + InSharedFolder(to.place.folder);
    return false;
}

bool OpenDestination(const std::string& path, Destination& to, std::string& error)
{
    auto target = ResolveLinks(path, error);
    if (!target)
        return false;
    to.target = std::move(*target);
    auto place = OpenFolder(to.target, to.folder, error);
    if (!place)
        return false;
    to.place = std::move(*place);
    if (::fstat(to.folder.Get(), &to.folderInfo) != 0) {
        error = "cannot reach " + to.place.folder + ": " + Reason(errno);
        return false;
    }
    to.exists = ::fstatat(to.folder.Get(), to.place.name.c_str(), &to.original, AT_SYMLINK_NOFOLLOW) == 0;
    if (!to.exists && errno != ENOENT) {
        error = "cannot reach " + to.target + ": " + Reason(errno);
        return false;
    }
    if (to.exists && !S_ISREG(to.original.st_mode)) {
        error = to.target + " is not a regular file";
        return false;
    }
    return !to.exists || MayWriteOver(to, to.original, error);
}

} // namespace

bool IsTemporaryNameFor(std::string_view name, std::string_view target)
{
    const std::string prefix = TemporaryPrefix(target);
    if (name.size() != prefix.size() + kSuffixLength || !name.starts_with(prefix))
        return false;
    return name.substr(prefix.size()).find_first_not_of(kSuffixCharacters) == std::string_view::npos;
}

std::optional<std::string> ResolveLinks(const std::string& path, std::string& error)
{
    if (!UsableName(path, error))
        return std::nullopt;
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT)
                return current; // created by the write
            error = "cannot reach " + current + ": " + Reason(errno);
            return std::nullopt;
        }
        if (!S_ISLNK(info.st_mode))
            return current;
        if (!MayFollow(current, info, error))
            return std::nullopt;
        const auto target = ReadLink(current);
        if (!target || target->empty()) {
            error = "cannot read the link " + current;
            return std::nullopt;
        }
        current = target->front() == '/' ? *target : Split(current).folder + "/" + *target;
    }
    error = path + ": " + Reason(ELOOP);
    return std::nullopt;
}

bool Replace(const std::string& path, std::string_view contents, std::string& error)
{
    Destination to;
    if (!OpenDestination(path, to, error))
        return false;
    RemoveStaleTemporaries(to.folder.Get(), to.place.name);
    std::string temporary;
    if (!WriteTemporary(to.folder.Get(), to.place, contents, to.exists ? &to.original : nullptr, temporary, error))
        return false;
    if (::renameat(to.folder.Get(), temporary.c_str(), to.folder.Get(), to.place.name.c_str()) != 0) {
        error = "cannot replace " + to.target + ": " + Reason(errno);
        ::unlinkat(to.folder.Get(), temporary.c_str(), 0);
        return false;
    }
    return SyncFolder(to.folder.Get(), to.place, error);
}

bool CanReplace(const std::string& path, std::string& error)
{
    Destination to;
    if (!OpenDestination(path, to, error))
        return false;
    std::string trial;
    UniqueFd fd(OpenTemporary(to.folder.Get(), to.place.name, 0600, trial));
    if (!fd.Valid()) {
        error = CannotCreateIn(to.place.folder, errno);
        return false;
    }
    // What the write would fail at after the contents were gathered: giving
    // the new file the old one's owner, access control list and mode.
    const Failure failure = to.exists ? KeepAccess(fd.Get(), to.target, to.original) : Failure{};
    ::unlinkat(to.folder.Get(), trial.c_str(), 0);
    if (failure.what.empty())
        return true;
    error = failure.what + to.target + ": " + Reason(failure.code);
    return false;
}

int OpenForWriting(const std::string& path, int flags, bool& missing, std::string& error)
{
    missing = false;
    Destination to;
    if (!OpenDestination(path, to, error))
        return -1;
    UniqueFd fd(
        ::openat(to.folder.Get(), to.place.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd.Valid()) {
        const int code = errno;
        missing = code == ENOENT;
        error = "cannot open " + to.target + " for writing: " + Reason(code);
        errno = code;
        return -1;
    }
    // What was opened, which may have been made or put there since the
    // look above.
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = to.target + " is not a regular file";
        return -1;
    }
    return MayWriteOver(to, info, error) ? fd.Release() : -1;
}

Created CreateNew(const std::string& path, std::string_view contents, std::string& error)
{
    UniqueFd folder;
    const auto place = OpenFolder(path, folder, error);
    if (!place)
        return Created::Failed;
    RemoveStaleTemporaries(folder.Get(), place->name);
    std::string temporary;
    if (!WriteTemporary(folder.Get(), *place, contents, nullptr, temporary, error))
        return Created::Failed;
    // A hard link fails when the name is taken, where a rename would
    // replace it; file systems without hard links get the same from
    // renameat2.
    int result = ::linkat(folder.Get(), temporary.c_str(), folder.Get(), place->name.c_str(), 0);
    if (result != 0 && errno != EEXIST)
        result = ::renameat2(folder.Get(), temporary.c_str(), folder.Get(), place->name.c_str(), RENAME_NOREPLACE);
    const int code = errno;
    ::unlinkat(folder.Get(), temporary.c_str(), 0);
    if (result != 0) {
        if (code == EEXIST)
            return Created::AlreadyThere;
        error = "cannot create " + path + ": " + Reason(code);
        return Created::Failed;
    }
    return SyncFolder(folder.Get(), *place, error) ? Created::Yes : Created::Failed;
}

} // namespace AtomicWrite
