#pragma once

#include "Traffic.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Log colours as Windows COLORREF values (red + 256 * green + 65536 * blue),
// the values the window's log and its tests agree on.
namespace LogColour {
constexpr quint32 Blue = 16711680;   // the mail program's data
constexpr quint32 Red = 255;         // the server's data
constexpr quint32 Black = 0;         // header lines
constexpr quint32 DarkGreen = 35840; // separator after a mail program has gone
constexpr quint32 Purple = 8388736;  // what Veilpost itself says, so it is never taken for a peer
} // namespace LogColour

quint32 ColourRefFor(TrafficKind kind);

// "====8<" followed by 72 "=" and CR LF: 80 characters.
QByteArray SeparatorLine();

// The same on bytes, appended to out: "¶" as UTF-8 before every CR, all
// other bytes unchanged.
void AppendLogBytes(QByteArray &out, QByteArrayView bytes);

// Returns a copy of whenTrue when condition is non-zero, else of whenFalse.
inline QString ChooseText(const QString &whenTrue, int condition, const QString &whenFalse)
{
    return condition != 0 ? whenTrue : whenFalse;
}

// The text of a status panel: "Client: " or "Server: " and the event text.
QString StatusPanelText(const QString &text, int index);

// The event text a status panel shows for a relay event.
QString StatusText(RelayStatus status, const QString &detail);
