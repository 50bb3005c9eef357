#include "panels/ValueBox.h"

#include "panels/FacePicture.h"
#include "panels/Opaque.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionFrame>

#include <utility>

// The application's style, except that the box's face stands in for the
// line edit's panel.
class ValueBox::FaceStyle : public QProxyStyle {
public:
    FaceStyle(QStyle* base, ValueBox& box) : QProxyStyle(base), box_(box) { setParent(&box); }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (element == PE_PanelLineEdit && widget == &box_ && frame != nullptr && painter != nullptr) {
            box_.PaintPanel(*painter, *frame, *baseStyle());
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

private:
    ValueBox& box_;
};

ValueBox::ValueBox(PanelFrame& frame) : QLineEdit(&frame), frame_(frame)
{
    // A box of the application's own style; without one (a style that
    // cannot be made again by name) it stays a plain line edit.
    if (QStyle* base = QStyleFactory::create(QApplication::style()->name())) {
        auto* style = new FaceStyle(base, *this);
        faceStyle_ = style;
        setStyle(style);
    }
    setAttribute(Qt::WA_OpaquePaintEvent, DrawsFace());
    // Numbers need no shaping, which would otherwise run twice for every
    // new value (laying out and painting); text that needs it still gets it.
    QFont numbers = font();
    numbers.setStyleStrategy(QFont::PreferNoShaping);
    setFont(numbers);
}

bool ValueBox::DrawsFace() const
{
    // Only the face paints the corners; a style that draws the panel itself
    // (a style sheet's) leaves them to the panel behind.
    return faceStyle_ != nullptr && style() == faceStyle_;
}

bool ValueBox::event(QEvent* event)
{
    const bool handled = QLineEdit::event(event);
    KeepOpaque(*this, *event, DrawsFace());
    return handled;
}

void ValueBox::PaintPanel(QPainter& painter, const QStyleOptionFrame& option, const QStyle& style)
{
    const QPointF phase = FacePicture::Phase(painter);
    const FaceKey key = {option.rect,
                         pos(),
                         devicePixelRatioF(),
                         phase,
                         static_cast<int>(option.state),
                         static_cast<int>(option.features),
                         option.lineWidth,
                         static_cast<int>(option.direction),
                         option.palette.cacheKey(),
                         frame_.CurrentFaceKey()};
    if (face_.isNull() || key != faceKey_) {
        face_ = DrawFace(option, style, phase);
        faceKey_ = key;
    }
    FacePicture::Draw(painter, face_, phase);
}

QPixmap ValueBox::DrawFace(const QStyleOptionFrame& option, const QStyle& style, QPointF phase) const
{
    const qreal ratio = devicePixelRatioF();
    QImage face = FacePicture::NewImage(size(), ratio, phase);
    QPainter painter(&face);
    FacePicture::Begin(painter, ratio, phase);
    // The panel behind first, as Qt paints it first behind a box that is
    // not opaque.
    painter.save();
    painter.translate(-pos());
    frame_.PaintFace(painter, geometry());
    painter.restore();
    // Then set up as the painter with which the line edit paints itself.
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    painter.setBackground(palette().brush(backgroundRole()));
    painter.setLayoutDirection(layoutDirection());
    style.drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.end();
    // Every pixel is opaque, unless the face covers device pixels in part:
    // the screen's opaque format, and copies, not blends.
    return QPixmap::fromImage(std::move(face));
}
