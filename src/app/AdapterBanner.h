#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>

class AdapterInUse;
class QWidget;

namespace VexlinkLib {
class Vexlink;
}

// Draws, in the band of the window's picture below the last register frame,
// which adapter the window talks to ("simulated charger", "i2c-7 ·
// i2c-tiny-usb at bus 001 device 002", "no adapter"), and keeps it current:
// the component's words are looked at twice a second, so a bridge that was
// unplugged, or came back under another bus number, shows as such. Nothing
// is drawn for a component that does not describe itself. The picture gets
// no new control; the text is painted onto it.
class AdapterBanner : public QObject {
public:
    static constexpr int kRefreshMs = 500;

    AdapterBanner(QWidget& picture, VexlinkLib::Vexlink& component);

    QString Text() const { return text_; }
    // The band the text is drawn in, in the picture's coordinates.
    QRect Band() const;
    // Looks at the component now; repaints the band when the words changed.
    void Refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Paint();

    QWidget& picture_;
    const AdapterInUse* source_;
    QString text_;
    QTimer timer_;
};
