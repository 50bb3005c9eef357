#pragma once

// What the guest needs to work the real window: a mouse made with uinput,
// which the window's evdev input plugin reads as a user's mouse, and the
// window's trace file read back as timed transactions.

#include <initializer_list>
#include <string>
#include <vector>

namespace GuestWindow {

// A pointing device with absolute coordinates from 0 to the screen's size
// less one, so that the evdev plugin's "abs" mode maps them one to one onto
// the screen's pixels.
class VirtualMouse {
public:
    VirtualMouse() = default;
    ~VirtualMouse();
    VirtualMouse(const VirtualMouse&) = delete;
    VirtualMouse& operator=(const VirtualMouse&) = delete;

    // Creates the device; on success Node() names its /dev/input/event node.
    bool Create(int screenWidth, int screenHeight, std::string& error);
    const std::string& Node() const { return node_; }

    // Moves to (x, y) in screen pixels and presses and releases the left
    // button there.
    void ClickAt(int x, int y);

private:
    void Emit(int type, int code, int value);
    void Sync();

    int fd_ = -1;
    std::string node_;
};

// A keyboard with the keys the checks press: Enter for the window's message
// boxes, and Alt+F, Up and Enter for File > Exit; the evdev keyboard plugin
// reads it.
class VirtualKeyboard {
public:
    VirtualKeyboard() = default;
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    bool Create(std::string& error);
    const std::string& Node() const { return node_; }
    void PressEnter();
    // Opens the File menu by its access key and chooses its last item, Exit.
    void ChooseExit();

private:
    // Presses the keys in order and lets them go in the reverse order.
    void Press(std::initializer_list<int> chord);

    int fd_ = -1;
    std::string node_;
};

// One line of the bus log that --trace-file writes.
struct TraceLine {
    double time = 0; // seconds since the epoch
    bool write = false;
    unsigned command = 0;
    int data = -1; // -1 for a failed read
    int status = 0;
};

// The lines of the trace file that parse; other lines are left out.
std::vector<TraceLine> ReadTrace(const std::string& path);

// CLOCK_REALTIME in seconds, the clock the trace file's times come from.
double RealNow();

} // namespace GuestWindow
