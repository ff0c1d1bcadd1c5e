#pragma once

#include "PortSearch.h"
#include "RelaySettings.h"
#include "Traffic.h"

#include <QObject>
#include <QString>

class HeadlessLog;
class SmtpRelay;
class QSocketNotifier;

// The relay without a window: settings come from the settings file at the
// moment they are needed, the traffic log goes to stdout (coloured on a
// terminal), status changes go to stderr, SIGINT/SIGTERM end it cleanly.
class HeadlessHost : public QObject, public RelaySettings, public RelayObserver
{
    Q_OBJECT
public:
    explicit HeadlessHost(QObject *parent = nullptr);
    ~HeadlessHost() override;

    // Reads the connection settings from the file (which the store then
    // remembers), writes them back normalised and listens. False when no
    // port could be listened on.
    bool start(const QString &settingsFile);
    bool isListening() const;
    quint16 listenPort() const;

    QString serverName() const override;
    int serverPort() const override;
    bool heloOption() const override;
    QStringList negativeList() const override;

    void traffic(TrafficKind kind, const QByteArray &bytes, bool dropped) override;
    void status(Side side, RelayStatus status, const QString &detail) override;

    // Full message bodies in the log whatever the settings file says.
    void setFullLog(bool full);

    // Formats a log piece as headless mode prints it.
    static QByteArray FormatLogPiece(TrafficKind kind, const QByteArray &text, bool dropped, bool ansi);

    static constexpr int MaxPortTries = PortSearch::MaxTries;

private:
    void installSignalHandlers();
    void shutDown();

    HeadlessLog *m_log = nullptr;
    SmtpRelay *m_relay = nullptr;
    QSocketNotifier *m_signalNotifier = nullptr;
    bool m_ansi = false;
    QString m_lastStatus[2];
};
