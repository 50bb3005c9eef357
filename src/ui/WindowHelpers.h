#pragma once

#include <functional>

class QObject;
class QWidget;

// Window helpers of the start-up and the About window.
namespace WindowHelpers {

// Waits while window events run, without spinning: the wait sleeps in the
// event loop until an event arrives or the time is up, on a monotonic clock.
void WaitSeconds(float seconds);

// Moves the window so that its outer frame is centred on its screen.
void CenterForm(QWidget& window);

// A function that hands tasks to context's thread, where each runs in its
// turn among the window's events (dropped if context is gone by then). Make
// it on context's thread; call it from any thread.
std::function<void(std::function<void()>)> QueuedOn(QObject& context);

} // namespace WindowHelpers
