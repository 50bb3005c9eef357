#include "Resources.h"

#include <QImageReader>

static void RegisterResourceData()
{
    Q_INIT_RESOURCE(resources);
}

namespace Resources {

void Init()
{
    static const bool registered = (RegisterResourceData(), true);
    (void)registered;
}

QPixmap Picture(const QString& path, qreal ratio)
{
    Init();
    // Decoded straight into the picture that is shown: QPixmap's loading
    // would also copy it and ask the file's time for its cache key.
    if (ratio <= 1)
        return QPixmap::fromImage(QImageReader(path).read());
    QString largePath = path;
    largePath.insert(path.lastIndexOf(QLatin1Char('.')), QLatin1String("@2x"));
    QImage large = QImageReader(largePath).read();
    if (large.isNull())
        return QPixmap::fromImage(QImageReader(path).read());
    constexpr qreal kLargeRatio = 2;
    if (ratio != kLargeRatio) {
        const QSizeF logical = QSizeF(large.size()) / kLargeRatio;
        large = large.scaled((logical * ratio).toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    large.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(std::move(large));
}

QIcon AppIcon()
{
    Init();
    // The sizes title bars, task bars and window lists draw. The window
    // system is sent every size the icon has, twice as the window is made,
    // and larger ones would triple the start-up's cost of the icon; launchers
    // and switchers take the large icons from the theme that the desktop
    // file names.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addFile(QStringLiteral(":/images/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace Resources
