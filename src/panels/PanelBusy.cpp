/*
 * Counts a panel's overlapping busy periods. The first Begin disables the buttons and starts the
 * cursor timer; only the last End undoes both.
 */
#include "panels/PanelBusy.h"

#include <QWidget>

PanelBusy::PanelBusy(QWidget& panel, std::initializer_list<QWidget*> buttons)
    : QObject(&panel), panel_(panel), buttons_(buttons)
{
    cursorDelay_.setSingleShot(true);
    cursorDelay_.setInterval(kCursorDelayMs);
    connect(&cursorDelay_, &QTimer::timeout, this, [this] { panel_.setCursor(Qt::BusyCursor); });
}

void PanelBusy::Begin()
{
    if (count_++ > 0)
        return;
    for (QWidget* button : buttons_)
        button->setEnabled(false);
    cursorDelay_.start();
}

void PanelBusy::End()
{
    // An End with nothing begun is ignored, so count_ never drops below zero.
    if (count_ == 0 || --count_ > 0)
        return;
    cursorDelay_.stop();
    panel_.unsetCursor();
    for (QWidget* button : buttons_)
        button->setEnabled(true);
}
