#include "ctl/ChargerBus.h"
#include "ctl/CtlCommands.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <poll.h>

namespace CtlWatch {
namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void RequestStop(int)
{
    g_stopRequested = 1;
}

// SIGINT and SIGTERM end the watch between ticks. They stay blocked while
// a tick runs, so a tick whose writes go through finishes all four (one
// whose writes fail ends after the attempt in progress: see ChargerBus),
// and are let through only inside ppoll: a signal can never slip in
// between the check of the flag and the wait. The wait also watches the adapter's device
// events, so a bridge pulled out or plugged back is handled as it happens,
// not at the next tick.
class StopSignals {
public:
    StopSignals()
    {
        sigemptyset(&stopSet_);
        sigaddset(&stopSet_, SIGINT);
        sigaddset(&stopSet_, SIGTERM);
        sigprocmask(SIG_BLOCK, &stopSet_, &previousMask_);
        waitMask_ = previousMask_;
        sigdelset(&waitMask_, SIGINT);
        sigdelset(&waitMask_, SIGTERM);
        struct sigaction action {};
        action.sa_handler = RequestStop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: the wait returns at once
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
    }

    ~StopSignals()
    {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
        sigprocmask(SIG_SETMASK, &previousMask_, nullptr);
    }

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool StopRequested() const { return g_stopRequested != 0; }

    // Sleeps until the deadline on the monotonic clock, handling the
    // adapter's events as they come; false when a stop signal came first.
    bool WaitUntil(const timespec& deadline, AdapterEvents* events) const
    {
        pollfd watched{events ? events->EventDescriptor() : -1, POLLIN, 0};
        while (!StopRequested()) {
            const timespec remaining = Remaining(deadline);
            if (remaining.tv_sec < 0)
                return true;
            const int ready = ppoll(&watched, 1, &remaining, &waitMask_);
            if (ready == 0)
                return true;
            if (ready > 0 && (watched.revents & POLLIN) != 0)
                events->HandleEvents();
            else if (ready > 0)
                watched.fd = -1; // an error on it: the ticks go on without events
        }
        return false;
    }

private:
    static timespec Remaining(const timespec& deadline)
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1'000'000'000;
            --left.tv_sec;
        }
        if (left.tv_sec == 0 && left.tv_nsec == 0)
            left.tv_sec = -1;
        return left;
    }

    sigset_t stopSet_{};
    sigset_t previousMask_{};
    sigset_t waitMask_{};
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

timespec Later(timespec time, int64_t nanoseconds)
{
    constexpr int64_t kPerSecond = 1'000'000'000;
    const int64_t total = time.tv_nsec + nanoseconds;
    time.tv_sec += static_cast<time_t>(total / kPerSecond);
    time.tv_nsec = static_cast<long>(total % kPerSecond);
    return time;
}

bool Before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

struct TickOutcome {
    bool allWritten = true;
    bool refused = false; // the file held a value outside the limits
    int stopSignal = 0;   // ended the tick on a failing bus
};

// One tick: the file's values when it can be read and, unless --force, lie
// within the limits; else the last good ones.
TickOutcome RunTick(int64_t tick, const CtlOptions::Options& options, InputDataFile::Values& last, ChargerBus& bus,
                    CtlOutput& output)
{
    bus.BeginSet();
    auto outcome = InputDataFile::Read(options.operands[0]);
    std::string reason = outcome.reason;
    bool refused = false;
    if (outcome.values && !options.force) {
        reason = CtlCommands::FileLimitRefusal(*outcome.values);
        refused = !reason.empty();
    }
    const bool fromFile = outcome.values && !refused;
    if (fromFile)
        last = std::move(*outcome.values);
    if (refused)
        output.Message(reason);
    output.Tick(tick, fromFile, fromFile ? std::string() : reason);
    if (fromFile)
        CtlCommands::WarnAboutLimits(last, output);
    const bool allWritten = CtlCommands::WriteFileValues(bus, last, false, output);
    return {allWritten, refused, bus.StopSignal()};
}

} // namespace

ExitCode Run(const CtlOptions::Options& options, CtlOutput& output)
{
    // A file that cannot be written from the start is refused before the
    // adapter is opened; later ticks fall back on its last good values.
    ExitCode failure = ExitCode::Success;
    auto last = CtlCommands::ReadFileToWrite(options, output, failure);
    if (!last)
        return failure;
    // A watch may be started before the bridge is plugged in: its ticks
    // fail until the adapter arrives, then write.
    auto bus = CtlCommands::OpenBus(options, output, failure, CtlCommands::AdapterWait::WhenEventsWatched);
    if (!bus)
        return failure;
    return RunOn(options, output, std::move(*last), *bus);
}

ExitCode RunOn(const CtlOptions::Options& options, CtlOutput& output, InputDataFile::Values first, ChargerBus& bus)
{
    std::optional<InputDataFile::Values> last(std::move(first));
    StopSignals signals;
    bool allWritten = true;
    bool anyRefused = false;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (int64_t tick = 1; !signals.StopRequested(); ++tick) {
        const auto outcome = RunTick(tick, options, *last, bus, output);
        allWritten = outcome.allWritten && allWritten;
        anyRefused = outcome.refused || anyRefused;
        output.Flush();
        if (outcome.stopSignal != 0)
            return CtlCommands::StoppedBy(outcome.stopSignal);
        if (options.count && tick >= *options.count)
            break;
        // Ticks keep to their schedule; one that overran starts the next at once.
        deadline = Later(deadline, options.periodNanoseconds);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (Before(deadline, now))
            deadline = now;
        if (!signals.WaitUntil(deadline, bus.Events()))
            break;
    }
    if (!allWritten)
        return ExitCode::TransactionFailed;
    return anyRefused ? ExitCode::Usage : ExitCode::Success;
}

} // namespace CtlWatch
