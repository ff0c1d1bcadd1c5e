#pragma once

#include <QCoreApplication>
#include <QTcpServer>

// A free port the settings accept: they stop at 32767, below the system's
// range for port 0. 0 when none is found.
inline quint16 FreeSettingsPort()
{
    static int next = int(QCoreApplication::applicationPid() % 6000);
    for (int i = 0; i < 6000; ++i) {
        const quint16 candidate = quint16(26000 + (next++ % 6000));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, candidate))
            return candidate;
    }
    return 0;
}
