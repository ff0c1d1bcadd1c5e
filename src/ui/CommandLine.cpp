#include "CommandLine.h"

QString CommandLineText(const QStringList &argumentsAfterProgram)
{
    return argumentsAfterProgram.join(QLatin1Char(' '));
}

bool IsAutostartCommandLine(const QString &commandLine)
{
    return commandLine.trimmed().toUpper() == QLatin1String("/AUTOSTART");
}
