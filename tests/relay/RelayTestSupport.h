/*
 * Test doubles shared by the relay tests. FakeSettings answers each RelaySettings query it
 * overrides from a public field the test assigns. RecordingOutput stands in for a session's output
 * and RecordingView for the relay's observer: each call is appended to public lists and counters
 * that the tests read back afterwards. Both recorders keep log entries as LogEntry values and can
 * join their texts into one byte array.
 */
#pragma once

#include "RelaySettings.h"
#include "SmtpSession.h"
#include "Traffic.h"

#include <QList>

// Settings the tests set directly.
class FakeSettings : public RelaySettings
{
public:
    // Defaults are loopback on port 25, no TLS, an empty negative list, hideZone and hideMime on
    // and newMessageId off; each test changes only what it checks.
    QString name = QStringLiteral("127.0.0.1");
    int port = 25;
    bool helo = true;
    QStringList list;
    TlsMode tls = TlsMode::None;
    QString ca;
    bool zone = true;
    bool mime = true;
    bool messageId = false;

    QString serverName() const override { return name; }
    int serverPort() const override { return port; }
    bool heloOption() const override { return helo; }
    QStringList negativeList() const override { return list; }
    TlsMode tlsMode() const override { return tls; }
    QString caFile() const override { return ca; }
    bool hideZone() const override { return zone; }
    bool hideMime() const override { return mime; }
    bool newMessageId() const override { return messageId; }
};

// Sets only mode and port; any other member of TlsFacts keeps its default value.
inline TlsFacts FactsFor(TlsMode mode, int port = 25)
{
    TlsFacts facts;
    facts.mode = mode;
    facts.port = port;
    return facts;
}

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
    int tlsStarts = 0;
    int closes = 0;
    QByteArray toServerBeforeTls; ///< what the server had received when the handshake was asked for

    void startServerTls() override
    {
        ++tlsStarts;
        // The snapshot is taken at each handshake request, so a test can see which bytes went to
        // the server in plain text before encryption.
        toServerBeforeTls = toServer;
    }
    void closeConnection() override { ++closes; }
    void sendToServer(const QByteArray &bytes) override
    {
        toServer += bytes;
        // Each send is also kept on its own, so a test can see how the bytes were split across
        // calls and not only their total.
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
    // Indexed by side, as status() maps it: 0 for the client and 1 for the server. statuses and
    // details grow together, so their entries pair up by position.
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
    // Counts the calls; the relay tests expect one per accepted mail program.
    void mailProgramConnected() override { ++trafficPageShown; }

    QByteArray loggedText() const
    {
        QByteArray all;
        for (const LogEntry &e : logs)
            all += e.text;
        return all;
    }
};
