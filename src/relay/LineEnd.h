#pragma once

#include <QByteArray>

// The line end a line carries: CR LF, a bare LF, or none.
inline QByteArray LineEnd(const QByteArray &line)
{
    if (line.endsWith("\r\n"))
        return QByteArrayLiteral("\r\n");
    if (line.endsWith('\n'))
        return QByteArrayLiteral("\n");
    return {};
}

inline QByteArray WithoutLineEnd(const QByteArray &line)
{
    return line.left(line.size() - LineEnd(line).size());
}
