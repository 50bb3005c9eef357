#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Measures of the window are given in twips (1/1440 inch); at the usual
// 96 dpi that is 15 twips to a pixel. All conversions go through here.
namespace Twips {

inline constexpr int kPerPixel = 15;

constexpr int ToPixels(int twips)
{
    return (twips + kPerPixel / 2) / kPerPixel;
}

constexpr int FromPixels(int pixels)
{
    return pixels * kPerPixel;
}

inline QRect Rect(int left, int top, int width, int height)
{
    return {ToPixels(left), ToPixels(top), ToPixels(width), ToPixels(height)};
}

inline QSize Size(int width, int height)
{
    return {ToPixels(width), ToPixels(height)};
}

inline QPoint Point(int left, int top)
{
    return {ToPixels(left), ToPixels(top)};
}

} // namespace Twips
