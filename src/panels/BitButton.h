#pragma once

#include <QAbstractButton>
#include <QColor>

// One bit of a register panel: a toggle drawn as a push button that stays
// pressed while set. The face is filled flat with the back colour, pressed
// or not, so the word can be read from the colours at a glance; the caption
// ("1" or "0") is set by the panel, independently of the state.
class BitButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit BitButton(QWidget* parent = nullptr);

    void SetBackColour(const QColor& colour);
    QColor BackColour() const { return backColour_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void PaintFrame(QPainter& painter, bool sunken) const;

    QColor backColour_;
};
