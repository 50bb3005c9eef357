#pragma once

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointF>
#include <QSize>

#include <cmath>

// The pictures the panels keep of their faces, on screens of any scale. At a
// fractional scale (150 %) a widget may start part way into a device pixel,
// and its edges cover device pixels in part: a picture that is copied there
// must be drawn with the same offset within the pixel (its phase), and must
// leave the pixels that the face does not cover as they are, so that it shows
// exactly what the face drawn straight onto the screen shows.
namespace FacePicture {

// Where the painter's point `at` (its origin unless given) falls within its
// device pixel, 0 <= x, y < 1.
inline QPointF Phase(const QPainter& painter, QPointF at = {})
{
    const QPointF origin = painter.deviceTransform().map(at);
    return {origin.x() - std::floor(origin.x()), origin.y() - std::floor(origin.y())};
}

// Whether a face of `size` at `phase` covers whole device pixels only, as at
// 100 % and 200 %; its picture is then opaque throughout.
inline bool CoversWholePixels(QSize size, qreal ratio, QPointF phase)
{
    const auto whole = [](qreal value) { return value == std::floor(value); };
    return phase.isNull() && whole(size.width() * ratio) && whole(size.height() * ratio);
}

// An image for a face of `size` (device-independent pixels) drawn at `phase`,
// with a painter set up so that the face's origin falls on that phase. The
// pixels the face leaves are transparent, unless it covers whole pixels.
inline QImage NewImage(QSize size, qreal ratio, QPointF phase)
{
    const bool whole = CoversWholePixels(size, ratio, phase);
    const QSize pixels = whole ? size * ratio
                               : QSize(int(std::ceil(phase.x() + size.width() * ratio)),
                                       int(std::ceil(phase.y() + size.height() * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    if (!whole)
        image.fill(Qt::transparent);
    return image;
}

// Sets a painter on an image from NewImage up for drawing the face.
inline void Begin(QPainter& painter, qreal ratio, QPointF phase)
{
    painter.translate(phase / ratio);
}

// Copies a face's picture to the painter's point `at` (its origin unless
// given), which lies at `phase`.
inline void Draw(QPainter& painter, const QPixmap& picture, QPointF phase, QPointF at = {})
{
    painter.drawPixmap(at - phase / picture.devicePixelRatio(), picture);
}

} // namespace FacePicture
