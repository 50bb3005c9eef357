#pragma once

#include <QFont>
#include <QGroupBox>
#include <QPixmap>

#include <vector>

class BitButton;
class QStyleOptionGroupBox;

// The group box around a register panel. Its face (background, frame and
// caption) is drawn by the style once and then copied from a picture when a
// part of the box is repainted (a warning label shown or hidden, the corners of
// a value box): the style's group box is far dearer to draw than to copy. The
// picture is drawn again whenever anything it shows changes (size, caption,
// palette, font, style, state). The face includes the background of the
// window behind the box, so nothing behind it needs painting.
//
// The box also paints the bit buttons given to it, over its face: a tick that
// changes the sixteen bits of a register then costs Qt one paint event (the
// box's, over the changed buttons' places) instead of sixteen.
class PanelFrame : public QGroupBox {
    Q_OBJECT

public:
    explicit PanelFrame(const QString& title, QWidget* parent = nullptr);

    // What the face is drawn from; equal keys, equal pixels.
    struct FaceKey {
        QSize size;
        qreal pixelRatio = 0;
        QPointF phase; // of the box's origin within its device pixel
        QString title;
        int state = 0;
        int features = 0;
        int alignment = 0;
        qint64 palette = 0;
        QFont font; // compared as it is: its key is a string built anew each time
        const QStyle* style = nullptr;

        bool operator==(const FaceKey&) const = default;
    };
    FaceKey CurrentFaceKey() const;

    // Paints the face within `area` (this box's coordinates), for a child
    // that covers its whole rectangle and shows the box behind its corners:
    // copied from the picture when that is up to date, drawn otherwise.
    void PaintFace(QPainter& painter, const QRect& area);

    // Takes over the painting of `button`, a child of this box.
    void PaintBitButton(BitButton& button);
    // Repaints the place of one of the box's bit buttons. While a
    // GatheredBitRepaints lives, the places are gathered instead and
    // repainted as one rectangle when it ends: a word shown on sixteen
    // buttons asks Qt for one repaint, not sixteen.
    void RepaintBitPlace(const QRect& place);
    class GatheredBitRepaints {
    public:
        explicit GatheredBitRepaints(PanelFrame& frame);
        ~GatheredBitRepaints();
        GatheredBitRepaints(const GatheredBitRepaints&) = delete;
        GatheredBitRepaints& operator=(const GatheredBitRepaints&) = delete;

    private:
        PanelFrame& frame_;
    };

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    FaceKey KeyFor(const QStyleOptionGroupBox& option, QPointF phase) const;
    void DrawFace(const QStyleOptionGroupBox& option, QPointF phase);
    // Copies the part `area` of the picture, the box's origin at `phase`.
    void CopyFace(QPainter& painter, const QRect& area, QPointF phase) const;
    void PaintFaceWithStyle(QPainter& painter, const QStyleOptionGroupBox& option) const;
    // The places of the bit buttons this box paints, in painting order.
    std::vector<QRect> BitButtonPlaces() const;
    static bool CoveredByBitButtons(const QRect& area, const std::vector<QRect>& places);
    // Copies the face within `region`, unless the buttons cover all of it.
    void CopyFaceBehindBitButtons(QPainter& painter, const QRegion& region, QPointF phase,
                                  const std::vector<QRect>& places) const;
    void PaintBitButtons(QPainter& painter, const QRegion& region, const std::vector<QRect>& places) const;

    QPixmap face_;
    FaceKey faceKey_; // what face_ shows
    int gatheringBitRepaints_ = 0;
    QRect gatheredBitPlaces_;
};
