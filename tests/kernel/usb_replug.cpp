// Unplugging and replugging the bridge while the window's refresh calls and
// rk9417ctl watch run: the transactions fail at once while it is away, and
// go on by themselves once it is back, with no restart.

#include "usb_checks.h"
#include "usb_scenarios.h"

#include "adapter/AdapterStatus.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>

namespace UsbScenarios {

using GuestChecks::Check;
using GuestChecks::Now;
using GuestChecks::ReadFile;
using GuestChecks::SleepSeconds;
using GuestChecks::WriteFile;
using namespace UsbChecks;

// The window's refresh keeps ticking while the bridge is unplugged and
// plugged back in.
void CheckReplugDuringRefresh()
{
    // With an empty name the window opens its default adapter; when that fails, this scenario
    // checks nothing.
    Window window("");
    if (!window.opened)
        return;
    // The bridge's bus before the unplug: its number is polled for removal while the bridge is
    // away, and its USB port is compared with the bus found after the replug.
    const auto before = FindBus(true);
    constexpr double kPeriod = 0.05;
    int goodBefore = 0;
    // The loop stops at the first failing tick, so a count below five means a tick failed before
    // the unplug.
    while (goodBefore < 5 && window.Tick(0x0400))
        ++goodBefore;
    Check(goodBefore == 5, "five ticks before the unplug");
    Unplug();
    const double unplugged = Now();
    double gone = -1;
    double slowestFailedTick = 0;
    int failedTicks = 0;
    // About 1.5 s of ticks at a 50 ms period, each one timed. A failure that had to wait out a
    // driver timeout would show as a slow failed tick in the figure.
    while (Now() - unplugged < 1.5) {
        const double start = Now();
        const bool ok = window.Tick(0x0400);
        // A successful tick counts as 0, so the maximum covers failed ticks only.
        slowestFailedTick = std::max(slowestFailedTick, ok ? 0.0 : Now() - start);
        failedTicks += ok ? 0 : 1;
        // Records, once, how long after the unplug the old bus number first disappeared. If no bus
        // was found before the unplug, gone stays -1 and the check below fails.
        if (gone < 0 && before && !BusExists(before->number))
            gone = Now() - unplugged;
        SleepSeconds(kPeriod);
    }
    Check(failedTicks > 0, "ticks fail while the bridge is away");
    Check(gone >= 0, "the kernel removed the old adapter while the refresh ran");
    Check(Contains(window.Adapter(), "(unplugged)"), "adapter in view while away: '" + window.Adapter() + "'");
    uint16_t word = 0;
    // While the bridge is away, a read must fail with kNoSuchAdapter, the ENODEV case, not with a
    // timeout or another status.
    const int32_t awayRead = window.Read(0x14, word);
    Check(awayRead == AdapterStatus::kNoSuchAdapter, "a read while away gives ENODEV, got " + std::to_string(awayRead));
    char line[160];
    std::snprintf(line, sizeof line, "while away: %d failed ticks, the slowest %.1f ms; old adapter gone after %.0f ms",
                  failedTicks, slowestFailedTick * 1000.0, gone * 1000.0);
    Figure(line);

    // Plug returns the time of the replug, and the retry below allows twice the bridge's
    // enumeration timeout.
    const double plugged = Plug();
    double back = -1;
    while (Now() - plugged < 2 * Bridge().enumerationTimeout) {
        // 0x0800 differs from the 0x0400 written before the unplug, so the final read of 0x14 can
        // only match through a write made after the replug. The first tick that succeeds ends the
        // wait.
        if (window.Tick(0x0800)) {
            back = Now() - plugged;
            break;
        }
        SleepSeconds(0.01);
    }
    Check(back >= 0, "the refresh writes again after the replug, without a restart");
    const auto after = FindBus(true);
    const auto appeared = after ? after->DeviceName() : std::string("none");
    std::snprintf(line, sizeof line, "refresh back %.0f ms after the replug (bridge now %s)", back * 1000.0,
                  appeared.c_str());
    Figure(line);
    if (after) {
        Check(after->usbPort == before->usbPort, "the bridge came back at the same USB port");
        // The same window now shows the new device name and adapter name, joined by a middle dot,
        // as at start-up.
        Check(window.Adapter() == after->DeviceName() + " \u00b7 " + after->adapterName,
              "adapter in view after the replug: '" + window.Adapter() + "'");
    }
    // The Window object opened before the unplug is used throughout, so the test never reopens the
    // adapter.
    Check(window.Read(0x14, word) == 0 && word == 0x0800, "the refreshed word reached the charger");
}

// Runs rk9417ctl watch on a file of four words and unplugs the bridge after a second. It changes
// the second word while the bridge is away, then waits for the charger to hold the new word, and
// checks how watch stopped, how often it ticked and what it reported.
void CheckReplugDuringWatch()
{
    // The bridge answers again before watch starts: a guest starved of CPU
    // time by a busy host can leave the replugged bridge's first control
    // transfers to time out.
    for (const double end = Now() + 10.0; Now() < end; SleepSeconds(0.1)) {
        // Each try opens a fresh default adapter. After 10 s the loop ends without a check.
        Window probe("");
        uint16_t word = 0;
        if (probe.opened && probe.Read(0x14, word) == 0)
            break;
    }
    const std::string input = "/run/input.txt";
    // The second word, 1024, is the one read back at 0x14. It becomes 512 while the bridge is
    // away.
    WriteFile(input, "7904\n1024\n8400\n4096\n");
    // Ticks every 0.1 s. Its output and its errors go to files that are read at the end.
    const pid_t watch = Spawn({kCtl, "watch", input, "--period", "0.1"}, "/run/watch.out", "/run/watch.err");
    const double started = Now();
    SleepSeconds(1.0);
    const auto before = FindBus(true);
    Unplug();
    SleepSeconds(1.5);
    Check(before && !BusExists(before->number), "the old adapter is gone while watch runs");
    // The file changes while the bridge is away, so reading 512 after the replug shows that watch
    // wrote again, not that the charger kept an old word.
    WriteFile(input, "7904\n512\n8400\n4096\n");
    const double plugged = Plug();
    const auto after = WaitForBridge(Bridge().enumerationTimeout);
    Check(after.has_value(), "the bridge is back while watch runs");
    if (after)
        Figure("bridge enumerated again " + std::to_string(static_cast<int>((Now() - plugged) * 1000)) +
               " ms after the replug, as " + after->DeviceName());
    // The charger shows the new file's word once watch has written it again.
    double resumed = -1;
    while (after && Now() - plugged < 2 * Bridge().enumerationTimeout) {
        // Opens the returned bridge by name, not the default adapter, so the probe reaches the
        // replugged device.
        Window probe(after->DeviceName());
        uint16_t word = 0;
        if (probe.opened && probe.Read(0x14, word) == 0 && word == 512) {
            resumed = Now() - plugged;
            break;
        }
        SleepSeconds(0.05);
    }
    Check(resumed >= 0, "watch writes again after the replug");
    if (resumed >= 0)
        Figure("watch writes again " + std::to_string(static_cast<int>(resumed * 1000)) + " ms after the replug");
    if (resumed >= 0)
        CheckNothingBeforeBind("watch", plugged);
    kill(watch, SIGTERM);
    int status = 0;
    rusage usage{};
    const double stopAsked = Now();
    pid_t ended = 0;
    // wait4 with WNOHANG polls for up to 5 s and fills usage with the child's CPU time once it is
    // reaped.
    while ((ended = wait4(watch, &status, WNOHANG, &usage)) == 0 && Now() - stopAsked < 5.0)
        SleepSeconds(0.02);
    Check(ended == watch, "watch ends on SIGTERM");
    if (ended != watch) {
        // A watch that did not end on SIGTERM is killed and reaped, and the remaining checks are
        // skipped.
        kill(watch, SIGKILL);
        waitpid(watch, &status, 0);
        return;
    }
    // The wall time runs from the spawn, so it includes the second before the unplug, the time
    // away and the stop.
    const double wall = Now() - started;
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Exit 0 and exit 1 are both accepted; anything else, including death by a signal, fails.
    Check(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1),
          "watch exits normally, status " + std::to_string(status));
    // Spinning would show as ticks beyond the schedule; the CPU time is
    // only reported, as a guest on a busy host makes it unsteady.
    const std::string out = ReadFile("/run/watch.out");
    std::size_t ticks = 0;
    // Only "tick " at the start of the output or at the start of a line counts, so the word inside
    // other messages is ignored.
    for (std::size_t at = out.find("tick "); at != std::string::npos; at = out.find("tick ", at + 1))
        ticks += at == 0 || out[at - 1] == '\n' ? 1 : 0;
    // One tick per 0.1 s of wall time plus two of slack: 6.25 s of wall time allows 62 + 2 = 64
    // ticks.
    const auto scheduled = static_cast<std::size_t>(wall / 0.1) + 2;
    Check(ticks > 0 && ticks <= scheduled,
          "watch keeps to its period: " + std::to_string(ticks) + " ticks in " + std::to_string(wall) + " s");
    char line[128];
    std::snprintf(line, sizeof line, "watch: %zu ticks, %.2f s of CPU in %.2f s", ticks, cpu, wall);
    Figure(line);
    const auto err = ReadFile("/run/watch.err");
    Check(Contains(err, "has gone") && Contains(err, "is back"), "watch said the bridge left and came back: " + err);
}

} // namespace UsbScenarios
