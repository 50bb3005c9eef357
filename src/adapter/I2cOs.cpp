#include "adapter/I2cOs.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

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
