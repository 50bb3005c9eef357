#pragma once

#include <QFont>
#include <QGroupBox>
#include <QPixmap>

class QStyleOptionGroupBox;

// The group box around a register panel. Its face (background, frame and
// caption) is drawn by the style once and then copied from a picture: a
// timer tick that changes a value box repaints the frame behind it, and the
// style's group box is far dearer to draw than to copy. The picture is drawn
// again whenever anything it shows changes (size, caption, palette, font,
// style, state). The face includes the background of the window behind the
// box, so nothing behind it needs painting.
class PanelFrame : public QGroupBox {
    Q_OBJECT

public:
    explicit PanelFrame(const QString& title, QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What the picture was drawn from; a difference means drawing it again.
    struct FaceKey {
        QSize size;
        qreal pixelRatio = 0;
        QString title;
        int state = 0;
        int features = 0;
        int alignment = 0;
        qint64 palette = 0;
        QFont font; // compared as it is: its key is a string built anew each time
        const QStyle* style = nullptr;

        bool operator==(const FaceKey&) const = default;
    };

    FaceKey KeyFor(const QStyleOptionGroupBox& option) const;
    void DrawFace(const QStyleOptionGroupBox& option);

    QPixmap face_;
    FaceKey faceKey_;
};
