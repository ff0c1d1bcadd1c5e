/*
 * Builds the info dialog's texts and position and keeps at most one dialog alive. VersionText and
 * InfoText make the strings, DialogPosition picks the place, and ShowInfoDialog and
 * CloseInfoDialog share the guarded pointer from openDialog, which empties itself when the dialog
 * deletes itself on close.
 */
#include "InfoDialog.h"

#include "HelpLinks.h"
#include "InfoFormCommercial.h"
#include "WebAddresses.h"

#include <QPointer>

#include <cmath>

namespace {

constexpr int FirstRightsYear = 2003;
// Screens up to this size get the dialog in the corner.
constexpr int SmallScreenWidth = 640;
constexpr int SmallScreenHeight = 480;

QPointer<InfoFormCommercial> &openDialog()
{
    // QPointer turns null when the dialog is destroyed, so after a close the next show builds a
    // new one.
    static QPointer<InfoFormCommercial> dialog;
    return dialog;
}

} // namespace

QString VersionText(int major, int minor, int revision)
{
    QString letter;
    if (revision >= 100)
        letter = QChar(96 + static_cast<int>(std::nearbyint(revision / 100.0)));
    return QStringLiteral(" (V%1.%2%3)").arg(major).arg(minor).arg(letter);
}

QString VersionText()
{
    return VersionText(VEILPOST_VERSION_MAJOR, VEILPOST_VERSION_MINOR, VEILPOST_VERSION_REVISION);
}

QString InfoText(int year)
{
    const QString paragraphBreak = QStringLiteral("\r\r");
    const QString product = ProductName + VersionText() + QStringLiteral(" \u2013") + QLatin1Char(' ') + TagLine;
    const QString rights = QStringLiteral("\u00a9 %1 - %2 Tallwood Software (Hersteller), %3")
                               .arg(FirstRightsYear)
                               .arg(year, 4, 10, QLatin1Char('0'))
                               .arg(WebAddresses::MakerMail);
    const QString series = ProductName + QLatin1Char(' ')
        + QStringLiteral("gehört zu einer ganzen Reihe kleiner, nützlicher Werkzeuge für die tägliche Arbeit am PC. "
                         "Weitere Informationen finden Sie auf unserer Website %1. Ein Klick auf die Schaltfläche "
                         "unten links verbindet Sie direkt dorthin.")
              .arg(WebAddresses::MakerSite);
    return product + paragraphBreak + rights + paragraphBreak + series;
}

QPoint DialogPosition(const QSize &screen, const QSize &dialog)
{
    // Either dimension at or below its limit is enough: an 800x480 screen puts the dialog at
    // (0,0).
    if (screen.height() <= SmallScreenHeight || screen.width() <= SmallScreenWidth)
        return QPoint(0, 0);
    // Example: screen 1024x768, dialog 626x325 gives (199, 221).
    return QPoint(CenteredOffset(screen.width(), dialog.width()), CenteredOffset(screen.height(), dialog.height()));
}

void ShowInfoDialog()
{
    QPointer<InfoFormCommercial> &dialog = openDialog();
    if (!dialog) {
        // Created without a parent; WA_DeleteOnClose frees it when it closes.
        dialog = new InfoFormCommercial;
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // A tray program must not end because its last visible window closed.
        dialog->setAttribute(Qt::WA_QuitOnClose, false);
        dialog->Load();
    }
    // Showing it again brings it back from the task bar as well.
    dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void CloseInfoDialog()
{
    // The condition tests the pointer, so nothing happens when no dialog exists.
    if (QPointer<InfoFormCommercial> &dialog = openDialog())
        dialog->close();
}
