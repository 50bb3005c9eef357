#include "panels/PanelFrame.h"

#include "panels/BitButton.h"
#include "panels/FacePicture.h"
#include "panels/Opaque.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionGroupBox>

#include <algorithm>
#include <cmath>
#include <utility>

PanelFrame::PanelFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool PanelFrame::event(QEvent* event)
{
    const bool handled = QGroupBox::event(event);
    KeepOpaque(*this, *event);
    return handled;
}

PanelFrame::FaceKey PanelFrame::KeyFor(const QStyleOptionGroupBox& option, QPointF phase) const
{
    return {size(),
            devicePixelRatioF(),
            phase,
            option.text,
            static_cast<int>(option.state),
            static_cast<int>(option.features),
            static_cast<int>(option.textAlignment),
            option.palette.cacheKey(),
            font(),
            style()};
}

PanelFrame::FaceKey PanelFrame::CurrentFaceKey() const
{
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    return KeyFor(option, faceKey_.phase);
}

void PanelFrame::PaintFaceWithStyle(QPainter& painter, const QStyleOptionGroupBox& option) const
{
    // Set up as the style painter with which QGroupBox paints itself: the
    // box's font, pen and background, and smoothing, which the stretched
    // picture of Fusion's frame shows.
    painter.setRenderHints(QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.setBackground(palette().brush(backgroundRole()));
    painter.setLayoutDirection(layoutDirection());
    // The window's background behind the box first, as Qt paints it first.
    painter.fillRect(rect(), palette().brush(backgroundRole()));
    style()->drawComplexControl(QStyle::CC_GroupBox, &option, &painter, this);
}

void PanelFrame::DrawFace(const QStyleOptionGroupBox& option, QPointF phase)
{
    const qreal ratio = devicePixelRatioF();
    QImage face = FacePicture::NewImage(size(), ratio, phase);
    QPainter painter(&face);
    FacePicture::Begin(painter, ratio, phase);
    PaintFaceWithStyle(painter, option);
    painter.end();
    // Every pixel is opaque (unless the box covers device pixels in part), so
    // the pixmap takes the screen's opaque format and each repaint is a plain
    // copy rather than a blend.
    face_ = QPixmap::fromImage(std::move(face));
}

void PanelFrame::CopyFace(QPainter& painter, const QRect& area, QPointF phase) const
{
    const qreal ratio = face_.devicePixelRatio();
    if (FacePicture::CoversWholePixels(size(), ratio, phase)) {
        painter.drawPixmap(area, face_, QRectF(area.topLeft() * ratio, area.size() * ratio));
        return;
    }
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    FacePicture::Draw(painter, face_, phase);
    painter.restore();
}

void PanelFrame::PaintFace(QPainter& painter, const QRect& area)
{
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QPointF phase = FacePicture::Phase(painter);
    if (!face_.isNull() && KeyFor(option, phase) == faceKey_) {
        CopyFace(painter, area, phase);
        return;
    }
    // Drawn in place: a child's first paint comes with the box's own first
    // paint, which draws without a picture too.
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    PaintFaceWithStyle(painter, option);
    painter.restore();
}

void PanelFrame::PaintBitButton(BitButton& button)
{
    button.LeavePaintingTo(*this);
}

void PanelFrame::RepaintBitPlace(const QRect& place)
{
    if (gatheringBitRepaints_ > 0)
        gatheredBitPlaces_ |= place;
    else
        update(place);
}

PanelFrame::GatheredBitRepaints::GatheredBitRepaints(PanelFrame& frame) : frame_(frame)
{
    ++frame_.gatheringBitRepaints_;
}

PanelFrame::GatheredBitRepaints::~GatheredBitRepaints()
{
    if (--frame_.gatheringBitRepaints_ > 0 || frame_.gatheredBitPlaces_.isNull())
        return;
    frame_.update(frame_.gatheredBitPlaces_);
    frame_.gatheredBitPlaces_ = QRect();
}

std::vector<QRect> PanelFrame::BitButtonPlaces() const
{
    std::vector<QRect> places;
    places.reserve(16);
    // In the children's order, which is Qt's stacking order: where two
    // buttons overlap, the later one shows.
    for (const QObject* child : children()) {
        const auto* button = qobject_cast<const BitButton*>(child);
        if (button != nullptr && button->PaintedByParent() && !button->isHidden())
            places.push_back(button->geometry());
    }
    return places;
}

bool PanelFrame::CoveredByBitButtons(const QRect& area, const std::vector<QRect>& places)
{
    // Walks from the area's left edge to its right through places that
    // span its whole height; a gap anywhere leaves part of it uncovered.
    int x = area.left();
    while (x <= area.right()) {
        const auto spanning = std::find_if(places.begin(), places.end(), [&](const QRect& place) {
            return place.left() <= x && x <= place.right() && place.top() <= area.top() &&
                   place.bottom() >= area.bottom();
        });
        if (spanning == places.end())
            return false;
        x = spanning->right() + 1;
    }
    return true;
}

void PanelFrame::CopyFaceBehindBitButtons(QPainter& painter, const QRegion& region, QPointF phase,
                                          const std::vector<QRect>& places) const
{
    // A button whose face covers whole device pixels paints every pixel of
    // its place (its picture is opaque): the face under a tick's repaint,
    // the places of the changed buttons, would only be painted over. At a
    // fractional scale a button's edges let the face behind show.
    const qreal ratio = devicePixelRatioF();
    const bool opaqueButtons = phase.isNull() && ratio == std::floor(ratio);
    if (opaqueButtons &&
        std::all_of(region.begin(), region.end(), [&](const QRect& area) { return CoveredByBitButtons(area, places); }))
        return;
    CopyFace(painter, region.boundingRect(), phase);
}

void PanelFrame::PaintBitButtons(QPainter& painter, const QRegion& region, const std::vector<QRect>& places) const
{
    const qreal ratio = devicePixelRatioF(); // the window's, as the buttons'
    std::size_t next = 0;
    for (const QObject* child : children()) {
        const auto* button = qobject_cast<const BitButton*>(child);
        if (button == nullptr || !button->PaintedByParent() || button->isHidden())
            continue;
        const QRect& place = places[next++];
        if (region.intersects(place))
            button->PaintOnto(painter, place.topLeft(), ratio);
    }
}

void PanelFrame::paintEvent(QPaintEvent* event)
{
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    QPainter painter(this);
    const QPointF phase = FacePicture::Phase(painter);
    const FaceKey key = KeyFor(option, phase);
    if (face_.isNull() || key != faceKey_) {
        if (event->rect().contains(rect())) {
            // A whole face (the first paint, as a rule) is drawn straight
            // away: the picture is needed only once a part is repainted, and
            // making it first would cost the start-up a copy of every box.
            face_ = QPixmap();
            painter.fillRect(rect(), palette().brush(backgroundRole()));
            painter.end();
            QGroupBox::paintEvent(event);
            QPainter buttons(this);
            PaintBitButtons(buttons, event->region(), BitButtonPlaces());
            return;
        }
        DrawFace(option, phase);
        faceKey_ = key;
    }
    const std::vector<QRect> places = BitButtonPlaces();
    CopyFaceBehindBitButtons(painter, event->region(), phase, places);
    PaintBitButtons(painter, event->region(), places);
}
