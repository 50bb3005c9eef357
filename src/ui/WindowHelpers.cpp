#include "ui/WindowHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace WindowHelpers {

void WaitSeconds(float seconds)
{
    if (!(seconds > 0.0F))
        return;
    const auto total = static_cast<qint64>(static_cast<double>(seconds) * 1000.0);
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // A coarse timer may fire up to 5 % late, 50 ms on the one-second wait
    // of every start-up.
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A nested loop can be left early by an exit of the application; the
    // monotonic clock decides whether the time has passed.
    while (clock.elapsed() < total) {
        deadline.start(static_cast<int>(total - clock.elapsed()));
        loop.exec();
        if (QCoreApplication::closingDown())
            return;
    }
}

void CenterForm(QWidget& window)
{
    QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->geometry();
    const QSize outer = window.frameGeometry().size();
    window.move(area.x() + area.width() / 2 - outer.width() / 2, area.y() + area.height() / 2 - outer.height() / 2);
}

} // namespace WindowHelpers

namespace {

// A function travelling to another thread as an event of its own.
class TaskEvent : public QEvent {
public:
    static QEvent::Type Kind()
    {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    explicit TaskEvent(std::function<void()> task) : QEvent(Kind()), task_(std::move(task)) {}
    void Run() const { task_(); }

private:
    std::function<void()> task_;
};

// Receives the tasks for its parent, on the parent's thread; with it go the
// tasks not yet run.
class TaskReceiver : public QObject {
public:
    explicit TaskReceiver(QObject& context) : QObject(&context) {}

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != TaskEvent::Kind())
            return QObject::event(event);
        static_cast<TaskEvent*>(event)->Run();
        return true;
    }
};

TaskReceiver& ReceiverOf(QObject& context)
{
    // Not findChild: the receiver has no meta-object of its own to be told
    // apart by.
    for (QObject* child : context.children())
        if (auto* receiver = dynamic_cast<TaskReceiver*>(child))
            return *receiver;
    return *new TaskReceiver(context);
}

} // namespace

std::function<void(std::function<void()>)> WindowHelpers::QueuedOn(QObject& context)
{
    QObject* receiver = &ReceiverOf(context);
    return [receiver](std::function<void()> task) {
        QCoreApplication::postEvent(receiver, new TaskEvent(std::move(task)));
    };
}
