#include "timed/WindowTimer.h"

#include <algorithm>

WindowTimer::WindowTimer(QObject* parent) : QObject(parent), timer_(this)
{
    timer_.setObjectName(QStringLiteral("countdown"));
    // Periods are whole milliseconds; a coarse timer could drift by 5 %.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &WindowTimer::Tick);
}

void WindowTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (enabled_)
        RestartCountdown();
    else
        timer_.stop();
    emit EnabledChanged(enabled_);
}

void WindowTimer::SetPeriod(int periodMs)
{
    periodMs_ = std::clamp(periodMs, 0, kMaxPeriodMs);
    if (enabled_)
        RestartCountdown();
}

void WindowTimer::RestartCountdown()
{
    // A QTimer started with 0 would fire on every pass of the event loop;
    // a window timer with period 0 stays silent instead.
    if (periodMs_ > 0)
        timer_.start(periodMs_);
    else
        timer_.stop();
}
