#pragma once

#include <QString>
#include <QStringList>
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

// The help documents, tried in this order in each folder.
inline const QStringList HelpFileNames = {QStringLiteral("hilfe.htm"), QStringLiteral("index.htm")};
inline const QString HelpNotFoundMessage = QStringLiteral("Die Online-Hilfe konnte leider nicht gefunden werden ...");

// AppDir first, then the installed data directories; each ends with "/".
QStringList HelpFolders();
// The first help document found in the folders, or empty.
QString FindHelpDocument(const QStringList &folders);

// Opens "hilfe.htm", else "index.htm", from AppDir, else from the installed
// data directory; otherwise shows "Die Online-Hilfe konnte leider nicht
// gefunden werden ...".
void OpenHelp();
void OpenHelpFrom(const QStringList &folders);
void OpenMakerSite();
void OpenMagazineSite();

// True for an existing ordinary file that is not hidden.
bool FileExists(const QString &path);

// (outer - size) rounded half to even, then halved toward zero.
int CenteredOffset(double outer, double size);
void CenterOnScreen(QWidget *window);
