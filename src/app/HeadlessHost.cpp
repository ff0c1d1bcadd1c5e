#include "HeadlessHost.h"

#include "LogFormat.h"
#include "Message.h"
#include "PortMessage.h"
#include "PortSearch.h"
#include "ShutdownSignals.h"
#include "SmtpRelay.h"
#include "Terminal.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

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
    connect(m_signals, &ShutdownSignals::requested, this, &HeadlessHost::shutDown);
}

HeadlessHost::~HeadlessHost() = default;

void HeadlessHost::shutDown()
{
    if (m_relay)
        m_relay->shutDown();
    QCoreApplication::quit();
}

bool HeadlessHost::start(const QString &settingsFile, bool fullLog)
{
    m_fullLog = fullLog;
    m_settings = std::make_unique<FileSettings>(settingsFile);
    delete m_relay;
    m_relay = new SmtpRelay(*m_settings, *this, this);
    m_settings->writeBack();

    const PortOutcome outcome = OpenLocalPort(*m_relay, m_settings->clientPort(), true);
    const QString message = LocalPortMessage(
        outcome, QStringLiteral("Sie in %1 unter ClPort einen freien Port eintragen.").arg(m_settings->file()));
    if (!message.isEmpty())
        ShowMessage(message);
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

QByteArray HeadlessHost::FormatLogPiece(TrafficKind kind, const QByteArray &text, bool dropped, bool ansi)
{
    const QByteArray display = LogDisplayText(kind == TrafficKind::Separator ? SeparatorLine() : text).toUtf8();
    if (!ansi)
        return dropped ? "[entfernt] " + display : display;
    QByteArray code;
    switch (kind) {
    case TrafficKind::Client:
    case TrafficKind::Body:
        code = "34";
        break;
    case TrafficKind::Server:
        code = "31";
        break;
    case TrafficKind::Own:
        code = "35";
        break;
    case TrafficKind::Separator:
        code = "32";
        break;
    case TrafficKind::Header:
        code = "39"; // black would vanish on a dark terminal
        break;
    }
    if (dropped)
        code += ";9";
    return "\x1b[" + code + "m" + display + "\x1b[0m";
}

void HeadlessHost::traffic(TrafficKind kind, const QByteArray &bytes, bool dropped)
{
    if (bytes.isEmpty() && kind != TrafficKind::Separator)
        return;
    const QByteArray out = FormatLogPiece(kind, bytes, dropped, m_ansi);
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

void HeadlessHost::status(Side side, RelayStatus status, const QString &detail)
{
    const int index = side == Side::Client ? 0 : 1;
    const QString text = StatusText(status, detail);
    if (m_lastStatus[index] == text)
        return; // a busy transfer would repeat the same line thousands of times
    m_lastStatus[index] = text;
    printErr(StatusPanelText(text, index));
}
