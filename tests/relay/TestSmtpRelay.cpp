/*
 * Drives SmtpRelay end to end over loopback: a test's own QTcpSocket plays the mail program, and a
 * FakeSmtpServer, a TlsSmtpServer or a raw QTcpServer plays the mail server, while RecordingView
 * records what the relay reports. The tests cover censoring of relayed data and binding to
 * loopback. They also cover the 421 replies the relay sends when the server is unreachable,
 * silent, endless or fails TLS, and serving one mail program at a time while the next waits in the
 * backlog. Half-closes, stalled servers, refused port changes that leave the relay as it was, and
 * encryption towards the server with certificates made by openssl complete the set. Waiting uses
 * the QTRY macros, which run the event loop until a condition holds or the time runs out.
 */
#include "RelayTestSupport.h"
#include "SmtpRelay.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <sys/socket.h>

// Registers PortRefusal with Qt's meta-type system so it can be a column of a QTest data table.
Q_DECLARE_METATYPE(PortRefusal)

// A scripted SMTP server on loopback: greets, answers line by line (354 for
// DATA, 250 at the end of the data, 221 and a close for QUIT, 250 else) and
// records what it received.
class FakeSmtpServer : public QObject
{
public:
    QTcpServer server;
    QByteArray received;
    // QPointer turns null when the socket is deleted; tests wait for it to become non-null to see
    // the relay's connection arrive, and only the latest connection is kept.
    QPointer<QTcpSocket> peer;
    int connections = 0;
    // Counts each lone dot line received after a DATA command, that is, each complete message.
    int messages = 0;
    QByteArray greeting = "220 fake ESMTP\r\n";
    QByteArray ehloReply = "250 fake\r\n";
    bool stopReadingInData = false; ///< accept DATA, then never read again

    FakeSmtpServer()
    {
        // Port 0 lets the system pick a free port, which port() reads back.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = server.nextPendingConnection();
            peer = socket;
            ++connections;
            socket->write(greeting);
            // Each connection gets its own DATA flag; the shared pointer keeps it alive as long as
            // the lambda that holds a copy.
            auto inData = std::make_shared<bool>(false);
            connect(socket, &QIODevice::readyRead, this, [this, socket, inData] {
                // Only complete lines are handled; a partial line waits in the socket until its
                // line end arrives.
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine();
                    received += line;
                    // In data mode lines are only recorded until the lone dot ends the message.
                    if (*inData) {
                        if (line == ".\r\n") {
                            *inData = false;
                            ++messages;
                            socket->write("250 queued\r\n");
                        }
                    } else if (line.toUpper().startsWith("DATA")) {
                        *inData = true;
                        socket->write("354 go\r\n");
                        // The read buffer is cut to one byte and every connection from the socket
                        // to this object is removed, the line handler included, so nothing more is
                        // read and whatever the relay sends piles up in the kernel buffers.
                        if (stopReadingInData) {
                            socket->setReadBufferSize(1);
                            socket->disconnect(this);
                            return;
                        }
                    } else if (line.toUpper().startsWith("QUIT")) {
                        socket->write("221 bye\r\n");
                        // Like a real server after QUIT, the fake closes after its 221.
                        socket->disconnectFromHost();
                    } else if (line.toUpper().startsWith("EHLO")) {
                        socket->write(ehloReply);
                    } else {
                        socket->write("250 ok\r\n");
                    }
                }
            });
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// A TLS server with a certificate made for the test: for 127.0.0.1, with
// STARTTLS or TLS from the first byte.
class TlsSmtpServer : public QTcpServer
{
public:
    QSslCertificate certificate;
    QSslKey key;
    // When set, TLS starts at once; otherwise the session stays plain until STARTTLS.
    bool implicit = false;
    bool offerStartTls = true;
    // Each line is filed by whether the socket was encrypted when it was read, so a test can check
    // what reached the server in plain text.
    QByteArray receivedPlain;
    QByteArray receivedEncrypted;

protected:
    // Overriding incomingConnection makes each accepted socket a QSslSocket from the start, which
    // QTcpServer's own handling would not.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        // In implicit mode the handshake starts before the greeting is written, so the greeting
        // goes out over TLS.
        if (implicit)
            socket->startServerEncryption();
        socket->write("220 tls ESMTP\r\n");
        connect(socket, &QIODevice::readyRead, this, [this, socket] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine();
                (socket->isEncrypted() ? receivedEncrypted : receivedPlain) += line;
                // Once encrypted, or when STARTTLS is not offered, the EHLO answer ends with AUTH
                // PLAIN instead of STARTTLS; the working rows wait for that line.
                if (line.startsWith("EHLO"))
                    socket->write(socket->isEncrypted() || !offerStartTls ? "250-tls\r\n250 AUTH PLAIN\r\n"
                                                                          : "250-tls\r\n250 STARTTLS\r\n");
                else if (line.startsWith("STARTTLS")) {
                    // The 220 is written while the socket is still plain, so the client reads it
                    // in plain text before the handshake.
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
    // The server and settings come before relay, which takes both, so they exist when it is built.
    FakeSmtpServer server;
    FakeSettings settings;
    RecordingView view;
    SmtpRelay relay{settings, view};

    // The port is set after the relay is built; every test calls listen() only afterwards.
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
    void connectionsInQuickSuccession();
    void halfCloseStillGetsTheAnswers();
    void serverLastBytesWithoutLineEnd_data();
    void serverLastBytesWithoutLineEnd();
    void endlessEhloAnswerFailsCleanly();
    void stalledServerDoesNotWedgeTheRelay_data();
    void stalledServerDoesNotWedgeTheRelay();
    void silentMailProgramTimesOut();
    void refusedPortLeavesRelayAsItWas_data();
    void refusedPortLeavesRelayAsItWas();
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
    // A connection to the relay can complete in the kernel's backlog before the relay accepts it,
    // so success here does not mean the relay serves it; after 5 s the socket is deleted and
    // nullptr returned.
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
    // Port 0 lets the system choose; listenPort() gives the port that was bound.
    QVERIFY(relay.listen(0));

    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    // The server's greeting reaching the client shows the relay connected upstream as soon as the
    // client arrived.
    QTRY_VERIFY_WITH_TIMEOUT(client->bytesAvailable() > 0, 5000);
    QCOMPARE(client->readAll(), QByteArray("220 fake ESMTP\r\n"));
    QCOMPARE(view.trafficPageShown, 1);
    QVERIFY(relay.hasClient());

    client->write("DATA\r\n");
    QByteArray answer;
    // Reads accumulate, because the 354 may arrive over several rounds of the event loop.
    QTRY_VERIFY_WITH_TIMEOUT((answer += client->readAll()).contains("354"), 5000);
    client->write("X-Mailer: secret\r\nSubject: s\r\n\r\nbody\r\n.\r\n");
    // The server must receive everything except the X-Mailer line from the negative list.
    QTRY_COMPARE_WITH_TIMEOUT(server.received, QByteArray("DATA\r\nSubject: s\r\n\r\nbody\r\n.\r\n"), 5000);
    // Index 1 holds the server side and index 0 the client side, as RecordingView maps them.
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
    // /proc/net/tcp writes ports as four uppercase hex digits, for example 2525 as 09DD, so the
    // port is formatted the same way.
    const QString port = QStringLiteral("%1").arg(relay.listenPort(), 4, 16, QLatin1Char('0')).toUpper();

    // The kernel's own table of listening sockets tells which address is bound.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        QSKIP("no /proc/net/tcp on this system");
    QStringList localAddresses;
    const QList<QByteArray> rows = table.readAll().split('\n');
    for (const QByteArray &row : rows) {
        // simplified() collapses the column padding so that split() gives one field per column;
        // column 1 is the local address and port, column 3 the state, where 0A means listening.
        const QList<QByteArray> cols = row.simplified().split(' ');
        if (cols.size() > 3 && cols.at(3) == "0A" && cols.at(1).endsWith(":" + port.toLatin1()))
            localAddresses.append(QString::fromLatin1(cols.at(1)));
    }
    // Exactly one listening entry on the port, and that on the loopback address, shows that no
    // other address is bound.
    QCOMPARE(localAddresses, QStringList{QStringLiteral("0100007F:") + port});
}

void TestSmtpRelay::unreachableServerGets421()
{
    // A port that was free a moment ago: the connection is refused.
    quint16 closedPort;
    {
        // The server closes when this block ends, leaving a port on which connections are refused.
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
    // The first wait ends at either the 421 or the close, the second only at the close, so
    // everything the relay sent is there to read.
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QAbstractSocket::UnconnectedState || client->bytesAvailable() > 0,
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(client->readAll().startsWith("421 "));
    QVERIFY(!view.statuses[1].isEmpty());
    QVERIFY(view.loggedText().contains("421 "));
    // After the failed attempt the relay listens again for the next mail program.
    QTRY_VERIFY_WITH_TIMEOUT(relay.isListening(), 5000);
}

void TestSmtpRelay::serverCloseClosesClient()
{
    RelayRig rig;
    // Structured bindings give short names to the rig's members.
    auto &[server, settings, view, relay] = rig;
    QVERIFY(relay.listen(0));

    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    // peer is set only once the relay has connected upstream.
    QTRY_VERIFY_WITH_TIMEOUT(server.peer, 5000);
    server.peer->write("421 shutting down\r\n");
    server.peer->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QAbstractSocket::UnconnectedState, 5000);
    // The client gets the server's last line before its own connection is closed.
    QCOMPARE(client->readAll(), QByteArray("220 fake ESMTP\r\n421 shutting down\r\n"));
    QVERIFY(view.statuses[1].contains(RelayStatus::Disconnected));
    QTRY_VERIFY_WITH_TIMEOUT(relay.isListening(), 5000);
    // The last traffic entry after the session ends is a separator.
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
    // Listening again shows that the relay has finished with the first session.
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

    // The next mail program is not refused: it waits for its greeting.
    std::unique_ptr<QTcpSocket> second(connectClient(port));
    // The connection completes in the backlog, so connectClient succeeds even though the relay has
    // not accepted it.
    QVERIFY(second);
    // 300 ms without a greeting, and still a single upstream connection, show the second mail
    // program is not yet served.
    QTest::qWait(300);
    QCOMPARE(second->bytesAvailable(), 0);
    QCOMPARE(server.connections, 1);

    first->write("QUIT\r\n");
    first->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(second->bytesAvailable() > 0, 5000);
    QCOMPARE(second->readAll(), QByteArray("220 fake ESMTP\r\n"));
    // Only after the first leaves does the relay accept the second and open a second upstream
    // connection.
    QCOMPARE(server.connections, 2);
}

void TestSmtpRelay::connectionsInQuickSuccession()
{
    // Like a queue flush: each message in a connection of its own, the next
    // opened right after the last QUIT.
    RelayRig rig;
    auto &[server, settings, view, relay] = rig;
    QVERIFY(relay.listen(0));
    // Each of the 20 rounds must be served, so the relay has to listen again right after each
    // QUIT.
    for (int i = 0; i < 20; ++i) {
        std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
        QVERIFY2(client, qPrintable(QStringLiteral("connection %1 refused").arg(i)));
        client->write("QUIT\r\n");
        QByteArray heard;
        QTRY_VERIFY_WITH_TIMEOUT((heard += client->readAll()).contains("221 bye"), 5000);
        client->disconnectFromHost();
    }
    // The server's count may lag the last client, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(server.connections, 20, 5000);
}

void TestSmtpRelay::halfCloseStillGetsTheAnswers()
{
    // A mail program that ends its sending side after "." and QUIT, and
    // then waits for the answers.
    RelayRig rig;
    auto &[server, settings, view, relay] = rig;
    QVERIFY(relay.listen(0));
    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    QTRY_VERIFY_WITH_TIMEOUT(client->bytesAvailable() > 0, 5000);
    client->write("MAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\nSubject: s\r\n\r\nbody\r\n.\r\nQUIT\r\n");
    // Bytes still in Qt's write buffer would not be sent after the shutdown, so all of them must
    // reach the kernel first.
    QVERIFY(client->waitForBytesWritten(5000));
    // SHUT_WR ends the sending side only; the client can still read the answers.
    QCOMPARE(::shutdown(int(client->socketDescriptor()), SHUT_WR), 0);

    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += client->readAll()).contains("221 bye"), 5000);
    // The message must be accepted despite the early end of the client's stream.
    QVERIFY2(heard.contains("250 queued\r\n"), heard.constData());
    QCOMPARE(server.messages, 1);
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QAbstractSocket::UnconnectedState, 5000);
    // The session still ends with a separator once both sides are closed.
    QTRY_COMPARE_WITH_TIMEOUT(view.logs.last().kind, TrafficKind::Separator, 5000);
}

void TestSmtpRelay::serverLastBytesWithoutLineEnd_data()
{
    QTest::addColumn<QByteArray>("last");

    // A 4000-byte continuation line, then a final line with no CRLF.
    QTest::newRow("a few KiB") << QByteArray("221-" + QByteArray(4000, 'z') + "\r\n221 and no line end after this");
    // More than flow control lets the relay hold towards the mail program.
    QByteArray many;
    // Lines of 4 + 120 + 2 = 126 bytes are added until at least 2 MiB is reached: 16645 lines,
    // 2097270 bytes.
    while (many.size() < 2 * 1024 * 1024)
        many += "250 " + QByteArray(120, 'y') + "\r\n";
    QTest::newRow("2 MiB, more than the relay reads ahead") << QByteArray(many + "221 and no line end after this");
}

void TestSmtpRelay::serverLastBytesWithoutLineEnd()
{
    QFETCH(QByteArray, last);
    QTcpServer raw;
    QVERIFY(raw.listen(QHostAddress::LocalHost, 0));
    // The server greets, then answers any input with the row's bytes and closes at once.
    connect(&raw, &QTcpServer::newConnection, this, [&raw, last] {
        QTcpSocket *socket = raw.nextPendingConnection();
        socket->write("220 raw\r\n");
        connect(socket, &QIODevice::readyRead, socket, [socket, last] {
            // The input is discarded; its content does not matter.
            socket->readAll();
            socket->write(last);
            socket->disconnectFromHost();
        });
    });
    FakeSettings settings;
    settings.port = raw.serverPort();
    RecordingView view;
    SmtpRelay relay(settings, view);
    QVERIFY(relay.listen(0));
    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    client->write("QUIT\r\n");
    QByteArray heard;
    // The comma operator appends what has arrived on each poll before testing for the close, so
    // nothing read before the close is lost.
    QTRY_VERIFY_WITH_TIMEOUT((heard += client->readAll(), client->state() == QAbstractSocket::UnconnectedState), 10000);
    // Bytes still buffered when the close was seen are read here.
    heard += client->readAll();
    // 9 is the length of the raw greeting; comparing sizes first reports a short mismatch before
    // the full bytes are compared.
    QCOMPARE(heard.size(), last.size() + 9);
    QCOMPARE(heard, "220 raw\r\n" + last);
}

void TestSmtpRelay::endlessEhloAnswerFailsCleanly()
{
    QTcpServer raw;
    QVERIFY(raw.listen(QHostAddress::LocalHost, 0));
    connect(&raw, &QTcpServer::newConnection, this, [&raw] {
        QTcpSocket *socket = raw.nextPendingConnection();
        socket->write("220 raw\r\n");
        connect(socket, &QIODevice::readyRead, socket, [socket] {
            socket->readAll();
            QByteArray lines;
            // 100000 continuation lines and no final line: the EHLO answer never ends.
            for (int i = 0; i < 100000; ++i)
                lines += "250-X-FILLER-" + QByteArray::number(i) + "\r\n";
            socket->write(lines);
        });
    });
    FakeSettings settings;
    settings.port = raw.serverPort();
    RecordingView view;
    SmtpRelay relay(settings, view);
    QVERIFY(relay.listen(0));
    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    client->write("EHLO pc\r\n");
    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += client->readAll(), client->state() == QAbstractSocket::UnconnectedState), 10000);
    heard += client->readAll();
    QCOMPARE(heard.left(9), QByteArray("220 raw\r\n"));
    // The relay gives up with its own 421 rather than passing any of the lines on.
    QVERIFY2(heard.mid(9).startsWith("421 4.4.0 Veilpost: "), heard.mid(9, 200).constData());
    QVERIFY(!heard.contains("X-FILLER"));
    // The relay also lets go of the client.
    QTRY_VERIFY_WITH_TIMEOUT(!relay.hasClient(), 5000);
}

void TestSmtpRelay::stalledServerDoesNotWedgeTheRelay_data()
{
    QTest::addColumn<bool>("firstLeaves");

    // The server's idle time ends the connection.
    QTest::newRow("the mail program waits") << false;
    // Its reading is paused by flow control, yet its close is seen.
    QTest::newRow("the mail program gives up and leaves") << true;
}

void TestSmtpRelay::stalledServerDoesNotWedgeTheRelay()
{
    QFETCH(bool, firstLeaves);
    RelayRig rig;
    auto &[server, settings, view, relay] = rig;
    // The server stops reading after DATA, so everything relayed to it stays in buffers.
    server.stopReadingInData = true;
    RelayTimeouts timeouts;
    // Whichever ends it, it must end within the test's waits; the other stays out of reach.
    timeouts.serverIdle = firstLeaves ? 60000 : 1500;
    // Worked values: with firstLeaves only the 1.5 s half-close timeout can fire within the waits;
    // without it only the 1.5 s server idle timeout can.
    timeouts.halfClose = firstLeaves ? 1500 : 60000;
    relay.setTimeouts(timeouts);
    QVERIFY(relay.listen(0));

    // The first mail program fills every buffer towards a server that no
    // longer reads.
    std::unique_ptr<QTcpSocket> first(connectClient(relay.listenPort()));
    QVERIFY(first);
    first->write("DATA\r\n");
    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += first->readAll()).contains("354"), 5000);
    // 24 MiB in all; write() only queues the data in Qt, so the loop returns at once.
    const QByteArray chunk(1024 * 1024, 'x');
    for (int i = 0; i < 24; ++i)
        first->write(chunk);
    // The next one waits in the backlog meanwhile.
    std::unique_ptr<QTcpSocket> second(connectClient(relay.listenPort()));
    QVERIFY(second);
    if (firstLeaves) {
        QTest::qWait(300); // the relay's reading has stopped by now
        // Its FIN would queue behind bytes the relay cannot take; a program
        // that ends (or is killed) with bytes unsent resets the connection.
        const linger reset{1, 0};
        // Linger on with zero time makes the close send a reset instead of a FIN, which the relay
        // must notice even while it is not reading.
        QCOMPARE(::setsockopt(int(first->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
        first->abort();
    } else {
        // A client that stays waits for either its close or a 421 from the relay.
        QTRY_VERIFY_WITH_TIMEOUT(first->state() == QAbstractSocket::UnconnectedState
                                     || (heard += first->readAll()).contains("421"),
                                 8000);
    }
    // Either way the second client must then be served within 8 s.
    QTRY_VERIFY_WITH_TIMEOUT(second->bytesAvailable() > 0, 8000);
    QCOMPARE(second->readAll(), QByteArray("220 fake ESMTP\r\n"));
}

void TestSmtpRelay::silentMailProgramTimesOut()
{
    RelayRig rig;
    auto &[server, settings, view, relay] = rig;
    RelayTimeouts timeouts;
    // 500 ms without a command from the mail program ends the session.
    timeouts.commandIdle = 500;
    relay.setTimeouts(timeouts);
    QVERIFY(relay.listen(0));
    std::unique_ptr<QTcpSocket> silent(connectClient(relay.listenPort()));
    QVERIFY(silent);
    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += silent->readAll(), silent->state() == QAbstractSocket::UnconnectedState), 5000);
    heard += silent->readAll();
    // The client hears the server's greeting, then a 421 from the relay itself.
    QVERIFY2(heard.startsWith("220 fake ESMTP\r\n421 4.4.2 Veilpost: "), heard.constData());
    // And the relay is free for the next one.
    std::unique_ptr<QTcpSocket> next(connectClient(relay.listenPort()));
    QVERIFY(next);
    QTRY_VERIFY_WITH_TIMEOUT(next->bytesAvailable() > 0, 5000);
}

void TestSmtpRelay::refusedPortLeavesRelayAsItWas_data()
{
    QTest::addColumn<bool>("listeningBefore");
    QTest::addColumn<bool>("byGate"); // refused as for a normal user, instead of a port that is taken
    QTest::addColumn<PortRefusal>("refusal");

    QTest::newRow("taken, nothing listened before") << false << false << PortRefusal::InUse;
    QTest::newRow("taken, the old port keeps listening") << true << false << PortRefusal::InUse;
    QTest::newRow("administrator's port, the old port keeps listening") << true << true << PortRefusal::NeedsPrivilege;
}

void TestSmtpRelay::refusedPortLeavesRelayAsItWas()
{
    QFETCH(bool, listeningBefore);
    QFETCH(bool, byGate);
    QFETCH(PortRefusal, refusal);

    // This test holds the port, so listening on it fails as taken.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    RelayRig rig;
    auto &[server, settings, view, relay] = rig;
    std::unique_ptr<QTcpSocket> client;
    quint16 before = 0;
    if (listeningBefore) {
        QVERIFY(relay.listen(0));
        before = relay.listenPort();
        client.reset(connectClient(before));
        QVERIFY(client);
        QTRY_VERIFY_WITH_TIMEOUT(relay.hasClient() && client->bytesAvailable() > 0, 5000);
    }
    quint16 refused = taken.serverPort();
    if (byGate) {
        // 110 is below 1024; the gate refuses ports 1 to 1023 and lets 0 and higher ports through,
        // so the later listen(0) passes it.
        refused = 110;
        relay.setPortGate([](quint16 port) {
            return port != 0 && port < 1024 ? PortRefusal::NeedsPrivilege : PortRefusal::None;
        });
    }

    QVERIFY(!relay.listen(refused));
    QCOMPARE(relay.refusal(), refusal);
    // A refused listen keeps the old state: still listening if it was, not listening if it was
    // not.
    QCOMPARE(relay.isListening(), listeningBefore);
    if (listeningBefore) {
        // Same port, same mail program: a refused change costs nothing.
        QCOMPARE(relay.listenPort(), before);
        QVERIFY(relay.hasClient());
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
        // The old port still accepts new connections.
        std::unique_ptr<QTcpSocket> next(connectClient(before));
        QVERIFY(next);
    }

    // The next usable port clears the refusal.
    QVERIFY(relay.listen(0));
    // The successful listen also resets refusal() to None.
    QCOMPARE(relay.refusal(), PortRefusal::None);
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
    // Listening again while a client is connected drops that client.
    QVERIFY(relay.listen(0));
    QTRY_VERIFY_WITH_TIMEOUT(client->state() == QAbstractSocket::UnconnectedState, 5000);
    // The drop logs no separator and reports no Disconnected for the client side.
    QVERIFY(std::none_of(view.logs.cbegin(), view.logs.cend(),
                         [](const LogEntry &e) { return e.kind == TrafficKind::Separator; }));
    QVERIFY(!view.statuses[0].contains(RelayStatus::Disconnected));
}

void TestSmtpRelay::encryptsTowardsTheServer_data()
{
    QTest::addColumn<TlsMode>("mode");
    QTest::addColumn<bool>("implicit");  // the server speaks TLS from the first byte
    QTest::addColumn<bool>("offer");     // the server offers STARTTLS
    QTest::addColumn<QString>("ca");     // "cert", "other" (an unrelated CA), "missing", "" (none)
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("works");

    // Trusted because the certificate file named is the server's own self-signed certificate.
    QTest::newRow("automatic, STARTTLS, trusted through the certificate file")
        << TlsMode::Automatic << false << true << "cert" << "127.0.0.1" << true;
    QTest::newRow("automatic, untrusted certificate: 421 first") << TlsMode::Automatic << false << true << "other"
                                                                  << "127.0.0.1" << false;
    QTest::newRow("automatic, name mismatch: 421 first") << TlsMode::Automatic << false << true << "cert"
                                                          << "localhost" << false;
    QTest::newRow("certificate file missing: 421 names it") << TlsMode::Automatic << false << true << "missing"
                                                             << "127.0.0.1" << false;
    // TLS from the first byte is chosen by the mode, not by the port.
    QTest::newRow("TLS from the start on a port other than 465") << TlsMode::ImplicitTls << true << false << "cert"
                                                                  << "127.0.0.1" << true;
    QTest::newRow("STARTTLS required, not offered: 421 first") << TlsMode::StartTlsRequired << false << false << "cert"
                                                                << "127.0.0.1" << false;
}

void TestSmtpRelay::encryptsTowardsTheServer()
{
    QFETCH(TlsMode, mode);
    QFETCH(bool, implicit);
    QFETCH(bool, offer);
    QFETCH(QString, ca);
    QFETCH(QString, host);
    QFETCH(bool, works);
    if (!QSslSocket::supportsSsl())
        QSKIP("no TLS backend");

    QTemporaryDir dir;
    for (const char *name : {"cert", "other"}) {
        QProcess openssl;
        openssl.setWorkingDirectory(dir.path());
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", QString::fromLatin1(name) + ".key",
                       "-out", QString::fromLatin1(name) + ".pem", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1"});
        if (!openssl.waitForStarted(5000))
            QSKIP("openssl is not installed");
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);
    }

    TlsSmtpServer server;
    server.implicit = implicit;
    server.offerStartTls = offer;
    // value(0) takes the first certificate in the file, or a null certificate if there is none.
    server.certificate = QSslCertificate::fromPath(dir.filePath("cert.pem")).value(0);
    QFile keyFile(dir.filePath("cert.key"));
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    server.key = QSslKey(&keyFile, QSsl::Rsa);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    FakeSettings settings;
    settings.tls = mode;
    settings.helo = false;
    settings.name = host;
    settings.port = server.serverPort();
    // An empty ca gives no file; otherwise the name picks cert.pem, other.pem or missing.pem,
    // which is never created.
    settings.ca = ca.isEmpty() ? QString() : dir.filePath(ca + ".pem");
    RecordingView view;
    SmtpRelay relay(settings, view);
    QVERIFY(relay.listen(0));
    std::unique_ptr<QTcpSocket> client(connectClient(relay.listenPort()));
    QVERIFY(client);
    client->write("EHLO pc\r\n"); // before the greeting: held until the server is secured

    QByteArray heard;
    if (works) {
        QTRY_VERIFY_WITH_TIMEOUT((heard += client->readAll()).contains("250 AUTH PLAIN"), 10000);
        // The exact bytes show that the relay's own EHLO, its STARTTLS and their answers never
        // reach the mail program.
        QCOMPARE(heard, QByteArray("220 tls ESMTP\r\n250-tls\r\n250 AUTH PLAIN\r\n"));
        client->write("MAIL FROM:<a@b>\r\n");
        // The held EHLO and the next command both reach the server encrypted.
        QTRY_VERIFY_WITH_TIMEOUT(server.receivedEncrypted.endsWith("EHLO pc\r\nMAIL FROM:<a@b>\r\n"), 5000);
        QVERIFY(view.statuses[1].contains(RelayStatus::Encrypted));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT((heard += client->readAll(), client->state() == QAbstractSocket::UnconnectedState), 10000);
        heard += client->readAll();
        QVERIFY2(heard.startsWith("421 "), heard.constData()); // the first line the mail program hears
        if (ca == "missing")
            QVERIFY(heard.contains("missing.pem"));
        // When the check fails, nothing goes to the server over TLS.
        QVERIFY(server.receivedEncrypted.isEmpty());
    }
    // Before the handshake the server heard nothing of the mail program.
    QVERIFY2(!server.receivedPlain.contains("EHLO pc"), server.receivedPlain.constData());
    // In plain text the server may have heard only the relay's own EHLO, naming 16 capital letters
    // and maybe followed by STARTTLS, or nothing at all, as in implicit mode.
    QVERIFY(QRegularExpression(QStringLiteral("^(EHLO [A-Z]{16}\r\n(STARTTLS\r\n)?)?$"))
                .match(QString::fromLatin1(server.receivedPlain))
                .hasMatch());
}

QTEST_GUILESS_MAIN(TestSmtpRelay)
#include "TestSmtpRelay.moc"
