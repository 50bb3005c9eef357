// The real window, rk9417ev, on Qt's offscreen platform, worked with a mouse
// as a user works it and watched through its trace file: started with no
// --adapter it opens the bridge, reads the ID words, and its refresh rides
// out an unplug and a replug.

#include "guest_window.h"
#include "usb_checks.h"
#include "usb_scenarios.h"
#include "window_driver.h"

#include "adapter/AdapterStatus.h"
#include "core/ChargerChip.h"
#include "core/ChargerRegisters.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace UsbScenarios {

namespace {

using GuestChecks::Check;
using GuestChecks::Now;
using GuestChecks::ReadFile;
using GuestChecks::SleepSeconds;
using GuestChecks::WriteFile;
using namespace UsbChecks;

// The offscreen screen is configured without window frames, so the window's
// place follows from its size: it centres itself.
constexpr const char* kWindowProgram = "/bin/rk9417ev";
constexpr const char* kWindowTrace = "/run/window.trace";
constexpr const char* kWindowSettings = "/run/rk9417EV.ini";
constexpr const char* kScreenConfig = "/run/offscreen.json";
// 12975 x 9200 twips, 15 to the pixel.
constexpr int kWindowLeft = kScreenWidth / 2 - 865 / 2;
constexpr int kWindowTop = kScreenHeight / 2 - 613 / 2;
// Points in the client area, below the menu bar: the middle of the
// identification panel's Read button (frame at 120, 5880 in the picture at
// 0, 480; the button at 10320, 840 in the frame, 49 x 25 pixels), and a
// point on the caption of "Refresh Time" (11520, 6000 in the picture; 17
// pixels high).
constexpr int kReadIdX = 696 + 24;
constexpr int kReadIdY = 480 + 12;
constexpr int kRefreshBoxX = 768 + 30;
constexpr int kRefreshBoxY = 432 + 8;
// The menu bar's height depends on the font; these guesses are 12 pixels
// apart, less than the Read button's height, and cover 0 to 58 pixels.
constexpr int kMenuBarGuesses[] = {22, 10, 34, 46, -2, 58};
constexpr double kWindowPeriod = 0.1;

using GuestWindow::RealNow;
using GuestWindow::TraceLine;

} // namespace

std::vector<GuestWindow::TraceLine> TraceSince(double since)
{
    auto lines = GuestWindow::ReadTrace(kWindowTrace);
    std::erase_if(lines, [since](const GuestWindow::TraceLine& line) { return line.time < since; });
    return lines;
}

pid_t StartWindowProgram(const std::string& mouseNode, const std::string& keyboardNode)
{
    char screen[160];
    std::snprintf(screen, sizeof screen,
                  R"({"windowFrameMargins": false, "screens": [{"name": "guest", "width": %d, "height": %d}]})"
                  "\n",
                  kScreenWidth, kScreenHeight);
    WriteFile(kScreenConfig, screen);
    // The refresh period comes from the settings file, as a user sets it.
    WriteFile(kWindowSettings, "[system]\nWrite Delay=0.07\nRefresh Time=0.1\n");
    unlink(kWindowTrace);
    mkdir("/run/home", 0700);
    mkdir("/run/xdg", 0700);
    return Spawn({kWindowProgram, "--settings", kWindowSettings, "--trace-file", kWindowTrace}, "/run/window.out",
                 "/run/window.err",
                 {{"QT_QPA_PLATFORM", std::string("offscreen:configfile=") + kScreenConfig},
                  {"QT_QPA_OFFSCREEN_NO_GLX", "1"},
                  {"QT_QPA_GENERIC_PLUGINS",
                   "evdevmouse:" + mouseNode + ":abs" + (keyboardNode.empty() ? "" : ",evdevkeyboard:" + keyboardNode)},
                  {"HOME", "/run/home"},
                  {"XDG_RUNTIME_DIR", "/run/xdg"},
                  {"LC_ALL", "C.UTF-8"}});
}

// Clicks the identification panel's Read button at one menu bar height;
// true when the window read the ID words after the click.
bool ReadIdAt(GuestWindow::VirtualMouse& mouse, int menuBar, double wait)
{
    const double clicked = RealNow();
    ClickReadButton(mouse, menuBar);
    return WaitForTrace(clicked, wait, [](const auto& lines) { return HasLine(lines, false, 0xFF, true); });
}

void ClickReadButton(GuestWindow::VirtualMouse& mouse, int menuBar)
{
    mouse.ClickAt(kWindowLeft + kReadIdX, kWindowTop + menuBar + kReadIdY);
}

void ClickRefreshBox(GuestWindow::VirtualMouse& mouse, int menuBar, int offset)
{
    mouse.ClickAt(kWindowLeft + kRefreshBoxX, kWindowTop + menuBar + offset + kRefreshBoxY);
}

std::string WindowTraceText()
{
    return ReadFile(kWindowTrace);
}

// Tries the menu bar's heights in turn until a click on the Read button
// reads the ID words; a click beside the button does nothing. The window is
// given time to start. A hit is clicked once more, so that a read that
// showed late is not taken for the answer to a later click. Returns the
// menu bar height that hit.
std::optional<int> ClickReadId(GuestWindow::VirtualMouse& mouse, pid_t window)
{
    for (const double end = Now() + 90.0; Now() < end && StillRunning(window);) {
        for (const int menuBar : kMenuBarGuesses) {
            if (ReadIdAt(mouse, menuBar, 1.5) && ReadIdAt(mouse, menuBar, 5.0))
                return menuBar;
        }
    }
    return std::nullopt;
}

bool HasLine(const std::vector<GuestWindow::TraceLine>& lines, bool write, unsigned command, bool ok)
{
    return std::any_of(lines.begin(), lines.end(), [&](const GuestWindow::TraceLine& line) {
        return line.write == write && line.command == command && (line.status == 0) == ok;
    });
}

// Ticks "Refresh Time" by a click near where the Read button was found;
// each try waits long enough to see the ticks, so a hit is never clicked
// off again. Returns when the first refresh write showed.
std::optional<double> ClickRefreshTime(GuestWindow::VirtualMouse& mouse, int menuBar)
{
    // The button's hit leaves the menu bar's height known to within its
    // half height, 12 pixels; the box is 17 pixels high.
    for (const int offset : {0, -8, 8, -16, 16}) {
        const double clicked = RealNow();
        ClickRefreshBox(mouse, menuBar, offset);
        if (WaitForTrace(clicked, 5.0, [](const auto& lines) { return HasLine(lines, true, 0x12, true); }))
            return clicked;
    }
    return std::nullopt;
}

void StopWindow(pid_t window)
{
    kill(window, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (const double end = Now() + 10.0; (ended = waitpid(window, &status, WNOHANG)) == 0 && Now() < end;)
        SleepSeconds(0.05);
    if (ended != window) {
        kill(window, SIGKILL);
        waitpid(window, &status, 0);
    }
    // SIGTERM closes the window as a close by the system does: it finishes
    // what it was doing, closes the adapter and ends by itself.
    Check(ended == window && WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "the window ran until it was told to end, then closed itself, status " + std::to_string(status));
}

namespace {

// The ticks in the lines: four writes in the timer's order. Returns the
// spans from a tick's first write to its last, of the ticks whose four
// writes all succeeded.
std::vector<double> TickSpans(const std::vector<TraceLine>& lines, int& ticks, int& failedWrites)
{
    std::vector<double> spans;
    ticks = 0;
    failedWrites = 0;
    std::vector<TraceLine> writes;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(writes), [](const auto& line) { return line.write; });
    for (std::size_t at = 0; at + ChargerRegisters::kWriteOrder.size() <= writes.size(); ++at) {
        bool tick = true;
        for (std::size_t i = 0; i < ChargerRegisters::kWriteOrder.size(); ++i) {
            const auto& reg = ChargerRegisters::Get(ChargerRegisters::kWriteOrder[i]);
            tick = tick && writes[at + i].command == reg.command && writes[at + i].status == 0;
        }
        if (!tick)
            continue;
        ++ticks;
        spans.push_back(writes[at + ChargerRegisters::kWriteOrder.size() - 1].time - writes[at].time);
        at += ChargerRegisters::kWriteOrder.size() - 1;
    }
    for (const auto& write : writes)
        failedWrites += write.status != 0 ? 1 : 0;
    return spans;
}

void CheckWindowRefreshRuns(double since)
{
    SleepSeconds(2.0);
    int ticks = 0;
    int failed = 0;
    auto spans = TickSpans(TraceSince(since), ticks, failed);
    Check(ticks >= 5 && failed == 0, "the window's refresh wrote " + std::to_string(ticks) + " whole ticks, " +
                                         std::to_string(failed) + " writes failed");
    if (spans.empty())
        return;
    std::sort(spans.begin(), spans.end());
    char line[160];
    std::snprintf(line, sizeof line,
                  "rk9417ev refresh tick over %s: first to last of its 4 writes %.0f ms (median of %d "
                  "ticks, from the trace file's millisecond times)",
                  Bridge().label, spans[spans.size() / 2] * 1000.0, ticks);
    Figure(line);
}

// Unplugged while the refresh runs: the writes fail with the status of an
// adapter that has gone, at the timer's pace, and the window stays up.
void CheckWindowWhileAway(pid_t window)
{
    const double unplugged = RealNow();
    const double cpuBefore = CpuSeconds(window);
    constexpr double kGap = 5.0;
    Unplug();
    SleepSeconds(kGap);
    Check(StillRunning(window), "the window is still running while the bridge is away");
    auto lines = TraceSince(unplugged);
    std::erase_if(lines, [&](const TraceLine& line) { return line.time > unplugged + kGap; });
    std::vector<int> statuses;
    int failed = 0;
    for (const auto& line : lines) {
        if (line.status == 0)
            continue;
        ++failed;
        if (std::find(statuses.begin(), statuses.end(), line.status) == statuses.end())
            statuses.push_back(line.status);
    }
    std::string seen;
    for (const int status : statuses)
        seen += (seen.empty() ? "" : ", ") + std::to_string(status);
    Check(failed > 0, "the window's writes fail while the bridge is away");
    Check(!lines.empty() && lines.back().status == AdapterStatus::kNoSuchAdapter,
          "the last write while away says ENODEV, statuses seen: " + seen);
    // Four attempts for each of the four writes, once a period at most:
    // more would be a loop that spins.
    const auto bound = static_cast<std::size_t>((kGap / kWindowPeriod + 2) * 16);
    Check(lines.size() <= bound, "the window keeps to its period while away: " + std::to_string(lines.size()) +
                                     " transactions in " + std::to_string(kGap) + " s");
    char line[200];
    std::snprintf(line, sizeof line,
                  "rk9417ev while away for %.1f s: %zu transactions, %d failed (status %s), %.2f s CPU", kGap,
                  lines.size(), failed, seen.c_str(), CpuSeconds(window) - cpuBefore);
    Figure(line);
}

void CheckWindowAfterReplug(pid_t window)
{
    const double plugged = RealNow();
    const double pluggedAt = Plug();
    const bool back = WaitForTrace(plugged, 2 * Bridge().enumerationTimeout, [](const auto& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const auto& line) { return line.write && line.status == 0; });
    });
    Check(back, "the window's refresh writes again after the replug, without a restart");
    if (!back)
        return;
    CheckNothingBeforeBind("the window", pluggedAt);
    SleepSeconds(1.0);
    Check(StillRunning(window), "the window is still running after the replug");
    const auto lines = TraceSince(plugged);
    const auto firstOk = std::find_if(lines.begin(), lines.end(), [](const auto& line) { return line.status == 0; });
    char figure[128];
    std::snprintf(figure, sizeof figure, "rk9417ev refresh writes again %.0f ms after the replug",
                  (firstOk->time - plugged) * 1000.0);
    Figure(figure);
    int ticks = 0;
    int failed = 0;
    TickSpans(std::vector<TraceLine>(firstOk, lines.end()), ticks, failed);
    Check(ticks >= 3, "whole ticks after the replug: " + std::to_string(ticks));

    // The words reach the charger: a word put there from outside is
    // overwritten by the window's next tick.
    const auto current = std::find_if(lines.rbegin(), lines.rend(), [](const auto& line) {
        return line.write && line.status == 0 && line.command == 0x14;
    });
    if (current == lines.rend())
        return;
    const uint16_t windowWord = static_cast<uint16_t>(current->data);
    const uint16_t other = windowWord == 0x0800 ? 0x0400 : 0x0800;
    Window beside("");
    Check(beside.opened && beside.Write(0x14, other) == 0, "a word written beside the window");
    SleepSeconds(1.0);
    uint16_t word = 0;
    Check(beside.opened && beside.Read(0x14, word) == 0 && word == windowWord,
          "the window's refresh put " + Hex4(windowWord) + " back on the charger, read " + Hex4(word));
}

} // namespace

// rk9417ev itself: started with no --adapter it opens the USB bridge, its
// identification panel reads the ID words there, and its refresh, switched
// on with the check box, rides out an unplug and a replug.
void CheckWindowProgram()
{
    GuestWindow::VirtualMouse mouse;
    std::string error;
    const bool mouseMade = mouse.Create(kScreenWidth, kScreenHeight, error);
    Check(mouseMade, "a mouse for the window: " + error);
    if (!mouseMade)
        return;
    const double started = Now();
    const pid_t window = StartWindowProgram(mouse.Node(), "");
    const auto menuBar = ClickReadId(mouse, window);
    Check(menuBar.has_value(), "the window's Read button read the ID words");
    if (menuBar) {
        char figure[128];
        std::snprintf(figure, sizeof figure, "rk9417ev up and reading within %.1f s of its start (menu bar %d px)",
                      Now() - started, *menuBar);
        Figure(figure);
        const auto lines = TraceSince(0);
        const auto word = [&](unsigned command) {
            const auto found = std::find_if(lines.begin(), lines.end(), [&](const auto& line) {
                return !line.write && line.command == command && line.status == 0;
            });
            return found == lines.end() ? -1 : found->data;
        };
        Check(word(0xFE) == ChargerChip::kManufacturerId && word(0xFF) == ChargerChip::kDeviceId,
              "the window read the bridge's ID words: " + std::to_string(word(0xFE)) + ", " +
                  std::to_string(word(0xFF)));
        const auto since = ClickRefreshTime(mouse, *menuBar);
        Check(since.has_value(), "a click on \"Refresh Time\" started the window's refresh");
        if (since) {
            CheckWindowRefreshRuns(*since);
            CheckWindowWhileAway(window);
            CheckWindowAfterReplug(window);
        }
    }
    const bool ran = StillRunning(window);
    Check(ran, "the window is still running at the end");
    if (ran)
        StopWindow(window);
    std::istringstream lines(ReadFile("/run/window.err"));
    for (std::string line; std::getline(lines, line);)
        std::printf("rk9417ev: %s\n", line.c_str());
}

} // namespace UsbScenarios
