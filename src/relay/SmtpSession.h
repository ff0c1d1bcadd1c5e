#pragma once

#include "HeaderCensor.h"
#include "HeaderRewriter.h"
#include "RelaySettings.h"
#include "TlsPolicy.h"
#include "Traffic.h"

#include <QByteArray>
#include <QList>
#include <deque>
#include <optional>

// Where a session's decisions go: bytes for either peer, pieces for the
// traffic log, and the requests only the connection can carry out.
class SessionOutput
{
public:
    virtual ~SessionOutput() = default;
    virtual void sendToServer(const QByteArray &bytes) = 0;
    virtual void sendToClient(const QByteArray &bytes) = 0;
    virtual void log(TrafficKind kind, const QByteArray &text, bool dropped) = 0;
    // The server said 220 to our STARTTLS: start the handshake now.
    virtual void startServerTls() = 0;
    // The session is over: everything sent so far still goes out, then both
    // sides close.
    virtual void closeConnection() = 0;
};

// One mail program's SMTP dialogue, followed line by line in both
// directions. It knows nothing of sockets: bytes in, decisions out.
//
// Opening (TLS modes that ask the server): the server's greeting is held,
// our own EHLO and STARTTLS go out and the handshake completes before one
// byte of the mail program reaches the server; then the mail program gets
// the greeting. If TLS cannot be had where it is required, its first line
// is a 421.
//
// Command phase: each complete client line is examined: a greeting is
// anonymised, STARTTLS and BDAT are refused, AUTH waits for its answer (only
// lines after a 334 are credentials), DATA waits for its answer (only a 354
// starts the data phase). Data phase: the header is censored line by line up
// to its empty line, and the fields that survive are rewritten where the
// settings ask for it; the body passes byte-exact up to CR LF "." CR LF.
// Server side: replies complete line by line and are matched to the
// commands they answer; the EHLO answer loses the extensions that would let
// a message bypass the censor.
class SmtpSession
{
public:
    enum class Phase {
        Opening,        ///< our own EHLO/STARTTLS; the mail program is held
        Command,
        AwaitingReply,  ///< after DATA or AUTH: later client bytes wait for its answer
        AuthData,       ///< the server said 334: the next client line is a credential
        Header,
        Body,
        Closed,
    };

    // facts: the connection's TLS mode and port; the session adds what it
    // learns and asks DecideTls at each step.
    SmtpSession(const RelaySettings &settings, SessionOutput &out, const TlsFacts &facts);

    void clientData(const QByteArray &bytes);
    void clientEof(); ///< the mail program has finished sending
    void serverData(const QByteArray &bytes);
    void serverEof(); ///< the server has closed: its last bytes go to the mail program

    // protocol: e.g. "TLS 1.3".
    void serverEncrypted(const QString &protocol);
    void serverTlsFailed(const QString &error);
    void serverUnreachable(const QString &reason);
    // Encryption cannot be had for a reason of our own (a certificate file
    // that cannot be read, plain bytes from the server before the handshake).
    void securityFailed(const QString &reason);
    // Nothing moved for too long on the side the session waits for.
    void timedOut(const QString &reason);

    Phase phase() const { return m_phase; }
    bool isClosed() const { return m_phase == Phase::Closed; }
    bool isOpening() const { return m_phase == Phase::Opening; }
    bool inDataPhase() const { return m_phase == Phase::Header || m_phase == Phase::Body; }
    bool isEncrypted() const { return m_encrypted; }
    // The server owes something: an answer, or the steps of the opening.
    bool waitingForServer() const;
    // False while unexamined client bytes are held beyond the bound: stop reading.
    bool wantsClientData() const;
    // Client bytes received but not yet examined.
    qsizetype heldClientBytes() const { return m_clientIn.size(); }
    qsizetype repliesOwed() const { return qsizetype(m_pending.size()); }
    // Every byte the session holds for either side; stays within the bounds below.
    qsizetype bufferedBytes() const;

    static constexpr qsizetype MaxCommandLine = 64 * 1024;
    static constexpr qsizetype MaxReply = 64 * 1024;       ///< bytes of one (multi-line) reply
    static constexpr int MaxReplyLines = 1000;
    static constexpr qsizetype HeaderBound = 1024 * 1024;
    static constexpr qsizetype HeldBound = 1024 * 1024;
    static constexpr qsizetype MaxRepliesOwed = 2000;
    // A field to be rewritten is kept whole across a flush of a huge header
    // up to this size; a larger one passes as it is.
    static constexpr qsizetype MaxRewrittenField = 64 * 1024;

private:
    enum class Expect { Greeting, Ehlo, Data, Auth, AuthData, Other, LocalReply };
    struct Pending
    {
        Expect kind;
        QByteArray localReply; ///< our own answer, sent when its turn comes
    };
    enum class Opening { Greeting, Ehlo, StartTls, Handshake };
    // Where the body scan stands relative to CR LF "." CR LF.
    enum class BodyScan { LineStartAfterCrLf, Dot, DotCr, InLine, InLineCr };

    void processClient();
    bool checkFirstBytes();
    qsizetype consumeCommand(qsizetype pos);
    qsizetype consumeAuthData(qsizetype pos);
    qsizetype consumeHeader(qsizetype pos);
    qsizetype consumeBody(qsizetype pos);
    // The next complete line from pos, or nothing when it has not arrived;
    // an over-long line is reported through tooLong.
    std::optional<QByteArray> nextLine(qsizetype pos, bool &tooLong) const;

    void handleCommandLine(const QByteArray &line);
    void forwardCommand(const QByteArray &line, const QByteArray &logged, Expect expect);
    void answerLocally(const QByteArray &reply);
    void startHeader();
    void keepHeaderLine(const QByteArray &line);
    // whole: false while more header may follow, so that a field to be
    // rewritten may wait for its continuation lines.
    void sendCensoredHeader(const QByteArray &terminator, bool whole = true);
    qsizetype linesReadyToSend() const;
    // A header line as the server must get it; afterCrLf: the mail program's
    // line before it ended in CR LF.
    QByteArray framedForServer(const QByteArray &line, bool afterCrLf);
    void finishHeader(const QByteArray &terminator, bool endOfData);
    void startBody(bool afterCrLf);
    void endOfMessage();

    void handleServerLine(const QByteArray &line);
    void handleOpeningLine(const QByteArray &line, int code, bool final);
    void handleFinalReply(int code);
    void act(const TlsDecision &decision);
    void goOn(bool encrypted);
    void flushServerOut();
    void flushLocalReplies();
    void forwardEhloReply();

    void fail(const QByteArray &codes, const QString &reason);
    void reject(const QString &why);

    const RelaySettings &m_settings;
    SessionOutput &m_out;
    TlsFacts m_tls;
    QByteArray m_token; ///< this connection's name in every greeting we send
    Phase m_phase = Phase::Command;
    Opening m_opening = Opening::Greeting;
    bool m_encrypted = false;

    // client side
    QByteArray m_clientIn; ///< received, not yet examined
    bool m_clientEof = false;
    bool m_firstLineChecked = false;
    bool m_discardingLine = false; ///< an over-long command line, refused
    qint64 m_discardBytes = 0;     ///< payload of a refused BDAT
    QByteArray m_envelopeDomain; ///< of this transaction's MAIL FROM, for a Message-ID
    std::optional<HeaderCensor> m_censor;
    std::optional<HeaderRewriter> m_rewriter;
    QList<QByteArray> m_headerLines;
    qsizetype m_headerBytes = 0;
    std::optional<bool> m_headerLineFate; ///< a header line longer than the bound, already decided
    bool m_afterCrLf = true;              ///< the last data line ended in CR LF
    bool m_batchAfterCrLf = true;         ///< m_afterCrLf before the first collected header line
    bool m_serverAfterCrLf = true;        ///< what the server got of this message ends in CR LF
    bool m_headerPieceCr = false;         ///< the last piece of an over-long header line ended in CR
    BodyScan m_body = BodyScan::LineStartAfterCrLf;

    // server side
    QByteArray m_serverLine;
    bool m_moreServerBytes = false; ///< the line being handled is not the last of its read
    QByteArray m_serverOut;
    QByteArray m_greeting; ///< held during the opening
    QList<QByteArray> m_ehloReply;
    qsizetype m_replyBytes = 0;
    int m_replyLines = 0;
    std::deque<Pending> m_pending;
};

// The greeting as it leaves the PC: with the option on, a line whose first
// five characters are "HELO " or "EHLO " (any case) becomes that verb, a
// blank, the token and CR LF; otherwise nothing.
std::optional<QByteArray> AnonymousGreeting(const QByteArray &line, bool option, const QByteArray &token);
