#pragma once

#include <QString>

// Appends the platform's directory separator ("\" on Windows, "/" elsewhere)
// unless the path already ends with it; an empty path yields the separator.
QString AddTrailingBackslash(const QString &path);

// The directory of the running executable, always ending with the separator.
QString AppDir();

// The running executable: on Windows AppDir + base name + ".exe" (the
// extension always in lower case), elsewhere the real executable path.
QString ExePath();

// The Windows form of ExePath for a given program directory (ending with the
// separator) and executable file: C:\Tools\ and Veilpost.EXE give
// C:\Tools\Veilpost.exe.
QString WindowsExePath(const QString &appDir, const QString &executableFile);

// Where the settings file lives: AppDir + "Veilpost.ini" when AppDir is
// writable (portable use) and not the folder the program is installed to,
// else "Veilpost.ini" in the per-user config folder.
QString SettingsFilePath();

// The install prefix's program folder (/usr/bin for the package). Root may
// write there, yet an installed program keeps its settings per user.
QString InstalledProgramDir();

// SettingsFilePath for the given program directory; creates the per-user
// config folder when it is chosen.
QString SettingsFilePathIn(const QString &appDir, const QString &installedDir = InstalledProgramDir());
