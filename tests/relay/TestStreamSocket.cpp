/*
 * Checks StreamSocket against a QTcpSocket peer over a real loopback connection. init builds a
 * fresh pair for every test: it listens on a free port, connects the peer, and waits until the
 * listener stores the accepted descriptor, which StreamSocket then takes over. The tests cover a
 * peer that half-closes, the end of stream arriving while reading is paused, a write shutdown with
 * data still queued, and a reset from the peer.
 */
#include "StreamSocket.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <sys/socket.h>

// Keeps the descriptor of the accepted connection, as the relay does.
class DescriptorServer : public QTcpServer
{
public:
    // -1 means nothing accepted yet; init sets it back to -1 before it waits, so it can tell when
    // the accept for this test has happened.
    qintptr descriptor = -1;

protected:
    // Overriding this stops the server from wrapping the connection itself, so the raw descriptor
    // stays free for StreamSocket.
    void incomingConnection(qintptr fd) override { descriptor = fd; }
};

// The mail program's side: a QTcpSocket plays the mail program, the
// StreamSocket is what the relay holds.
class TestStreamSocket : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void writesAfterThePeerStoppedSending();
    void noticesTheEndWhileReadingIsPaused();
    void shutdownWriteComesAfterQueuedBytes();
    void resetIsReported();

private:
    DescriptorServer m_listener;
    std::unique_ptr<QTcpSocket> m_peer;
    std::unique_ptr<StreamSocket> m_socket;
};

void TestStreamSocket::init()
{
    // Port 0 lets the system choose a free port, which serverPort reports afterwards.
    QVERIFY(m_listener.listen(QHostAddress::LocalHost, 0));
    m_peer = std::make_unique<QTcpSocket>();
    m_peer->connectToHost(QHostAddress::LocalHost, m_listener.serverPort());
    QVERIFY(m_peer->waitForConnected(5000));
    m_listener.descriptor = -1;
    // The retry loop runs the event loop, which is where the listener accepts the connection and
    // fills in descriptor.
    QTRY_VERIFY_WITH_TIMEOUT(m_listener.descriptor >= 0, 5000);
    m_socket = std::make_unique<StreamSocket>(m_listener.descriptor);
}

void TestStreamSocket::cleanup()
{
    // The relay-side socket is destroyed first, then the peer, then the listener stops.
    m_socket.reset();
    m_peer.reset();
    m_listener.close();
}

void TestStreamSocket::writesAfterThePeerStoppedSending()
{
    QSignalSpy finished(m_socket.get(), &StreamSocket::peerFinishedSending);
    m_peer->write(".\r\nQUIT\r\n");
    QVERIFY(m_peer->waitForBytesWritten(5000));
    // SHUT_WR closes only the peer's sending direction, so the peer can still read the answers
    // written below.
    QCOMPARE(::shutdown(int(m_peer->socketDescriptor()), SHUT_WR), 0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    // 1000 is more than the 9 bytes sent, so one read returns them all.
    QCOMPARE(m_socket->read(1000), QByteArray(".\r\nQUIT\r\n"));
    QVERIFY(m_socket->atEnd());

    // The answers still reach the peer.
    m_socket->write("250 queued\r\n221 bye\r\n");
    QByteArray heard;
    // The peer may receive the answers in pieces, so heard collects them across retries until it
    // holds the whole text.
    QTRY_COMPARE_WITH_TIMEOUT(heard += m_peer->readAll(), QByteArray("250 queued\r\n221 bye\r\n"), 5000);
}

void TestStreamSocket::noticesTheEndWhileReadingIsPaused()
{
    // With a 16-byte buffer, StreamSocket takes only 16 of the 4000 bytes and leaves the rest
    // unread in the kernel.
    m_socket->setReadBufferSize(16);
    QSignalSpy finished(m_socket.get(), &StreamSocket::peerFinishedSending);
    m_peer->write(QByteArray(4000, 'x'));
    QVERIFY(m_peer->waitForBytesWritten(5000));
    m_peer->disconnectFromHost();
    // Only 16 bytes are read, yet the end behind the rest is seen.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
    QCOMPARE(m_socket->bytesAvailable(), 16);
    // Even after the end has been signalled, atEnd stays false while unread bytes remain.
    QVERIFY(!m_socket->atEnd());
    // Raising the limit lets the other 3984 bytes in, and the loop keeps reading until atEnd.
    m_socket->setReadBufferSize(1 << 20);
    QByteArray all;
    QTRY_VERIFY_WITH_TIMEOUT((all += m_socket->read(1 << 20), m_socket->atEnd()), 5000);
    QCOMPARE(all, QByteArray(4000, 'x'));
}

void TestStreamSocket::shutdownWriteComesAfterQueuedBytes()
{
    // 3 MiB is large enough that much of it is likely still queued in StreamSocket when
    // shutdownWrite is called.
    const QByteArray big(3 * 1024 * 1024, 'a');
    m_socket->write(big);
    m_socket->shutdownWrite();
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += m_peer->readAll(), m_peer->state() == QAbstractSocket::UnconnectedState
                                                              || got.size() == big.size()),
                             10000);
    // Collects any bytes that arrived after the last check, so the size comparison shows that the
    // shutdown did not cut off queued data.
    got += m_peer->readAll();
    QCOMPARE(got.size(), big.size());
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->state() == QAbstractSocket::UnconnectedState || m_peer->atEnd(), 5000);
}

void TestStreamSocket::resetIsReported()
{
    QSignalSpy failed(m_socket.get(), &StreamSocket::failed);
    m_socket->write("220 hello\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(m_peer->bytesAvailable() > 0, 5000);
    // Unread bytes at close make the peer's kernel answer with a reset.
    m_socket->write("more\r\n");
    // The pause lets the unread "more" reach the peer before abort.
    QTest::qWait(100);
    m_peer->abort();
    // Writes that follow the reset fail; the loop keeps writing 64 KiB chunks, at most 50 times 20
    // ms apart, until failed fires.
    for (int i = 0; i < 50 && failed.isEmpty(); ++i) {
        m_socket->write(QByteArray(64 * 1024, 'z'));
        QTest::qWait(20);
    }
    // A single failed signal despite repeated writes, and the socket is closed afterwards.
    QCOMPARE(failed.count(), 1);
    QVERIFY(!m_socket->isOpen());
}

QTEST_GUILESS_MAIN(TestStreamSocket)
#include "TestStreamSocket.moc"
