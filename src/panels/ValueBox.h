#pragma once

#include "panels/PanelFrame.h"

#include <QLineEdit>
#include <QPixmap>

class QStyleOptionFrame;

// The value box of a register panel: a line edit whose text a timer tick may
// set many times a second. It paints every pixel of its rectangle, so a new
// value repaints the box alone and not the panel behind it: its face (the
// panel's own pixels behind its rounded corners, then the style's base and
// frame of a line edit) is copied from a picture, drawn again whenever
// anything it shows changes (size, place, state, palette, the panel's face).
// The text, cursor and selection are the line edit's own.
class ValueBox : public QLineEdit {
    Q_OBJECT

public:
    explicit ValueBox(PanelFrame& frame);

protected:
    bool event(QEvent* event) override;

private:
    class FaceStyle;

    // What the picture was drawn from; a difference means drawing it again.
    struct FaceKey {
        QRect rect;
        QPoint place;
        qreal pixelRatio = 0;
        QPointF phase;
        int state = 0;
        int features = 0;
        int lineWidth = 0;
        int direction = 0;
        qint64 palette = 0;
        PanelFrame::FaceKey frame;

        bool operator==(const FaceKey&) const = default;
    };

    bool DrawsFace() const;
    // Paints the style's line edit panel for `option` by copying the face.
    void PaintPanel(QPainter& painter, const QStyleOptionFrame& option, const QStyle& style);
    QPixmap DrawFace(const QStyleOptionFrame& option, const QStyle& style, QPointF phase) const;

    PanelFrame& frame_;
    const FaceStyle* faceStyle_ = nullptr;
    QPixmap face_;
    FaceKey faceKey_;
};
