#pragma once

#include "RelayConnection.h"
#include "RelaySettings.h"
#include "Traffic.h"

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>

class QTcpServer;

// Why a local port could not be listened on.
enum class PortRefusal {
    None,
    InUse,          ///< something else listens there already
    NeedsPrivilege, ///< the system keeps ports below 1024 for the administrator
    Other,          ///< any other reason; the system's words say which
};

// The listening side of the relay: the local port on 127.0.0.1 and, where
// available, ::1. It serves one mail program at a time; while one is served
// the next waits in the system's backlog and gets its greeting later. Each
// mail program gets a RelayConnection of its own.
class SmtpRelay : public QObject
{
    Q_OBJECT
public:
    SmtpRelay(const RelaySettings &settings, RelayObserver &observer, QObject *parent = nullptr);
    ~SmtpRelay() override;

    // Listens on the port (0: one the system picks) and then drops a
    // connected mail program (without a separator line). False when the port
    // cannot be listened on: refusal() says why, and the relay stays as it
    // was, still listening on its old port if it had one.
    bool listen(quint16 port);
    PortRefusal refusal() const { return m_refusal; } ///< why the last listen() failed
    QString refusalText() const { return m_refusalText; } ///< the system's words for it

    // Lets tests refuse a port as the system would for a normal user (they
    // run as root, who may use any port): a gate that answers other than
    // None for a port makes listen() fail with that refusal.
    using PortGate = std::function<PortRefusal(quint16 port)>;
    void setPortGate(PortGate gate) { m_portGate = std::move(gate); }
    // Stops listening and drops a connected mail program; what was queued
    // for the server still goes out.
    void shutDown();

    bool isListening() const;
    quint16 listenPort() const; ///< the port last given to listen() (the chosen one for 0)
    bool hasClient() const;

    void setTimeouts(const RelayTimeouts &timeouts) { m_timeouts = timeouts; }

private:
    class Listener;

    void accepted(qintptr descriptor);
    void serveNext();
    void connectionFinished();
    void stopListening();
    void setAccepting(bool accepting);

    const RelaySettings &m_settings;
    RelayObserver &m_observer;
    RelayTimeouts m_timeouts;
    Listener *m_server4 = nullptr;
    Listener *m_server6 = nullptr;
    QPointer<RelayConnection> m_connection;
    std::deque<qintptr> m_waiting; ///< accepted by both listeners in one turn
    quint16 m_port = 0;
    PortRefusal m_refusal = PortRefusal::None;
    QString m_refusalText;
    PortGate m_portGate;
};
