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
    if (sigismember(&previousMask_, SIGINT) == 0 || sigismember(&previousMask_, SIGTERM) == 0)
        while (Take() != 0) {
        }
    sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
}

int SignalHold::Take()
{
    const sigset_t stop = StopSet();
    const timespec now{};
    const int signal = sigtimedwait(&stop, nullptr, &now);
    return signal > 0 ? signal : 0;
}

const char* SignalHold::Name(int signal)
{
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}
