#include "adapter/i2cdev/I2cOs.h"

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <unistd.h>

std::string I2cOs::GroupOf(const std::string& path) const
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    // /etc/group read directly: the name service library does not link into
    // the statically linked test programs.
    std::ifstream groups("/etc/group");
    const std::string gid = std::to_string(info.st_gid);
    std::string line;
    while (std::getline(groups, line)) {
        // name:password:gid:members
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        const auto third = second == std::string::npos ? second : line.find(':', second + 1);
        if (third != std::string::npos && line.compare(second + 1, third - second - 1, gid) == 0)
            return line.substr(0, first);
    }
    return {};
}

int I2cOs::CreateTimer()
{
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

int I2cOs::SetTimer(int fd, long delayMs)
{
    itimerspec when{};
    when.it_value.tv_sec = delayMs / 1000;
    when.it_value.tv_nsec = (delayMs % 1000) * 1'000'000L;
    return ::timerfd_settime(fd, 0, &when, nullptr) < 0 ? -errno : 0;
}

bool I2cOs::NodeProcessedByUdev(const std::string& path) const
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
        return true;
    std::error_code ec;
    return std::filesystem::exists(
        udevDataRoot_ / ("c" + std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev))), ec);
}

int I2cOs::WatchDirectory(const std::filesystem::path& dir)
{
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0)
        return -errno;
    if (::inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
        const int error = errno;
        ::close(watch);
        return -error;
    }
    return watch;
}

int I2cOs::WatchPath(const std::string& path)
{
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0)
        return -errno;
    // IN_ATTRIB comes with every change of the link count: unlinking a node
    // that is still open gives no IN_DELETE_SELF until the last close.
    if (::inotify_add_watch(watch, path.c_str(), IN_ATTRIB | IN_DELETE_SELF) < 0) {
        const int error = errno;
        ::close(watch);
        return -error;
    }
    return watch;
}

int I2cOs::WatchNode(int fd, const std::string&)
{
    // The open descriptor's own link in /proc leads to the very node opened,
    // even if another took its name meanwhile.
    return WatchPath("/proc/self/fd/" + std::to_string(fd));
}

bool I2cOs::NodeLinked(int fd) const
{
    struct stat info {};
    // A descriptor that cannot be asked is taken as still linked: the bus's
    // own events and failures decide then.
    return ::fstat(fd, &info) != 0 || info.st_nlink > 0;
}

int SystemI2cOs::Open(const std::string& path, int flags)
{
    int fd = -1;
    do
        fd = ::open(path.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    return fd < 0 ? -errno : fd;
}

int SystemI2cOs::Ioctl(int fd, unsigned long request, unsigned long argument)
{
    const int result = ::ioctl(fd, request, argument);
    return result < 0 ? -errno : result;
}

int SystemI2cOs::Close(int fd)
{
    // A close interrupted by a signal has still released the descriptor on
    // Linux, so it is not repeated.
    return ::close(fd) < 0 ? -errno : 0;
}

void SystemI2cOs::Diagnose(std::string_view line)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
}
