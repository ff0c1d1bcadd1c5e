#pragma once

#include <QString>
#include <QStringList>

// The command line as one text: the arguments after the program name,
// joined by blanks.
QString CommandLineText(const QStringList &argumentsAfterProgram);

// True when the whole command line, trimmed and in any case, is "/AUTOSTART".
bool IsAutostartCommandLine(const QString &commandLine);
