#pragma once

#include "RelaySettings.h"
#include "SmtpSession.h"
#include "Traffic.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <memory>

class QSslSocket;
class QTimer;
class StreamSocket;

// How long the relay waits for each side, in milliseconds.
struct RelayTimeouts
{
    int connect = 30000;          ///< the server accepting the TCP connection
    int commandIdle = 5 * 60000;  ///< a mail program silent between commands
    int dataIdle = 10 * 60000;    ///< a mail program silent inside a message
    int serverIdle = 10 * 60000;  ///< a server that neither reads nor answers
    int halfClose = 30000;        ///< answers still owed after the mail program stopped sending
    int linger = 5000;            ///< the mail program's own close after ours
};

// One mail program's connection through the relay: both sockets, the SMTP
// session that decides what passes, the timers and the flow control. It
// connects to the server when started and deletes itself when done.
class RelayConnection : public QObject, private SessionOutput
{
    Q_OBJECT
public:
    RelayConnection(qintptr clientDescriptor, const RelaySettings &settings, RelayObserver &observer,
                    const RelayTimeouts &timeouts, QObject *parent = nullptr);
    ~RelayConnection() override;

    void start();
    // Ends at once, without a separator line (the local port changed, or
    // the program ends). The server hears what was already queued for it.
    void drop();

    // Bytes one side may have queued before reading from the other pauses.
    static constexpr qint64 FlowControlLimit = 1 << 20;

Q_SIGNALS:
    // The mail program's connection has ended and the separator is logged.
    void finished();

private:
    enum class End { Open, ClientFinished, ClosingClient, Done };

    // SessionOutput
    void sendToServer(const QByteArray &bytes) override;
    void sendToClient(const QByteArray &bytes) override;
    void log(TrafficKind kind, const QByteArray &text, bool dropped) override;
    void startServerTls() override;
    void closeConnection() override;

    void connectToServer();
    void onServerConnected();
    void onServerEncrypted();
    void onServerError();
    void onServerClosed();
    void onClientFinishedSending();
    void onClientFailed(const QString &reason);
    void pumpClient();
    void pumpServer();
    void schedulePump(Side side);
    void afterActivity();
    void rearmIdleTimer();
    void onIdleTimeout();
    bool serversTurn() const;
    int idleLimit() const; ///< ms of silence allowed in the present state
    void closeClientGently();
    void releaseServer(bool graceful);
    void checkClientClosed();
    void finish(bool separator);

    const RelaySettings &m_settings;
    RelayObserver &m_observer;
    RelayTimeouts m_timeouts;
    StreamSocket *m_client = nullptr;
    QPointer<QSslSocket> m_server;
    std::unique_ptr<SmtpSession> m_session;
    QTimer *m_connectTimer = nullptr;
    QTimer *m_idleTimer = nullptr;
    QElapsedTimer m_lastActivity;
    QTimer *m_endTimer = nullptr;
    QByteArray m_pendingToServer; ///< written once the server connection is up
    End m_end = End::Open;
    bool m_clientEofDelivered = false;
    bool m_serverWasConnected = false;
    bool m_plainBytesBeforeHandshake = false;
    bool m_pumpQueued[2] = {false, false};
};
