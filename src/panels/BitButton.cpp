#include "panels/BitButton.h"

#include "panels/FacePicture.h"
#include "panels/Opaque.h"
#include "panels/PanelFrame.h"
#include "ui/Twips.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStaticText>

#include <utility>
#include <vector>

namespace {

constexpr int kSideTwips = 495;

} // namespace

BitButton::BitButton(QWidget* parent) : QAbstractButton(parent), backColour_(palette().color(QPalette::Button))
{
    setCheckable(true);
    setFocusPolicy(Qt::TabFocus);
    // The face covers the whole rectangle, so the group box behind a changed
    // button need not be painted first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(this, &BitButton::toggled, this, &BitButton::RepaintFace);
}

void BitButton::SetBackColour(const QColor& colour)
{
    if (colour == backColour_)
        return; // a timer tick sets every button; repaint only what changed
    backColour_ = colour;
    RepaintFace();
}

void BitButton::SetCaption(const QString& caption)
{
    if (caption == text())
        return;
    setText(caption);
    RepaintFace();
}

void BitButton::LeavePaintingTo(PanelFrame& frame)
{
    if (parentWidget() != &frame)
        return;
    frame_ = &frame;
    // Qt paints no child whose updates are off, and Qt forgets the button's
    // own update requests; the frame paints what lies behind and then the
    // face, so the button no longer covers its whole rectangle for Qt.
    setUpdatesEnabled(false);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    RepaintFace();
}

void BitButton::PaintItself()
{
    frame_ = nullptr;
    setUpdatesEnabled(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BitButton::RepaintFace()
{
    if (frame_ != nullptr)
        frame_->RepaintBitPlace(geometry());
    else
        update();
}

namespace {

// The events after which a button may look different, or show elsewhere (Qt
// repaints the place it left). A press or release (of the mouse, of the
// space key, of a click's animation) shows in isDown.
bool MayChangeFace(QEvent::Type type)
{
    switch (type) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::EnabledChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        return true;
    default:
        return false;
    }
}

} // namespace

bool BitButton::event(QEvent* event)
{
    const bool wasDown = isDown();
    const bool handled = QAbstractButton::event(event);
    if (event->type() == QEvent::ParentChange && frame_ != nullptr && parentWidget() != frame_)
        PaintItself(); // moved out of the frame that painted it
    KeepOpaque(*this, *event, !PaintedByParent());
    if (!PaintedByParent())
        return handled; // Qt repaints the button itself
    if (MayChangeFace(event->type()) || isDown() != wasDown)
        RepaintFace();
    return handled;
}

void BitButton::focusInEvent(QFocusEvent* event)
{
    // QAbstractButton would take Tab focus from the other checkable buttons
    // of the group, as radio buttons want; all bits stay reachable by Tab.
    QWidget::focusInEvent(event); // NOLINT(bugprone-parent-virtual-call)
}

void BitButton::keyPressEvent(QKeyEvent* event)
{
    // In a group, QAbstractButton would move the focus to the nearest
    // button in the arrow's direction; outside one it takes the previous or
    // next widget of the focus chain, and so does a bit button in its panel's
    // group.
    bool next = true;
    switch (event->key()) {
    case Qt::Key_Up:
        next = false;
        break;
    case Qt::Key_Down:
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const QWidget* owner = parentWidget() ? parentWidget() : this;
        const bool reverse = owner->layoutDirection() == Qt::RightToLeft;
        next = (event->key() == Qt::Key_Right) != reverse;
        break;
    }
    default:
        QAbstractButton::keyPressEvent(event);
        return;
    }
    focusNextPrevChild(next);
}

QSize BitButton::sizeHint() const
{
    return Twips::Size(kSideTwips, kSideTwips);
}

// Everything a face's pixels depend on: equal faces look the same.
struct BitButton::Face {
    QSize size;
    qreal pixelRatio = 1;
    QPointF phase; // of the button's origin within its device pixel
    bool sunken = false;
    QString caption;
    QFont font;
    QRgb back = 0;
    QRgb light = 0;
    QRgb dark = 0;
    QRgb text = 0;

    bool operator==(const Face&) const = default;
};

namespace {

// The faces drawn last, shared by all buttons. A window shows a few (unused,
// set and clear bits, pressed or raised, "1" or "0"); the bound keeps a
// changing palette or font from piling up old faces.
class FaceCache {
public:
    template <typename Draw> const QPixmap& Get(const BitButton::Face& face, Draw&& draw)
    {
        for (const auto& [known, pixmap] : faces_)
            if (known == face)
                return pixmap;
        if (faces_.size() == kMaxFaces)
            faces_.erase(faces_.begin());
        faces_.emplace_back(face, draw(face));
        return faces_.back().second;
    }

private:
    // At 125 % a face may fall on four phases across and four down, each
    // with a picture of its own.
    static constexpr std::size_t kMaxFaces = 128;
    std::vector<std::pair<BitButton::Face, QPixmap>> faces_;
};

FaceCache& SharedFaces()
{
    static FaceCache faces;
    return faces;
}

} // namespace

BitButton::Face BitButton::FaceNow(QPointF phase, qreal pixelRatio) const
{
    const QPalette& colours = palette();
    return {size(),
            pixelRatio,
            phase,
            isChecked() || isDown(),
            text(),
            font(),
            backColour_.rgba(),
            colours.color(QPalette::Light).rgba(),
            colours.color(QPalette::Shadow).rgba(),
            colours.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText).rgba()};
}

QPixmap BitButton::DrawFace(const Face& face)
{
    if (FacePicture::CoversWholePixels(face.size, face.pixelRatio, face.phase)) {
        QPixmap pixmap(face.size * face.pixelRatio);
        pixmap.setDevicePixelRatio(face.pixelRatio);
        QPainter painter(&pixmap);
        PaintFace(painter, face);
        return pixmap;
    }
    QImage image = FacePicture::NewImage(face.size, face.pixelRatio, face.phase);
    QPainter painter(&image);
    FacePicture::Begin(painter, face.pixelRatio, face.phase);
    PaintFace(painter, face);
    painter.end();
    return QPixmap::fromImage(std::move(image));
}

void BitButton::PaintFace(QPainter& painter, const Face& face)
{
    painter.setFont(face.font);
    painter.fillRect(QRect(QPoint(0, 0), face.size), QColor::fromRgba(face.back));
    PaintFrame(painter, face);
    PaintCaption(painter, face);
}

void BitButton::PaintFaceWithoutPicture(QPainter& painter) const
{
    PaintFace(painter, FaceNow(QPointF(), devicePixelRatioF()));
}

void BitButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    PaintOnto(painter);
}

void BitButton::PaintOnto(QPainter& painter, QPoint at, qreal pixelRatio) const
{
    const QPointF phase = FacePicture::Phase(painter, at);
    const Face face = FaceNow(phase, pixelRatio > 0 ? pixelRatio : devicePixelRatioF());
    FacePicture::Draw(painter, SharedFaces().Get(face, &BitButton::DrawFace), phase, at);

    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::ButtonText), 1, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(3, 3, -4, -4).translated(at));
    }
}

void BitButton::PaintFrame(QPainter& painter, const Face& face)
{
    // One pixel ring just inside the last column and row, which keep the
    // back colour: light on the top and left and dark on the bottom and right
    // for a raised button, the other way round for a pressed one. The later
    // edges cover the corners they share with the earlier ones.
    const QColor light = QColor::fromRgba(face.light);
    const QColor dark = QColor::fromRgba(face.dark);
    const QColor& topLeft = face.sunken ? dark : light;
    const QColor& bottomRight = face.sunken ? light : dark;
    const int w = face.size.width() - 1;
    const int h = face.size.height() - 1;
    painter.fillRect(0, 0, w, 1, topLeft);
    painter.fillRect(0, 0, 1, h, topLeft);
    painter.fillRect(0, h - 1, w, 1, bottomRight);
    painter.fillRect(w - 1, 0, 1, h, bottomRight);
}

void BitButton::PaintCaption(QPainter& painter, const Face& face)
{
    QStaticText caption(face.caption);
    caption.setTextFormat(Qt::PlainText);
    caption.prepare(QTransform(), face.font);
    const QSizeF size = caption.size();
    // Centred as drawText with Qt::AlignCenter centres it. A pressed
    // button's caption moves down and right by a pixel, as on any push
    // button, so set and clear bits also differ for colour-blind users.
    QPointF topLeft((face.size.width() - size.width()) / 2, (face.size.height() - size.height()) / 2);
    if (face.sunken)
        topLeft += QPointF(1, 1);
    painter.setPen(QColor::fromRgba(face.text));
    painter.drawStaticText(topLeft, caption);
}
