#pragma once

// What the guest needs to work the real window: a mouse made with uinput,
// which the window's evdev input plugin reads as a user's mouse, and the
// window's trace file read back as timed transactions.

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace GuestWindow {

// An input device made with uinput, removed again with this object.
class UinputDevice {
public:
    UinputDevice() = default;
    ~UinputDevice();
    UinputDevice(const UinputDevice&) = delete;
    UinputDevice& operator=(const UinputDevice&) = delete;

    // Its /dev/input/event node, once made.
    const std::string& Node() const { return node_; }

protected:
    // Opens uinput, lets declare name the events the device sends on the
    // descriptor it is given, registers the device as name and waits for
    // its event node.
    bool Make(const char* name, const std::function<bool(int)>& declare, std::string& error);
    void Emit(int type, int code, int value);
    // The end of one report of events.
    void Sync();

private:
    int fd_ = -1;
    std::string node_;
};

// A pointing device with absolute coordinates from 0 to the screen's size
// less one, so that the evdev plugin's "abs" mode maps them one to one onto
// the screen's pixels.
class VirtualMouse : public UinputDevice {
public:
    // Creates the device; on success Node() names its /dev/input/event node.
    bool Create(int screenWidth, int screenHeight, std::string& error);

    // Moves to (x, y) in screen pixels and presses and releases the left
    // button there.
    void ClickAt(int x, int y);
};

// A keyboard with the keys the checks press: Enter for the window's message
// boxes, and Alt+F, Up and Enter for File > Exit; the evdev keyboard plugin
// reads it.
class VirtualKeyboard : public UinputDevice {
public:
    bool Create(std::string& error);
    void PressEnter();
    // Opens the File menu by its access key and chooses its last item, Exit.
    void ChooseExit();

private:
    // Presses the keys in order and lets them go in the reverse order.
    void Press(std::initializer_list<int> chord);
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
