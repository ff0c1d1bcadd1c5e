#pragma once

#include "relay/RelayInterfaces.h"
#include "relay/SmtpSession.h"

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
    quint32 colour;
    bool mark;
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
    void log(const QByteArray &text, quint32 colour, bool mark) override { logs.append({text, colour, mark}); }

    QByteArray loggedText() const
    {
        QByteArray all;
        for (const LogEntry &e : logs)
            all += e.text;
        return all;
    }
};

// Records what the relay shows.
class RecordingView : public RelayView
{
public:
    QList<LogEntry> logs;
    QStringList status[2];
    int trafficPageShown = 0;

    void TrafficLog(const QByteArray &text, quint32 colour, bool mark) override { logs.append({text, colour, mark}); }
    void SetStatus(const QString &text, int index) override { status[index].append(text); }
    void ShowTrafficPage() override { ++trafficPageShown; }

    QByteArray loggedText() const
    {
        QByteArray all;
        for (const LogEntry &e : logs)
            all += e.text;
        return all;
    }
};
