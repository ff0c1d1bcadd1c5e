#pragma once

#include "FileSettings.h"
#include "PortSearch.h"
#include "Traffic.h"

#include <QObject>
#include <QString>
#include <memory>

class HeadlessLog;
class SmtpRelay;
class ShutdownSignals;

// The relay without a window: settings come from the settings file at the
// moment they are needed, the traffic log goes to stdout (coloured on a
// terminal), status changes go to stderr, SIGINT/SIGTERM end it cleanly.
class HeadlessHost : public QObject, public RelayObserver
{
    Q_OBJECT
public:
    explicit HeadlessHost(QObject *parent = nullptr);
    ~HeadlessHost() override;

    // Writes the file's connection settings back normalised and listens.
    // False when no port could be listened on. fullLog: message bodies in
    // full in the traffic log (--full-log).
    bool start(const QString &settingsFile, bool fullLog = false);
    bool isListening() const;
    quint16 listenPort() const;
    const FileSettings *settings() const { return m_settings.get(); }

    void traffic(TrafficKind kind, const QByteArray &bytes, bool dropped) override;
    void status(Side side, RelayStatus status, const QString &detail) override;

    // Full message bodies in the log whatever the settings file says.
    void setFullLog(bool full);


    static constexpr int MaxPortTries = PortSearch::MaxTries;

private:
    void shutDown();

    std::unique_ptr<FileSettings> m_settings;
    HeadlessLog *m_log = nullptr;
    HeadlessLog *m_statusOut = nullptr;
    SmtpRelay *m_relay = nullptr;
    ShutdownSignals *m_signals = nullptr;
    bool m_ansi = false;
    QString m_lastStatus[2];
};
