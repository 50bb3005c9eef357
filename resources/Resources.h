#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

// The program's pictures, compiled into the program from resources.qrc.
namespace Resources {

inline const QString kBackground = QStringLiteral(":/images/background.png");    // 962 x 32
inline const QString kAboutBanner = QStringLiteral(":/images/about_banner.png"); // 177 x 36
inline const QString kAboutOk = QStringLiteral(":/images/ok.png");               // 86 x 117

// Registers the pictures with Qt's resource system. They live in a static
// library, whose unreferenced objects the linker would drop, so every user
// calls this before its first picture. Calling it again does nothing.
void Init();

// One of the pictures above for a screen of the given device pixel ratio, its
// size in device-independent pixels the same at every ratio: the file itself
// at 1 (or below); above 1 its rendering at twice the size (name@2x.png),
// brought to the ratio smoothly, so a scaled screen shows it sharp rather
// than enlarged.
QPixmap Picture(const QString& path, qreal ratio);

// The window icon, 16 to 64 pixels.
QIcon AppIcon();

} // namespace Resources
