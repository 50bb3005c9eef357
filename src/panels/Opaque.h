#pragma once

#include <QEvent>
#include <QWidget>

// The panels' widgets that paint every pixel of their rectangle tell Qt so,
// and Qt then paints nothing behind them when they change. A style's polish
// may clear the attribute (Fusion's does), so they tell it again from
// event(), once the style has had its say.
inline void KeepOpaque(QWidget& widget, const QEvent& event, bool opaque = true)
{
    if (event.type() == QEvent::Polish || event.type() == QEvent::StyleChange)
        widget.setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}
