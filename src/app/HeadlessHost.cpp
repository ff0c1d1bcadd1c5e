#include "HeadlessHost.h"

#include "HeadlessLog.h"

#include "RandomToken.h"
#include "SmtpRelay.h"
#include "NegativeListCodec.h"
#include "PortField.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"
#include "LogFormat.h"
#include "Message.h"
#include "PortSearch.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTime>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

void printErr(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

HeadlessHost::HeadlessHost(QObject *parent)
    : QObject(parent)
    , m_ansi(::isatty(STDOUT_FILENO) == 1)
{
    m_log = new HeadlessLog(STDOUT_FILENO, m_ansi, this);
    m_relay = new SmtpRelay(*this, *this, this);
    installSignalHandlers();
}

HeadlessHost::~HeadlessHost() = default;

void HeadlessHost::installSignalHandlers()
{
    if (::pipe(g_signalPipe) != 0)
        return;
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    m_signalNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        shutDown();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void HeadlessHost::shutDown()
{
    m_relay->closeClientSide();
    m_relay->closeServerSide();
    m_log->flush();
    QCoreApplication::quit();
}

bool HeadlessHost::start(const QString &settingsFile)
{
    using namespace SettingsKeys;
    const QTime now = QTime::currentTime();
    SeedRandom(now.msecsSinceStartOfDay() / 1000.0);

    // Read in the window's order and write each value back normalised.
    QString clientPort = NormalisedPortText(ReadIniValue(Section, ClientPort, DefaultClientPort, settingsFile));
    WriteIniValue(Section, ClientPort, clientPort);
    WriteIniValue(Section, ServerPort, NormalisedPortText(ReadIniValue(Section, ServerPort, DefaultServerPort)));
    WriteIniValue(Section, ServerName, ReadIniValue(Section, ServerName, DefaultServerName));
    const bool helo = HeloOptionFromText(ReadIniValue(Section, NoHelo, DefaultNoHelo));
    WriteIniValue(Section, NoHelo, helo ? QStringLiteral("1") : QStringLiteral("0"));

    // Walk upward from a port that cannot be used, but never forever.
    PortSearch search(MaxPortTries);
    for (;;) {
        if (m_relay->listen(quint16(clientPort.toInt()))) {
            printErr(QStringLiteral("Veilpost: wartet auf Port %1").arg(clientPort));
            return true;
        }
        ShowMessage(QStringLiteral("Port ") + clientPort + QStringLiteral(" kann nicht verwendet werden."));
        const std::optional<int> next = search.refused(clientPort.toInt());
        if (!next)
            break;
        clientPort = QString::number(*next);
        WriteIniValue(Section, ClientPort, clientPort);
    }
    ShowMessage(QStringLiteral("Es wurde kein freier Port gefunden. Bitte tragen Sie in Veilpost.ini unter ClPort "
                               "einen freien Port ein."));
    return false;
}

bool HeadlessHost::isListening() const
{
    return m_relay->isListening();
}

quint16 HeadlessHost::listenPort() const
{
    return m_relay->listenPort();
}

QString HeadlessHost::serverName() const
{
    return ReadIniValue(SettingsKeys::Section, SettingsKeys::ServerName, SettingsKeys::DefaultServerName);
}

int HeadlessHost::serverPort() const
{
    return NormalisedPortText(ReadIniValue(SettingsKeys::Section, SettingsKeys::ServerPort,
                                           SettingsKeys::DefaultServerPort))
        .toInt();
}

bool HeadlessHost::heloOption() const
{
    return HeloOptionFromText(ReadIniValue(SettingsKeys::Section, SettingsKeys::NoHelo, SettingsKeys::DefaultNoHelo));
}

QStringList HeadlessHost::negativeList() const
{
    return SplitNegativeList(ReadIniValue(SettingsKeys::Section, SettingsKeys::NoList, QString()));
}

void HeadlessHost::setFullLog(bool full)
{
    m_log->setFullBodies(full);
}

QByteArray HeadlessHost::FormatLogPiece(TrafficKind kind, const QByteArray &text, bool dropped, bool ansi)
{
    QByteArray out;
    HeadlessLog::Format(out, LogKindOf(kind), kind == TrafficKind::Separator ? SeparatorLine() : text, dropped, ansi);
    return out;
}

void HeadlessHost::traffic(TrafficKind kind, const QByteArray &bytes, bool dropped)
{
    m_log->traffic(kind, bytes, dropped);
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
