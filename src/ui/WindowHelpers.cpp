#include "ui/WindowHelpers.h"

#include <QElapsedTimer>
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

std::function<void(std::function<void()>)> WindowHelpers::QueuedOn(QObject& context)
{
    return [&context](std::function<void()> task) {
        QMetaObject::invokeMethod(&context, std::move(task), Qt::QueuedConnection);
    };
}
