#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <deque>

// The choice bytes of one server step, read in order; 0 ("accept") once
// they run out.
class FuzzChoices
{
public:
    explicit FuzzChoices(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }
    uint8_t next() { return m_next < m_bytes.size() ? uint8_t(m_bytes.at(m_next++)) : 0; }

private:
    QByteArray m_bytes;
    qsizetype m_next = 0;
};

// An SMTP server as RFC 5321 describes it, with the leniency real servers
// show (bare LF ends a command line, any blank separates words), that
// checks what the relay lets through: the header of every message it
// receives against the negative list, no STARTTLS or BDAT of the mail
// program, no over-long command line, no plain bytes between its 220 to
// STARTTLS and the handshake, no login over a plain connection unless
// allowed, no PC name in a greeting when the option hides it. It answers
// only when the fuzz input lets it (answer()), so pipelining, held bytes
// and split replies all occur.
class HonestSmtpServer
{
public:
    struct Offer
    {
        bool startTls = false;
        bool auth = false;
        bool chunking = false;
    };
    enum class State {
        Command,
        AuthWait,  ///< said 334: the next line is a credential
        Data,      ///< said 354: reading the message
        DataEnded, ///< CR LF "." CR LF seen, the answer not given yet
        TlsWait,   ///< said 220 to STARTTLS: only the handshake may come
        Closed,
    };

    HonestSmtpServer(const Offer &offer, const QStringList &negativeList, bool greetingHidden, bool plainLoginAllowed,
                     bool encrypted);

    // Bytes from the relay; own: sent by the relay itself while it secures
    // the connection, before any byte of the mail program.
    void receive(const QByteArray &bytes, bool own);
    // Reads the commands it has received and answers them (one only, if
    // asked to), steered by the choices. False when there was nothing to do.
    bool answer(FuzzChoices &choices, bool oneCommand);
    // Replies said but not yet delivered to the relay, one entry per reply.
    std::deque<QByteArray> &replies() { return m_replies; }
    void handshakeDone();
    // "421" on its own account, then the close.
    void sayClosing();
    void close() { m_state = State::Closed; }
    // At the end of the run: a header line the mail program left open counts too.
    void finish();

    State state() const { return m_state; }
    bool encrypted() const { return m_encrypted; }
    // Nothing received that still waits for an answer, nothing said that is not delivered.
    bool idle() const;
    // A command without its line end waits in front: after the mail program's
    // last line it never gets one, nor an answer.
    bool holdsPartialLine() const
    {
        return (m_state == State::Command || m_state == State::AuthWait) && m_in.size() > m_inPos
            && m_in.indexOf('\n', m_inPos) < 0;
    }
    // All it said, with the EHLO keywords the relay hides taken out: what a
    // mail program hears through a transparent relay.
    const QByteArray &expectedClientView() const { return m_expectedView; }

    static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
    // A command's verb (upper-cased) and the rest, split at the first blank.
    static QByteArray verbOf(const QByteArray &line, QByteArray *rest = nullptr);

private:
    enum class Auth { None, PlainResponse, LoginUser, LoginPassword };

    void handleCommand(const QByteArray &line, bool own, FuzzChoices &choices);
    void handleAuthLine(const QByteArray &line, FuzzChoices &choices);
    void reply(const QByteArray &text);
    void replyEhlo(const QByteArray &name, uint8_t choice);
    void consumeData();
    void checkHeaderLine(const QByteArray &line, bool afterCrLf);
    void resetTransaction();

    Offer m_offer;
    QList<QByteArray> m_entries;
    bool m_greetingHidden;
    bool m_plainLoginAllowed;
    bool m_encrypted;
    State m_state = State::Command;
    Auth m_auth = Auth::None;
    bool m_greeted = false;
    bool m_authenticated = false;
    bool m_inTransaction = false;
    int m_recipients = 0;

    QByteArray m_in;
    qsizetype m_inPos = 0; ///< bytes of m_in already read
    qsizetype m_ownLeft = 0; ///< bytes at the front of m_in that the relay sent on its own account
    bool m_ownEver = false;
    bool m_clientEver = false;

    // data phase
    QByteArray m_dataLine; ///< the line being received (in the body only its start)
    qsizetype m_dataLineLength = 0;
    char m_lastByte = '\n';
    bool m_afterCrLf = true;
    bool m_inHeader = true;

    bool m_misleadingCode = false; ///< the next reply carries a wrong code
    unsigned m_misleadingChoice = 0;

    std::deque<QByteArray> m_replies;
    QByteArray m_expectedView;
};
