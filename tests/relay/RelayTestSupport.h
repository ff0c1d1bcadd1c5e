#pragma once

#include "RelaySettings.h"
#include "SmtpSession.h"
#include "Traffic.h"

#include <QList>

// Settings the tests set directly.
class FakeSettings : public RelaySettings
{
public:
    QString name = QStringLiteral("127.0.0.1");
    int port = 25;
    bool helo = true;
    QStringList list;

    QString serverName() const override { return name; }
    int serverPort() const override { return port; }
    bool heloOption() const override { return helo; }
    QStringList negativeList() const override { return list; }
};

struct LogEntry
{
    QByteArray text;
    TrafficKind kind;
    bool dropped;
};

// Records what a session decides.
class RecordingOutput : public SessionOutput
{
public:
    QByteArray toServer;
    QByteArray toClient;
    QList<QByteArray> serverSends;
    QList<LogEntry> logs;
    bool tlsPossible = false;
    int tlsStarts = 0;

    bool serverTlsPossible() const override { return tlsPossible; }
    void startServerTls() override { ++tlsStarts; }
    void sendToServer(const QByteArray &bytes) override
    {
        toServer += bytes;
        serverSends.append(bytes);
    }
    void sendToClient(const QByteArray &bytes) override { toClient += bytes; }
    void log(TrafficKind kind, const QByteArray &text, bool dropped) override { logs.append({text, kind, dropped}); }

    QByteArray loggedText() const
    {
        QByteArray all;
        for (const LogEntry &e : logs)
            all += e.text;
        return all;
    }
};

// Records what the relay shows.
class RecordingView : public RelayObserver
{
public:
    QList<LogEntry> logs;
    QList<RelayStatus> statuses[2];
    QStringList details[2];
    int trafficPageShown = 0;

    void traffic(TrafficKind kind, const QByteArray &bytes, bool dropped) override { logs.append({bytes, kind, dropped}); }
    void status(Side side, RelayStatus event, const QString &detail) override
    {
        const int index = side == Side::Client ? 0 : 1;
        statuses[index].append(event);
        details[index].append(detail);
    }
    void mailProgramConnected() override { ++trafficPageShown; }

    QByteArray loggedText() const
    {
        QByteArray all;
        for (const LogEntry &e : logs)
            all += e.text;
        return all;
    }
};
