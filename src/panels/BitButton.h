#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QStaticText>

#include <array>

// One bit of a register panel: a toggle drawn as a push button that stays
// pressed while set. The face is filled flat with the back colour, pressed
// or not, so the word can be read from the colours at a glance; the caption
// ("1" or "0") is set by the panel, independently of the state.
//
// A timer tick may change all sixty-four buttons of the window, so a button
// costs little more than a plain painted square: it paints every pixel of its
// rectangle itself (nothing behind it is painted), and keeps its captions
// laid out between paints.
class BitButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit BitButton(QWidget* parent = nullptr);

    void SetBackColour(const QColor& colour);
    QColor BackColour() const { return backColour_; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void MakeOpaque();
    void PaintFrame(QPainter& painter, bool sunken) const;
    void PaintCaption(QPainter& painter, bool sunken);
    const QStaticText& LaidOutCaption();

    QColor backColour_;
    // The captions laid out last, "1" and "0" as a rule; laying out a caption
    // costs more than painting the rest of the face.
    std::array<QStaticText, 2> captions_;
    std::size_t lastCaption_ = 0;
    QFont captionFont_; // the font they were laid out in
};
