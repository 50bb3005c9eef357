#include "panels/BitButton.h"

#include "ui/Twips.h"

#include <QPainter>

namespace {

constexpr int kSideTwips = 495;

}  // namespace

BitButton::BitButton(QWidget* parent) : QAbstractButton(parent), backColour_(palette().color(QPalette::Button))
{
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
}

void BitButton::SetBackColour(const QColor& colour)
{
    if (colour == backColour_)
        return;  // a timer tick sets every button; repaint only what changed
    backColour_ = colour;
    update();
}

QSize BitButton::sizeHint() const
{
    return Twips::Size(kSideTwips, kSideTwips);
}

void BitButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    const bool sunken = isChecked() || isDown();
    painter.fillRect(rect(), backColour_);
    PaintFrame(painter, sunken);

    // A pressed button's caption moves down and right by a pixel, as on any
    // push button, so set and clear bits also differ for colour-blind users.
    const QRect captionArea = sunken ? rect().translated(1, 1) : rect();
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(captionArea, Qt::AlignCenter, text());

    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::ButtonText), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

void BitButton::PaintFrame(QPainter& painter, bool sunken) const
{
    // One pixel ring: light on the top and left and dark on the bottom and
    // right for a raised button, the other way round for a pressed one.
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Shadow);
    const QRect box = rect().adjusted(0, 0, -1, -1);
    painter.setPen(sunken ? dark : light);
    painter.drawLine(box.topLeft(), box.topRight());
    painter.drawLine(box.topLeft(), box.bottomLeft());
    painter.setPen(sunken ? light : dark);
    painter.drawLine(box.bottomLeft(), box.bottomRight());
    painter.drawLine(box.topRight(), box.bottomRight());
}
