#pragma once

// Working the real window, rk9417ev, in the guest: started on Qt's
// offscreen platform with a virtual mouse (and keyboard), its buttons
// clicked where they are drawn, and its trace file read back.

#include "guest_checks.h"
#include "guest_window.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace UsbScenarios {

inline constexpr int kScreenWidth = 1280;
inline constexpr int kScreenHeight = 1024;

// The trace's lines from the moment since on (CLOCK_REALTIME seconds).
std::vector<GuestWindow::TraceLine> TraceSince(double since);

bool HasLine(const std::vector<GuestWindow::TraceLine>& lines, bool write, unsigned command, bool ok);

template <typename Seen> bool WaitForTrace(double since, double timeout, Seen seen)
{
    for (const double end = GuestChecks::Now() + timeout; GuestChecks::Now() < end; GuestChecks::SleepSeconds(0.05)) {
        if (seen(TraceSince(since)))
            return true;
    }
    return false;
}

// Starts rk9417ev with no --adapter, a refresh period of 0.1 s and a trace
// file; keyboardNode may be empty.
pid_t StartWindowProgram(const std::string& mouseNode, const std::string& keyboardNode);

// Clicks the identification panel's Read button at one menu bar height.
bool ReadIdAt(GuestWindow::VirtualMouse& mouse, int menuBar, double wait);
// Finds the menu bar's height by clicking Read until the ID words are read.
std::optional<int> ClickReadId(GuestWindow::VirtualMouse& mouse, pid_t window);
// One click on the identification panel's Read button, not waited on.
void ClickReadButton(GuestWindow::VirtualMouse& mouse, int menuBar);
// One click on "Refresh Time", offset pixels below where it should be.
void ClickRefreshBox(GuestWindow::VirtualMouse& mouse, int menuBar, int offset);
// The window's trace file as it stands, the program's own notes included.
std::string WindowTraceText();
// Ticks "Refresh Time"; returns when the first refresh write showed.
std::optional<double> ClickRefreshTime(GuestWindow::VirtualMouse& mouse, int menuBar);
// Ends the window with SIGTERM and checks that it closed itself, as a
// close by the system makes it do.
void StopWindow(pid_t window);

} // namespace UsbScenarios
