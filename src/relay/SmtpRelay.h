#pragma once

#include "RelayConnection.h"
#include "RelaySettings.h"
#include "Traffic.h"

#include <QObject>
#include <QPointer>
#include <deque>

class QTcpServer;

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

    // Drops a connected mail program (without a separator line) and
    // listens on the port. False when the port cannot be listened on;
    // nothing listens then.
    bool listen(quint16 port);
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
};
