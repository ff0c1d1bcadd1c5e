/*
 * Recognises the autostart switch only when it is the whole line.
 */
#include "CommandLine.h"

bool IsAutostartCommandLine(const QString &commandLine)
{
    return commandLine.trimmed().toUpper() == QLatin1String("/AUTOSTART");
}
