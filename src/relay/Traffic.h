#pragma once

#include <QByteArray>
#include <QString>

// The two peers of a relayed connection.
enum class Side { Client, Server };

// What a piece of the traffic log is, not how it looks: the window maps
// kinds to colours, headless mode to terminal codes.
enum class TrafficKind {
    Client,    ///< the mail program's commands as forwarded (a rewritten greeting in its new form)
    Server,    ///< the server's replies as forwarded to the mail program
    Header,    ///< a message header line; dropped = removed by the negative list
    Body,      ///< message text after the header, up to and including the end-of-data line
    Own,       ///< Veilpost's own words: its commands to the server, its replies and notes
    Separator, ///< a mail program's connection has ended; carries no bytes
};

// Socket events as the status panels show them.
enum class RelayStatus {
    ConnectionRequest,
    Connected,
    DataReceived,
    Sending,
    SendDone,
    Disconnected,
    Encrypted,    ///< detail: the protocol, e.g. "TLS 1.3"
    Failed,       ///< detail: the reason
    NotListening, ///< client side only; detail: the reason
    Listening,    ///< client side only, after NotListening; detail: the port
};

// The user's view of the relay: the traffic log and the two status panels.
class RelayObserver
{
public:
    virtual ~RelayObserver() = default;
    virtual void traffic(TrafficKind kind, const QByteArray &bytes, bool dropped) = 0;
    virtual void status(Side side, RelayStatus status, const QString &detail) = 0;
    // A mail program has been accepted (the window brings its traffic page to the front).
    virtual void mailProgramConnected() {}
};
