/*
 * Turns a path or address into a URL and hands it to one replaceable open handler, finds and opens
 * the help document, and centres windows on their screen. ShellOpen goes through ShellOpenUrl and
 * then calls the handler kept by shellHandler, which SetShellOpenHandler swaps out. OpenHelp
 * builds the folder list with HelpFolders, FindHelpDocument walks it with FileExists, and a
 * missing document ends in ShowMessage instead of an open. CenterOnScreen places a window with
 * CenteredOffset on each axis.
 */
#include "HelpLinks.h"

#include "WebAddresses.h"
#include "ProgramPaths.h"
#include "Message.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <cmath>

namespace {

ShellOpenHandler &shellHandler()
{
    // A function-local static, so every caller shares the handler that SetShellOpenHandler last
    // stored.
    static ShellOpenHandler handler = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    return handler;
}

QString WithSlash(const QString &folder)
{
    // Makes "a" and "a/" equal, so HelpFolders can compare folders and FindHelpDocument can append
    // a file name.
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

QUrl ShellOpenUrl(const QString &target)
{
    if (target.isEmpty())
        return QUrl();
    const QFileInfo local(target);
    // An existing file or folder wins over any reading as an address; a relative path is taken
    // from the current directory.
    if (local.exists())
        return QUrl::fromLocalFile(local.absoluteFilePath());
    if (target.startsWith(QStringLiteral("www."), Qt::CaseInsensitive))
        return QUrl(QStringLiteral("https://") + target);
    const QUrl url(target);
    // A one-letter "scheme" is a drive letter, not a scheme.
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    // Anything else, such as a drive path that does not exist, is left to Qt's guess from user
    // input.
    return QUrl::fromUserInput(target);
}

void ShellOpen(const QString &target)
{
    const QUrl url = ShellOpenUrl(target);
    // An empty target gives an invalid URL and no call; an empty handler also skips the call.
    if (url.isValid() && shellHandler())
        shellHandler()(url);
}

ShellOpenHandler SetShellOpenHandler(ShellOpenHandler handler)
{
    // The old handler goes back to the caller so a test can restore it afterwards.
    ShellOpenHandler previous = std::move(shellHandler());
    shellHandler() = std::move(handler);
    return previous;
}

QStringList HelpFolders()
{
    // The program's folder comes first, so a help file beside the program wins over installed
    // ones.
    QStringList folders{WithSlash(QDir::fromNativeSeparators(AppDir()))};
    QStringList installed{QStringLiteral(VEILPOST_DATA_DIR)};
    for (const QString &dataDir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        installed << dataDir + QStringLiteral("/veilpost");
    for (const QString &folder : installed) {
        const QString cleaned = WithSlash(QDir::cleanPath(folder));
        // Cleaning and the trailing slash make duplicates compare equal; only the first is kept
        // and order is preserved.
        if (!folders.contains(cleaned))
            folders << cleaned;
    }
    return folders;
}

QString FindHelpDocument(const QStringList &folders)
{
    for (const QString &folder : folders) {
        // Names are the inner loop, so folder order outranks name order: "index.htm" in the first
        // folder beats "hilfe.htm" in the second.
        for (const QString &name : HelpFileNames) {
            const QString path = WithSlash(folder) + name;
            if (FileExists(path))
                return path;
        }
    }
    return QString();
}

void OpenHelpFrom(const QStringList &folders)
{
    const QString document = FindHelpDocument(folders);
    if (document.isEmpty()) {
        ShowMessage(HelpNotFoundMessage);
        return;
    }
    ShellOpen(document);
}

void OpenHelp()
{
    OpenHelpFrom(HelpFolders());
}

void OpenMakerSite()
{
    ShellOpen(WebAddresses::MakerSite);
}

void OpenMagazineSite()
{
    ShellOpen(WebAddresses::MagazineSite);
}

bool FileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && !info.isHidden();
}

int CenteredOffset(double outer, double size)
{
    // nearbyint rounds halves to the even neighbour; integer division then
    // drops the remainder toward zero, as the window placement always did.
    const auto excess = static_cast<long long>(std::nearbyint(outer - size));
    // Example: outer 800.5, size 100 gives 700.5, rounded to 700, so 350; outer 100, size 301
    // gives -201, halved toward zero to -100.
    return static_cast<int>(excess / 2);
}

void CenterOnScreen(QWidget *window)
{
    if (!window)
        return;
    // A window not yet placed on a screen falls back to the primary one.
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QRect frame = window->frameGeometry();
    // The frame includes decorations, and the screen's origin is added so placement works on
    // screens away from (0,0).
    window->move(area.x() + CenteredOffset(area.width(), frame.width()),
                 area.y() + CenteredOffset(area.height(), frame.height()));
}
