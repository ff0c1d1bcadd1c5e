#include "SmtpRelay.h"

#include <QHostAddress>
#include <QTcpServer>

#include <unistd.h>

// Hands over the descriptor of each accepted connection instead of a
// QTcpSocket: the mail program's side needs a socket that survives its
// peer's half-close.
class SmtpRelay::Listener : public QTcpServer
{
public:
    Listener(SmtpRelay &relay)
        : QTcpServer(&relay)
        , m_relay(relay)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_relay.accepted(descriptor); }

private:
    SmtpRelay &m_relay;
};

namespace {

PortRefusal RefusalFor(QAbstractSocket::SocketError error, quint16 port)
{
    switch (error) {
    case QAbstractSocket::AddressInUseError:
        return PortRefusal::InUse;
    case QAbstractSocket::SocketAccessError:
        return port < 1024 ? PortRefusal::NeedsPrivilege : PortRefusal::Other;
    default:
        return PortRefusal::Other;
    }
}

} // namespace

SmtpRelay::SmtpRelay(const RelaySettings &settings, RelayObserver &observer, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_observer(observer)
{
}

SmtpRelay::~SmtpRelay()
{
    shutDown();
}

bool SmtpRelay::listen(quint16 port)
{
    m_refusal = PortRefusal::None;
    m_refusalText.clear();
    if (m_portGate) {
        m_refusal = m_portGate(port);
        if (m_refusal != PortRefusal::None) {
            m_refusalText = QStringLiteral("refused by the port gate");
            return false;
        }
    }
    // The port we listen on cannot be opened a second time: let go of it first.
    if (isListening() && port != 0 && port == m_port)
        shutDown();

    // Open the new port before the old one closes, so that a refused port
    // leaves the relay listening where it was.
    auto *server4 = new Listener(*this);
    if (!server4->listen(QHostAddress::LocalHost, port)) {
        m_refusal = RefusalFor(server4->serverError(), port);
        m_refusalText = server4->errorString();
        delete server4;
        return false;
    }
    shutDown();
    m_server4 = server4;
    m_port = m_server4->serverPort();
    // Mail programs that resolve "localhost" to ::1 find us there too.
    m_server6 = new Listener(*this);
    if (!m_server6->listen(QHostAddress::LocalHostIPv6, m_port)) {
        delete m_server6;
        m_server6 = nullptr;
    }
    return true;
}

void SmtpRelay::shutDown()
{
    stopListening();
    for (qintptr descriptor : m_waiting)
        ::close(int(descriptor));
    m_waiting.clear();
    if (m_connection) {
        m_connection->disconnect(this);
        m_connection->drop();
        m_connection = nullptr;
    }
}

void SmtpRelay::stopListening()
{
    for (Listener **server : {&m_server4, &m_server6}) {
        if (*server) {
            (*server)->close();
            (*server)->deleteLater();
            *server = nullptr;
        }
    }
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
    return !m_connection.isNull();
}

void SmtpRelay::setAccepting(bool accepting)
{
    for (Listener *server : {m_server4, m_server6}) {
        if (!server)
            continue;
        if (accepting)
            server->resumeAccepting();
        else
            server->pauseAccepting();
    }
}

void SmtpRelay::accepted(qintptr descriptor)
{
    m_waiting.push_back(descriptor);
    serveNext();
}

void SmtpRelay::serveNext()
{
    if (m_connection || m_waiting.empty()) {
        // One mail program at a time: the next one waits in the backlog.
        setAccepting(!m_connection);
        return;
    }
    const qintptr descriptor = m_waiting.front();
    m_waiting.pop_front();
    setAccepting(false);
    auto *connection = new RelayConnection(descriptor, m_settings, m_observer, m_timeouts, this);
    m_connection = connection;
    connect(connection, &RelayConnection::finished, this, &SmtpRelay::connectionFinished);
    connection->start();
}

void SmtpRelay::connectionFinished()
{
    m_connection = nullptr;
    serveNext();
}
