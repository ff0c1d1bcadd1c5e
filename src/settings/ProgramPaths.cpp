/*
 * Derives the program's folder and executable path and chooses where the settings file lives. That
 * is beside the program when that folder is writable and is not the install folder, otherwise in a
 * Veilpost folder under the per-user config location.
 */
#include "ProgramPaths.h"

#include "SettingsKeys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString AddTrailingBackslash(const QString &path)
{
    const QChar separator = QDir::separator();
    return path.endsWith(separator) ? path : path + separator;
}

QString AppDir()
{
    return AddTrailingBackslash(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
}

QString WindowsExePath(const QString &appDir, const QString &executableFile)
{
    // completeBaseName drops only the last suffix, so Veilpost.EXE loses ".EXE" and gains ".exe".
    return appDir + QFileInfo(executableFile).completeBaseName() + QStringLiteral(".exe");
}

QString ExePath()
{
#ifdef Q_OS_WIN
    return WindowsExePath(AppDir(), QCoreApplication::applicationFilePath());
#else
    return QCoreApplication::applicationFilePath();
#endif
}

QString InstalledProgramDir()
{
    return QStringLiteral(VEILPOST_INSTALL_BINDIR);
}

namespace {

bool SameFolder(const QString &a, const QString &b)
{
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    // A path that does not exist has an empty canonical form, so it never counts as the same
    // folder, even when both paths are missing.
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

} // namespace

QString SettingsFilePathIn(const QString &appDir, const QString &installedDir)
{
    if (QFileInfo(appDir).isWritable() && !SameFolder(appDir, installedDir))
        return AddTrailingBackslash(appDir) + SettingsKeys::FileName;

    // Installed where the user may not write: keep the settings per user.
    const QString configDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Veilpost");
    QDir().mkpath(configDir);
    return QDir::toNativeSeparators(configDir + QStringLiteral("/") + SettingsKeys::FileName);
}

QString SettingsFilePath()
{
    return SettingsFilePathIn(AppDir());
}
