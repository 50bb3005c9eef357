#include "Resources.h"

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

QIcon AppIcon()
{
    Init();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/images/icon-%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace Resources
