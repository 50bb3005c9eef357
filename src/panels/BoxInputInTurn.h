#pragma once

#include <QObject>

#include <functional>

class QLineEdit;

// Keys typed into a value box while an action that will read or change its
// panel waits or runs are taken off the box and made again in their turn,
// in their order, so that the action's outcome never lands on top of them;
// other ways of changing the text (pasting with the middle button, the
// context menu, dropping) are refused meanwhile. Tab still moves the focus.
class BoxInputInTurn : public QObject {
public:
    // reserved: whether such an action waits or runs; later: runs the
    // function given in its turn.
    BoxInputInTurn(QLineEdit& box, std::function<bool()> reserved, std::function<void(std::function<void()>)> later);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> reserved_;
    std::function<void(std::function<void()>)> later_;
    bool inTurn_ = false; // a key that waited is being made again
};
