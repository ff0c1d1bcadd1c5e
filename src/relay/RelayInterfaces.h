#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the relay reads at the moment it needs it; nothing is cached.
// The main window answers from its controls, headless mode from the
// settings file.
class RelaySettings
{
public:
    virtual ~RelaySettings() = default;
    virtual QString serverName() const = 0;
    virtual int serverPort() const = 0;
    virtual bool heloOption() const = 0;        ///< replace the HELO name
    virtual QStringList negativeList() const = 0; ///< in list order; may hold empty entries
};

// The user's view of the relay: the traffic log and the two status panels.
class RelayView
{
public:
    virtual ~RelayView() = default;
    // Appends a piece of traffic in a COLORREF colour; mark = dropped header line.
    virtual void TrafficLog(const QByteArray &text, quint32 colour, bool mark) = 0;
    // index 0 = client side, 1 = server side.
    virtual void SetStatus(const QString &text, int index) = 0;
    // A mail program has connected: bring the traffic page to the front.
    virtual void ShowTrafficPage() {}
};
