#include "SmtpSession.h"

#include "RandomToken.h"

#include <cstring>

namespace {

QByteArray take(QByteArray &buffer)
{
    QByteArray out;
    out.swap(buffer);
    return out;
}

// The command word of a client line, upper-cased.
QByteArray commandVerb(const QByteArray &line)
{
    qsizetype end = 0;
    while (end < line.size() && line.at(end) != ' ' && line.at(end) != '\r' && line.at(end) != '\n')
        ++end;
    return line.left(end).toUpper();
}

QByteArray lineEnd(const QByteArray &line)
{
    if (line.endsWith("\r\n"))
        return QByteArrayLiteral("\r\n");
    if (line.endsWith('\n'))
        return QByteArrayLiteral("\n");
    return {};
}

// "DATA" with nothing but blanks before its line end. A lenient server may
// accept "DATA " too, and its header must not slip through uncensored.
bool isDataCommand(const QByteArray &line)
{
    QByteArray trimmed = line;
    while (!trimmed.isEmpty() && (trimmed.endsWith('\n') || trimmed.endsWith('\r') || trimmed.endsWith(' ')
                                  || trimmed.endsWith('\t')))
        trimmed.chop(1);
    return trimmed.compare("DATA", Qt::CaseInsensitive) == 0;
}

bool startsWithHelo(const QByteArray &line)
{
    return line.size() >= 5 && QByteArrayView(line).first(5).compare("HELO ", Qt::CaseInsensitive) == 0;
}

// A HELO that names no PC: 16 random capital letters.
QByteArray anonymousHelo()
{
    return "HELO " + RandomToken(16) + "\r\n";
}

// The AUTH line as the log shows it: mechanism kept, credentials hidden.
QByteArray maskedAuthLine(const QByteArray &line)
{
    const QByteArray end = lineEnd(line);
    const QByteArray body = line.left(line.size() - end.size());
    const QList<QByteArray> words = body.split(' ');
    QByteArray out = words.value(0);
    if (words.size() > 1)
        out += ' ' + words.at(1);
    if (words.size() > 2)
        out += " ********";
    return out + end;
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

// EHLO keywords that would carry a message past the header censor.
bool isHiddenExtension(const QByteArray &line)
{
    if (line.size() < 5)
        return false;
    const QByteArray keyword = commandVerb(line.mid(4));
    return keyword == "STARTTLS" || keyword == "CHUNKING" || keyword == "BINARYMIME";
}

const QByteArray StartTlsRefused = QByteArrayLiteral(
    "502 5.5.1 STARTTLS not available through Veilpost: encrypted mail would pass unfiltered\r\n");
const QByteArray BdatRefused = QByteArrayLiteral("502 5.5.1 BDAT not available through Veilpost, use DATA\r\n");

} // namespace

SmtpSession::SmtpSession(const RelaySettings &settings, SessionOutput &out)
    : m_settings(settings)
    , m_out(out)
{
    m_pending.push_back({Expect::Greeting, {}});
}

bool SmtpSession::wantsClientData() const
{
    return m_held.size() < HeldBound;
}

void SmtpSession::clientData(const QByteArray &bytes)
{
    feedClient(bytes);
}

void SmtpSession::feedClient(const QByteArray &data)
{
    qsizetype pos = 0;
    while (pos < data.size()) {
        switch (m_state) {
        case State::Command:
            pos = consumeCommand(data, pos);
            break;
        case State::AwaitingDataReply:
        case State::NegotiatingTls:
            m_held += data.mid(pos);
            pos = data.size();
            break;
        case State::Header:
            pos = consumeHeader(data, pos);
            break;
        case State::Body:
            pos = consumeBody(data, pos);
            break;
        }
    }
}

qsizetype SmtpSession::consumeCommand(const QByteArray &data, qsizetype pos)
{
    if (m_discardBytes > 0) {
        const qsizetype n = qMin<qint64>(m_discardBytes, data.size() - pos);
        m_discardBytes -= n;
        return pos + n;
    }
    const qsizetype lf = data.indexOf('\n', pos);
    const qsizetype end = lf < 0 ? data.size() : lf + 1;
    const QByteArray piece = data.mid(pos, end - pos);

    if (m_restOfLine != RestOfLine::Examine) {
        if (m_restOfLine == RestOfLine::Pass) {
            m_out.sendToServer(piece);
            m_out.log(TrafficKind::Client, piece, false);
        }
        if (lf >= 0)
            m_restOfLine = RestOfLine::Examine;
        return end;
    }

    m_clientLine += piece;
    if (lf >= 0) {
        handleCommandLine(take(m_clientLine));
    } else if (m_clientLine.size() > MaxCommandLine) {
        // No command is this long; decide by its start and stream the rest.
        const QByteArray partial = take(m_clientLine);
        if (m_settings.heloOption() && startsWithHelo(partial)) {
            const QByteArray rewritten = anonymousHelo();
            forwardCommand(rewritten, rewritten, Expect::Other);
            m_restOfLine = RestOfLine::Discard;
        } else {
            forwardCommand(partial, partial, Expect::Other);
            m_restOfLine = RestOfLine::Pass;
        }
    }
    return end;
}

void SmtpSession::handleCommandLine(const QByteArray &line)
{
    if (m_authActive) {
        forwardCommand(line, "********" + lineEnd(line), Expect::Auth);
        return;
    }
    if (m_settings.heloOption() && startsWithHelo(line)) {
        const QByteArray rewritten = anonymousHelo();
        forwardCommand(rewritten, rewritten, Expect::Other);
        return;
    }
    const QByteArray verb = commandVerb(line);
    if (verb == "EHLO") {
        m_lastEhlo = line;
        forwardCommand(line, line, Expect::Ehlo);
    } else if (verb == "STARTTLS") {
        m_out.log(TrafficKind::Client, line, false);
        answerLocally(StartTlsRefused);
    } else if (verb == "BDAT") {
        m_out.log(TrafficKind::Client, line, false);
        const QList<QByteArray> words = line.trimmed().split(' ');
        bool ok = false;
        const qint64 size = words.size() > 1 ? words.at(1).toLongLong(&ok) : 0;
        if (ok && size > 0)
            m_discardBytes = size;
        answerLocally(BdatRefused);
    } else if (verb == "AUTH") {
        forwardCommand(line, maskedAuthLine(line), Expect::Auth);
        m_authActive = true;
    } else if (isDataCommand(line)) {
        forwardCommand(line, line, Expect::Data);
        m_state = State::AwaitingDataReply;
    } else {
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
    m_state = State::Header;
    m_censor.emplace(m_settings.negativeList());
    m_headerLines.clear();
    m_headerBytes = 0;
    m_headerLineFate.reset();
}

qsizetype SmtpSession::consumeHeader(const QByteArray &data, qsizetype pos)
{
    const qsizetype lf = data.indexOf('\n', pos);
    const qsizetype end = lf < 0 ? data.size() : lf + 1;
    const QByteArray piece = data.mid(pos, end - pos);

    if (m_headerLineFate) {
        const bool dropped = *m_headerLineFate;
        if (!dropped)
            m_out.sendToServer(piece);
        m_out.log(TrafficKind::Header, piece, dropped);
        if (lf >= 0)
            m_headerLineFate.reset();
        return end;
    }

    m_clientLine += piece;
    if (lf < 0) {
        if (m_clientLine.size() > HeaderBound) {
            // A header line without end: decide it now, pass or drop the rest as it comes.
            flushHeaderLines();
            const QByteArray partial = take(m_clientLine);
            const bool dropped = m_censor->drop(partial);
            if (!dropped)
                m_out.sendToServer(partial);
            m_out.log(TrafficKind::Header, partial, dropped);
            m_headerLineFate = dropped;
        }
        return end;
    }

    QByteArray line = take(m_clientLine);
    if (line == "\r\n" || line == "\n") {
        finishHeader(line, false);
    } else if (line == ".\r\n") {
        finishHeader(line, true);
    } else {
        m_headerBytes += line.size();
        m_headerLines.append(std::move(line));
        if (m_headerBytes > HeaderBound)
            flushHeaderLines();
    }
    return end;
}

void SmtpSession::flushHeaderLines()
{
    sendCensoredHeader({});
}

void SmtpSession::sendCensoredHeader(const QByteArray &terminator)
{
    // The collected lines that pass, and the terminator, go out in one piece.
    QByteArray outgoing;
    QList<bool> fates;
    for (const QByteArray &line : std::as_const(m_headerLines)) {
        const bool dropped = m_censor->drop(line);
        fates.append(dropped);
        if (!dropped)
            outgoing += line;
    }
    outgoing += terminator;
    if (!outgoing.isEmpty())
        m_out.sendToServer(outgoing);
    for (qsizetype i = 0; i < m_headerLines.size(); ++i)
        m_out.log(TrafficKind::Header, m_headerLines.at(i), fates.at(i));
    m_headerLines.clear();
    m_headerBytes = 0;
}

void SmtpSession::finishHeader(const QByteArray &terminator, bool endOfData)
{
    sendCensoredHeader(terminator);
    m_censor.reset();
    if (endOfData) {
        m_out.log(TrafficKind::Body, terminator, false);
        endOfMessage();
    } else {
        m_out.log(TrafficKind::Header, terminator, false);
        m_state = State::Body;
        m_bodyLinePos = 0;
    }
}

qsizetype SmtpSession::consumeBody(const QByteArray &data, qsizetype pos)
{
    const char *bytes = data.constData();
    const qsizetype size = data.size();
    qsizetype i = pos;
    bool ended = false;
    while (i < size && !ended) {
        if (m_bodyLinePos == 3) {
            // Inside a line: only its end matters.
            const void *lf = std::memchr(bytes + i, '\n', size_t(size - i));
            if (!lf) {
                i = size;
                break;
            }
            i = static_cast<const char *>(lf) - bytes + 1;
            m_bodyLinePos = 0;
            continue;
        }
        const char c = bytes[i++];
        switch (m_bodyLinePos) {
        case 0:
            m_bodyLinePos = c == '.' ? 1 : (c == '\n' ? 0 : 3);
            break;
        case 1:
            m_bodyLinePos = c == '\r' ? 2 : (c == '\n' ? 0 : 3);
            break;
        case 2:
            if (c == '\n')
                ended = true;
            else
                m_bodyLinePos = 3;
            break;
        }
    }
    const QByteArray piece = data.mid(pos, i - pos);
    m_out.sendToServer(piece);
    m_out.log(TrafficKind::Body, piece, false);
    if (ended)
        endOfMessage();
    return i;
}

void SmtpSession::endOfMessage()
{
    m_state = State::Command;
    m_pending.push_back({Expect::Other, {}});
}

void SmtpSession::serverData(const QByteArray &bytes)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', pos);
        const qsizetype end = lf < 0 ? bytes.size() : lf + 1;
        m_serverLine += bytes.mid(pos, end - pos);
        pos = end;
        if (lf >= 0)
            handleReplyLine(take(m_serverLine));
        else if (m_serverLine.size() > MaxReplyLine)
            m_serverOut += take(m_serverLine);
    }
    flushServerOut();
}

void SmtpSession::handleReplyLine(const QByteArray &line)
{
    const int code = replyCode(line);
    const bool final = code >= 0 && (line.size() < 4 || line.at(3) != '-');
    if (!m_pending.empty() && m_pending.front().kind == Expect::Ehlo) {
        m_ehloReply.append(line);
        if (final && !(code == 250 && startTlsInsteadOfEhloReply()))
            forwardEhloReply();
    } else if (!m_pending.empty() && m_pending.front().kind == Expect::StartTls) {
        // Our own command: its answer is not the mail program's business.
        m_out.log(TrafficKind::Server, line, false);
    } else {
        m_serverOut += line;
    }
    if (final)
        handleFinalReply(code);
}

bool SmtpSession::startTlsInsteadOfEhloReply()
{
    // Only while nothing else is owed: replies to pipelined commands must not
    // overtake the EHLO answer the mail program is waiting for.
    if (m_tlsTried || !m_out.serverTlsPossible() || m_pending.size() != 1 || m_state != State::Command)
        return false;
    bool offered = false;
    for (const QByteArray &line : std::as_const(m_ehloReply)) {
        if (line.size() > 4 && commandVerb(line.mid(4)) == "STARTTLS")
            offered = true;
    }
    if (!offered)
        return false;
    m_tlsTried = true;
    m_plainEhloReply = m_ehloReply;
    m_ehloReply.clear();
    flushServerOut();
    m_out.log(TrafficKind::Server, m_plainEhloReply.join(), false);
    const QByteArray command = QByteArrayLiteral("STARTTLS\r\n");
    m_out.sendToServer(command);
    m_out.log(TrafficKind::Own, command, false);
    m_pending.push_back({Expect::StartTls, {}});
    // Anything the mail program sends meanwhile waits for the encryption.
    m_state = State::NegotiatingTls;
    return true;
}

void SmtpSession::serverTlsReady()
{
    if (m_state != State::NegotiatingTls)
        return;
    // The server forgets everything at STARTTLS; greet it again on the mail program's behalf.
    m_ehloAgainSent = true;
    forwardCommand(m_lastEhlo, m_lastEhlo, Expect::Ehlo);
}

void SmtpSession::releaseHeld()
{
    m_state = State::Command;
    flushServerOut();
    feedClient(take(m_held));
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
    if (m_state == State::AwaitingDataReply && code == 354) {
        // Only DATA is answered with 354, whatever else is still counted as open.
        while (!m_pending.empty()) {
            const Expect kind = m_pending.front().kind;
            m_pending.pop_front();
            if (kind == Expect::Data)
                break;
        }
        flushServerOut();
        startHeader();
        feedClient(take(m_held));
        flushLocalReplies();
        return;
    }

    if (m_pending.empty()) {
        // The server has ended a message whose end we did not see: follow it.
        if (m_state == State::Header) {
            flushHeaderLines();
            m_censor.reset();
            m_state = State::Command;
        } else if (m_state == State::Body) {
            m_state = State::Command;
        }
        flushLocalReplies();
        return;
    }

    const Pending answered = m_pending.front();
    m_pending.pop_front();
    switch (answered.kind) {
    case Expect::Data:
        if (m_state == State::AwaitingDataReply) {
            // Refused: what the client sent meanwhile is read as commands again.
            releaseHeld();
        }
        break;
    case Expect::Auth:
        if (code != 334)
            m_authActive = false;
        break;
    case Expect::StartTls:
        if (code == 220) {
            m_out.startServerTls();
        } else {
            // No encryption after all: the mail program gets the first answer.
            m_ehloReply = m_plainEhloReply;
            m_plainEhloReply.clear();
            forwardEhloReply();
            releaseHeld();
        }
        break;
    case Expect::Ehlo:
        if (m_state == State::NegotiatingTls && m_ehloAgainSent) {
            m_ehloAgainSent = false;
            releaseHeld(); // the answer over the encrypted connection has gone out
        }
        break;
    default:
        break;
    }
    flushLocalReplies();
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
