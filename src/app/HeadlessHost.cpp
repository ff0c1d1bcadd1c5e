/*
 * Runs the relay without a window. start() loads the settings file, builds a relay that reports
 * back to this object, writes the normalised settings back, warns once about harmful negative-list
 * entries, and opens the local port. Traffic goes to a HeadlessLog on stdout, and status changes
 * go to a second, plain one on stderr, with repeated lines suppressed for each side. A shutdown
 * signal stops the relay, flushes both logs and quits the event loop.
 */
#include "HeadlessHost.h"

#include "HeadlessLog.h"
#include "LogFormat.h"
#include "Message.h"
#include "NegativeListAdvice.h"
#include "PortMessage.h"
#include "PortSearch.h"
#include "ShutdownSignals.h"
#include "SmtpRelay.h"
#include "Terminal.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Used for the one "waiting on port" line, which bypasses the buffered status log and appears at
// once.
void printErr(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

HeadlessHost::HeadlessHost(QObject *parent)
    : QObject(parent)
    , m_signals(new ShutdownSignals(this))
    , m_ansi(StdoutIsTerminal())
{
    // Only stdout can be coloured, and only when it is a terminal; the stderr log is always plain.
    m_log = new HeadlessLog(fileno(stdout), m_ansi, this);
    // Status lines come by the thousand in a busy session: written once per turn.
    m_statusOut = new HeadlessLog(fileno(stderr), false, this);
    connect(m_signals, &ShutdownSignals::requested, this, &HeadlessHost::shutDown);
}

HeadlessHost::~HeadlessHost() = default;

// The relay stops first, so its last traffic reaches the logs before they are flushed and the loop
// quits.
void HeadlessHost::shutDown()
{
    if (m_relay)
        m_relay->shutDown();
    m_log->flush();
    m_statusOut->flush();
    QCoreApplication::quit();
}

bool HeadlessHost::start(const QString &settingsFile, bool fullLog)
{
    setFullLog(fullLog);
    m_settings = std::make_unique<FileSettings>(settingsFile);
    // Calling start again replaces any previous relay with one built on the new settings.
    delete m_relay;
    m_relay = new SmtpRelay(*m_settings, *this, this);
    m_settings->writeBack();
    // The window says this when it loads the list; without one it is said once, here.
    const QString harmful = HarmfulEntriesMessage(m_settings->negativeList());
    if (!harmful.isEmpty())
        ShowMessage(harmful);

    const PortOutcome outcome = OpenLocalPort(*m_relay, m_settings->clientPort(), true);
    const QString message = LocalPortMessage(
        outcome, QStringLiteral("Sie in %1 unter ClPort einen freien Port eintragen.").arg(m_settings->file()));
    if (!message.isEmpty())
        ShowMessage(message);
    // A listening port of 0 means no port could be opened; the message above has already said so.
    if (outcome.listening == 0)
        return false;
    // Only a port that listens is worth keeping.
    if (outcome.listening != outcome.requested)
        m_settings->setClientPort(outcome.listening);
    printErr(QStringLiteral("Veilpost: wartet auf Port %1").arg(outcome.listening));
    return true;
}

bool HeadlessHost::isListening() const
{
    return m_relay && m_relay->isListening();
}

quint16 HeadlessHost::listenPort() const
{
    return m_relay ? m_relay->listenPort() : 0;
}

void HeadlessHost::setFullLog(bool full)
{
    m_log->setFullBodies(full);
}

void HeadlessHost::traffic(TrafficKind kind, const QByteArray &bytes, bool dropped)
{
    m_log->traffic(kind, bytes, dropped);
}

void HeadlessHost::status(Side side, RelayStatus status, const QString &detail)
{
    // Index 0 is the client side and 1 the server side; each remembers its own last line, so
    // alternating sides still print.
    const int index = side == Side::Client ? 0 : 1;
    const QString text = StatusText(status, detail);
    if (m_lastStatus[index] == text)
        return; // a busy transfer would repeat the same line thousands of times
    m_lastStatus[index] = text;
    m_statusOut->text((StatusPanelText(text, index) + QLatin1Char('\n')).toLocal8Bit());
}
