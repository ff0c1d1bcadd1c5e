#pragma once

#include "RelaySettings.h"

#include <QString>
#include <optional>

// What to do next about encrypting the connection to the server.
enum class TlsAction {
    ConnectPlain,     ///< plain relay as the mail program speaks it; no STARTTLS of our own
    AskForStartTls,   ///< (connect plain and) greet with our own EHLO, looking for STARTTLS
    ConnectEncrypted, ///< TLS from the first byte
    SendStartTls,
    StartHandshake,   ///< the server said 220 to our STARTTLS
    GoOnPlain,        ///< no encryption to be had, and plain text is allowed
    GoOnEncrypted,
    Fail,             ///< reason says why; the mail program hears a 421 and nothing is sent
};

// What is known so far about one connection. Unknown facts are empty; the
// decision always rests on the latest fact.
struct TlsFacts
{
    TlsMode mode = TlsMode::Automatic;
    int port = 25;
    bool tlsAvailable = true;                 ///< this system can do TLS at all
    std::optional<int> greetingCode;          ///< the server's greeting
    std::optional<bool> startTlsOffered;      ///< in the answer to our own EHLO
    std::optional<int> startTlsAnswer;        ///< reply code to our STARTTLS
    std::optional<bool> handshakeOk;
    QString handshakeError;
};

struct TlsDecision
{
    TlsAction action;
    QString reason; ///< German, for the status panel, the log and the 421
};

TlsDecision DecideTls(const TlsFacts &facts);

// A login may cross only an encrypted connection, unless the user chose
// plain text on purpose.
bool LoginAllowed(TlsMode mode, bool encrypted);

// The port on which mail servers speak TLS from the start.
constexpr int ImplicitTlsPort = 465;
