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
