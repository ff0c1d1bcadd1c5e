#include "SmtpSession.h"

#include "LineEnd.h"
#include "RandomToken.h"

#include <QRegularExpression>

#include <cstring>

// Transitions at a glance (client side):
//
//   Opening --greeting released--> Command
//   Command --DATA/AUTH sent--> AwaitingReply
//   AwaitingReply --354 to DATA--> Header --empty line--> Body --CRLF.CRLF--> Command
//   AwaitingReply --334 to AUTH--> AuthData --credential sent--> AwaitingReply
//   AwaitingReply --any other answer--> Command
//   any --421 from Veilpost, an HTTP or TLS hello, the server's close--> Closed
//
// While awaiting a reply, later client bytes are held unexamined and then
// read in the phase that the answer chose, exactly as the server reads them.

namespace {

QByteArray take(QByteArray &buffer)
{
    QByteArray out;
    out.swap(buffer);
    return out;
}

// What separates the words of a command: servers split at any of these,
// so "STARTTLS<TAB>" is STARTTLS to them.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// The command word of a client line, upper-cased.
QByteArray commandVerb(const QByteArray &line)
{
    qsizetype end = 0;
    while (end < line.size() && !isBlank(line.at(end)))
        ++end;
    return line.left(end).toUpper();
}

// The words of a command line, whatever blanks separate them.
QList<QByteArray> commandWords(const QByteArray &line)
{
    return line.simplified().split(' ');
}

// A data line as the server reads it: after CR LF a first "." is
// stuffing (RFC 5321 4.5.2), and ".X-Mailer:" is an X-Mailer field.
QByteArray textOfLine(const QByteArray &line, bool afterCrLf)
{
    return afterCrLf && line.startsWith('.') ? line.mid(1) : line;
}

// A folded header line: it belongs to the field above it.
bool isContinuation(const QByteArray &line)
{
    return !line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t');
}

// The domain of the path in "MAIL FROM:<path> parameters".
QByteArray envelopeDomain(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : HeaderRewriter::AddressDomain(WithoutLineEnd(line).mid(colon + 1));
}

// "DATA" with nothing but blanks before its line end. A lenient server may
// accept "DATA " too, and its header must not slip through uncensored.
bool isDataCommand(const QByteArray &line)
{
    QByteArray trimmed = line;
    while (!trimmed.isEmpty() && isBlank(trimmed.back()))
        trimmed.chop(1);
    return trimmed.compare("DATA", Qt::CaseInsensitive) == 0;
}

// "POST / HTTP/1.1": what a browser sends when a web page posts to our port.
bool isHttpRequestLine(const QByteArray &line)
{
    static const QRegularExpression requestLine(
        QStringLiteral("^(GET|HEAD|POST|PUT|DELETE|CONNECT|OPTIONS|TRACE|PATCH) \\S+ HTTP/\\d(\\.\\d)?\r?\n?$"));
    return requestLine.match(QString::fromLatin1(line)).hasMatch();
}

// The AUTH line as the log shows it: mechanism kept, credentials hidden.
QByteArray maskedAuthLine(const QByteArray &line)
{
    const QList<QByteArray> words = commandWords(line);
    QByteArray out = words.value(0);
    if (words.size() > 1)
        out += ' ' + words.at(1);
    if (words.size() > 2)
        out += " ********";
    return out + LineEnd(line);
}

int replyCode(const QByteArray &line)
{
    if (line.size() < 3)
        return -1;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const char c = line.at(i);
        if (c < '0' || c > '9')
            return -1;
        code = code * 10 + (c - '0');
    }
    return code;
}

QByteArray extensionKeyword(const QByteArray &line)
{
    return line.size() > 4 ? commandVerb(line.mid(4)) : QByteArray();
}

// EHLO keywords that would carry a message past the header censor, or let a
// mail program speak before the greeting.
bool isHiddenExtension(const QByteArray &line)
{
    const QByteArray keyword = extensionKeyword(line);
    return keyword == "STARTTLS" || keyword == "CHUNKING" || keyword == "BINARYMIME" || keyword == "PIPECONNECT";
}

// SMTP replies are ASCII: German letters spelled out, anything else harmless.
QByteArray asciiText(const QString &text)
{
    QByteArray out;
    for (QChar c : text) {
        switch (c.unicode()) {
        case 0xe4: out += "ae"; break;
        case 0xf6: out += "oe"; break;
        case 0xfc: out += "ue"; break;
        case 0xc4: out += "Ae"; break;
        case 0xd6: out += "Oe"; break;
        case 0xdc: out += "Ue"; break;
        case 0xdf: out += "ss"; break;
        case 0x2013: out += '-'; break;
        default: {
            const ushort u = c.unicode();
            out += (u >= 0x20 && u < 0x7f) ? char(u) : '?';
        }
        }
    }
    return out;
}

QByteArray note(const QString &text)
{
    return "Veilpost: " + text.toUtf8() + "\r\n";
}

const QByteArray StartTlsRefused = QByteArrayLiteral(
    "502 5.5.1 STARTTLS not available through Veilpost: encrypted mail would pass unfiltered\r\n");
const QByteArray BdatRefused = QByteArrayLiteral("502 5.5.1 BDAT not available through Veilpost, use DATA\r\n");
const QByteArray LineTooLong = QByteArrayLiteral("500 5.5.2 Veilpost: Zeile zu lang, nicht weitergegeben\r\n");
const QByteArray LoginRefused = QByteArrayLiteral(
    "538 5.7.11 Veilpost: Anmeldung nur ueber eine verschluesselte Verbindung zum Server "
    "(Seite \"Sicherheit\": \"Keine\" waehlen, um sie trotzdem zu erlauben)\r\n");

} // namespace

std::optional<QByteArray> AnonymousGreeting(const QByteArray &line, bool option, const QByteArray &token)
{
    if (!option || line.size() < 5)
        return std::nullopt;
    const QByteArrayView start = QByteArrayView(line).first(5);
    for (const char *verb : {"HELO ", "EHLO "}) {
        if (start.compare(verb, Qt::CaseInsensitive) == 0)
            return QByteArray(verb, 5) + token + "\r\n";
    }
    return std::nullopt;
}

SmtpSession::SmtpSession(const RelaySettings &settings, SessionOutput &out, const TlsFacts &facts)
    : m_settings(settings)
    , m_out(out)
    , m_tls(facts)
    , m_token(RandomToken(16))
{
    if (DecideTls(m_tls).action == TlsAction::AskForStartTls) {
        m_phase = Phase::Opening;
        m_opening = Opening::Greeting;
    } else {
        m_pending.push_back({Expect::Greeting, {}});
    }
}

bool SmtpSession::waitingForServer() const
{
    return m_phase == Phase::Opening || !m_pending.empty();
}

bool SmtpSession::wantsClientData() const
{
    return m_phase == Phase::Closed || m_clientIn.size() < HeldBound;
}

qsizetype SmtpSession::bufferedBytes() const
{
    qsizetype bytes = m_clientIn.size() + m_serverLine.size() + m_serverOut.size() + m_greeting.size();
    for (const QByteArray &line : m_headerLines)
        bytes += line.size();
    for (const QByteArray &line : m_ehloReply)
        bytes += line.size();
    return bytes;
}

void SmtpSession::clientData(const QByteArray &bytes)
{
    if (m_phase == Phase::Closed)
        return; // lost for the server, which is gone or told to go
    m_clientIn += bytes;
    processClient();
}

void SmtpSession::clientEof()
{
    m_clientEof = true;
    processClient();
}

bool SmtpSession::checkFirstBytes()
{
    if (m_firstLineChecked || m_clientIn.isEmpty())
        return true;
    if (m_clientIn.at(0) == '\x16') {
        reject(QStringLiteral("Das Mail-Programm beginnt mit einem TLS-Handshake; es muss unverschlüsselt "
                              "mit Veilpost sprechen. Verbindung geschlossen."));
        return false;
    }
    const qsizetype lf = m_clientIn.indexOf('\n');
    if (lf < 0 && !m_clientEof && m_clientIn.size() <= MaxCommandLine)
        return true; // the first line is not complete yet; nothing is forwarded before it is
    m_firstLineChecked = true;
    if (isHttpRequestLine(m_clientIn.left(lf < 0 ? m_clientIn.size() : lf + 1))) {
        reject(QStringLiteral("Eine HTTP-Anfrage (etwa von einer Web-Seite) ist kein SMTP. Verbindung "
                              "geschlossen, nichts an den Server gesendet."));
        return false;
    }
    return true;
}

void SmtpSession::processClient()
{
    if (!checkFirstBytes() || m_phase == Phase::Closed) {
        m_clientIn.clear();
        return;
    }
    qsizetype pos = 0;
    while (pos < m_clientIn.size()) {
        qsizetype next = pos;
        switch (m_phase) {
        case Phase::Opening:
        case Phase::AwaitingReply:
            break; // held until the server has answered
        case Phase::Command:
            if (qsizetype(m_pending.size()) < MaxRepliesOwed)
                next = consumeCommand(pos);
            break;
        case Phase::AuthData:
            next = consumeAuthData(pos);
            break;
        case Phase::Header:
            next = consumeHeader(pos);
            break;
        case Phase::Body:
            next = consumeBody(pos);
            break;
        case Phase::Closed:
            m_clientIn.clear();
            return;
        }
        if (next == pos)
            break;
        pos = next;
    }
    if (pos >= m_clientIn.size())
        m_clientIn.clear();
    else if (pos > 0)
        m_clientIn.remove(0, pos);
}

std::optional<QByteArray> SmtpSession::nextLine(qsizetype pos, bool &tooLong) const
{
    tooLong = false;
    const qsizetype lf = m_clientIn.indexOf('\n', pos);
    if (lf >= 0) {
        tooLong = lf + 1 - pos > MaxCommandLine;
        return m_clientIn.mid(pos, lf + 1 - pos);
    }
    if (m_clientIn.size() - pos > MaxCommandLine) {
        tooLong = true;
        return std::nullopt;
    }
    // What a mail program sent before it stopped sending is still a line.
    if (m_clientEof && pos < m_clientIn.size())
        return m_clientIn.mid(pos);
    return std::nullopt;
}

qsizetype SmtpSession::consumeCommand(qsizetype pos)
{
    if (m_discardBytes > 0) {
        const qsizetype n = qMin<qint64>(m_discardBytes, m_clientIn.size() - pos);
        m_discardBytes -= n;
        return pos + n;
    }
    if (m_discardingLine) {
        const qsizetype lf = m_clientIn.indexOf('\n', pos);
        if (lf < 0)
            return m_clientIn.size();
        m_discardingLine = false;
        return lf + 1;
    }
    bool tooLong = false;
    const std::optional<QByteArray> line = nextLine(pos, tooLong);
    if (tooLong) {
        // Examined by its start, an over-long line could still carry a
        // command past us; no command is this long, so none of it goes on.
        m_out.log(TrafficKind::Own, note(QStringLiteral("Zeile des Mail-Programms über %1 Bytes verworfen")
                                             .arg(MaxCommandLine)),
                  false);
        answerLocally(LineTooLong);
        if (line)
            return pos + line->size();
        m_discardingLine = true;
        return m_clientIn.size();
    }
    if (!line)
        return pos;
    handleCommandLine(*line);
    return pos + line->size();
}

qsizetype SmtpSession::consumeAuthData(qsizetype pos)
{
    bool tooLong = false;
    const std::optional<QByteArray> line = nextLine(pos, tooLong);
    if (!line && !tooLong)
        return pos;
    // The server waits for exactly one line: an over-long one becomes "*",
    // which cancels the exchange (its answer reaches the mail program).
    const QByteArray sent = tooLong ? QByteArrayLiteral("*\r\n") : *line;
    m_out.sendToServer(sent);
    m_out.log(TrafficKind::Client, "********" + LineEnd(sent), false);
    m_pending.push_back({Expect::AuthData, {}});
    m_phase = Phase::AwaitingReply;
    if (line)
        return pos + line->size();
    m_discardingLine = true;
    return m_clientIn.size();
}

void SmtpSession::handleCommandLine(const QByteArray &line)
{
    if (const std::optional<QByteArray> anonymous = AnonymousGreeting(line, m_settings.heloOption(), m_token)) {
        forwardCommand(*anonymous, *anonymous, commandVerb(line) == "EHLO" ? Expect::Ehlo : Expect::Other);
        return;
    }
    const QByteArray verb = commandVerb(line);
    if (verb == "EHLO") {
        forwardCommand(line, line, Expect::Ehlo);
    } else if (verb == "STARTTLS") {
        m_out.log(TrafficKind::Client, line, false);
        answerLocally(StartTlsRefused);
    } else if (verb == "BDAT") {
        m_out.log(TrafficKind::Client, line, false);
        const QList<QByteArray> words = commandWords(line);
        bool ok = false;
        const qint64 size = words.size() > 1 ? words.at(1).toLongLong(&ok) : 0;
        if (ok && size > 0)
            m_discardBytes = size; // a refused chunk's payload is read and dropped
        answerLocally(BdatRefused);
    } else if (verb == "AUTH") {
        if (!LoginAllowed(m_tls.mode, m_encrypted)) {
            m_out.log(TrafficKind::Client, maskedAuthLine(line), false);
            answerLocally(LoginRefused);
            return;
        }
        forwardCommand(line, maskedAuthLine(line), Expect::Auth);
        m_phase = Phase::AwaitingReply;
    } else if (isDataCommand(line)) {
        forwardCommand(line, line, Expect::Data);
        m_phase = Phase::AwaitingReply;
    } else {
        // A Message-ID needs a domain when the header names no sender.
        if (verb == "MAIL")
            m_envelopeDomain = envelopeDomain(line);
        else if (verb == "RSET")
            m_envelopeDomain.clear();
        forwardCommand(line, line, Expect::Other);
    }
}

void SmtpSession::forwardCommand(const QByteArray &line, const QByteArray &logged, Expect expect)
{
    m_out.sendToServer(line);
    m_out.log(TrafficKind::Client, logged, false);
    m_pending.push_back({expect, {}});
}

void SmtpSession::answerLocally(const QByteArray &reply)
{
    m_pending.push_back({Expect::LocalReply, reply});
    flushLocalReplies();
}

void SmtpSession::startHeader()
{
    m_phase = Phase::Header;
    m_censor.emplace(m_settings.negativeList());
    m_rewriter.emplace(HeaderRewriter::Options{m_settings.hideZone(), m_settings.hideMime(), m_settings.newMessageId()},
                       m_envelopeDomain);
    m_headerLines.clear();
    m_headerBytes = 0;
    m_headerLineFate.reset();
    m_afterCrLf = true; // the DATA line's CR LF comes first
    m_batchAfterCrLf = true;
    m_serverAfterCrLf = true;
}

qsizetype SmtpSession::consumeHeader(qsizetype pos)
{
    const qsizetype lf = m_clientIn.indexOf('\n', pos);
    const qsizetype end = lf < 0 ? m_clientIn.size() : lf + 1;

    if (m_headerLineFate) {
        // The rest of a line longer than the bound, decided by its start.
        const QByteArray piece = m_clientIn.mid(pos, end - pos);
        const bool dropped = *m_headerLineFate;
        if (!dropped)
            m_out.sendToServer(piece);
        m_out.log(TrafficKind::Header, piece, dropped);
        if (lf >= 0) {
            m_headerLineFate.reset();
            // Its CR may have come with the piece before.
            m_afterCrLf = piece.size() > 1 ? piece.endsWith("\r\n") : m_headerPieceCr;
            if (!dropped)
                m_serverAfterCrLf = m_afterCrLf;
        }
        m_headerPieceCr = piece.endsWith('\r');
        return end;
    }

    if (lf < 0) {
        const qsizetype pending = m_clientIn.size() - pos;
        if (pending >= HeaderBound) {
            // A header line without end: decide it now, pass or drop the rest as it comes.
            sendCensoredHeader({});
            const QByteArray partial = m_clientIn.mid(pos);
            const bool dropped = m_censor->drop(textOfLine(partial, m_afterCrLf));
            if (!dropped)
                m_out.sendToServer(framedForServer(partial, m_afterCrLf));
            m_out.log(TrafficKind::Header, partial, dropped);
            m_headerLineFate = dropped;
            m_headerPieceCr = partial.endsWith('\r');
            return m_clientIn.size();
        }
        if (m_clientEof && pending > 0) {
            keepHeaderLine(m_clientIn.mid(pos));
            sendCensoredHeader({});
            return m_clientIn.size();
        }
        return pos;
    }

    const QByteArray line = m_clientIn.mid(pos, end - pos);
    if (line == "\r\n" || line == "\n")
        finishHeader(line, false);
    else if (line == ".\r\n" && m_afterCrLf)
        finishHeader(line, true); // CR LF "." CR LF: the message had no body
    else
        keepHeaderLine(line);
    return end;
}

void SmtpSession::keepHeaderLine(const QByteArray &line)
{
    if (m_headerLines.isEmpty())
        m_batchAfterCrLf = m_afterCrLf;
    m_afterCrLf = line.endsWith("\r\n");
    m_headerBytes += line.size();
    m_headerLines.append(line);
    if (m_headerBytes > HeaderBound)
        sendCensoredHeader({}, false);
}

qsizetype SmtpSession::linesReadyToSend() const
{
    // The last field may still grow by continuation lines: one to be
    // rewritten waits for them, unless it is already too big to be a real one.
    qsizetype first = m_headerLines.size() - 1;
    while (first >= 0 && isContinuation(m_headerLines.at(first)))
        --first;
    if (first < 0 || !m_rewriter->wantsWhole(m_headerLines.at(first)))
        return m_headerLines.size();
    qsizetype bytes = 0;
    for (qsizetype i = first; i < m_headerLines.size(); ++i)
        bytes += m_headerLines.at(i).size();
    return bytes <= MaxRewrittenField ? first : m_headerLines.size();
}

void SmtpSession::sendCensoredHeader(const QByteArray &terminator, bool whole)
{
    const qsizetype ready = whole ? m_headerLines.size() : linesReadyToSend();

    // Each line as the server reads it (a stuffing dot is not part of the
    // text) and whether the mail program's line before it ended in CR LF.
    QList<QByteArray> texts;
    QList<bool> afterCrLfs;
    bool afterCrLf = m_batchAfterCrLf;
    for (qsizetype i = 0; i < ready; ++i) {
        const QByteArray &line = m_headerLines.at(i);
        texts.append(textOfLine(line, afterCrLf));
        afterCrLfs.append(afterCrLf);
        afterCrLf = line.endsWith("\r\n");
    }

    // The lines grouped into fields, each line decided by the censor once, in order.
    struct Field
    {
        qsizetype first;
        qsizetype end;
        bool dropped;
    };
    QList<Field> fields;
    for (qsizetype i = 0; i < ready; ++i) {
        const bool dropped = m_censor->drop(texts.at(i));
        if (!fields.isEmpty() && isContinuation(texts.at(i)))
            fields.last().end = i + 1; // shares its field's fate
        else
            fields.append({i, i + 1, dropped});
    }
    auto wholeField = [&texts](const Field &field) {
        QByteArray text;
        for (qsizetype i = field.first; i < field.end; ++i)
            text += texts.at(i);
        return text;
    };
    auto wanted = [this, &texts](const Field &field) {
        return !field.dropped && m_rewriter->wantsWhole(texts.at(field.first));
    };
    // A Message-ID before the From line still gets the From domain.
    for (const Field &field : std::as_const(fields)) {
        if (wanted(field))
            m_rewriter->notePassing(wholeField(field));
    }

    // What passes, and the log: a rewritten field as its old lines struck
    // through, then the new line.
    QByteArray outgoing;
    QList<std::pair<QByteArray, bool>> logged;
    for (const Field &field : std::as_const(fields)) {
        const std::optional<QByteArray> rewritten = wanted(field) ? m_rewriter->rewrite(wholeField(field)) : std::nullopt;
        for (qsizetype i = field.first; i < field.end; ++i) {
            const QByteArray &line = m_headerLines.at(i);
            const bool dropped = field.dropped || rewritten;
            if (!dropped)
                outgoing += framedForServer(line, afterCrLfs.at(i));
            logged.append({line, dropped});
        }
        if (rewritten) {
            outgoing += framedForServer(*rewritten, afterCrLfs.at(field.first));
            logged.append({*rewritten, false});
        }
    }
    // The mail program's CR LF "." CR LF must end the message for the
    // server too, whatever line was dropped before it.
    if (terminator == ".\r\n" && !m_serverAfterCrLf)
        outgoing += "\r\n";
    // The header goes out in one piece: the body's bytes stay where they were.
    outgoing += terminator;
    if (!outgoing.isEmpty())
        m_out.sendToServer(outgoing);
    for (const auto &[line, dropped] : std::as_const(logged))
        m_out.log(TrafficKind::Header, line, dropped);
    m_headerLines.remove(0, ready);
    m_batchAfterCrLf = afterCrLf;
    m_headerBytes = 0;
    for (const QByteArray &line : std::as_const(m_headerLines))
        m_headerBytes += line.size();
}

QByteArray SmtpSession::framedForServer(const QByteArray &line, bool afterCrLf)
{
    // The server reads a leading "." as stuffing (or "." CR LF as the end)
    // only after CR LF. Where a dropped line changed the line end before a
    // dot, the dot is adjusted so that the server reads what the mail
    // program wrote.
    QByteArray out = line;
    if (out.startsWith('.') && afterCrLf != m_serverAfterCrLf) {
        if (afterCrLf)
            out.remove(0, 1); // the mail program's stuffing dot
        else
            out.prepend('.'); // a dot of the text
    }
    m_serverAfterCrLf = out.endsWith("\r\n");
    return out;
}

void SmtpSession::finishHeader(const QByteArray &terminator, bool endOfData)
{
    sendCensoredHeader(terminator);
    m_censor.reset();
    m_rewriter.reset();
    if (endOfData) {
        m_out.log(TrafficKind::Body, terminator, false);
        endOfMessage();
    } else {
        m_out.log(TrafficKind::Header, terminator, false);
        startBody(terminator == "\r\n");
    }
}

void SmtpSession::startBody(bool afterCrLf)
{
    m_phase = Phase::Body;
    m_body = afterCrLf ? BodyScan::LineStartAfterCrLf : BodyScan::InLine;
}

qsizetype SmtpSession::consumeBody(qsizetype pos)
{
    const char *bytes = m_clientIn.constData();
    const qsizetype size = m_clientIn.size();
    qsizetype i = pos;
    bool ended = false;
    while (i < size && !ended) {
        if (m_body == BodyScan::InLine) {
            // Inside a line only its end matters: jump to the next LF.
            const void *found = std::memchr(bytes + i, '\n', size_t(size - i));
            if (!found) {
                m_body = bytes[size - 1] == '\r' ? BodyScan::InLineCr : BodyScan::InLine;
                i = size;
                break;
            }
            const qsizetype lf = static_cast<const char *>(found) - bytes;
            // Only CR LF makes a line start at which "." can end the data.
            const bool crlf = lf > i ? bytes[lf - 1] == '\r' : false;
            m_body = crlf ? BodyScan::LineStartAfterCrLf : BodyScan::InLine;
            i = lf + 1;
            continue;
        }
        const char c = bytes[i++];
        switch (m_body) {
        case BodyScan::LineStartAfterCrLf:
            m_body = c == '.' ? BodyScan::Dot : (c == '\r' ? BodyScan::InLineCr : BodyScan::InLine);
            break;
        case BodyScan::Dot:
            m_body = c == '\r' ? BodyScan::DotCr : BodyScan::InLine;
            break;
        case BodyScan::DotCr:
            if (c == '\n')
                ended = true;
            else
                m_body = c == '\r' ? BodyScan::InLineCr : BodyScan::InLine;
            break;
        case BodyScan::InLineCr:
            m_body = c == '\n' ? BodyScan::LineStartAfterCrLf : (c == '\r' ? BodyScan::InLineCr : BodyScan::InLine);
            break;
        case BodyScan::InLine:
            break;
        }
    }
    const QByteArray piece = m_clientIn.mid(pos, i - pos);
    m_out.sendToServer(piece);
    m_out.log(TrafficKind::Body, piece, false);
    if (ended)
        endOfMessage();
    return i;
}

void SmtpSession::endOfMessage()
{
    m_phase = Phase::Command;
    m_pending.push_back({Expect::Other, {}});
}

void SmtpSession::serverData(const QByteArray &bytes)
{
    qsizetype pos = 0;
    while (pos < bytes.size() && m_phase != Phase::Closed) {
        const qsizetype lf = bytes.indexOf('\n', pos);
        const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
        m_serverLine += QByteArrayView(bytes).sliced(pos, end - pos);
        pos = end;
        if (lf >= 0) {
            m_moreServerBytes = pos < bytes.size();
            handleServerLine(take(m_serverLine));
        } else if (m_replyBytes + m_serverLine.size() > MaxReply) {
            fail("4.4.0", QStringLiteral("Antwort des Servers über %1 Bytes").arg(MaxReply));
        }
    }
    flushServerOut();
}

void SmtpSession::serverEof()
{
    if (m_phase == Phase::Closed)
        return;
    if (m_phase == Phase::Opening) {
        fail("4.4.1", QStringLiteral("Der Server hat die Verbindung beendet"));
        return;
    }
    // The server's last words in the order it said them: the lines of an
    // unfinished EHLO answer (still without the hidden keywords), then a
    // last line without its end.
    for (const QByteArray &line : std::as_const(m_ehloReply)) {
        if (!isHiddenExtension(line))
            m_serverOut += line;
    }
    m_ehloReply.clear();
    if (!m_serverLine.isEmpty())
        m_serverOut += take(m_serverLine);
    flushServerOut();
    m_phase = Phase::Closed;
    m_clientIn.clear();
}

void SmtpSession::handleServerLine(const QByteArray &line)
{
    const int code = replyCode(line);
    const bool final = code >= 0 && (line.size() < 4 || line.at(3) != '-');
    ++m_replyLines;
    m_replyBytes += line.size();
    if (m_replyLines > MaxReplyLines || m_replyBytes > MaxReply) {
        fail("4.4.0", QStringLiteral("Antwort des Servers über %1 Zeilen oder %2 Bytes").arg(MaxReplyLines).arg(MaxReply));
        return;
    }
    if (final) {
        m_replyLines = 0;
        m_replyBytes = 0;
    }

    if (m_phase == Phase::Opening) {
        handleOpeningLine(line, code, final);
        return;
    }
    if (inDataPhase()) {
        m_serverOut += line;
        if (final && code == 421) {
            // The server is leaving and says why: nothing to add.
            flushServerOut();
            m_phase = Phase::Closed;
            m_clientIn.clear();
            m_out.closeConnection();
            return;
        }
        // The server has ended the message where we did not: what follows
        // would be commands to one of us and data to the other.
        fail("4.4.0", QStringLiteral("Der Server antwortet mitten in der Nachricht; Relay und Server sind sich über "
                                     "ihr Ende uneins"));
        return;
    }
    if (!m_pending.empty() && m_pending.front().kind == Expect::Ehlo) {
        m_ehloReply.append(line);
        if (final)
            forwardEhloReply();
    } else {
        m_serverOut += line;
    }
    if (final)
        handleFinalReply(code);
}

void SmtpSession::handleOpeningLine(const QByteArray &line, int code, bool final)
{
    // The server's words, though the mail program does not hear these.
    m_out.log(TrafficKind::Server, line, false);
    switch (m_opening) {
    case Opening::Greeting:
        m_greeting += line;
        if (final) {
            m_tls.greetingCode = code;
            act(DecideTls(m_tls));
        }
        break;
    case Opening::Ehlo:
        m_ehloReply.append(line);
        if (final) {
            bool offered = false;
            for (const QByteArray &l : std::as_const(m_ehloReply))
                offered = offered || extensionKeyword(l) == "STARTTLS";
            m_ehloReply.clear();
            m_tls.startTlsOffered = code == 250 && offered;
            act(DecideTls(m_tls));
        }
        break;
    case Opening::StartTls:
        if (final) {
            m_tls.startTlsAnswer = code;
            act(DecideTls(m_tls));
        }
        break;
    case Opening::Handshake:
        fail("4.7.0", QStringLiteral("Der Server sendet vor dem TLS-Handshake weitere Daten"));
        break;
    }
}

void SmtpSession::act(const TlsDecision &decision)
{
    switch (decision.action) {
    case TlsAction::AskForStartTls: {
        const QByteArray ehlo = "EHLO " + m_token + "\r\n";
        m_out.sendToServer(ehlo);
        m_out.log(TrafficKind::Own, ehlo, false);
        m_opening = Opening::Ehlo;
        break;
    }
    case TlsAction::SendStartTls: {
        const QByteArray command = QByteArrayLiteral("STARTTLS\r\n");
        m_out.sendToServer(command);
        m_out.log(TrafficKind::Own, command, false);
        m_opening = Opening::StartTls;
        break;
    }
    case TlsAction::StartHandshake:
        // Plain bytes behind the 220 would be taken for encrypted answers:
        // they must never be used.
        if (m_moreServerBytes) {
            fail("4.7.0", QStringLiteral("Der Server sendet vor dem TLS-Handshake weitere Daten"));
            break;
        }
        m_opening = Opening::Handshake;
        m_out.startServerTls();
        break;
    case TlsAction::GoOnPlain:
        m_out.log(TrafficKind::Own, note(decision.reason + QStringLiteral(" – weiter unverschlüsselt")), false);
        goOn(false);
        break;
    case TlsAction::GoOnEncrypted:
        goOn(true);
        break;
    case TlsAction::Fail:
    case TlsAction::ConnectPlain:
    case TlsAction::ConnectEncrypted:
        fail("4.7.0", decision.reason.isEmpty() ? QStringLiteral("keine sichere Verbindung zum Server") : decision.reason);
        break;
    }
}

void SmtpSession::goOn(bool encrypted)
{
    m_encrypted = encrypted;
    m_phase = Phase::Command;
    // Only now does the mail program hear the server, and only now may it speak.
    m_out.sendToClient(take(m_greeting));
    processClient();
}

void SmtpSession::serverEncrypted(const QString &protocol)
{
    if (m_phase == Phase::Closed)
        return;
    m_out.log(TrafficKind::Own, note(QStringLiteral("Verbindung zum Server verschlüsselt (%1)").arg(protocol)), false);
    if (m_phase == Phase::Opening && m_opening == Opening::Handshake) {
        m_tls.handshakeOk = true;
        act(DecideTls(m_tls));
    } else {
        m_encrypted = true;
    }
}

void SmtpSession::serverTlsFailed(const QString &error)
{
    m_tls.handshakeOk = false;
    m_tls.handshakeError = error;
    act(DecideTls(m_tls));
}

void SmtpSession::serverUnreachable(const QString &reason)
{
    fail("4.4.1", QStringLiteral("Verbindung zum SMTP-Server fehlgeschlagen (%1)").arg(reason));
}

void SmtpSession::securityFailed(const QString &reason)
{
    fail("4.7.0", reason);
}

void SmtpSession::timedOut(const QString &reason)
{
    fail("4.4.2", reason);
}

void SmtpSession::forwardEhloReply()
{
    QList<QByteArray> kept;
    for (const QByteArray &line : std::as_const(m_ehloReply)) {
        if (!isHiddenExtension(line))
            kept.append(line);
    }
    // The last line that remains must close the multi-line reply.
    if (!kept.isEmpty() && kept.last().size() > 3 && kept.last().at(3) == '-')
        kept.last()[3] = ' ';
    for (const QByteArray &line : std::as_const(kept))
        m_serverOut += line;
    m_ehloReply.clear();
}

void SmtpSession::handleFinalReply(int code)
{
    if (m_pending.empty())
        return; // said on the server's own account (a 421 before it leaves): passed on as it is
    const Pending answered = m_pending.front();
    m_pending.pop_front();
    if (m_phase == Phase::AwaitingReply) {
        switch (answered.kind) {
        case Expect::Data:
            flushServerOut(); // the 354 is logged before the header
            if (code == 354)
                startHeader();
            else
                m_phase = Phase::Command;
            break;
        case Expect::Auth:
        case Expect::AuthData:
            m_phase = code == 334 ? Phase::AuthData : Phase::Command;
            break;
        default:
            break;
        }
    }
    flushLocalReplies();
    processClient();
}

void SmtpSession::flushLocalReplies()
{
    while (!m_pending.empty() && m_pending.front().kind == Expect::LocalReply) {
        flushServerOut();
        const QByteArray reply = m_pending.front().localReply;
        m_pending.pop_front();
        m_out.sendToClient(reply);
        m_out.log(TrafficKind::Own, reply, false);
    }
}

void SmtpSession::flushServerOut()
{
    if (m_serverOut.isEmpty())
        return;
    const QByteArray out = take(m_serverOut);
    m_out.sendToClient(out);
    m_out.log(TrafficKind::Server, out, false);
}

void SmtpSession::fail(const QByteArray &codes, const QString &reason)
{
    if (m_phase == Phase::Closed)
        return;
    flushServerOut();
    const QByteArray reply = "421 " + codes + " Veilpost: " + asciiText(reason) + "\r\n";
    m_out.sendToClient(reply);
    m_out.log(TrafficKind::Own, reply, false);
    m_phase = Phase::Closed;
    m_clientIn.clear();
    m_pending.clear();
    m_out.closeConnection();
}

void SmtpSession::reject(const QString &why)
{
    m_out.log(TrafficKind::Own, note(why), false);
    m_phase = Phase::Closed;
    m_clientIn.clear();
    m_pending.clear();
    m_out.closeConnection();
}
