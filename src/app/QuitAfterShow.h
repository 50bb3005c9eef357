#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

// A benchmarking aid: ends the event loop right after the widget has painted
// its first frame on screen, so that a start-up can be timed from outside to
// the moment the window is shown. Header only, so that the bare window of the
// benchmark measures the same moment.
class QuitAfterShow : public QObject {
public:
    explicit QuitAfterShow(QWidget& widget) : QObject(&widget) { widget.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !quitting_) {
            quitting_ = true;
            // Queued, so the painted frame reaches the screen first.
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool quitting_ = false;
};
