#include "SmtpRelay.h"

#include "SmtpSession.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace {

constexpr qint64 ReadBufferSize = 256 * 1024;
constexpr qint64 ReadChunk = 64 * 1024;

// SMTP replies are ASCII; keep a reason readable and harmless in one.
QByteArray asciiReason(const QString &text)
{
    QByteArray out;
    for (QChar c : text) {
        const ushort u = c.unicode();
        out += (u >= 0x20 && u < 0x7f) ? char(u) : '?';
    }
    return out;
}

} // namespace

class SmtpRelay::Output : public SessionOutput
{
public:
    explicit Output(SmtpRelay &relay)
        : m_relay(relay)
    {
    }

    void sendToServer(const QByteArray &bytes) override
    {
        QTcpSocket *s = m_relay.m_upstream;
        if (!s)
            return; // the server has gone: lost for it, but still logged
        if (s->state() == QAbstractSocket::ConnectedState)
            s->write(bytes);
        else if (s->state() == QAbstractSocket::HostLookupState || s->state() == QAbstractSocket::ConnectingState)
            m_relay.m_pendingToServer += bytes;
    }

    void sendToClient(const QByteArray &bytes) override
    {
        QTcpSocket *s = m_relay.m_client;
        if (s && !m_relay.m_clientClosing && s->state() == QAbstractSocket::ConnectedState)
            s->write(bytes);
    }

    void log(TrafficKind kind, const QByteArray &text, bool dropped) override
    {
        m_relay.m_view.traffic(kind, text, dropped);
    }

    bool serverTlsPossible() const override
    {
        return qobject_cast<QSslSocket *>(m_relay.m_upstream.data()) && QSslSocket::supportsSsl();
    }

    void startServerTls() override
    {
        if (auto *s = qobject_cast<QSslSocket *>(m_relay.m_upstream.data()))
            s->startClientEncryption();
    }

private:
    SmtpRelay &m_relay;
};

SmtpRelay::SmtpRelay(RelaySettings &settings, RelayObserver &view, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_view(view)
    , m_output(std::make_unique<Output>(*this))
    , m_connectTimer(new QTimer(this))
    , m_lingerTimer(new QTimer(this))
{
    m_lingerTimer->setSingleShot(true);
    m_lingerTimer->setInterval(LingerMs);
    connect(m_lingerTimer, &QTimer::timeout, this, [this] {
        if (m_client && m_clientClosing)
            m_client->abort(); // emits disconnected(): ends the session as usual
    });
    m_connectTimer->setSingleShot(true);
    m_connectTimer->setInterval(ConnectTimeoutMs);
    connect(m_connectTimer, &QTimer::timeout, this,
            [this] { failServerConnection(QStringLiteral("Connection timed out")); });
}

SmtpRelay::~SmtpRelay()
{
    closeClientSide();
    if (m_upstream) {
        m_upstream->disconnect(this);
        m_upstream->abort();
    }
    m_session.reset();
}

bool SmtpRelay::listen(quint16 port)
{
    closeClientSide();
    m_port = port;
    return startListening();
}

bool SmtpRelay::startListening()
{
    stopListening();
    m_server4 = new QTcpServer(this);
    m_server4->setMaxPendingConnections(1);
    if (!m_server4->listen(QHostAddress::LocalHost, m_port)) {
        delete m_server4;
        m_server4 = nullptr;
        return false;
    }
    m_port = m_server4->serverPort();
    connect(m_server4, &QTcpServer::newConnection, this, &SmtpRelay::onNewConnection);

    // Mail programs that resolve "localhost" to ::1 find us there too.
    m_server6 = new QTcpServer(this);
    m_server6->setMaxPendingConnections(1);
    if (m_server6->listen(QHostAddress::LocalHostIPv6, m_port)) {
        connect(m_server6, &QTcpServer::newConnection, this, &SmtpRelay::onNewConnection);
    } else {
        delete m_server6;
        m_server6 = nullptr;
    }
    return true;
}

void SmtpRelay::stopListening()
{
    for (QTcpServer **server : {&m_server4, &m_server6}) {
        if (*server) {
            (*server)->close();
            (*server)->deleteLater();
            *server = nullptr;
        }
    }
}

void SmtpRelay::closeClientSide()
{
    stopListening();
    dropClient();
}

void SmtpRelay::dropClient()
{
    if (m_client) {
        // Dropped on purpose: no close event, no separator.
        m_client->disconnect(this);
        m_client->abort();
        m_client->deleteLater();
        m_client = nullptr;
    }
    m_clientClosing = false;
    m_lingerTimer->stop();
}

void SmtpRelay::closeServerSide()
{
    m_connectTimer->stop();
    m_pendingToServer.clear();
    if (!m_upstream)
        return;
    QTcpSocket *s = m_upstream;
    m_upstream = nullptr;
    s->disconnect(this);
    // Let queued bytes (a final QUIT) reach the server before it goes.
    connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
    s->disconnectFromHost();
    if (s->state() == QAbstractSocket::UnconnectedState)
        s->deleteLater();
}

bool SmtpRelay::isListening() const
{
    return m_server4 && m_server4->isListening();
}

quint16 SmtpRelay::listenPort() const
{
    return m_port;
}

bool SmtpRelay::hasClient() const
{
    return !m_client.isNull();
}

QTcpSocket *SmtpRelay::socket(int index) const
{
    return index == 0 ? m_client.data() : m_upstream.data();
}

void SmtpRelay::onNewConnection()
{
    auto *server = qobject_cast<QTcpServer *>(sender());
    QTcpSocket *incoming = server ? server->nextPendingConnection() : nullptr;
    if (!incoming)
        return;

    m_view.status(Side::Client, RelayStatus::ConnectionRequest, {});
    // One mail program at a time: nothing listens while it is served.
    stopListening();
    dropClient();
    m_client = incoming;
    incoming->setParent(this);
    incoming->setReadBufferSize(ReadBufferSize);
    connect(incoming, &QIODevice::readyRead, this, [this] {
        m_view.status(Side::Client, RelayStatus::DataReceived, {});
        pump(0);
    });
    connect(incoming, &QIODevice::bytesWritten, this, [this] { onBytesWritten(0); });
    connect(incoming, &QAbstractSocket::disconnected, this, &SmtpRelay::onClientClosed);

    m_view.mailProgramConnected();

    closeServerSide();
    m_session = std::make_unique<SmtpSession>(m_settings, *m_output);

    auto *upstream = new QSslSocket(this);
    m_upstream = upstream;
    upstream->setReadBufferSize(ReadBufferSize);
    connect(upstream, &QAbstractSocket::connected, this, &SmtpRelay::onServerConnected);
    connect(upstream, &QSslSocket::encrypted, this, [this] {
        if (m_session && !m_implicitTls)
            m_session->serverTlsReady();
    });
    connect(upstream, &QAbstractSocket::errorOccurred, this, &SmtpRelay::onServerError);
    connect(upstream, &QIODevice::readyRead, this, [this] {
        m_view.status(Side::Server, RelayStatus::DataReceived, {});
        pump(1);
    });
    connect(upstream, &QIODevice::bytesWritten, this, [this] { onBytesWritten(1); });
    connect(upstream, &QAbstractSocket::disconnected, this, &SmtpRelay::onServerClosed);

    const QString host = m_settings.serverName().trimmed();
    const int port = m_settings.serverPort();
    if (host.isEmpty()) {
        failServerConnection(QStringLiteral("No SMTP server name set"));
        return;
    }
    if (port < 1 || port > 65535) {
        failServerConnection(QStringLiteral("Invalid SMTP server port"));
        return;
    }
    m_connectTimer->start();
    // The submission port with implicit TLS is encrypted from the first byte.
    m_implicitTls = port == ImplicitTlsPort && QSslSocket::supportsSsl();
    if (m_implicitTls) {
        m_session->setServerEncrypted();
        upstream->connectToHostEncrypted(host, quint16(port));
    } else {
        upstream->connectToHost(host, quint16(port));
    }
}

void SmtpRelay::onServerConnected()
{
    m_connectTimer->stop();
    m_view.status(Side::Server, RelayStatus::Connected, {});
    if (m_upstream && !m_pendingToServer.isEmpty()) {
        m_upstream->write(m_pendingToServer);
        m_pendingToServer.clear();
    }
}

void SmtpRelay::onServerError()
{
    auto *s = qobject_cast<QTcpSocket *>(sender());
    if (!s || s != m_upstream)
        return;
    switch (s->error()) {
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        // Never fall back to plain text once encryption was agreed on.
        failServerConnection(QStringLiteral("TLS: ") + s->errorString());
        return;
    default:
        break;
    }
    if (s->state() == QAbstractSocket::ConnectedState || s->error() == QAbstractSocket::RemoteHostClosedError) {
        // A close is handled by onServerClosed; other errors only show.
        if (s->error() != QAbstractSocket::RemoteHostClosedError)
            m_view.status(Side::Server, RelayStatus::Failed, s->errorString());
        return;
    }
    failServerConnection(s->errorString());
}

void SmtpRelay::failServerConnection(const QString &reason)
{
    m_connectTimer->stop();
    m_pendingToServer.clear();
    m_view.status(Side::Server, RelayStatus::Failed, reason);
    if (m_upstream) {
        QTcpSocket *s = m_upstream;
        m_upstream = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    // The only time the relay speaks SMTP itself: the mail program must not hang.
    const QByteArray reply = "421 4.4.1 Veilpost: connection to the SMTP server failed (" + asciiReason(reason) + ")\r\n";
    m_view.traffic(TrafficKind::Own, reply, false);
    if (m_client && m_client->state() == QAbstractSocket::ConnectedState) {
        m_client->write(reply);
        finishClient();
    }
}

void SmtpRelay::finishClient()
{
    if (!m_client || m_clientClosing)
        return;
    m_clientClosing = true;
    m_lingerTimer->start();
    halfCloseClient();
}

void SmtpRelay::halfCloseClient()
{
    // Closing with unread client bytes would reset the connection and could
    // destroy the last reply before the mail program reads it. So send our
    // end once everything is written, and read on until the mail program
    // closes too (or the linger time is up).
    if (!m_client || !m_clientClosing || m_client->bytesToWrite() > 0)
        return;
    m_client->flush();
    const qintptr fd = m_client->socketDescriptor();
    if (fd == -1) {
        m_client->abort();
        return;
    }
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(fd), SD_SEND);
#else
    ::shutdown(int(fd), SHUT_WR);
#endif
}

void SmtpRelay::onServerClosed()
{
    auto *s = qobject_cast<QTcpSocket *>(sender());
    if (!s || s != m_upstream)
        return;
    m_view.status(Side::Server, RelayStatus::Disconnected, {});
    if (m_session && s->bytesAvailable() > 0)
        m_session->serverData(s->readAll());
    m_upstream = nullptr;
    s->disconnect(this);
    s->deleteLater();
    // A relay left half-open only makes the mail program wait.
    finishClient();
}

void SmtpRelay::onClientClosed()
{
    auto *s = qobject_cast<QTcpSocket *>(sender());
    if (!s || s != m_client)
        return;
    m_view.status(Side::Client, RelayStatus::Disconnected, {});
    if (m_session && s->bytesAvailable() > 0)
        m_session->clientData(s->readAll());
    m_client = nullptr;
    m_clientClosing = false;
    m_lingerTimer->stop();
    s->disconnect(this);
    s->deleteLater();
    m_view.traffic(TrafficKind::Separator, {}, false);
    closeServerSide();
    if (!startListening())
        m_view.status(Side::Client, RelayStatus::NotListening,
                      QStringLiteral("Port %1 kann nicht verwendet werden.").arg(m_port));
}

void SmtpRelay::onBytesWritten(int index)
{
    QTcpSocket *s = socket(index);
    if (!s)
        return;
    if (index == 0 && m_clientClosing)
        halfCloseClient();
    m_view.status(index == 0 ? Side::Client : Side::Server,
                  s->bytesToWrite() > 0 ? RelayStatus::Sending : RelayStatus::SendDone, {});
    if (s->bytesToWrite() < FlowControlLimit)
        schedulePump(1 - index);
}

void SmtpRelay::schedulePump(int index)
{
    QTcpSocket *s = socket(index);
    if (!s || m_pumpQueued[index] || s->bytesAvailable() == 0)
        return;
    m_pumpQueued[index] = true;
    // Queued, so a write completing inside a read never reads recursively.
    QMetaObject::invokeMethod(this, [this, index] { pump(index); }, Qt::QueuedConnection);
}

void SmtpRelay::pump(int index)
{
    m_pumpQueued[index] = false;
    QTcpSocket *source = socket(index);
    if (!source || !m_session)
        return;
    while (source->bytesAvailable() > 0) {
        if (index == 0) {
            if (!m_session->wantsClientData())
                break;
            if (m_upstream && m_upstream->bytesToWrite() + m_pendingToServer.size() > FlowControlLimit)
                break;
            m_session->clientData(source->read(ReadChunk));
        } else {
            if (m_client && m_client->bytesToWrite() > FlowControlLimit)
                break;
            m_session->serverData(source->read(ReadChunk));
        }
        if (!m_session || socket(index) != source)
            return;
    }
    // A server answer may have released client bytes that were held back.
    if (index == 1)
        schedulePump(0);
}
