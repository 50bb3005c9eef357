#include "core/AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kNameAttempts = 100;

std::string SystemReason(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// The file a link points to; the path itself when it is no link or the
// link leads nowhere yet (then the link is replaced by the file).
std::string Target(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr)
        return path;
    return resolved;
}

std::string Directory(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside the target, with a name no other writer uses; created
// with 0666 so that the umask applies as to any new file.
int CreateSibling(const std::string& target, std::string& name)
{
    const auto slash = target.rfind('/');
    const std::string stem = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string prefix = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." + stem + ".";
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = prefix + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Keeps the old file's permissions, writes and flushes to the disk; false
// with reason set at the first step that fails.
bool Fill(int fd, const std::string& target, std::string_view content, std::string& reason)
{
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
        reason = SystemReason("cannot set the permissions of", target);
        return false;
    }
    if (!WriteAll(fd, content)) {
        reason = SystemReason("cannot write", target);
        return false;
    }
    if (::fsync(fd) != 0) {
        reason = SystemReason("cannot flush", target);
        return false;
    }
    return true;
}

} // namespace

AtomicFile::~AtomicFile()
{
    Discard();
}

void AtomicFile::Discard()
{
    if (fd_ < 0)
        return;
    ::close(fd_);
    ::unlink(sibling_.c_str());
    fd_ = -1;
}

bool AtomicFile::Begin(const std::string& path, std::string& reason)
{
    Discard();
    if (path.empty() || path.find('\0') != std::string::npos) {
        reason = "no usable file name";
        return false;
    }
    target_ = Target(path);
    struct stat info {};
    if (::stat(target_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        reason = target_ + " is not a regular file";
        return false;
    }
    fd_ = CreateSibling(target_, sibling_);
    if (fd_ < 0) {
        reason = SystemReason("cannot create a file in", Directory(target_));
        return false;
    }
    return true;
}

bool AtomicFile::Commit(std::string_view content, std::string& reason)
{
    if (fd_ < 0) {
        reason = "no file begun";
        return false;
    }
    if (!Fill(fd_, target_, content, reason)) {
        Discard();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(sibling_.c_str(), target_.c_str()) != 0) {
        reason = SystemReason("cannot replace", target_);
        ::unlink(sibling_.c_str());
        return false;
    }
    // The rename itself reaches the disk with the directory.
    const int dir = ::open(Directory(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool AtomicFile::Replace(const std::string& path, std::string_view content, std::string& reason)
{
    AtomicFile file;
    return file.Begin(path, reason) && file.Commit(content, reason);
}
