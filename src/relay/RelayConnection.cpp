#include "RelayConnection.h"

#include "StreamSocket.h"
#include "TlsTrust.h"

#include <QSslSocket>
#include <QTimer>

namespace {

constexpr qint64 ReadBufferSize = 256 * 1024;
// A server that does not take our last bytes is cut off after this long.
constexpr int ServerCloseMs = 5000;

int side(Side s)
{
    return s == Side::Client ? 0 : 1;
}

} // namespace

RelayConnection::RelayConnection(qintptr clientDescriptor, const RelaySettings &settings, RelayObserver &observer,
                                 const RelayTimeouts &timeouts, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_observer(observer)
    , m_timeouts(timeouts)
    , m_client(new StreamSocket(clientDescriptor, this))
    , m_connectTimer(new QTimer(this))
    , m_idleTimer(new QTimer(this))
    , m_endTimer(new QTimer(this))
{
    m_client->setReadBufferSize(ReadBufferSize);
    connect(m_client, &StreamSocket::readyRead, this, [this] {
        m_observer.status(Side::Client, RelayStatus::DataReceived, {});
        pumpClient();
    });
    connect(m_client, &StreamSocket::bytesWritten, this, [this] {
        m_observer.status(Side::Client,
                          m_client->bytesToWrite() > 0 ? RelayStatus::Sending : RelayStatus::SendDone, {});
        if (m_end == End::ClosingClient)
            checkClientClosed();
        schedulePump(Side::Server);
        afterActivity();
    });
    connect(m_client, &StreamSocket::peerFinishedSending, this, &RelayConnection::onClientFinishedSending);
    connect(m_client, &StreamSocket::failed, this, &RelayConnection::onClientFailed);

    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        const bool connected = m_serverWasConnected;
        releaseServer(false);
        const QString reason = connected
            ? QStringLiteral("Der Server schweigt nach dem Verbindungsaufbau (spricht er TLS von Anfang an? "
                             "Dann auf der Seite \"Sicherheit\" SSL/TLS wählen)")
            : QStringLiteral("Zeitüberschreitung beim Verbindungsaufbau");
        m_observer.status(Side::Server, RelayStatus::Failed, reason);
        if (m_session)
            m_session->serverUnreachable(reason);
    });
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, &RelayConnection::onIdleTimeout);
    m_endTimer->setSingleShot(true);
    connect(m_endTimer, &QTimer::timeout, this, [this] {
        if (m_end == End::ClientFinished) {
            // Answers still owed after the mail program stopped sending: give up.
            releaseServer(true);
            closeClientGently();
        } else if (m_end == End::ClosingClient) {
            finish(true);
        }
    });
}

RelayConnection::~RelayConnection()
{
    releaseServer(true);
}

void RelayConnection::start()
{
    m_observer.status(Side::Client, RelayStatus::ConnectionRequest, {});
    m_observer.mailProgramConnected();
    connectToServer();
    // Bytes that came with the connection.
    schedulePump(Side::Client);
}

void RelayConnection::connectToServer()
{
    const QString host = m_settings.serverName().trimmed();
    const int port = m_settings.serverPort();
    TlsFacts facts;
    facts.mode = m_settings.tlsMode();
    facts.port = port;
    facts.tlsAvailable = QSslSocket::supportsSsl();
    m_session = std::make_unique<SmtpSession>(m_settings, static_cast<SessionOutput &>(*this), facts);

    if (host.isEmpty()) {
        m_observer.status(Side::Server, RelayStatus::Failed, QStringLiteral("Kein SMTP-Server eingetragen"));
        m_session->serverUnreachable(QStringLiteral("kein SMTP-Server eingetragen"));
        return;
    }
    if (port < 1 || port > 65535) {
        m_observer.status(Side::Server, RelayStatus::Failed, QStringLiteral("Ungültiger Port des SMTP-Servers"));
        m_session->serverUnreachable(QStringLiteral("ungültiger Port %1").arg(port));
        return;
    }

    const TlsDecision decision = DecideTls(facts);
    auto *server = new QSslSocket(this);
    m_server = server;
    server->setReadBufferSize(ReadBufferSize);
    if (facts.mode != TlsMode::None) {
        QString error;
        const std::optional<QSslConfiguration> config = ServerTlsConfiguration(m_settings.caFile(), &error);
        if (!config) {
            m_observer.status(Side::Server, RelayStatus::Failed, error);
            releaseServer(false);
            m_session->securityFailed(error);
            return;
        }
        server->setSslConfiguration(*config);
    }
    if (decision.action == TlsAction::Fail) {
        m_observer.status(Side::Server, RelayStatus::Failed, decision.reason);
        releaseServer(false);
        m_session->securityFailed(decision.reason);
        return;
    }

    connect(server, &QAbstractSocket::connected, this, &RelayConnection::onServerConnected);
    connect(server, &QSslSocket::encrypted, this, &RelayConnection::onServerEncrypted);
    connect(server, &QAbstractSocket::errorOccurred, this, &RelayConnection::onServerError);
    connect(server, &QIODevice::readyRead, this, [this] {
        m_observer.status(Side::Server, RelayStatus::DataReceived, {});
        pumpServer();
    });
    connect(server, &QIODevice::bytesWritten, this, [this] {
        if (m_server)
            m_observer.status(Side::Server,
                              m_server->bytesToWrite() > 0 ? RelayStatus::Sending : RelayStatus::SendDone, {});
        schedulePump(Side::Client);
        afterActivity();
    });
    connect(server, &QAbstractSocket::disconnected, this, &RelayConnection::onServerClosed);

    m_connectTimer->start(m_timeouts.connect);
    if (decision.action == TlsAction::ConnectEncrypted)
        server->connectToHostEncrypted(host, quint16(port));
    else
        server->connectToHost(host, quint16(port));
    rearmIdleTimer();
}

void RelayConnection::drop()
{
    m_end = End::Done;
    m_idleTimer->stop();
    m_endTimer->stop();
    releaseServer(true);
    m_client->abort();
    deleteLater();
}

// --- what the session asks for -------------------------------------------

void RelayConnection::sendToServer(const QByteArray &bytes)
{
    if (!m_server)
        return; // the server has gone: lost for it, but still logged
    const QAbstractSocket::SocketState state = m_server->state();
    if (state == QAbstractSocket::ConnectedState && (m_server->isEncrypted() || m_server->mode() == QSslSocket::UnencryptedMode))
        m_server->write(bytes);
    else if (state != QAbstractSocket::UnconnectedState && state != QAbstractSocket::ClosingState)
        m_pendingToServer += bytes; // written when the connection (and its encryption) is up
}

void RelayConnection::sendToClient(const QByteArray &bytes)
{
    m_client->write(bytes);
    // Sent at once (the usual case) it brings no bytesWritten of its own.
    if (m_client->bytesToWrite() == 0 && m_client->isOpen())
        m_observer.status(Side::Client, RelayStatus::SendDone, {});
}

void RelayConnection::log(TrafficKind kind, const QByteArray &text, bool dropped)
{
    m_observer.traffic(kind, text, dropped);
}

void RelayConnection::startServerTls()
{
    if (!m_server)
        return;
    // Plain bytes behind the 220 would be taken for encrypted answers.
    if (m_server->bytesAvailable() > 0) {
        m_plainBytesBeforeHandshake = true;
        return;
    }
    m_server->startClientEncryption();
}

void RelayConnection::closeConnection()
{
    // After our 421 or an unwelcome first line: the server hears nothing more.
    releaseServer(false);
    closeClientGently();
}

// --- the server side -------------------------------------------------------

void RelayConnection::onServerConnected()
{
    if (!m_server)
        return;
    m_serverWasConnected = true;
    // Plain relaying needs nothing more; otherwise the greeting, our own
    // EHLO and the handshake still count against the connect time.
    if (m_session && !m_session->isOpening() && m_server->mode() == QSslSocket::UnencryptedMode)
        m_connectTimer->stop();
    m_observer.status(Side::Server, RelayStatus::Connected, {});
    if (!m_pendingToServer.isEmpty() && m_server->mode() == QSslSocket::UnencryptedMode) {
        m_server->write(m_pendingToServer);
        m_pendingToServer.clear();
    }
}

void RelayConnection::onServerEncrypted()
{
    if (!m_server || !m_session)
        return;
    m_connectTimer->stop();
    const QString protocol = TlsProtocolName(m_server->sessionProtocol());
    m_observer.status(Side::Server, RelayStatus::Encrypted, protocol);
    if (!m_pendingToServer.isEmpty()) {
        m_server->write(m_pendingToServer);
        m_pendingToServer.clear();
    }
    m_session->serverEncrypted(protocol);
    schedulePump(Side::Server);
    afterActivity();
}

void RelayConnection::onServerError()
{
    QSslSocket *server = m_server;
    if (!server || !m_session)
        return;
    const QAbstractSocket::SocketError error = server->error();
    if (error == QAbstractSocket::RemoteHostClosedError)
        return; // handled as a close
    const QString reason = server->errorString();
    m_observer.status(Side::Server, RelayStatus::Failed, reason);
    if (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError
        || error == QAbstractSocket::SslInvalidUserDataError) {
        // Never fall back to plain text once encryption was agreed on.
        releaseServer(false);
        m_session->serverTlsFailed(reason);
    } else if (!m_serverWasConnected) {
        releaseServer(false);
        m_session->serverUnreachable(reason);
    } else {
        // Lost after it was up: what it said still reaches the mail program.
        onServerClosed();
    }
}

void RelayConnection::onServerClosed()
{
    QSslSocket *server = m_server;
    if (!server)
        return;
    m_observer.status(Side::Server, RelayStatus::Disconnected, {});
    if (m_session && server->bytesAvailable() > 0)
        m_session->serverData(server->readAll());
    releaseServer(false);
    if (m_session)
        m_session->serverEof();
    // A relay left half-open only makes the mail program wait.
    closeClientGently();
}

void RelayConnection::releaseServer(bool graceful)
{
    m_connectTimer->stop();
    m_pendingToServer.clear();
    QSslSocket *server = m_server;
    if (!server)
        return;
    m_server = nullptr;
    server->disconnect(this);
    if (!graceful || server->state() != QAbstractSocket::ConnectedState) {
        server->abort();
        server->deleteLater();
        return;
    }
    // Let queued bytes (a final QUIT) reach the server, but not for ever.
    server->setParent(nullptr);
    connect(server, &QAbstractSocket::disconnected, server, &QObject::deleteLater);
    QTimer::singleShot(ServerCloseMs, server, [server] {
        server->abort();
        server->deleteLater();
    });
    server->disconnectFromHost();
}

// --- the mail program's side ---------------------------------------------

void RelayConnection::onClientFinishedSending()
{
    if (m_end == End::ClosingClient) {
        checkClientClosed();
        return;
    }
    if (m_end != End::Open)
        return;
    m_end = End::ClientFinished;
    // What it sent still goes to the server and the answers come back,
    // but not for longer than this.
    m_endTimer->start(m_timeouts.halfClose);
    pumpClient();
    afterActivity();
}

void RelayConnection::onClientFailed(const QString &reason)
{
    Q_UNUSED(reason);
    releaseServer(true);
    finish(true);
}

void RelayConnection::closeClientGently()
{
    if (m_end == End::ClosingClient || m_end == End::Done)
        return;
    m_end = End::ClosingClient;
    m_idleTimer->stop();
    // Closing with unread client bytes would reset the connection and could
    // destroy the last reply before the mail program reads it: send our end
    // once everything is written, and read on until it closes too.
    m_client->shutdownWrite();
    m_endTimer->start(m_timeouts.linger);
    checkClientClosed();
}

void RelayConnection::checkClientClosed()
{
    if (m_end != End::ClosingClient)
        return;
    m_client->read(m_client->bytesAvailable()); // nobody to hear it any more
    if (!m_client->isOpen() || (m_client->peerFinished() && m_client->bytesToWrite() == 0))
        finish(true);
}

void RelayConnection::finish(bool separator)
{
    if (m_end == End::Done)
        return;
    m_end = End::Done;
    m_idleTimer->stop();
    m_endTimer->stop();
    m_client->abort();
    m_observer.status(Side::Client, RelayStatus::Disconnected, {});
    if (separator)
        m_observer.traffic(TrafficKind::Separator, {}, false);
    Q_EMIT finished();
    deleteLater();
}

// --- moving bytes ------------------------------------------------------------

void RelayConnection::schedulePump(Side s)
{
    bool &queued = m_pumpQueued[side(s)];
    if (queued)
        return;
    // Nothing waits on that side: a call would only wake the loop for nothing.
    const bool waiting = s == Side::Client
        ? m_client->bytesAvailable() > 0 || (m_client->atEnd() && !m_clientEofDelivered)
        : m_server && m_server->bytesAvailable() > 0;
    if (!waiting)
        return;
    queued = true;
    // Queued, so that a write completing inside a read never reads recursively.
    QMetaObject::invokeMethod(
        this,
        [this, s] {
            m_pumpQueued[side(s)] = false;
            if (s == Side::Client)
                pumpClient();
            else
                pumpServer();
        },
        Qt::QueuedConnection);
}

void RelayConnection::pumpClient()
{
    if (!m_session || m_end == End::Done)
        return;
    if (m_end == End::ClosingClient) {
        checkClientClosed();
        return;
    }
    while (m_client->bytesAvailable() > 0 && m_session->wantsClientData()) {
        const qint64 queued = m_pendingToServer.size() + (m_server ? m_server->bytesToWrite() : 0);
        if (queued > FlowControlLimit)
            break;
        // Everything buffered at once: the socket hands its buffer over without a copy.
        m_session->clientData(m_client->read(m_client->bytesAvailable()));
        if (m_end == End::Done || m_end == End::ClosingClient)
            return;
    }
    if (m_client->atEnd() && !m_clientEofDelivered) {
        m_clientEofDelivered = true;
        m_session->clientEof();
    }
    afterActivity();
}

void RelayConnection::pumpServer()
{
    QSslSocket *server = m_server;
    if (!server || !m_session || m_end == End::Done)
        return;
    // Everything available in one piece: the session must see whatever
    // follows a reply in the same read.
    while (server->bytesAvailable() > 0 && m_client->bytesToWrite() <= FlowControlLimit) {
        m_session->serverData(server->readAll());
        if (m_plainBytesBeforeHandshake) {
            m_plainBytesBeforeHandshake = false;
            releaseServer(false);
            m_session->securityFailed(QStringLiteral("Der Server sendet vor dem TLS-Handshake weitere Daten"));
        }
        if (m_server != server)
            return;
    }
    // An answer may have released client bytes that were held back.
    schedulePump(Side::Client);
    afterActivity();
}

void RelayConnection::afterActivity()
{
    if (m_connectTimer->isActive() && m_session && !m_session->isOpening() && m_serverWasConnected
        && (!m_server || m_server->mode() == QSslSocket::UnencryptedMode || m_server->isEncrypted()))
        m_connectTimer->stop();
    if (m_end == End::ClientFinished && m_session && !m_session->waitingForServer()
        && m_session->heldClientBytes() == 0 && m_client->atEnd()) {
        // Every answer the mail program waited for has been passed on.
        releaseServer(true);
        closeClientGently();
        return;
    }
    rearmIdleTimer();
}

bool RelayConnection::serversTurn() const
{
    return m_session->waitingForServer() || m_pendingToServer.size() > 0 || (m_server && m_server->bytesToWrite() > 0);
}

int RelayConnection::idleLimit() const
{
    if (serversTurn())
        return m_timeouts.serverIdle;
    return m_session->inDataPhase() ? m_timeouts.dataIdle : m_timeouts.commandIdle;
}

void RelayConnection::rearmIdleTimer()
{
    if (m_end != End::Open || !m_session || m_session->isClosed()) {
        m_idleTimer->stop();
        return;
    }
    // Only the time of the last activity is noted here; restarting a timer
    // for every chunk would cost more than the chunk. The timer checks the
    // real deadline when it fires.
    m_lastActivity.start();
    const int limit = idleLimit();
    if (!m_idleTimer->isActive() || m_idleTimer->remainingTime() > limit)
        m_idleTimer->start(limit);
}

void RelayConnection::onIdleTimeout()
{
    if (!m_session || m_end != End::Open || m_session->isClosed())
        return;
    const int limit = idleLimit();
    const qint64 idle = m_lastActivity.elapsed();
    if (idle < limit) {
        m_idleTimer->start(int(limit - idle));
        return;
    }
    const bool server = serversTurn();
    const int minutes = qMax(1, limit / 60000);
    const QString reason = server ? QStringLiteral("Der Server antwortet seit %1 Minuten nicht").arg(minutes)
                                  : QStringLiteral("Das Mail-Programm sendet seit %1 Minuten nichts").arg(minutes);
    m_observer.status(server ? Side::Server : Side::Client, RelayStatus::Failed, reason);
    m_session->timedOut(reason);
}
