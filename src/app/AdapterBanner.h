#pragma once

#include <QObject>
#include <QRect>
#include <QString>

class AdapterEvents;
class AdapterInUse;
class QWidget;

namespace VexlinkLib {
class Vexlink;
}

// Draws, in the band of the window's picture below the last register frame,
// which adapter the window talks to ("simulated charger", "i2c-7 ·
// i2c-tiny-usb at bus 001 device 002", "no adapter"), and keeps it current:
// a component that tells of its changes is listened to, so a bridge that was
// unplugged, or came back under another bus number, shows as such at once,
// with no timer asking. Nothing is drawn for a component that does not
// describe itself. The picture gets no new control; the text is painted onto
// it.
class AdapterBanner : public QObject {
public:
    AdapterBanner(QWidget& picture, VexlinkLib::Vexlink& component);
    ~AdapterBanner() override;
    AdapterBanner(const AdapterBanner&) = delete;
    AdapterBanner& operator=(const AdapterBanner&) = delete;

    QString Text() const { return text_; }
    // The band the text is drawn in, in the picture's coordinates.
    QRect Band() const;
    // Looks at the component now; repaints the band when the words changed.
    // Only where nothing else drives the component (before the bus's worker
    // starts); its own changes reach the banner by themselves.
    void Refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Paint();
    QString Describe() const;
    void Show(const QString& text);

    QWidget& picture_;
    const AdapterInUse* source_;
    AdapterEvents* events_;
    QString text_;
};
