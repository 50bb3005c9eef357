#pragma once

#include <QObject>
#include <QTimer>

#include <initializer_list>
#include <vector>

class QWidget;

// A panel whose transaction waits its turn or is on the bus: its Read and
// Write buttons are disabled until the last such answer is in, and once the wait has lasted long enough
// to be noticed the pointer turns into the busy cursor over the panel. The
// rest of the window stays as it is and answers.
class PanelBusy : public QObject {
public:
    // After this long a panel still waiting shows the busy cursor.
    static constexpr int kCursorDelayMs = 300;

    PanelBusy(QWidget& panel, std::initializer_list<QWidget*> buttons);

    bool IsBusy() const { return count_ > 0; }
    // Counted: a public Read may wait behind the panel's own transaction.
    void Begin();
    void End();

private:
    QWidget& panel_;
    std::vector<QWidget*> buttons_;
    QTimer cursorDelay_;
    int count_ = 0;
};
