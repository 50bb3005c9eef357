#pragma once

#include <QLabel>

class QMouseEvent;

// A picture that acts as a button: a press and release of the left mouse
// button over it is a click.
class PictureButton : public QLabel {
    Q_OBJECT

public:
    explicit PictureButton(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
};
