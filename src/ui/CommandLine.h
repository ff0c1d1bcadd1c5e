#pragma once

#include <QString>

// True when the whole command line, trimmed and in any case, is "/AUTOSTART".
bool IsAutostartCommandLine(const QString &commandLine);
