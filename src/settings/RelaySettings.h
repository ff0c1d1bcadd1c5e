#pragma once

#include <QString>
#include <QStringList>

// How Veilpost secures its own connection to the server. The numbers are
// the stored values of SvTls.
enum class TlsMode {
    Automatic = 0,        ///< TLS from the start on port 465, else STARTTLS whenever offered
    StartTlsRequired = 1, ///< no STARTTLS, no mail
    ImplicitTls = 2,      ///< TLS from the first byte, on any port
    None = 3,             ///< plain text, never a STARTTLS of our own
};

// What the relay reads at the moment it needs it; nothing is cached.
// The main window answers from its controls, headless mode and the tests
// from the settings file.
class RelaySettings
{
public:
    virtual ~RelaySettings() = default;
    virtual QString serverName() const = 0;
    virtual int serverPort() const = 0;
    virtual bool heloOption() const = 0;          ///< replace the PC's name in HELO and EHLO
    virtual QStringList negativeList() const = 0; ///< in list order; may hold empty entries
    virtual TlsMode tlsMode() const { return TlsMode::Automatic; }
    virtual QString caFile() const { return QString(); } ///< extra trusted certificates (PEM), or empty
    // Header fields rewritten rather than dropped, asked at each header.
    virtual bool hideZone() const { return true; }      ///< Date as the same instant in UTC
    virtual bool hideMime() const { return true; }      ///< MIME-Version without the program's comment
    virtual bool newMessageId() const { return false; } ///< a random Message-ID in the sender's domain
};
