/*
 * Plays an SMTP server whose every decision comes from a choice byte, and asserts the relay's
 * rules as bytes arrive. receive() appends relay bytes to m_in and counts how many leading bytes
 * the relay sent on its own account. answer() takes whole lines and routes them to handleCommand
 * or handleAuthLine by state. Once DATA is accepted, consumeData scans message lines and checks
 * header lines against the list. Every reply goes both to m_replies, for the rig to deliver, and
 * to m_expectedView, which is what a transparent relay should pass on. handshakeDone is only valid
 * after a 220 to STARTTLS.
 */
#include "HonestSmtpServer.h"

#include "FuzzCheck.h"
#include "SmtpSession.h"

namespace {

// Drops one LF and then one CR, so "X\r\n", "X\n" and "X\r" all become "X".
QByteArray withoutLineEnd(const QByteArray &line)
{
    QByteArray out = line;
    if (out.endsWith('\n'))
        out.chop(1);
    if (out.endsWith('\r'))
        out.chop(1);
    return out;
}

// Compares only the first prefix.size() bytes, ignoring case; a text shorter than the prefix never
// matches.
bool startsWithNoCase(const QByteArray &text, const QByteArray &prefix)
{
    return text.size() >= prefix.size()
        && QByteArrayView(text).first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// The keywords a mail program must not see through the relay.
bool hiddenKeyword(const QByteArray &keyword)
{
    const QByteArray upper = keyword.toUpper();
    return upper == "STARTTLS" || upper == "CHUNKING" || upper == "BINARYMIME" || upper == "PIPECONNECT";
}

// "EHLO " or "HELO " and 16 capitals: the only greeting the option lets out.
bool anonymousGreeting(const QByteArray &line)
{
    // 23 bytes: "EHLO " or "HELO ", sixteen capitals A to Z, then CR LF; any other length, or any
    // other byte in positions 5 to 20, fails.
    if (line.size() != 5 + 16 + 2 || !line.endsWith("\r\n"))
        return false;
    if (!line.startsWith("EHLO ") && !line.startsWith("HELO "))
        return false;
    for (qsizetype i = 5; i < 21; ++i) {
        if (line.at(i) < 'A' || line.at(i) > 'Z')
            return false;
    }
    return true;
}

} // namespace

HonestSmtpServer::HonestSmtpServer(const Offer &offer, const QStringList &negativeList, bool greetingHidden,
                                   bool plainLoginAllowed, bool encrypted)
    : m_offer(offer)
    , m_greetingHidden(greetingHidden)
    , m_plainLoginAllowed(plainLoginAllowed)
    , m_encrypted(encrypted)
{
    // Empty entries are dropped, since an empty prefix would match every header line in
    // checkHeaderLine.
    for (const QString &entry : negativeList) {
        if (!entry.isEmpty())
            m_entries.append(entry.toUtf8());
    }
    // The greeting is queued at once, so the first server step delivers it.
    reply("220 mx.example.org ESMTP ready\r\n");
}

// Example: "MAIL  FROM:<a> \r\n" gives the verb "MAIL" and the rest "FROM:<a>": the blanks after
// the verb are skipped and trailing blanks are trimmed.
QByteArray HonestSmtpServer::verbOf(const QByteArray &line, QByteArray *rest)
{
    const QByteArray text = withoutLineEnd(line);
    qsizetype end = 0;
    while (end < text.size() && !isBlank(text.at(end)))
        ++end;
    if (rest) {
        qsizetype start = end;
        while (start < text.size() && isBlank(text.at(start)))
            ++start;
        qsizetype stop = text.size();
        while (stop > start && isBlank(text.at(stop - 1)))
            --stop;
        *rest = text.mid(start, stop - start);
    }
    return text.left(end).toUpper();
}

void HonestSmtpServer::receive(const QByteArray &bytes, bool own)
{
    // Bytes arriving after the close are dropped without any check.
    if (bytes.isEmpty() || m_state == State::Closed)
        return;
    FuzzCheck(m_state != State::TlsWait, "plain bytes reached the server between its 220 to STARTTLS and the handshake",
              bytes);
    // Own bytes are counted in m_ownLeft so that answer() can tell which leading lines came from
    // the relay itself.
    if (own) {
        FuzzCheck(!m_clientEver, "the relay sent a command of its own after bytes of the mail program", bytes);
        m_ownLeft += bytes.size();
        m_ownEver = true;
    } else {
        m_clientEver = true;
    }
    m_in += bytes;
    if (m_state == State::Data)
        consumeData();
}

bool HonestSmtpServer::idle() const
{
    // A finished message whose final reply is not yet given counts as pending work.
    if (!m_replies.empty() || m_state == State::DataEnded)
        return false;
    if (m_state == State::Command || m_state == State::AuthWait)
        return m_in.indexOf('\n', m_inPos) < 0;
    return true;
}

bool HonestSmtpServer::answer(FuzzChoices &choices, bool oneCommand)
{
    bool acted = false;
    for (;;) {
        if (m_state == State::DataEnded) {
            // The choice byte decides here: a missing byte (0) queues the message, while values
            // such as 4, 9 or 254 (each % 5 == 4) reject it.
            reply(choices.next() % 5 == 4 ? "554 5.7.1 message rejected\r\n" : "250 2.0.0 queued as 1A2B3C\r\n");
            resetTransaction();
            m_state = State::Command;
        } else if (m_state == State::Command || m_state == State::AuthWait) {
            const qsizetype lf = m_in.indexOf('\n', m_inPos);
            if (lf < 0) {
                // The relay forwards a command only whole, and none this long.
                FuzzCheck(m_in.size() - m_inPos <= SmtpSession::MaxCommandLine,
                          "over-long command line reached the server", m_in.mid(m_inPos, 80));
                break;
            }
            const QByteArray line = m_in.mid(m_inPos, lf + 1 - m_inPos);
            m_inPos = lf + 1;
            // A line counts as own only if it lies wholly within the bytes the relay sent on its
            // own.
            const bool own = m_ownLeft >= line.size();
            m_ownLeft = qMax<qsizetype>(0, m_ownLeft - line.size());
            FuzzCheck(line.size() <= SmtpSession::MaxCommandLine, "over-long command line reached the server",
                      line.left(80));
            if (m_state == State::AuthWait)
                handleAuthLine(line, choices);
            else
                handleCommand(line, own, choices);
            // Bytes already buffered behind an accepted DATA line are read as message data in the
            // same pass.
            if (m_state == State::Data)
                consumeData();
        } else {
            break;
        }
        acted = true;
        if (oneCommand)
            break;
    }
    // Drops what was read, so m_inPos always indexes into unread bytes.
    m_in.remove(0, m_inPos);
    m_inPos = 0;
    return acted;
}

void HonestSmtpServer::handleCommand(const QByteArray &line, bool own, FuzzChoices &choices)
{
    if (m_greetingHidden && (startsWithNoCase(line, "HELO ") || startsWithNoCase(line, "EHLO ")))
        FuzzCheck(anonymousGreeting(line), "the PC's name reached the server in a greeting", line);

    QByteArray args;
    const QByteArray verb = verbOf(line, &args);
    // One choice byte is taken per command, even by verbs that never look at it, so the bytes map
    // to commands in order.
    const uint8_t choice = choices.next();
    // A server may use a wrong code for a plain command (354 to MAIL) while
    // it goes on as the right one would: only the answer to DATA starts a message.
    m_misleadingCode = choice >= 0xF8 && verb != "EHLO" && verb != "STARTTLS" && verb != "AUTH" && verb != "DATA"
        && verb != "QUIT";
    if (verb == "EHLO") {
        if (args.isEmpty())
            return reply("501 5.5.4 Syntax: EHLO hostname\r\n");
        m_greeted = true;
        resetTransaction();
        replyEhlo(args, choice);
    } else if (verb == "HELO") {
        if (args.isEmpty())
            return reply("501 5.5.4 Syntax: HELO hostname\r\n");
        m_greeted = true;
        resetTransaction();
        reply("250 mx.example.org\r\n");
    } else if (verb == "STARTTLS") {
        // Only the relay's own STARTTLS may arrive; the mail program's must have been refused.
        FuzzCheck(own, "the mail program's STARTTLS reached the server", line);
        if (!args.isEmpty())
            return reply("501 5.5.4 Syntax: STARTTLS\r\n");
        if (!m_offer.startTls || m_encrypted)
            return reply("502 5.5.1 STARTTLS not offered\r\n");
        if (choice % 4 == 3)
            return reply("454 4.7.0 TLS not available now\r\n");
        reply("220 2.0.0 Ready to start TLS\r\n");
        m_state = State::TlsWait;
        // The 220 must be the last thing read; receive() then rejects anything new until
        // handshakeDone.
        FuzzCheck(m_in.size() == m_inPos, "bytes pipelined behind STARTTLS reached the server", m_in.mid(m_inPos));
    } else if (verb == "BDAT") {
        FuzzFailure("BDAT reached the server", line);
    } else if (verb == "AUTH") {
        // The detail holds only the verb, so any initial response stays out of the report.
        FuzzCheck(m_encrypted || m_plainLoginAllowed, "a login crossed a plain connection", verbOf(line));
        if (!m_offer.auth)
            return reply("502 5.5.1 AUTH not offered\r\n");
        if (m_authenticated || m_inTransaction)
            return reply("503 5.5.1 AUTH not allowed now\r\n");
        const QList<QByteArray> words = args.simplified().split(' ');
        const QByteArray mechanism = words.value(0).toUpper();
        const bool initialResponse = words.size() > 1;
        if (mechanism == "PLAIN") {
            if (!initialResponse) {
                m_auth = Auth::PlainResponse;
                m_state = State::AuthWait;
                return reply("334 \r\n");
            }
            // PLAIN with an initial response is settled at once; a choice of 2 mod 3 fails it.
            if (choice % 3 == 2)
                return reply("535 5.7.8 authentication failed\r\n");
            m_authenticated = true;
            reply("235 2.7.0 authenticated\r\n");
        } else if (mechanism == "LOGIN") {
            // An initial response to LOGIN is taken as the user name, so the next line is the
            // password.
            m_auth = initialResponse ? Auth::LoginPassword : Auth::LoginUser;
            m_state = State::AuthWait;
            reply(initialResponse ? "334 UGFzc3dvcmQ6\r\n" : "334 VXNlcm5hbWU6\r\n");
        } else {
            reply("504 5.5.4 mechanism not supported\r\n");
        }
    } else if (verb == "MAIL") {
        // MAIL needs an earlier greeting and no open transaction.
        if (!m_greeted || m_inTransaction)
            return reply("503 5.5.1 bad sequence of commands\r\n");
        if (!startsWithNoCase(args, "FROM:"))
            return reply("501 5.5.4 Syntax: MAIL FROM:<address>\r\n");
        if (choice % 5 == 4)
            return reply("550 5.1.0 sender rejected\r\n");
        m_inTransaction = true;
        reply("250 2.1.0 ok\r\n");
    } else if (verb == "RCPT") {
        if (!m_inTransaction)
            return reply("503 5.5.1 need MAIL first\r\n");
        if (!startsWithNoCase(args, "TO:"))
            return reply("501 5.5.4 Syntax: RCPT TO:<address>\r\n");
        if (choice % 5 == 4)
            return reply("550 5.1.1 no such user\r\n");
        ++m_recipients;
        reply("250 2.1.5 ok\r\n");
    } else if (verb == "DATA") {
        if (!args.isEmpty())
            return reply("501 5.5.4 Syntax: DATA\r\n");
        if (!m_inTransaction)
            return reply("503 5.5.1 need MAIL first\r\n");
        // At least one RCPT must have been accepted.
        if (m_recipients == 0)
            return reply("554 5.5.1 no valid recipients\r\n");
        if (choice % 7 == 6)
            return reply("451 4.3.0 try again later\r\n");
        reply("354 End data with <CR><LF>.<CR><LF>\r\n");
        m_state = State::Data;
        m_inHeader = true;
        m_afterCrLf = true; // the DATA line's own line end
        m_dataLine.clear();
        m_dataLineLength = 0;
        // A data line that is a lone LF right after DATA takes its preceding byte from here, so it
        // does not count as following a CR LF.
        m_lastByte = '\n';
    } else if (verb == "RSET") {
        resetTransaction();
        reply("250 2.0.0 ok\r\n");
    } else if (verb == "NOOP") {
        reply("250 2.0.0 ok\r\n");
    } else if (verb == "VRFY") {
        reply("252 2.0.0 cannot verify\r\n");
    } else if (verb == "HELP") {
        reply("214-2.0.0 commands:\r\n214 2.0.0 EHLO HELO MAIL RCPT DATA RSET NOOP QUIT\r\n");
    } else if (verb == "QUIT") {
        reply("221 2.0.0 bye\r\n");
        // Once the state is Closed, deliver() in the rig follows the 221 with the server's end of
        // the connection.
        m_state = State::Closed;
    } else {
        reply("500 5.5.2 command unrecognized\r\n");
    }
}

// A lone "*" cancels the login. The LOGIN user line only asks for the password, and any other
// credential line settles the login by its choice byte.
void HonestSmtpServer::handleAuthLine(const QByteArray &line, FuzzChoices &choices)
{
    const uint8_t choice = choices.next();
    // Replies during a login never carry a wrong code.
    m_misleadingCode = false;
    if (withoutLineEnd(line) == "*") {
        m_auth = Auth::None;
        m_state = State::Command;
        return reply("501 5.7.0 authentication cancelled\r\n");
    }
    if (m_auth == Auth::LoginUser) {
        m_auth = Auth::LoginPassword;
        return reply("334 UGFzc3dvcmQ6\r\n");
    }
    m_auth = Auth::None;
    m_state = State::Command;
    if (choice % 3 == 2)
        return reply("535 5.7.8 authentication failed\r\n");
    m_authenticated = true;
    reply("235 2.7.0 authenticated\r\n");
}

// Choice bits: bit 0 puts the hidden keywords last and otherwise first, bit 1 lower-cases every
// keyword, and bit 2 adds PIPECONNECT.
void HonestSmtpServer::replyEhlo(const QByteArray &name, uint8_t choice)
{
    QList<QByteArray> keywords{"PIPELINING", "SIZE 10240000", "8BITMIME"};
    QList<QByteArray> hidden;
    if (m_offer.startTls && !m_encrypted)
        hidden.append("STARTTLS");
    if (m_offer.auth)
        keywords.append("AUTH PLAIN LOGIN");
    if (m_offer.chunking)
        hidden << "CHUNKING" << "BINARYMIME";
    if (choice & 4)
        hidden.append("PIPECONNECT");
    keywords.append("ENHANCEDSTATUSCODES");
    // Hidden keywords last, or among the others.
    if (choice & 1)
        keywords += hidden;
    else
        keywords = hidden + keywords;
    if (choice & 2) {
        for (QByteArray &k : keywords)
            k = k.toLower();
    }

    // The client's name is cut to 200 bytes in the reply.
    QList<QByteArray> lines{"mx.example.org greets " + name.left(200)};
    lines += keywords;
    QByteArray said;
    QList<QByteArray> kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = "250" + QByteArray(i + 1 < lines.size() ? "-" : " ") + lines.at(i) + "\r\n";
        said += line;
        // The first line always stays; later lines stay unless their first word is a keyword the
        // relay hides.
        if (i == 0 || !hiddenKeyword(verbOf(lines.at(i))))
            kept.append(line);
    }
    kept.last()[3] = ' ';
    m_replies.push_back(said);
    for (const QByteArray &line : std::as_const(kept))
        m_expectedView += line;
}

void HonestSmtpServer::reply(const QByteArray &text)
{
    QByteArray said = text;
    if (m_misleadingCode) {
        static const char *const codes[] = {"354", "334", "220", "235"};
        // The first three bytes are swapped for the next of the four codes in turn. Error replies
        // such as 501 or 503 can be altered too.
        said.replace(0, 3, codes[m_misleadingChoice++ % 4]);
        m_misleadingCode = false;
    }
    m_replies.push_back(said);
    // The expected view records the altered text, since a transparent relay passes it unchanged.
    m_expectedView += said;
}

void HonestSmtpServer::sayClosing()
{
    if (m_state == State::Closed)
        return;
    reply("421 4.3.2 shutting down\r\n");
    m_state = State::Closed;
}

// RFC 3207 rule from the comment below: with m_greeted false, a MAIL before a new EHLO gets 503.
void HonestSmtpServer::handshakeDone()
{
    FuzzCheck(m_state == State::TlsWait, "a handshake the server did not agree to");
    m_encrypted = true;
    // RFC 3207: everything learnt before the handshake is forgotten.
    m_greeted = false;
    m_authenticated = false;
    resetTransaction();
    m_state = State::Command;
}

void HonestSmtpServer::resetTransaction()
{
    m_inTransaction = false;
    m_recipients = 0;
}

void HonestSmtpServer::consumeData()
{
    // The scan goes line by line from m_inPos. A line without LF is kept in m_dataLine and
    // m_dataLineLength, and the next call carries on with it.
    qsizetype pos = m_inPos;
    while (pos < m_in.size() && m_state == State::Data) {
        const qsizetype lf = m_in.indexOf('\n', pos);
        const qsizetype end = lf < 0 ? m_in.size() : lf + 1;
        const qsizetype n = end - pos;
        // The header is checked line by line; of a body line only its start matters.
        if (m_inHeader)
            m_dataLine += QByteArrayView(m_in).sliced(pos, n);
        else if (m_dataLine.size() < 3)
            m_dataLine += QByteArrayView(m_in).sliced(pos, qMin<qsizetype>(n, 3 - m_dataLine.size()));
        // The full length is counted even when only the first three bytes are kept, so a body line
        // ".ab\r\n" (length 5) is never taken for the end.
        m_dataLineLength += n;
        // For a line that is a lone LF, the byte before it came earlier, so the last byte of the
        // previous piece is used.
        const char before = lf > pos ? m_in.at(lf - 1) : m_lastByte;
        m_lastByte = m_in.at(end - 1);
        pos = end;
        if (lf < 0)
            break;
        // Only CR LF "." CR LF ends the data (RFC 5321 4.1.1.4); a bare LF is data.
        if (m_afterCrLf && m_dataLineLength == 3 && m_dataLine == ".\r\n") {
            m_state = State::DataEnded;
        } else if (m_inHeader) {
            // The empty line that ends the header is not itself checked.
            if (m_dataLine == "\r\n" || m_dataLine == "\n")
                m_inHeader = false;
            else
                checkHeaderLine(m_dataLine, m_afterCrLf);
        }
        m_afterCrLf = before == '\r';
        m_dataLine.clear();
        m_dataLineLength = 0;
    }
    // If the end marker came mid-buffer, the rest stays in m_in, and answer() reads it as commands
    // after the final reply.
    m_in.remove(0, pos);
    m_inPos = 0;
}

void HonestSmtpServer::checkHeaderLine(const QByteArray &line, bool afterCrLf)
{
    // At the start of a CR LF line, a first dot is the mail program's stuffing.
    const QByteArray field = afterCrLf && line.startsWith('.') ? line.mid(1) : line;
    // Example: ".X-Mailer: a" after a CR LF is unstuffed to "X-Mailer: a" and matches the entry
    // "X-Mailer", ignoring case.
    for (const QByteArray &entry : std::as_const(m_entries))
        FuzzCheck(!startsWithNoCase(field, entry), "a listed header line reached the server", line);
}

void HonestSmtpServer::finish()
{
    // Only a header line still open when the run ends is checked here; a partial body line needs
    // nothing.
    if (m_state == State::Data && m_inHeader && !m_dataLine.isEmpty())
        checkHeaderLine(m_dataLine, m_afterCrLf);
}
