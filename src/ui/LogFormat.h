#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

// Log colours as Windows COLORREF values (red + 256 * green + 65536 * blue),
// the values the settings and the traffic log agree on.
namespace LogColour {
constexpr quint32 Blue = 16711680;    // client data
constexpr quint32 Red = 255;          // server data
constexpr quint32 Black = 0;          // header lines
constexpr quint32 DarkGreen = 35840;  // separator after a mail program has gone
} // namespace LogColour

QColor ColorFromColorRef(quint32 colorRef);

// "====8<" followed by 72 "=" and CR LF: 80 characters.
QByteArray SeparatorLine();

// What the log shows for a piece of traffic: every CR is preceded by the
// pilcrow so that line ends stay visible; nothing else changes. Bytes are
// decoded as UTF-8 (invalid sequences become replacement characters).
QString LogDisplayText(const QByteArray &text);

// Returns a copy of whenTrue when condition is non-zero, else of whenFalse.
inline QString ChooseText(const QString &whenTrue, int condition, const QString &whenFalse)
{
    return condition != 0 ? whenTrue : whenFalse;
}

// The text of a status panel: "Client: " or "Server: " and the event text.
QString StatusPanelText(const QString &text, int index);
