#pragma once

#include "RelaySettings.h"
#include "Traffic.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;
class SmtpSession;

// The socket pair: listens for one mail program at a time on loopback,
// connects to the configured SMTP server for it (with TLS when the server
// offers STARTTLS, or on port 465) and pumps bytes through an SmtpSession,
// which decides what passes. Status events and the traffic log go to the
// RelayObserver.
class SmtpRelay : public QObject
{
    Q_OBJECT
public:
    SmtpRelay(RelaySettings &settings, RelayObserver &view, QObject *parent = nullptr);
    ~SmtpRelay() override;

    // Closes the client side (a connected mail program is dropped without a
    // separator line; the server side is left alone) and listens on the port
    // on 127.0.0.1 and, where available, ::1. False when the port cannot be
    // listened on; nothing listens then.
    bool listen(quint16 port);

    // Stops listening and drops a connected mail program.
    void closeClientSide();
    // Closes the connection to the server, if any.
    void closeServerSide();

    bool isListening() const;
    quint16 listenPort() const; ///< the port last given to listen()
    bool hasClient() const;

    // Bytes one side may have queued before reading from the other pauses.
    static constexpr qint64 FlowControlLimit = 1 << 20;
    // How long the server may take to accept the connection.
    static constexpr int ConnectTimeoutMs = 30000;
    // How long a mail program may keep sending after the relay has closed its side.
    static constexpr int LingerMs = 5000;
    // Servers on this port speak TLS from the start; elsewhere STARTTLS is used when offered.
    static constexpr int ImplicitTlsPort = 465;

private:
    class Output;
    friend class Output;

    void onNewConnection();
    void onServerConnected();
    void onServerError();
    void onClientClosed();
    void onServerClosed();
    void onBytesWritten(int index);
    void pump(int index);
    void schedulePump(int index);
    bool startListening();
    void stopListening();
    void failServerConnection(const QString &reason);
    void dropClient();
    void finishClient();
    void halfCloseClient();
    QTcpSocket *socket(int index) const;

    RelaySettings &m_settings;
    RelayObserver &m_view;
    std::unique_ptr<Output> m_output;
    QTcpServer *m_server4 = nullptr;
    QTcpServer *m_server6 = nullptr;
    QPointer<QTcpSocket> m_client;
    QPointer<QTcpSocket> m_upstream;
    QTimer *m_connectTimer = nullptr;
    QTimer *m_lingerTimer = nullptr;
    std::unique_ptr<SmtpSession> m_session;
    quint16 m_port = 0;
    bool m_pumpQueued[2] = {false, false};
    bool m_clientClosing = false;
    bool m_implicitTls = false;
    QByteArray m_pendingToServer; ///< client bytes that arrived before the server connection was up
};
