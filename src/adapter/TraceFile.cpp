#include "adapter/TraceFile.h"

#include "core/AtomicWrite.h"
#include "core/TerminalText.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

TraceFile::~TraceFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// The descriptor a name stands for that the system would open again by
// name: a pipe cannot be, and a file would get an offset of its own, so
// that its lines and the program's output would overwrite each other.
// "-" is standard error, as standard output carries the output.
std::optional<int> GivenDescriptor(const std::string& path)
{
    if (path == "/dev/stdout")
        return STDOUT_FILENO;
    if (path == "/dev/stderr" || path == "-")
        return STDERR_FILENO;
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!path.starts_with(prefix))
            continue;
        const std::string_view digits = std::string_view(path).substr(prefix.size());
        int fd = -1;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size())
            return fd;
    }
    return std::nullopt;
}

} // namespace

bool TraceFile::Open(const std::string& path, std::string& reason)
{
    if (path.empty() || path.find('\0') != std::string::npos) {
        reason = "the trace file needs a file name";
        return false;
    }
    if (const auto given = GivenDescriptor(path))
        return OpenDescriptor(*given, path, reason);
    // Under the rules of every file written here: another user's link or
    // file in a shared sticky folder is refused, as is anything but a
    // regular file. Opened for reading too where it may be, to look at how
    // the file ends.
    bool missing = false;
    std::string error;
    int fd = AtomicWrite::OpenForWriting(path, O_RDWR | O_APPEND | O_CREAT, missing, error);
    if (fd < 0 && errno == EACCES)
        fd = AtomicWrite::OpenForWriting(path, O_WRONLY | O_APPEND | O_CREAT, missing, error);
    if (fd < 0) {
        reason = "cannot open the trace file " + path + ": " + error;
        return false;
    }
    fd_ = fd;
    path_ = path;
    lineCut_ = EndsInCutLine(fd);
    return true;
}

// The program's own descriptor, shared with whoever writes to it besides:
// a file is appended to, so that neither overwrites the other's lines,
// and lines are written after whatever the program has buffered for it.
bool TraceFile::OpenDescriptor(int given, const std::string& path, std::string& reason)
{
    const int flags = ::fcntl(given, F_GETFL);
    if (flags < 0) {
        reason = "cannot use the trace file " + path + ": descriptor " + std::to_string(given) + " is not open";
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        reason =
            "cannot use the trace file " + path + ": descriptor " + std::to_string(given) + " is not open for writing";
        return false;
    }
    const int fd = ::fcntl(given, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        reason = "cannot use the trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (flags & O_APPEND) == 0)
        ::fcntl(fd, F_SETFL, flags | O_APPEND);
    fd_ = fd;
    path_ = path;
    sharedStream_ = given == STDOUT_FILENO ? stdout : given == STDERR_FILENO ? stderr : nullptr;
    lineCut_ = EndsInCutLine(fd);
    return true;
}

// A last line without its line end, left by a program that was stopped
// while writing it (another writer, or one without our care): the first
// line of ours then starts on a line of its own.
bool TraceFile::EndsInCutLine(int fd)
{
    struct stat info {};
    char last = '\n';
    return ::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

void TraceFile::Append(std::string_view line)
{
    if (fd_ < 0 || Stopped())
        return;
    if (sharedStream_ != nullptr)
        std::fflush(sharedStream_);
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    std::string text = lineCut_ ? "\n" : "";
    lineCut_ = false;
    text += LocalTimestamp(now);
    text += ' ';
    text += line;
    text += '\n';
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            EndPartialLine(written);
            Stop("cannot write the trace file " + path_ + ": " + reason);
            return;
        }
        // A regular file takes the whole line at once but when it runs out
        // of room; what is left then goes after it.
        written += static_cast<std::size_t>(n);
    }
}

// The file ran out of room in the middle of a line. That part is cut off
// again, which frees room rather than taking more; a file that cannot be
// cut (append-only) gets the line ended instead. Once another program has
// appended after it there is nothing left to mend.
void TraceFile::EndPartialLine(std::size_t written)
{
    if (written == 0)
        return;
    const off_t end = ::lseek(fd_, 0, SEEK_CUR); // just after our last byte, with O_APPEND
    struct stat info {};
    if (end < static_cast<off_t>(written) || ::fstat(fd_, &info) != 0 || info.st_size != end)
        return;
    if (::ftruncate(fd_, end - static_cast<off_t>(written)) == 0)
        return;
    if (::write(fd_, "\n", 1) != 1)
        return; // no room even for that: the next program to append finds the line cut
}

void TraceFile::Stop(const std::string& reason)
{
    failure_ = reason;
    std::fprintf(stderr, "%s\n", TerminalText::Escape(reason).c_str());
    std::fflush(stderr);
    if (onStop_)
        onStop_(failure_);
}

std::string TraceFile::LocalTimestamp(const std::timespec& when)
{
    std::tm local{};
    const std::time_t seconds = when.tv_sec;
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long absolute = std::labs(offsetMinutes);
    char text[96];
    std::snprintf(text, sizeof text, "%s.%03ld%c%02ld:%02ld", date, static_cast<long>(when.tv_nsec / 1'000'000),
                  offsetMinutes < 0 ? '-' : '+', absolute / 60, absolute % 60);
    return text;
}
