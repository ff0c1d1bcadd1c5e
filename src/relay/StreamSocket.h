#pragma once

#include <QByteArray>
#include <QObject>
#include <deque>

class QSocketNotifier;
class QTimer;

// The mail program's side of the relay: a connected TCP socket that, unlike
// QTcpSocket, keeps writing after the peer has finished sending. A mail
// program may shut down its sending side after "." and QUIT and still wait
// for the answers; QTcpSocket would take that for a close and lose them.
class StreamSocket : public QObject
{
    Q_OBJECT
public:
    // Takes over a connected socket descriptor (closed on destruction).
    explicit StreamSocket(qintptr descriptor, QObject *parent = nullptr);
    ~StreamSocket() override;

    qint64 bytesAvailable() const { return m_readBuffer.size(); }
    QByteArray read(qint64 maxSize);
    // Reading from the system pauses while this many bytes wait in our buffer.
    void setReadBufferSize(qint64 size);

    qint64 bytesToWrite() const { return m_toWrite; }
    // Sends at once what the system takes; the rest goes when it can, and
    // only that is reported through bytesWritten.
    void write(const QByteArray &data);
    // Sends the end of our side once everything queued is written.
    void shutdownWrite();
    // Closes at once; queued bytes are dropped.
    void abort();

    bool isOpen() const { return m_fd >= 0; }
    // The peer has finished sending and every byte it sent has been read.
    bool atEnd() const { return m_eof && m_readBuffer.isEmpty(); }
    bool peerFinished() const { return m_peerFinished; }

Q_SIGNALS:
    void readyRead();
    void bytesWritten(qint64 bytes);
    // Once, when the peer is known to have finished sending: at the end of
    // its data, or (while our reading is paused) as soon as its FIN arrives.
    void peerFinishedSending();
    // The connection is gone (reset, or any other error); reason for the user.
    void failed(const QString &reason);

private:
    void readFromSystem();
    void writeToSystem();
    void probeForHangUp();
    void updateNotifiers();
    void fail(int error);

    int m_fd = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_hangUpProbe = nullptr;
    QByteArray m_readBuffer;
    qint64 m_readBufferSize = 256 * 1024;
    std::deque<QByteArray> m_writeQueue;
    qsizetype m_writeOffset = 0; ///< into the front of the queue
    qint64 m_toWrite = 0;
    bool m_eof = false;
    bool m_peerFinished = false;
    bool m_shutdownRequested = false;
    bool m_shutdownDone = false;
};
