#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

class PanelFrame;

// One bit of a register panel: a toggle drawn as a push button that stays
// pressed while set. The face is filled flat with the back colour, pressed
// or not, so the word can be read from the colours at a glance; the caption
// ("1" or "0") is set by the panel, independently of the state.
//
// A timer tick may change all sixty-four buttons of the window, so a button
// costs little more than a plain painted square: it copies its face from a
// picture that all buttons share. A window shows only a handful of different
// faces (state, caption, colour), and drawing one is dearer than copying it.
// On its own a button paints every pixel of its rectangle itself (nothing
// behind it is painted). In a panel the panel paints it (see PanelFrame): each
// widget that Qt repaints costs its own paint event and region bookkeeping,
// which for sixteen small squares costs more than the squares' pixels.
//
// The panel puts its buttons in a non-exclusive QButtonGroup, which spares
// every unchecking a search of the frame's children for an exclusive
// sibling. The keys behave as on a button outside any group: Tab reaches
// every button, and the arrow keys move along the focus chain.
class BitButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit BitButton(QWidget* parent = nullptr);

    void SetBackColour(const QColor& colour);
    QColor BackColour() const { return backColour_; }
    // The caption, repainted only when it changes.
    void SetCaption(const QString& caption);

    // From now on `frame`, the button's parent, paints the button with
    // PaintOnto as a part of its own paint events; the button's changes
    // repaint its place in the frame, and Qt no longer paints the button by
    // itself (see PanelFrame::PaintBitButton).
    void LeavePaintingTo(PanelFrame& frame);
    bool PaintedByParent() const { return frame_ != nullptr; }
    // The button as it shows itself (face and focus mark), its top left
    // corner at the painter's point `at`, on a device of `pixelRatio` (the
    // button's own unless given: a panel painting sixteen asks once).
    void PaintOnto(QPainter& painter, QPoint at = {}, qreal pixelRatio = 0) const;

    QSize sizeHint() const override;

    // Everything the pixels of a face depend on.
    struct Face;

protected:
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // The face drawn straight onto the painter, as its picture shows it.
    void PaintFaceWithoutPicture(QPainter& painter) const;

private:
    // Asks for the button's place to be painted again, by whoever paints it.
    void RepaintFace();
    void PaintItself();
    Face FaceNow(QPointF phase, qreal pixelRatio) const;
    static QPixmap DrawFace(const Face& face);
    static void PaintFace(QPainter& painter, const Face& face);
    static void PaintFrame(QPainter& painter, const Face& face);
    static void PaintCaption(QPainter& painter, const Face& face);

    QColor backColour_;
    PanelFrame* frame_ = nullptr; // the parent that paints the button, if any
};
