#include "LogFormat.h"

#include <cstring>

quint32 ColourRefFor(TrafficKind kind)
{
    switch (kind) {
    case TrafficKind::Client:
    case TrafficKind::Body:
        return LogColour::Blue;
    case TrafficKind::Server:
        return LogColour::Red;
    case TrafficKind::Header:
        return LogColour::Black;
    case TrafficKind::Own:
        return LogColour::Purple;
    case TrafficKind::Separator:
        return LogColour::DarkGreen;
    }
    return LogColour::Black;
}

QByteArray SeparatorLine()
{
    return QByteArray("====8<") + QByteArray(72, '=') + QByteArray("\r\n");
}

QString LogDisplayText(const QByteArray &text)
{
    QString decoded = QString::fromUtf8(text);
    QString out;
    out.reserve(decoded.size() + decoded.size() / 32 + 1);
    for (QChar c : decoded) {
        if (c == QLatin1Char('\r'))
            out += QChar(0x00B6);
        out += c;
    }
    return out;
}

void AppendLogBytes(QByteArray &out, QByteArrayView bytes)
{
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    while (p < end) {
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
        if (!cr) {
            out.append(p, end - p);
            return;
        }
        out.append(p, cr - p);
        out.append("\xc2\xb6\r", 3);
        p = cr + 1;
    }
}

QString StatusPanelText(const QString &text, int index)
{
    return ChooseText(QStringLiteral("Client"), index == 0, QStringLiteral("Server")) + QStringLiteral(": ") + text;
}

QString StatusText(RelayStatus status, const QString &detail)
{
    switch (status) {
    case RelayStatus::ConnectionRequest:
        return QStringLiteral("ConnectionRequest");
    case RelayStatus::Connected:
        return QStringLiteral("Connected");
    case RelayStatus::DataReceived:
        return QStringLiteral("Data received");
    case RelayStatus::Sending:
        return QStringLiteral("Sending ...");
    case RelayStatus::SendDone:
        return QStringLiteral("Send done");
    case RelayStatus::Disconnected:
        return QStringLiteral("Disconnected");
    case RelayStatus::Encrypted:
        return QStringLiteral("Connected, verschlüsselt (%1)").arg(detail);
    case RelayStatus::Failed:
        return detail;
    case RelayStatus::NotListening:
        return QStringLiteral("nicht bereit – %1").arg(detail);
    }
    return detail;
}
