#include "panels/BitButton.h"

#include "ui/Twips.h"

#include <QEvent>
#include <QPainter>

namespace {

constexpr int kSideTwips = 495;

} // namespace

BitButton::BitButton(QWidget* parent) : QAbstractButton(parent), backColour_(palette().color(QPalette::Button))
{
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    MakeOpaque();
}

void BitButton::SetBackColour(const QColor& colour)
{
    if (colour == backColour_)
        return; // a timer tick sets every button; repaint only what changed
    backColour_ = colour;
    update();
}

void BitButton::MakeOpaque()
{
    // The face covers the whole rectangle, so the group box behind a changed
    // button need not be painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool BitButton::event(QEvent* event)
{
    const bool handled = QAbstractButton::event(event);
    // A style's polish may clear the attribute (Fusion does), so it is set
    // again once the style has had its say.
    if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
        MakeOpaque();
    return handled;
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
    PaintCaption(painter, sunken);

    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::ButtonText), 1, Qt::DotLine));
        painter.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

void BitButton::PaintFrame(QPainter& painter, bool sunken) const
{
    // One pixel ring just inside the last column and row, which keep the
    // back colour: light on the top and left and dark on the bottom and right
    // for a raised button, the other way round for a pressed one. The later
    // edges cover the corners they share with the earlier ones.
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Shadow);
    const QColor& topLeft = sunken ? dark : light;
    const QColor& bottomRight = sunken ? light : dark;
    const int w = width() - 1;
    const int h = height() - 1;
    painter.fillRect(0, 0, w, 1, topLeft);
    painter.fillRect(0, 0, 1, h, topLeft);
    painter.fillRect(0, h - 1, w, 1, bottomRight);
    painter.fillRect(w - 1, 0, 1, h, bottomRight);
}

const QStaticText& BitButton::LaidOutCaption()
{
    if (captionFont_ != font()) {
        captionFont_ = font();
        captions_ = {};
    }
    const QString caption = text();
    for (std::size_t i = 0; i < captions_.size(); ++i) {
        if (captions_[i].text() == caption && !caption.isEmpty()) {
            lastCaption_ = i;
            return captions_[i];
        }
    }
    // The caption used longest ago makes room.
    lastCaption_ = (lastCaption_ + 1) % captions_.size();
    QStaticText& laidOut = captions_[lastCaption_];
    laidOut.setTextFormat(Qt::PlainText);
    laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
    laidOut.setText(caption);
    laidOut.prepare(QTransform(), captionFont_);
    return laidOut;
}

void BitButton::PaintCaption(QPainter& painter, bool sunken)
{
    const QStaticText& caption = LaidOutCaption();
    const QSizeF size = caption.size();
    // Centred as drawText with Qt::AlignCenter centres it. A pressed
    // button's caption moves down and right by a pixel, as on any push
    // button, so set and clear bits also differ for colour-blind users.
    QPointF topLeft((width() - size.width()) / 2, (height() - size.height()) / 2);
    if (sunken)
        topLeft += QPointF(1, 1);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawStaticText(topLeft, caption);
}
