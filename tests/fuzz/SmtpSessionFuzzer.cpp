// libFuzzer target: a mail program (the fuzz input's bytes) and an honest
// SMTP server (HonestSmtpServer, steered by the input's choices) on either
// side of one SmtpSession. Every rule the relay promises is checked as the
// dialogue goes on; a broken rule aborts with its name.

#include "FuzzCheck.h"
#include "FuzzScript.h"
#include "HonestSmtpServer.h"
#include "SmtpSession.h"
#include "TlsPolicy.h"

#include <cstring>

namespace {

// The relay reads the mail program in pieces of this size.
constexpr qsizetype FeedChunk = 64 * 1024;
// Everything a session may hold at once: the client bytes it may hold and
// a header line as long as them, the header bound, and a few replies.
constexpr qsizetype SessionHoldBound = 2 * (SmtpSession::HeldBound + FeedChunk) + SmtpSession::HeaderBound
    + 4 * SmtpSession::MaxReply;
// Steps of the final settling; each one answers at least one command.
constexpr int MaxSettleRounds = 10000;

const QStringList NegativeList{"X-Mailer", "ORGANIZATION", "", "user-agent:", "Received"};

class FuzzSettings : public RelaySettings
{
public:
    bool helo = false;
    QStringList list;
    TlsMode mode = TlsMode::None;
    int port = 25;

    QString serverName() const override { return QStringLiteral("mx.example.org"); }
    int serverPort() const override { return port; }
    bool heloOption() const override { return helo; }
    QStringList negativeList() const override { return list; }
    TlsMode tlsMode() const override { return mode; }
};

bool isOwnEhlo(const QByteArray &bytes)
{
    if (bytes.size() != 5 + 16 + 2 || !bytes.startsWith("EHLO ") || !bytes.endsWith("\r\n"))
        return false;
    return std::all_of(bytes.cbegin() + 5, bytes.cbegin() + 21, [](char c) { return c >= 'A' && c <= 'Z'; });
}

QByteArray lineAt(const QByteArray &bytes, qsizetype pos)
{
    const qsizetype lf = bytes.indexOf('\n', pos);
    return bytes.mid(pos, lf < 0 ? -1 : lf + 1 - pos);
}

// Veilpost's own words to the mail program.
bool isOwnReply(const QByteArray &line)
{
    return line.startsWith("502 5.5.1 STARTTLS not available through Veilpost")
        || line.startsWith("502 5.5.1 BDAT not available through Veilpost") || line.startsWith("500 5.5.2 Veilpost: ")
        || line.startsWith("538 5.7.11 Veilpost: ") || (line.startsWith("421 4.") && line.contains(" Veilpost: "));
}

bool isFinalReplyLine(const QByteArray &line)
{
    return line.size() < 4 || line.at(3) != '-';
}

class FuzzRig : private SessionOutput
{
public:
    explicit FuzzRig(const FuzzScript &script);
    void run();

private:
    // SessionOutput
    void sendToServer(const QByteArray &bytes) override;
    void sendToClient(const QByteArray &bytes) override
    {
        FuzzTrace("relay > client", bytes);
        m_clientGot += bytes;
    }
    void log(TrafficKind, const QByteArray &, bool) override {}
    void startServerTls() override;
    void closeConnection() override;

    void serverStep(FuzzChoices &choices);
    void deliver(uint8_t style);
    void serverData(const QByteArray &bytes);
    void serverEof();
    void checkReplyBound(const QByteArray &bytes);
    void serverCloses(bool with421);
    void settleHandshake(bool fails);
    void feedClient();
    void settle();
    void checkBounds();
    void checkAgreement();
    void checkTransparency();

    const FuzzScript &m_script;
    FuzzSettings m_settings;
    HonestSmtpServer m_server;
    SmtpSession m_session;
    bool m_transparent;

    QByteArray m_clientQueue; ///< sent by the mail program, not yet read by the relay
    bool m_clientEofSent = false;
    bool m_clientEofDelivered = false;
    bool m_handshakePending = false;
    bool m_relayClosed = false;
    bool m_serverGone = false;
    bool m_broken = false; ///< the server sent bytes of its own making

    QByteArray m_clientFed;  ///< every byte the relay read from the mail program
    QByteArray m_serverGot;  ///< every byte of the mail program's that reached the server
    QByteArray m_clientGot;  ///< every byte the mail program heard
    QByteArray m_serverTail; ///< the server's bytes after its last line end
    QByteArray m_replyPartial; ///< a reply line still without its end
    qsizetype m_replyLines = 0; ///< lines of the unfinished reply
    qsizetype m_replyBytes = 0;
};

TlsFacts factsFor(const FuzzScript &script)
{
    TlsFacts facts;
    facts.mode = script.mode;
    facts.port = script.port465 ? ImplicitTlsPort : 25;
    return facts;
}

FuzzSettings settingsFor(const FuzzScript &script)
{
    FuzzSettings settings;
    settings.helo = script.greetingOption;
    settings.list = script.negativeList ? NegativeList : QStringList();
    settings.mode = script.mode;
    settings.port = script.port465 ? ImplicitTlsPort : 25;
    return settings;
}

bool implicitTls(const FuzzScript &script)
{
    return DecideTls(factsFor(script)).action == TlsAction::ConnectEncrypted;
}

FuzzRig::FuzzRig(const FuzzScript &script)
    : m_script(script)
    , m_settings(settingsFor(script))
    , m_server({script.offerStartTls, script.offerAuth, script.offerChunking}, m_settings.list, script.greetingOption,
               script.mode == TlsMode::None, implicitTls(script))
    , m_session(m_settings, *this, factsFor(script))
    , m_transparent(script.mode == TlsMode::None && !script.greetingOption && !script.negativeList)
{
    if (implicitTls(script))
        m_session.serverEncrypted(QStringLiteral("TLS 1.3"));
}

void FuzzRig::sendToServer(const QByteArray &bytes)
{
    if (m_serverGone || m_relayClosed)
        return;
    const bool own = m_session.isOpening();
    FuzzTrace(own ? "relay > server *" : "relay > server", bytes);
    if (own) {
        FuzzCheck(bytes == "STARTTLS\r\n" || isOwnEhlo(bytes), "the relay sent the server something of its own making "
                                                               "while securing the connection",
                  bytes);
    } else {
        FuzzCheck(m_script.mode != TlsMode::StartTlsRequired || m_server.encrypted(),
                  "mail program bytes crossed a plain connection although STARTTLS is required", bytes);
        m_serverGot += bytes;
    }
    if (!m_broken)
        m_server.receive(bytes, own);
}

void FuzzRig::startServerTls()
{
    FuzzCheck(!m_handshakePending, "a second handshake asked for");
    if (!m_broken)
        FuzzCheck(m_server.state() == HonestSmtpServer::State::TlsWait && m_server.replies().empty(),
                  "a handshake the server did not agree to");
    m_handshakePending = true;
}

void FuzzRig::closeConnection()
{
    FuzzCheck(m_session.isClosed(), "a close asked for by a session that goes on");
    m_relayClosed = true;
    m_server.close();
}

void FuzzRig::serverData(const QByteArray &bytes)
{
    if (m_relayClosed || m_serverGone || bytes.isEmpty())
        return;
    const qsizetype lf = bytes.lastIndexOf('\n');
    m_serverTail = lf < 0 ? m_serverTail + bytes : bytes.mid(lf + 1);
    FuzzTrace("server > relay", bytes);
    m_session.serverData(bytes);
    checkBounds();
    checkReplyBound(bytes);
}

// A reply (a multi-line one above all) longer than its bound ends the
// session before it fills the memory.
void FuzzRig::checkReplyBound(const QByteArray &bytes)
{
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', pos);
        if (lf < 0)
            break;
        const QByteArray line = m_replyPartial + bytes.mid(pos, lf + 1 - pos);
        m_replyPartial.clear();
        pos = lf + 1;
        bool numeric = line.size() >= 3;
        for (qsizetype i = 0; i < 3 && numeric; ++i)
            numeric = line.at(i) >= '0' && line.at(i) <= '9';
        if (numeric && isFinalReplyLine(line)) {
            m_replyLines = 0;
            m_replyBytes = 0;
        } else {
            ++m_replyLines;
            m_replyBytes += line.size();
        }
    }
    m_replyPartial += bytes.mid(pos);
    if (m_session.isClosed())
        return;
    FuzzCheck(m_replyLines <= SmtpSession::MaxReplyLines
                  && m_replyBytes + m_replyPartial.size() <= SmtpSession::MaxReply,
              "a reply past its bound was kept",
              QByteArray::number(m_replyLines) + " lines, " + QByteArray::number(m_replyBytes) + " bytes");
}

void FuzzRig::serverEof()
{
    m_serverGone = true;
    const bool heard = !m_relayClosed && !m_session.isClosed() && !m_session.isOpening();
    FuzzTrace("server closes", {});
    m_session.serverEof();
    checkBounds();
    // The server's last words reach the mail program, complete line or not, and last.
    if (heard)
        FuzzCheck(m_clientGot.endsWith(m_serverTail), "the server's last bytes did not reach the mail program last",
                  "last bytes: " + m_serverTail.left(100) + " heard: " + m_clientGot.right(200));
}

void FuzzRig::deliver(uint8_t style)
{
    std::deque<QByteArray> &replies = m_server.replies();
    QByteArray all;
    switch (style % 4) {
    case 1: // one reply per read
        while (!replies.empty() && !m_relayClosed) {
            const QByteArray reply = replies.front();
            replies.pop_front();
            serverData(reply);
        }
        break;
    case 2: { // in small pieces, cut anywhere
        for (const QByteArray &reply : replies)
            all += reply;
        replies.clear();
        const qsizetype piece = all.size() > 8192 ? all.size() : (style >> 2) % 16 + 1;
        for (qsizetype i = 0; i < all.size() && !m_relayClosed; i += piece)
            serverData(all.mid(i, piece));
        break;
    }
    default: // everything in one read
        for (const QByteArray &reply : replies)
            all += reply;
        replies.clear();
        serverData(all);
        break;
    }
    replies.clear(); // what a closed relay did not take is lost
    if (m_server.state() == HonestSmtpServer::State::Closed && !m_serverGone && !m_relayClosed)
        serverEof();
}

void FuzzRig::serverStep(FuzzChoices &choices)
{
    if (m_broken || m_serverGone || m_relayClosed)
        return;
    const uint8_t style = choices.next();
    m_server.answer(choices, style & 1);
    deliver(style >> 1);
}

void FuzzRig::serverCloses(bool with421)
{
    if (m_serverGone || m_relayClosed)
        return;
    if (!m_broken) {
        if (with421)
            m_server.sayClosing();
        m_server.close();
        deliver(0);
    }
    if (!m_serverGone)
        serverEof();
    FuzzCheck(m_session.isClosed(), "the session goes on after the server closed");
}

void FuzzRig::settleHandshake(bool fails)
{
    if (!m_handshakePending)
        return;
    m_handshakePending = false;
    if (m_relayClosed || m_serverGone)
        return;
    if (fails) {
        m_server.close();
        m_serverGone = true;
        m_session.serverTlsFailed(QStringLiteral("certificate expired"));
        FuzzCheck(m_session.isClosed() && m_clientGot.contains("421 4.7.0 Veilpost: "),
                  "a failed handshake did not end the session with a 421", m_clientGot.right(200));
        return;
    }
    if (!m_broken)
        m_server.handshakeDone();
    FuzzTrace("handshake done", {});
    m_session.serverEncrypted(QStringLiteral("TLS 1.3"));
}

void FuzzRig::feedClient()
{
    while (!m_clientQueue.isEmpty() && !m_relayClosed && m_session.wantsClientData()) {
        const QByteArray piece = m_clientQueue.left(FeedChunk);
        m_clientQueue.remove(0, piece.size());
        m_clientFed += piece;
        FuzzTrace("client > relay", piece);
        m_session.clientData(piece);
        checkBounds();
    }
    if (m_clientEofSent && m_clientQueue.isEmpty() && !m_clientEofDelivered && !m_relayClosed) {
        m_clientEofDelivered = true;
        FuzzTrace("client ends", {});
        m_session.clientEof();
        checkBounds();
    }
}

void FuzzRig::checkBounds()
{
    FuzzCheck(m_session.heldClientBytes() <= SmtpSession::HeldBound + FeedChunk, "held client bytes past the bound",
              QByteArray::number(m_session.heldClientBytes()));
    FuzzCheck(m_session.repliesOwed() <= SmtpSession::MaxRepliesOwed, "replies owed past the bound",
              QByteArray::number(m_session.repliesOwed()));
    FuzzCheck(m_session.bufferedBytes() <= SessionHoldBound, "the session holds more than its bounds allow",
              QByteArray::number(m_session.bufferedBytes()));
}

// When neither side has anything left to say, the relay must see the
// dialogue where the server sees it.
void FuzzRig::checkAgreement()
{
    if (m_broken || m_relayClosed || m_serverGone || m_session.isClosed() || !m_server.idle())
        return;
    using State = HonestSmtpServer::State;
    const State server = m_server.state();
    const QByteArray where = "server state " + QByteArray::number(int(server)) + ", relay phase "
        + QByteArray::number(int(m_session.phase()));
    if (m_handshakePending) {
        FuzzCheck(server == State::TlsWait && m_session.isOpening(), "relay and server disagree about the handshake",
                  where);
        return;
    }
    if (m_clientEofDelivered && m_server.holdsPartialLine()) {
        // The mail program's last line, without its end: the relay still
        // waits for its answer (until the connection gives up), the server
        // for its end.
        FuzzCheck(m_session.repliesOwed() == 1, "the relay waits for answers the server has given", where);
        return;
    }
    FuzzCheck(m_session.repliesOwed() == 0, "the relay waits for answers the server has given", where);
    switch (server) {
    case State::Command:
        FuzzCheck(m_session.phase() == SmtpSession::Phase::Command, "relay and server disagree: commands", where);
        break;
    case State::AuthWait:
        FuzzCheck(m_session.phase() == SmtpSession::Phase::AuthData, "relay and server disagree: login", where);
        break;
    case State::Data:
        FuzzCheck(m_session.inDataPhase(), "relay and server disagree: message data", where);
        break;
    case State::TlsWait:
        FuzzFailure("the relay did not start the handshake after the server's 220", where);
    case State::DataEnded:
    case State::Closed:
        break;
    }
    // Nothing is owed, so nothing may hold the mail program back.
    FuzzCheck(m_clientQueue.isEmpty(), "the relay stopped reading although nothing is owed", where);
}

// With no list, the option off and no encryption of its own, the relay
// passes both streams unchanged, apart from what it must refuse.
void FuzzRig::checkTransparency()
{
    if (!m_transparent || m_broken)
        return;

    // Towards the server: the mail program's bytes, less refused lines.
    qsizetype i = 0;
    qsizetype j = 0;
    while (j < m_serverGot.size()) {
        FuzzCheck(i < m_clientFed.size(), "the server got bytes the mail program never sent", m_serverGot.mid(j, 200));
        const QByteArray line = lineAt(m_clientFed, i);
        const qsizetype n = qMin(line.size(), m_serverGot.size() - j);
        if (std::memcmp(line.constData(), m_serverGot.constData() + j, size_t(n)) == 0
            && (n == line.size() || j + n == m_serverGot.size())) {
            i += n;
            j += n;
            continue;
        }
        QByteArray args;
        const QByteArray verb = HonestSmtpServer::verbOf(line, &args);
        if (line.size() > SmtpSession::MaxCommandLine && m_serverGot.mid(j, 3) == "*\r\n") {
            // An over-long credential: the relay cancels the login instead.
            i += line.size();
            j += 3;
            continue;
        }
        if (line.size() > SmtpSession::MaxCommandLine || verb == "STARTTLS") {
            i += line.size();
            continue;
        }
        if (verb == "BDAT") {
            i += line.size();
            bool ok = false;
            const qint64 size = args.simplified().split(' ').value(0).toLongLong(&ok);
            if (ok && size > 0)
                i += qMin<qint64>(size, m_clientFed.size() - i);
            continue;
        }
        FuzzFailure("the server got something other than the mail program sent",
                    "client: " + line.left(120) + " server: " + m_serverGot.mid(j, 120));
    }

    // Towards the mail program: the server's words, less hidden EHLO
    // keywords, with Veilpost's own replies between whole replies.
    const QByteArray &expected = m_server.expectedClientView();
    i = 0;
    j = 0;
    bool betweenReplies = true;
    while (j < m_clientGot.size()) {
        const QByteArray got = lineAt(m_clientGot, j);
        const QByteArray said = i < expected.size() ? lineAt(expected, i) : QByteArray();
        if (!said.isEmpty() && got == said) {
            i += said.size();
            j += got.size();
            betweenReplies = isFinalReplyLine(said);
            continue;
        }
        FuzzCheck(betweenReplies && isOwnReply(got), "the mail program heard something the server did not say",
                  "heard: " + got.left(120) + " said: " + said.left(120));
        j += got.size();
    }
}

void FuzzRig::settle()
{
    settleHandshake(false);
    for (int round = 0; round < MaxSettleRounds; ++round) {
        feedClient();
        if (m_broken || m_relayClosed || m_serverGone || m_server.idle())
            break;
        FuzzChoices accept{QByteArray()};
        serverStep(accept);
        settleHandshake(false);
    }
    feedClient();
    if (!m_broken)
        m_server.finish();
    checkAgreement();
    checkTransparency();
}

void FuzzRig::run()
{
    for (const FuzzScript::Step &step : m_script.steps) {
        settleHandshake(step.kind == FuzzScript::Kind::TlsFailure);
        switch (step.kind) {
        case FuzzScript::Kind::Client:
            if (!m_clientEofSent)
                m_clientQueue += step.bytes;
            break;
        case FuzzScript::Kind::ClientEof:
            m_clientEofSent = true;
            break;
        case FuzzScript::Kind::Server: {
            FuzzChoices choices(step.bytes);
            serverStep(choices);
            break;
        }
        case FuzzScript::Kind::ServerClose:
            serverCloses(step.bytes.contains('4'));
            break;
        case FuzzScript::Kind::TlsFailure:
            break;
        case FuzzScript::Kind::RawServer:
            m_broken = true;
            serverData(step.bytes);
            break;
        case FuzzScript::Kind::Timeout:
            m_session.timedOut(QStringLiteral("Zeitüberschreitung"));
            FuzzCheck(m_session.isClosed(), "the session goes on after a timeout");
            break;
        }
        feedClient();
        checkBounds();
        checkAgreement();
    }
    settle();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzScript script = FuzzScript::parse(data, size);
    FuzzRig rig(script);
    rig.run();
    return 0;
}
