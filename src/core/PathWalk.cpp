/*
 * Walks a path part by part from an open folder, holding each folder as an O_PATH descriptor and
 * reading and following links itself, so that the refusal rules apply to every link followed and
 * every folder entered. Walker keeps the folder it stands in (at_) and a queue of parts still to
 * walk (pending_), and a followed link's target goes into the front of that queue. Run takes parts
 * off the queue until the last one is found or a rule refuses. OpenForReading walks with the last
 * link followed, then opens the file by name from the held folder and checks that it is the file
 * looked at, trying again when it was replaced meanwhile.
 */
#include "core/PathWalk.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace PathWalk {
namespace {

constexpr int kMaxLinkHops = 40;        // as the kernel's own limit
constexpr mode_t kNewFolderMode = 0777; // as mkdir -p: the umask decides

std::string Reason(int code)
{
    return std::system_category().message(code);
}

// Joins names for messages: ("", "a") gives "a", ("/", "a") gives "/a", and ("x", "a") gives
// "x/a".
std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The parts of a path, in order; empty parts and "." are no step at all.
std::deque<std::string> Parts(const std::string& path)
{
    std::deque<std::string> parts;
    std::size_t start = 0;
    // The loop runs once more past a trailing slash and ends when start reaches size + 1:
    // "a//./b/" gives a and b, and "/" gives nothing.
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start && path.compare(start, end - start, ".") != 0)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool NamesAFile(const std::string& path)
{
    // False for a path ending in "/", "." or "..": "a/b" names a file, and "a/.." does not.
    const auto slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return !last.empty() && last != "." && last != "..";
}

std::string ReadLink(int linkFd, bool& ok)
{
    std::vector<char> buffer(256);
    while (true) {
        // The empty name with the link's own O_PATH descriptor reads that link. A result that
        // fills the buffer may have been cut, so the buffer is doubled and the link read again; an
        // empty target sets ok to false.
        const ssize_t length = ::readlinkat(linkFd, "", buffer.data(), buffer.size());
        ok = length > 0;
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

// The folder the walk stands in and how messages name it.
struct Position {
    UniqueFd folder;
    struct stat info {};
    std::string shown; // "" for the current folder
};

class Walker {
public:
    Walker(const Options& options, Found& found, std::string& error, Outcome& outcome)
        : options_(options), found_(found), error_(error), outcome_(outcome)
    {
    }

    bool Run(const std::string& path);

private:
    bool Fail(Failure failure, int code, std::string text)
    {
        outcome_ = {failure, code};
        error_ = std::move(text);
        return false;
    }
    bool CannotReach(const std::string& shown, int code)
    {
        // Only a part that is not there counts as Missing; any other errno counts as Other.
        return Fail(code == ENOENT ? Failure::Missing : Failure::Other, code,
                    "cannot reach " + shown + ": " + Reason(code));
    }
    bool StartAt(const std::string& folder, std::string shown);
    bool Enter(UniqueFd& folder, std::string shown);
    bool OpenPart(const std::string& name, bool last, UniqueFd& part);
    bool MayFollow(const struct stat& link, const std::string& shown);
    bool FollowLink(int linkFd, const struct stat& link, const std::string& shown);
    bool Finish(const std::string& name, bool exists, const struct stat& info);

    const Options& options_;
    Found& found_;
    std::string& error_;
    Outcome& outcome_;
    Position at_;
    // Parts still to walk, in order; a followed link's target parts go to the front.
    std::deque<std::string> pending_;
    // Links followed over the whole walk, counted against kMaxLinkHops; a link met again counts
    // again, so a loop of links ends in ELOOP.
    int hops_ = 0;
};

bool Walker::StartAt(const std::string& folder, std::string shown)
{
    // O_PATH opens the starting folder only to walk from, without reading it.
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid())
        return CannotReach(folder, errno);
    return Enter(fd, std::move(shown));
}

bool Walker::Enter(UniqueFd& folder, std::string shown)
{
    struct stat info {};
    if (::fstat(folder.Get(), &info) != 0)
        return CannotReach(shown.empty() ? "." : shown, errno);
    // The descriptor is taken only once fstat has worked; on failure the caller still holds it.
    at_.folder.Reset(folder.Release());
    at_.info = info;
    at_.shown = std::move(shown);
    return true;
}

// The part itself, never what it links to; a folder that is missing on the
// way is made when asked to. A last part that is not there is no failure:
// part stays closed.
bool Walker::OpenPart(const std::string& name, bool last, UniqueFd& part)
{
    const auto open = [&] { return ::openat(at_.folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); };
    part.Reset(open());
    // After mkdirat the part is opened again, EEXIST included, since another process may have made
    // the folder in between.
    if (!part.Valid() && errno == ENOENT && !last && options_.makeFolders) {
        if (::mkdirat(at_.folder.Get(), name.c_str(), kNewFolderMode) != 0 && errno != EEXIST)
            return CannotReach(Join(at_.shown, name), errno);
        part.Reset(open());
    }
    // errno here comes from the last openat.
    if (part.Valid() || (last && errno == ENOENT))
        return true;
    return CannotReach(Join(at_.shown, name), errno);
}

bool Walker::MayFollow(const struct stat& link, const std::string& shown)
{
    // Checked in order: a link of one's own is always followed; another user's link in a shared
    // sticky folder is refused unless the folder's owner owns it; anywhere else it is followed,
    // except when running as root.
    const uid_t self = ::geteuid();
    if (link.st_uid == self)
        return true;
    if (PlantedByOther(link, at_.info))
        return Fail(Failure::Refused, EPERM,
                    "not following the link " + shown + InSharedFolder(at_.shown.empty() ? "." : at_.shown));
    if (self != 0)
        return true;
    return Fail(Failure::Refused, EPERM,
                "not following the link " + shown +
                    ": it belongs to another user, and running as root no other user's link is followed");
}

bool Walker::FollowLink(int linkFd, const struct stat& link, const std::string& shown)
{
    if (!MayFollow(link, shown))
        return false;
    // Counted before the link is read, so the 41st link fails with ELOOP.
    if (++hops_ > kMaxLinkHops)
        return Fail(Failure::Other, ELOOP, shown + ": " + Reason(ELOOP));
    bool ok = false;
    const std::string target = ReadLink(linkFd, ok);
    if (!ok)
        return Fail(Failure::Other, errno != 0 ? errno : EINVAL, "cannot read the link " + shown);
    auto parts = Parts(target);
    // A link as the last part that names a folder ("dir/", "..") leads to
    // no file: found as such below.
    if (pending_.empty() && (target.back() == '/' || !NamesAFile(target)))
        parts.emplace_back(".");
    pending_.insert(pending_.begin(), parts.begin(), parts.end());
    // An absolute target restarts at "/"; a relative one is walked on from the folder the link
    // lies in, which at_ still holds.
    if (target.front() == '/')
        return StartAt("/", "/");
    return true;
}

bool Walker::Finish(const std::string& name, bool exists, const struct stat& info)
{
    found_.folderInfo = at_.info;
    found_.folderShown = at_.shown.empty() ? "." : at_.shown;
    found_.name = name;
    found_.shown = Join(at_.shown, name);
    found_.exists = exists;
    found_.info = info;
    // The folder descriptor moves to found_ and leaves at_ closed; outcome_ goes back to None.
    found_.folder.Reset(at_.folder.Release());
    outcome_ = {};
    return true;
}

bool Walker::Run(const std::string& path)
{
    // A NUL would end the name early at the system calls.
    if (path.empty() || path.find('\0') != std::string::npos)
        return Fail(Failure::Other, EINVAL, "no usable file name");
    if (!NamesAFile(path))
        return Fail(Failure::Other, EISDIR, path + " is not a file name");
    // A relative path starts at ".", shown as "", so messages name the parts as the path gave
    // them.
    if (!(path.front() == '/' ? StartAt("/", "/") : StartAt(".", "")))
        return false;
    pending_ = Parts(path);
    while (!pending_.empty()) {
        const std::string name = std::move(pending_.front());
        pending_.pop_front();
        const bool last = pending_.empty();
        const std::string shown = Join(at_.shown, name);
        if (name == ".") // only where a link named a folder
            return Fail(Failure::NotRegular, EISDIR, shown + " is not a regular file");
        UniqueFd part;
        if (!OpenPart(name, last, part))
            return false;
        struct stat info {};
        if (!part.Valid())
            return Finish(name, false, info);
        if (::fstat(part.Get(), &info) != 0)
            return CannotReach(shown, errno);
        // In the middle of a path a link is always followed; as the last part it is followed
        // unless followLastLink is false, and then the link itself is found.
        if (S_ISLNK(info.st_mode) && (!last || options_.followLastLink)) {
            if (!FollowLink(part.Get(), info, shown))
                return false;
            continue;
        }
        if (last)
            return name == ".." ? Fail(Failure::NotRegular, EISDIR, shown + " is not a regular file")
                                : Finish(name, true, info);
        // A file in the middle of the path is reported as ENOTDIR, with failure Other.
        if (!S_ISDIR(info.st_mode))
            return CannotReach(shown, ENOTDIR);
        // Each folder entered by name is checked against the folder it lies in; ".." is left out
        // of that check.
        if (name != ".." && PlantedByOther(info, at_.info))
            return Fail(Failure::Refused, EPERM,
                        "not using the folder " + shown + InSharedFolder(at_.shown.empty() ? "." : at_.shown));
        if (!Enter(part, shown))
            return false;
    }
    return Fail(Failure::Other, EISDIR, path + " is not a file name");
}

} // namespace

bool SharedSticky(const struct stat& folder)
{
    // Both the sticky bit and write for others are needed: a 1777 folder like /tmp counts, and a
    // 0777 folder without the sticky bit does not.
    return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

bool PlantedByOther(const struct stat& entry, const struct stat& folder)
{
    // An entry of one's own, or of the folder's owner, is never counted as planted, and outside a
    // shared sticky folder no entry is.
    return SharedSticky(folder) && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

std::string InSharedFolder(const std::string& folder)
{
    return ": it belongs to another user and lies in " + folder + ", a folder everyone may write to";
}

bool Walk(const std::string& path, const Options& options, Found& found, std::string& error, Outcome& outcome)
{
    // A fresh Walker each call; its results reach the caller only through found, error and
    // outcome.
    return Walker(options, found, error, outcome).Run(path);
}

namespace {

enum class Opened { Yes, No, Replaced };

// One look and open; Replaced when the name led to another file by the
// time it was opened (a writer replaced it whole).
Opened TryOpenForReading(const std::string& path, UniqueFd& fd, std::string& error, Outcome& outcome)
{
    Found found;
    // Default options: the last link is followed and no folder is made.
    if (!Walk(path, {}, found, error, outcome)) {
        // A folder on the way that is not there: the file is missing.
        if (outcome.failure == Failure::Missing)
            error = "cannot open " + path + ": " + Reason(outcome.code);
        return Opened::No;
    }
    const auto fail = [&](Failure failure, int code, std::string text) {
        outcome = {failure, code};
        error = std::move(text);
        return Opened::No;
    };
    if (!found.exists)
        return fail(Failure::Missing, ENOENT, "cannot open " + found.shown + ": " + Reason(ENOENT));
    if (!S_ISREG(found.info.st_mode))
        return fail(Failure::NotRegular, EINVAL, found.shown + " is not a regular file");
    if (PlantedByOther(found.info, found.folderInfo))
        return fail(Failure::Refused, EPERM, "not reading " + found.shown + InSharedFolder(found.folderShown));
    // Opened by name from the held folder: with O_NOFOLLOW a link put there meanwhile fails with
    // ELOOP, and with O_NONBLOCK a FIFO put there does not block the open; both cases lead to a
    // new try.
    fd.Reset(
        ::openat(found.folder.Get(), found.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) {
        const int code = errno;
        // The name has vanished or has become a link since the look: look again.
        if (code == ENOENT || code == ELOOP)
            return Opened::Replaced;
        return fail(Failure::Other, code, "cannot open " + found.shown + ": " + Reason(code));
    }
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0)
        return fail(Failure::Other, errno, "cannot open " + found.shown + ": " + Reason(errno));
    // The same device and inode as the file looked at, or it was replaced between the look and the
    // open.
    return opened.st_dev == found.info.st_dev && opened.st_ino == found.info.st_ino ? Opened::Yes : Opened::Replaced;
}

} // namespace

int OpenForReading(const std::string& path, std::string& error, Outcome& outcome)
{
    // What is opened must be what was looked at; a file put in its place
    // meanwhile is looked at in turn.
    constexpr int kAttempts = 100;
    // Each try walks the path afresh; only a replaced file loops, up to 100 times.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        UniqueFd fd;
        switch (TryOpenForReading(path, fd, error, outcome)) {
        case Opened::Yes:
            return fd.Release();
        case Opened::No:
            return -1;
        case Opened::Replaced:
            break;
        }
    }
    outcome = {Failure::Other, EAGAIN};
    error = path + " was replaced " + std::to_string(kAttempts) + " times while it was opened";
    return -1;
}

} // namespace PathWalk
