#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

// Hands a path or a web address to the desktop's open action. A local path
// becomes a file URL, a bare "www." host name an https URL.
void ShellOpen(const QString &target);
QUrl ShellOpenUrl(const QString &target);

// Tests replace the desktop's open action; returns the previous handler.
using ShellOpenHandler = std::function<void(const QUrl &)>;
ShellOpenHandler SetShellOpenHandler(ShellOpenHandler handler);

// Opens "hilfe.htm", else "index.htm", from AppDir, else from the installed
// data directory; otherwise shows "Die Online-Hilfe konnte leider nicht
// gefunden werden ...".
void OpenHelp();
void OpenMakerSite();
void OpenMagazineSite();

// True for an existing ordinary file that is not hidden.
bool FileExists(const QString &path);

// (outer - size) rounded half to even, then halved toward zero.
int CenteredOffset(double outer, double size);
void CenterOnScreen(QWidget *window);
