#include "RelayTestSupport.h"
#include "SmtpRelay.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

// A scripted SMTP server on loopback: greets, answers every line with 250
// (354 for DATA) and records what it received.
class FakeSmtpServer : public QObject
{
public:
    QTcpServer server;
    QByteArray received;
    QPointer<QTcpSocket> peer;
    int connections = 0;

    FakeSmtpServer()
    {
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            peer = server.nextPendingConnection();
            ++connections;
            peer->write("220 fake ESMTP\r\n");
            connect(peer, &QIODevice::readyRead, this, [this] {
                const QByteArray in = peer->readAll();
                received += in;
                if (in.endsWith("DATA\r\n"))
                    peer->write("354 go\r\n");
                else if (in.endsWith("\r\n"))
                    peer->write("250 ok\r\n");
            });
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// A server that offers STARTTLS and upgrades with a certificate made for the
// test, for 127.0.0.1.
class TlsSmtpServer : public QTcpServer
{
public:
    QSslCertificate certificate;
    QSslKey key;
    QByteArray receivedEncrypted;
    QPointer<QSslSocket> peer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        peer = socket;
        socket->write("220 tls ESMTP\r\n");
        connect(socket, &QIODevice::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine();
                if (socket->isEncrypted())
                    receivedEncrypted += line;
                if (line.startsWith("EHLO"))
                    socket->write(socket->isEncrypted() ? "250-tls\r\n250 AUTH PLAIN\r\n"
                                                        : "250-tls\r\n250 STARTTLS\r\n");
                else if (line.startsWith("STARTTLS")) {
                    socket->write("220 go ahead\r\n");
                    socket->startServerEncryption();
                } else
                    socket->write("250 ok\r\n");
            }
        });
    }
};

// The relay between a fake server and the tests' own mail program.
struct RelayRig
{
    FakeSmtpServer server;
    FakeSettings settings;
    RecordingView view;
    SmtpRelay relay{settings, view};

    RelayRig() { settings.port = server.port(); }
};

class TestSmtpRelay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void relaysAndCensors();
    void listensOnLoopbackOnly();
    void unreachableServerGets421();
    void serverCloseClosesClient();
    void clientCloseLogsSeparatorAndListensAgain();
    void oneMailProgramAtATime();
    void takenPortIsReported();
    void relistenDropsClientWithoutSeparator();
    void encryptsTowardsTheServer_data();
    void encryptsTowardsTheServer();

private:
    static QTcpSocket *connectClient(quint16 port);
};

QTcpSocket *TestSmtpRelay::connectClient(quint16 port)
{
    auto *client = new QTcpSocket;
    client->connectToHost(QHostAddress::LocalHost, port);
    if (!client->waitForConnected(5000)) {
        delete client;
        return nullptr;
    }
    return client;
}

void TestSmtpRelay::relaysAndCensors()
{
    FakeSmtpServer server;
    FakeSettings settings;
    settings.port = server.port();
    settings.list = {"X-MAILER"};
    RecordingView view;
    SmtpRelay relay(settings, view);
    QVERIFY(relay.listen(0));

    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    QTRY_VERIFY_WITH_TIMEOUT(client->bytesAvailable() > 0, 5000);
    QCOMPARE(client->readAll(), QByteArray("220 fake ESMTP\r\n"));
    QCOMPARE(view.trafficPageShown, 1);
    QVERIFY(!relay.isListening());

    client->write("DATA\r\n");
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += client->readAll()).contains("354"), 5000);
    client->write("X-Mailer: secret\r\nSubject: s\r\n\r\nbody\r\n.\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(server.received, QByteArray("DATA\r\nSubject: s\r\n\r\nbody\r\n.\r\n"), 5000);
    QVERIFY(view.statuses[1].contains(RelayStatus::Connected));
    QVERIFY(view.statuses[0].contains(RelayStatus::ConnectionRequest));
    QVERIFY(view.statuses[0].contains(RelayStatus::DataReceived));
}

void TestSmtpRelay::listensOnLoopbackOnly()
{
    FakeSettings settings;
    RecordingView view;
    SmtpRelay relay(settings, view);
    QVERIFY(relay.listen(0));
    const QString port = QStringLiteral("%1").arg(relay.listenPort(), 4, 16, QLatin1Char('0')).toUpper();

    // The kernel's own table of listening sockets tells which address is bound.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        QSKIP("no /proc/net/tcp on this system");
    QStringList localAddresses;
    const QList<QByteArray> rows = table.readAll().split('\n');
    for (const QByteArray &row : rows) {
        const QList<QByteArray> cols = row.simplified().split(' ');
        if (cols.size() > 3 && cols.at(3) == "0A" && cols.at(1).endsWith(":" + port.toLatin1()))
            localAddresses.append(QString::fromLatin1(cols.at(1)));
    }
    QCOMPARE(localAddresses, QStringList{QStringLiteral("0100007F:") + port});
}

void TestSmtpRelay::unreachableServerGets421()
{
    // A port that was free a moment ago: the connection is refused.
    quint16 closedPort;
    {
        QTcpServer s;
        QVERIFY(s.listen(QHostAddress::LocalHost, 0));
        closedPort = s.serverPort();
    }
    FakeSettings settings;
    settings.port = closedPort;
    RecordingView view;
    SmtpRelay relay(settings, view);
    QVERIFY(relay.listen(0));

    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QAbstractSocket::UnconnectedState || client->bytesAvailable() > 0,
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(client->readAll().startsWith("421 "));
    QVERIFY(!view.statuses[1].isEmpty());
    QVERIFY(view.loggedText().contains("421 "));
    QTRY_VERIFY_WITH_TIMEOUT(relay.isListening(), 5000);
}

void TestSmtpRelay::serverCloseClosesClient()
{
    RelayRig rig;
    auto &[server, settings, view, relay] = rig;
    QVERIFY(relay.listen(0));

    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    QTRY_VERIFY_WITH_TIMEOUT(server.peer, 5000);
    server.peer->write("421 shutting down\r\n");
    server.peer->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QAbstractSocket::UnconnectedState, 5000);
    QCOMPARE(client->readAll(), QByteArray("220 fake ESMTP\r\n421 shutting down\r\n"));
    QVERIFY(view.statuses[1].contains(RelayStatus::Disconnected));
    QTRY_VERIFY_WITH_TIMEOUT(relay.isListening(), 5000);
    QCOMPARE(view.logs.last().kind, TrafficKind::Separator);
}

void TestSmtpRelay::clientCloseLogsSeparatorAndListensAgain()
{
    RelayRig rig;
    auto &[server, settings, view, relay] = rig;
    QVERIFY(relay.listen(0));

    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    QTRY_VERIFY_WITH_TIMEOUT(client->bytesAvailable() > 0, 5000);
    client->write("QUIT\r\n");
    client->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(relay.isListening(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(server.received.contains("QUIT\r\n"), 5000);
    QCOMPARE(view.logs.last().kind, TrafficKind::Separator);
    QVERIFY(view.statuses[0].contains(RelayStatus::Disconnected));
}

void TestSmtpRelay::oneMailProgramAtATime()
{
    RelayRig rig;
    auto &[server, settings, view, relay] = rig;
    QVERIFY(relay.listen(0));
    const quint16 port = relay.listenPort();

    std::unique_ptr<QTcpSocket> first(connectClient(port));
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(first->bytesAvailable() > 0, 5000);

    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!second.waitForConnected(1000));

    first->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(relay.isListening(), 5000);
    std::unique_ptr<QTcpSocket> third(connectClient(port));
    QVERIFY(third);
    QTRY_VERIFY_WITH_TIMEOUT(third->bytesAvailable() > 0, 5000);
    QCOMPARE(server.connections, 2);
}

void TestSmtpRelay::takenPortIsReported()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    FakeSettings settings;
    RecordingView view;
    SmtpRelay relay(settings, view);
    QVERIFY(!relay.listen(taken.serverPort()));
    QVERIFY(!relay.isListening());
    QVERIFY(relay.listen(0));
    QVERIFY(relay.isListening());
}

void TestSmtpRelay::relistenDropsClientWithoutSeparator()
{
    RelayRig rig;
    auto &[server, settings, view, relay] = rig;
    QVERIFY(relay.listen(0));

    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    QTRY_VERIFY_WITH_TIMEOUT(relay.hasClient() && client->bytesAvailable() > 0, 5000);
    QVERIFY(relay.listen(0));
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QAbstractSocket::UnconnectedState, 5000);
    QVERIFY(std::none_of(view.logs.cbegin(), view.logs.cend(),
                         [](const LogEntry &e) { return e.kind == TrafficKind::Separator; }));
    QVERIFY(!view.statuses[0].contains(RelayStatus::Disconnected));
}

void TestSmtpRelay::encryptsTowardsTheServer_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("trusted certificate: mail goes encrypted") << true;
    QTest::newRow("untrusted certificate: 421, never plain text") << false;
}

void TestSmtpRelay::encryptsTowardsTheServer()
{
    QFETCH(bool, trusted);
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");
    QTemporaryDir dir;
    QProcess openssl;
    openssl.setWorkingDirectory(dir.path());
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem", "-days",
                   "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!openssl.waitForStarted(5000))
        QSKIP("openssl is not installed");
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);

    TlsSmtpServer server;
    const auto certs = QSslCertificate::fromPath(dir.filePath("cert.pem"));
    QCOMPARE(certs.size(), 1);
    server.certificate = certs.first();
    QFile keyFile(dir.filePath("key.pem"));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    server.key = QSslKey(&keyFile, QSsl::Rsa);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QSslConfiguration config = original;
    if (trusted)
        config.addCaCertificates(certs);
    QSslConfiguration::setDefaultConfiguration(config);
    auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(original); });

    FakeSettings settings;
    settings.port = server.serverPort();
    RecordingView view;
    SmtpRelay relay(settings, view);
    QVERIFY(relay.listen(0));
    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += client->readAll()).contains("220 tls"), 5000);
    client->write("EHLO pc\r\n");

    if (trusted) {
        QTRY_VERIFY_WITH_TIMEOUT((heard += client->readAll()).contains("250 AUTH PLAIN"), 10000);
        QCOMPARE(heard, QByteArray("220 tls ESMTP\r\n250-tls\r\n250 AUTH PLAIN\r\n"));
        client->write("MAIL FROM:<a@b>\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(server.receivedEncrypted, QByteArray("EHLO pc\r\nMAIL FROM:<a@b>\r\n"), 5000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(client->state() == QAbstractSocket::UnconnectedState, 10000);
        heard += client->readAll();
        QVERIFY2(heard.contains("421 "), heard.constData());
        QVERIFY(heard.contains("TLS"));
        QVERIFY(server.receivedEncrypted.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestSmtpRelay)
#include "TestSmtpRelay.moc"
