/*
 * Backs the wake descriptor with an epoll instance: Add registers a descriptor for readability
 * under its own number, and Remove deletes it. Failures of either are ignored, and the destructor
 * closes the instance only if it was made.
 */
#include "adapter/i2cdev/WakeSet.h"

#include <sys/epoll.h>
#include <unistd.h>

WakeSet::WakeSet() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

WakeSet::~WakeSet()
{
    if (epoll_ >= 0)
        ::close(epoll_);
}

void WakeSet::Add(int fd)
{
    if (epoll_ < 0 || fd < 0)
        return;
    epoll_event watched{};
    watched.events = EPOLLIN;
    watched.data.fd = fd;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &watched);
}

void WakeSet::Remove(int fd)
{
    if (epoll_ >= 0 && fd >= 0)
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
}
