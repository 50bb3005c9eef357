// A bridge that stops answering while it stays plugged, as bench bridges do
// when their firmware hangs: every transfer waits out the driver's timeout
// (4 s on hid-mcp2221, 5 s on hid-ft260 and hid-cp2112) and fails with
// ETIMEDOUT. rk9417ctl must say so, and a stop signal must end it after the
// attempt in progress, not after the four attempts of every register.

#include "usb_checks.h"
#include "usb_scenarios.h"
#include "window_driver.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace UsbScenarios {

namespace {

using GuestChecks::Check;
using GuestChecks::Now;
using GuestChecks::ReadFile;
using GuestChecks::SleepSeconds;
using GuestChecks::WriteFile;
using namespace UsbChecks;

// Runs rk9417ctl, sends SIGTERM once its first attempt is under way, and
// checks that it ends within one attempt's timeout and a little, with 143
// and the messages expected. Returns its standard error.
std::string StopDuringFailingAttempt(const std::vector<std::string>& arguments, const std::string& label,
                                     const std::vector<std::string>& expected)
{
    std::vector<std::string> command{kCtl};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string errFile = "/run/stall-" + label + ".err";
    const pid_t ctl = Spawn(command, "/run/stall-" + label + ".out", errFile);
    const double started = Now();
    bool held = false;
    while (!held && Now() - started < 10.0) {
        SleepSeconds(0.01);
        held = HoldsStopSignals(ctl);
    }
    Check(held, label + " holds SIGINT and SIGTERM back around its transactions");
    SleepSeconds(0.5); // into the first attempt, which cannot end before the driver's wait
    const double asked = Now();
    kill(ctl, SIGTERM);
    const auto status = WaitForEnd(ctl, Bridge().attemptTimeout + 2.0);
    const double took = Now() - asked;
    if (!status) {
        kill(ctl, SIGKILL);
        waitpid(ctl, nullptr, 0);
    }
    const std::string err = ReadFile(errFile);
    Check(status.has_value(), label + " ended within one attempt's timeout of SIGTERM: " + err);
    Check(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 143,
          label + " exits with 143, wait status " + std::to_string(status.value_or(-1)));
    for (const auto& text : expected)
        Check(Contains(err, text), label + " says '" + text + "': " + err);
    char figure[160];
    std::snprintf(figure, sizeof figure, "%s on the silent bridge: SIGTERM %.1f s after the start, exit %.2f s later",
                  label.c_str(), asked - started, took);
    Figure(figure);
    return err;
}

constexpr const char* kSkippedTick = "refresh tick skipped";

// Ticks "Refresh Time" while a Read waits on the silent bridge. The window
// answers the click by starting its refresh, whose ticks queue behind the
// Read and are then skipped, each with a note in the trace; a frozen window
// would note nothing until the Read had ended. Returns how long after the
// click the first note showed.
std::optional<double> TickRefreshDuringStall(GuestWindow::VirtualMouse& mouse, int menuBar)
{
    const std::size_t before = WindowTraceText().size();
    // The button's hit leaves the menu bar's height known to within its
    // half height; a click beside the box does nothing.
    for (const int offset : {0, -8, 8, -16, 16}) {
        const double clicked = Now();
        ClickRefreshBox(mouse, menuBar, offset);
        for (const double end = clicked + 0.6; Now() < end; SleepSeconds(0.005)) {
            const std::string text = WindowTraceText();
            if (text.find(kSkippedTick, std::min(before, text.size())) != std::string::npos)
                return Now() - clicked;
        }
    }
    return std::nullopt;
}

} // namespace

void CheckWindowOnSilentBridge()
{
    GuestWindow::VirtualMouse mouse;
    GuestWindow::VirtualKeyboard keyboard;
    std::string error;
    const bool made = mouse.Create(kScreenWidth, kScreenHeight, error) && keyboard.Create(error);
    Check(made, "a mouse and a keyboard for the window: " + error);
    if (!made)
        return;
    const pid_t window = StartWindowProgram(mouse.Node(), keyboard.Node());
    const auto menuBar = ClickReadId(mouse, window);
    Check(menuBar.has_value(), "the window's Read button read the ID words before the bridge fell silent");
    if (!menuBar) {
        StopWindow(window);
        return;
    }
    SilenceBridge(true);
    const double stalled = GuestWindow::RealNow();
    ClickReadButton(mouse, *menuBar);
    SleepSeconds(0.3); // the Read's first attempt is now waiting on the bridge
    const auto answered = TickRefreshDuringStall(mouse, *menuBar);
    Check(answered.has_value() && *answered < Bridge().attemptTimeout - 1.0,
          "the window answered a click on \"Refresh Time\" while a Read waited on the silent bridge");
    if (answered) {
        char figure[160];
        std::snprintf(figure, sizeof figure,
                      "window during a stalled Read: first skipped tick noted %.0f ms after the click "
                      "(the refresh period is 100 ms)",
                      *answered * 1000.0);
        Figure(figure);
    }
    const double asked = Now();
    keyboard.ChooseExit();
    const double exitWithin = Bridge().attemptTimeout + 1.0;
    const auto status = WaitForEnd(window, exitWithin);
    const double took = Now() - asked;
    if (!status) {
        kill(window, SIGKILL);
        waitpid(window, nullptr, 0);
    }
    Check(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0,
          "File > Exit during the stall ended the window within " + std::to_string(static_cast<int>(exitWithin)) +
              " s, wait status " + std::to_string(status.value_or(-1)));
    char figure[128];
    std::snprintf(figure, sizeof figure, "window on the silent bridge: File > Exit to the process's end %.2f s", took);
    Figure(figure);
    // The Read's attempt under way when Exit came was the last one.
    const auto lines = TraceSince(stalled);
    const auto attempts = std::count_if(lines.begin(), lines.end(), [](const auto& line) { return !line.write; });
    const auto writes = std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line.write; });
    Check(attempts <= 1 && writes == 0, "no attempt started after Exit: " + std::to_string(attempts) +
                                            " read attempts, " + std::to_string(writes) + " writes");
    SilenceBridge(false);
}

void CheckCtlOnSilentBridge()
{
    SilenceBridge(true);
    StopDuringFailingAttempt(
        {"read", "charge-current"}, "rk9417ctl read",
        {"read charge-current (0x14) failed after 1 attempt: status 110: the transfer never finished (the bridge "
         "reported Connection timed out): a hung bridge or a bus line held low; replug the bridge and check the "
         "board's power",
         "stopped by SIGTERM while the bus was failing; read: none; not read: charge-current"});
    const std::string input = "/run/stall-input.txt";
    WriteFile(input, "7904\n1024\n8400\n4096\n");
    StopDuringFailingAttempt({"watch", input, "--period", "1"}, "rk9417ctl watch",
                             {"write charge-option (0x12) failed after 1 attempt: status 110",
                              "stopped by SIGTERM while the bus was failing; written: none; not written: "
                              "charge-option, charge-current, charge-voltage, input-current"});
    Check(Contains(ReadFile(Bridge().commandLog), Bridge().silentMark),
          std::string("the silent bridge's log says '") + Bridge().silentMark + "'");
    SilenceBridge(false);
    const auto read = Run({"read", "charge-current"});
    Check(read.status == 0, "rk9417ctl reads again once the bridge answers: " + Show(read));
}

} // namespace UsbScenarios
