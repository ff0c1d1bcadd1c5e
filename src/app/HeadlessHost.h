#pragma once

#include "relay/RelayInterfaces.h"
#include "ui/PortSearch.h"

#include <QObject>
#include <QString>

class SmtpRelay;
class QSocketNotifier;

// The relay without a window: settings come from the settings file at the
// moment they are needed, the traffic log goes to stdout (coloured on a
// terminal), status changes go to stderr, SIGINT/SIGTERM end it cleanly.
class HeadlessHost : public QObject, public RelaySettings, public RelayView
{
    Q_OBJECT
public:
    explicit HeadlessHost(QObject *parent = nullptr);
    ~HeadlessHost() override;

    // Reads the connection settings from the file (which the store then
    // remembers), writes them back normalised and listens. False when no
    // port could be listened on. fullLog: message bodies in full in the
    // traffic log (--full-log); kept for the log, which does not read it yet.
    bool start(const QString &settingsFile, bool fullLog = false);
    bool fullLog() const { return m_fullLog; }
    bool isListening() const;
    quint16 listenPort() const;

    QString serverName() const override;
    int serverPort() const override;
    bool heloOption() const override;
    QStringList negativeList() const override;

    void TrafficLog(const QByteArray &text, quint32 colour, bool mark) override;
    void SetStatus(const QString &text, int index) override;

    // Formats a log piece as headless mode prints it.
    static QByteArray FormatLogPiece(const QByteArray &text, quint32 colour, bool mark, bool ansi);

    static constexpr int MaxPortTries = PortSearch::MaxTries;

private:
    void installSignalHandlers();
    void shutDown();

    SmtpRelay *m_relay = nullptr;
    QSocketNotifier *m_signalNotifier = nullptr;
    bool m_ansi = false;
    bool m_fullLog = false;
    QString m_lastStatus[2];
};
