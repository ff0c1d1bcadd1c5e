/*
 * Turns relay events into what the window shows: a COLORREF for each traffic kind, the separator
 * line, log bytes with a pilcrow before each CR, and the texts of the status panels. None of the
 * functions keeps state. The log view calls them for each piece of traffic, and the window calls
 * them for each status event.
 */
#include "LogFormat.h"

#include <cstring>

quint32 ColourRefFor(TrafficKind kind)
{
    // Data from the mail program and message bodies share blue, and separators get dark green. The
    // return after the switch covers a value outside the listed kinds.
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
    // 6 + 72 + 2 bytes make the 80 characters the header promises.
    return QByteArray("====8<") + QByteArray(72, '=') + QByteArray("\r\n");
}

void AppendLogBytes(QByteArray &out, QByteArrayView bytes)
{
    // Room for the worst case (every byte a CR), written through a pointer:
    // one append per line costs more than the copy itself.
    const qsizetype start = out.size();
    // A CR grows to three bytes (two for the pilcrow, then the CR itself), so three times the
    // input is always enough. For example, "A\rB" reserves 9 bytes and keeps 5.
    out.resize(start + 3 * bytes.size());
    char *to = out.data() + start;
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    while (p < end) {
        // memchr finds the next CR, and the whole stretch before it is copied in one memcpy.
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
        const char *stop = cr ? cr : end;
        std::memcpy(to, p, size_t(stop - p));
        to += stop - p;
        if (!cr)
            break;
        *to++ = '\xc2';
        *to++ = '\xb6';
        *to++ = '\r';
        p = cr + 1;
    }
    // Shrinks the reserve back to the bytes written, so out keeps no unused tail.
    out.resize(to - out.constData());
}

QString StatusPanelText(const QString &text, int index)
{
    // Index 0 gives "Client" and any other index gives "Server", so SetStatus(text, 1) reads
    // "Server: text".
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
        // For a failure, the detail alone is the whole panel text.
        return detail;
    case RelayStatus::NotListening:
        // The panel is the user's only sign that mail goes nowhere: say it plainly.
        return QStringLiteral("nicht bereit – es können keine Mails empfangen werden (%1)").arg(detail);
    case RelayStatus::Listening:
        return QStringLiteral("bereit – wartet auf Port %1").arg(detail);
    }
    return detail;
}
