#pragma once

#include <QCursor>
#include <QIcon>
#include <QPixmap>

// The program's own pictures, from the resources (":/pictures/...").
namespace Pictures {
QIcon WindowIcon();       ///< main window and tray icon
QIcon InfoIcon();         ///< the info dialog
QPixmap MakerLogoWide();  ///< 196x27, main window's bottom row
QPixmap MakerLogoTall();  ///< 224x1020, info dialog
QPixmap MagazineBanner(); ///< 196x27: shown in the wide logo's place
QCursor MouseCursor();    ///< over the maker's logo
QCursor InfoCursor();     ///< over the magazine banner
} // namespace Pictures
