/*
 * Holds back a line edit's input while reserved_ reports a waiting or running action. Key presses
 * other than Tab and Backtab are cloned and handed to later_, which sends them back to the box
 * with inTurn_ set. Context menus, drags, drops and middle clicks are refused.
 */
#include "panels/BoxInputInTurn.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>

#include <memory>
#include <utility>

BoxInputInTurn::BoxInputInTurn(QLineEdit& box, std::function<bool()> reserved,
                               std::function<void(std::function<void()>)> later)
    : QObject(&box), reserved_(std::move(reserved)), later_(std::move(later))
{
    box.installEventFilter(this);
}

bool BoxInputInTurn::eventFilter(QObject* watched, QEvent* event)
{
    // Keys being resent must pass, or they would be deferred again without end.
    if (inTurn_ || !reserved_())
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            return false; // moves the focus only
        std::shared_ptr<QEvent> again(key->clone());
        // If the filter or the box is gone when this runs, the key is dropped.
        later_([self = QPointer<BoxInputInTurn>(this), box = QPointer<QObject>(watched), again] {
            if (!self || !box)
                return;
            self->inTurn_ = true;
            QCoreApplication::sendEvent(box, again.get());
            self->inTurn_ = false;
        });
        return true;
    }
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        // Other buttons still pass, so clicking can still place the cursor.
        return static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton;
    default:
        return false;
    }
}
