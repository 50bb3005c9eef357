#pragma once

#include <QObject>
#include <QTimer>

// A window timer as the timed modes use it: an enabled flag and a period in
// milliseconds. A period of 0 raises no ticks, also while enabled. Switching
// it on, or setting the period of an enabled timer, starts the countdown
// afresh from the full period. Ticks arrive on the thread of its owner.
class WindowTimer : public QObject {
    Q_OBJECT

public:
    // Longest period accepted: 9999 seconds, the most the four-digit
    // refresh-time box can ask for. Longer or negative periods are clamped.
    static constexpr int kMaxPeriodMs = 9999 * 1000;

    explicit WindowTimer(QObject* parent = nullptr);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    int Period() const { return periodMs_; }
    void SetPeriod(int periodMs);

    // True while a countdown runs, that is enabled with a period above 0.
    bool IsCounting() const { return timer_.isActive(); }

signals:
    void Tick();
    void EnabledChanged(bool enabled);

private:
    void RestartCountdown();

    QTimer timer_; // a child named "countdown", for tests that tick by hand
    bool enabled_ = false;
    int periodMs_ = 0;
};
