#include "ctl/SignalHold.h"

#include <ctime>

namespace {

sigset_t StopSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

SignalHold::SignalHold()
{
    const sigset_t stop = StopSet();
    sigprocmask(SIG_BLOCK, &stop, &previousMask_);
}

SignalHold::~SignalHold()
{
    // Only the outermost hold lets go; it first takes what is still held,
    // which the finished set has answered.
    if (sigismember(&previousMask_, SIGINT) == 0 || sigismember(&previousMask_, SIGTERM) == 0) {
        const sigset_t stop = StopSet();
        const timespec now{};
        while (sigtimedwait(&stop, nullptr, &now) > 0) {
        }
    }
    sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}

int SignalHold::Pending()
{
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGTERM) == 1)
        return SIGTERM;
    if (sigismember(&pending, SIGINT) == 1)
        return SIGINT;
    return 0;
}

const char* SignalHold::Name(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}
