#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

inline const QString ProductName = QStringLiteral("Veilpost");
inline const QString TagLine = QStringLiteral("Limitiert die Infos im eMail-Header");

// " (V1.1)" for major 1, minor 1, revision below 100; from 100 on a revision
// letter follows the minor number.
QString VersionText(int major, int minor, int revision);
QString VersionText(); ///< of this program

// The dialog's three paragraphs, separated by two CR characters (no LF);
// year is the current year of the rights notice.
QString InfoText(int year);

// Where the dialog goes on a screen of the given size (pixels), relative to
// the screen's top left: the corner on screens of at most 640x480, else
// centred.
QPoint DialogPosition(const QSize &screen, const QSize &dialog);

// Shows the info dialog modelessly, without an owner; at most one exists.
// Showing it again only raises it.
void ShowInfoDialog();
// Closes it if it is open (the main window's end sequence).
void CloseInfoDialog();
