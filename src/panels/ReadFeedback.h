#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <optional>

// The hourglass over the whole screen for the life of the object; the
// pointer it replaced comes back on destruction, after any outcome.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The window's failure boxes: "Read ERROR" and "Write ERROR", each with an
// OK button, modal, and placed over the panel whose transaction failed so
// that the user can tell which register it was. They open one at a time,
// in the order the failures happened: a failure that comes while a box is
// open waits for that box to close.
//
// A box runs no event loop of its own and holds nothing up: the actions
// behind the failed one, a timed mode's tick among them, run while it is
// open, as the ticks always did, so a charger fed on a timer stays fed.
// A Read's box keeps the hourglass up for as long as it is open.
class FailureBoxes {
public:
    enum class Failure { Read, Write };

    FailureBoxes() = default;
    ~FailureBoxes();
    FailureBoxes(const FailureBoxes&) = delete;
    FailureBoxes& operator=(const FailureBoxes&) = delete;

    // The failure is told over panel, now or once the boxes before it have
    // closed; a panel gone by then tells nothing.
    void Tell(QWidget& panel, Failure failure);
    // The window is going: the open box closes, and no other opens.
    void Close();
    // No box is open and none waits.
    bool Idle() const { return !open_ && waiting_.empty(); }

private:
    struct Waiting {
        QPointer<QWidget> panel;
        Failure failure;
    };

    void OpenNext();
    void Closed();
    void Forget(); // the open box, without opening the next

    std::deque<Waiting> waiting_;
    QPointer<QWidget> open_;
    QMetaObject::Connection openClosed_;
    std::optional<WaitCursor> hourglass_; // while a Read's box is open
    bool closing_ = false;
};
