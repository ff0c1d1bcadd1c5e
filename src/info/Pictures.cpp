/*
 * Loads the program's icons, pixmaps and cursors from the Qt resources under ":/pictures/"; each
 * call builds a new object.
 */
#include "Pictures.h"

namespace {
QIcon IconFromSizes(const QString &baseName, std::initializer_list<int> sizes)
{
    QIcon icon;
    for (int size : sizes)
        icon.addFile(QStringLiteral(":/pictures/%1-%2.png").arg(baseName).arg(size), QSize(size, size));
    return icon;
}
} // namespace

namespace Pictures {

QIcon WindowIcon()
{
    return IconFromSizes(QStringLiteral("veilpost"), {16, 24, 32, 48, 64, 128, 256});
}

QIcon InfoIcon()
{
    return IconFromSizes(QStringLiteral("info"), {16, 32, 48});
}

QPixmap MakerLogoWide()
{
    return QPixmap(QStringLiteral(":/pictures/logo-wide.png"));
}

QPixmap MakerLogoTall()
{
    return QPixmap(QStringLiteral(":/pictures/logo-tall.png"));
}

QPixmap MagazineBanner()
{
    return QPixmap(QStringLiteral(":/pictures/banner.png"));
}

// Hot spots: the mouse's cable end and the balloon's tail, both top left.
QCursor MouseCursor()
{
    // The hot spot is given in pixels from the picture's top left.
    return QCursor(QPixmap(QStringLiteral(":/pictures/cursor-mouse.png")), 3, 1);
}

QCursor InfoCursor()
{
    return QCursor(QPixmap(QStringLiteral(":/pictures/cursor-info.png")), 1, 1);
}

} // namespace Pictures
