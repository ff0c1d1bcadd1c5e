#pragma once

#include "HeaderCensor.h"
#include "RelaySettings.h"
#include "Traffic.h"

#include <QByteArray>
#include <deque>
#include <optional>

// Where a session's decisions go: bytes for either peer and pieces for the
// traffic log.
class SessionOutput
{
public:
    virtual ~SessionOutput() = default;
    virtual void sendToServer(const QByteArray &bytes) = 0;
    virtual void sendToClient(const QByteArray &bytes) = 0;
    virtual void log(TrafficKind kind, const QByteArray &text, bool dropped) = 0;
    // Whether the server connection can be encrypted, and the request to
    // start that after the server's 220 answer to our STARTTLS.
    virtual bool serverTlsPossible() const { return false; }
    virtual void startServerTls() {}
};

// One mail program's SMTP dialogue, followed line by line in both
// directions. It knows nothing of sockets: bytes in, decisions out.
//
// Client side: command lines are examined one by one (HELO rewrite, DATA,
// AUTH, STARTTLS and BDAT); after the server's 354 answer to DATA the header
// is collected and censored, and the body passes byte-exact until the
// end-of-data line. Server side: reply lines are forwarded as they complete;
// the EHLO answer loses the extensions that would let a message bypass the
// censor. When the server offers STARTTLS, the session encrypts its own
// connection to the server before the mail program hears the EHLO answer,
// so credentials and mail do not cross the network in the clear.
class SmtpSession
{
public:
    enum class State { Command, AwaitingDataReply, Header, Body, NegotiatingTls };

    SmtpSession(const RelaySettings &settings, SessionOutput &out);

    void clientData(const QByteArray &bytes);
    void serverData(const QByteArray &bytes);
    // The connection to the server is encrypted now (after startServerTls).
    void serverTlsReady();
    // The connection was encrypted from its start: no STARTTLS of our own.
    void setServerEncrypted() { m_tlsTried = true; }

    State state() const { return m_state; }
    // False while client bytes are held back beyond the bound: stop reading.
    bool wantsClientData() const;

    static constexpr qsizetype MaxCommandLine = 64 * 1024;
    static constexpr qsizetype MaxReplyLine = 64 * 1024;
    static constexpr qsizetype HeaderBound = 1024 * 1024;
    static constexpr qsizetype HeldBound = 1024 * 1024;

private:
    enum class Expect { Greeting, Ehlo, Data, Auth, Other, LocalReply, StartTls };
    struct Pending
    {
        Expect kind;
        QByteArray localReply; ///< our own answer, sent when its turn comes
    };
    enum class RestOfLine { Examine, Pass, Discard };

    void feedClient(const QByteArray &data);
    qsizetype consumeCommand(const QByteArray &data, qsizetype pos);
    qsizetype consumeHeader(const QByteArray &data, qsizetype pos);
    qsizetype consumeBody(const QByteArray &data, qsizetype pos);
    void handleCommandLine(const QByteArray &line);
    void forwardCommand(const QByteArray &line, const QByteArray &logged, Expect expect);
    void answerLocally(const QByteArray &reply);
    void startHeader();
    void flushHeaderLines();
    void sendCensoredHeader(const QByteArray &terminator);
    void finishHeader(const QByteArray &terminator, bool endOfData);
    void endOfMessage();

    void handleReplyLine(const QByteArray &line);
    void handleFinalReply(int code);
    void flushServerOut();
    void flushLocalReplies();
    void forwardEhloReply();
    bool startTlsInsteadOfEhloReply();
    void releaseHeld();

    const RelaySettings &m_settings;
    SessionOutput &m_out;
    State m_state = State::Command;

    // client side
    QByteArray m_clientLine;
    RestOfLine m_restOfLine = RestOfLine::Examine;
    qint64 m_discardBytes = 0; ///< BDAT payload of a refused chunk
    bool m_authActive = false;
    QByteArray m_held;         ///< client bytes after DATA, until its answer
    std::optional<HeaderCensor> m_censor;
    QList<QByteArray> m_headerLines;
    qsizetype m_headerBytes = 0;
    std::optional<bool> m_headerLineFate; ///< a header line longer than the bound, already decided
    int m_bodyLinePos = 0; ///< 0 line start, 1 after ".", 2 after ".\r", 3 inside a line

    // server side
    QByteArray m_serverLine;
    QByteArray m_serverOut;
    QList<QByteArray> m_ehloReply;
    QByteArray m_lastEhlo;              ///< sent again once the connection is encrypted
    QList<QByteArray> m_plainEhloReply; ///< for the mail program if STARTTLS is refused
    bool m_tlsTried = false;
    bool m_ehloAgainSent = false; ///< the EHLO over the encrypted connection is out
    std::deque<Pending> m_pending;
};
