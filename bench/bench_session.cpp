// Throughput of the session logic alone: a large message fed in socket-sized
// chunks, with the log and the output discarded.
#include "SmtpSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

namespace {

// Four negative entries; the header built below matches two of them (X-Mailer and User-Agent).
class Settings : public RelaySettings
{
public:
    QString serverName() const override { return QStringLiteral("127.0.0.1"); }
    int serverPort() const override { return 25; }
    bool heloOption() const override { return true; }
    QStringList negativeList() const override { return {"X-MAILER", "USER-AGENT", "ORGANIZATION", "RECEIVED"}; }
};

// Counts the bytes forwarded and logged; the other outputs do nothing.
class Sink : public SessionOutput
{
public:
    qint64 toServer = 0;
    qint64 logged = 0;
    void sendToServer(const QByteArray &b) override { toServer += b.size(); }
    void sendToClient(const QByteArray &) override {}
    void log(TrafficKind, const QByteArray &t, bool) override { logged += t.size(); }
    void startServerTls() override {}
    void closeConnection() override {}
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int megabytes = argc > 1 ? atoi(argv[1]) : 200;

    // Forty kept fields, then the two dropped ones; the empty line ends the header.
    QByteArray header;
    for (int i = 0; i < 40; ++i)
        header += "X-Field-" + QByteArray::number(i) + ": some value that is kept\r\n";
    header += "X-Mailer: dropped\r\nUser-Agent: dropped\r\n\r\n";
    QByteArray line = QByteArray(76, 'a') + "\r\n";
    QByteArray body;
    while (body.size() < 64 * 1024)
        body += line;

    Settings settings;
    Sink sink;
    TlsFacts plain;
    plain.mode = TlsMode::None;
    SmtpSession session(settings, sink, plain);
    // Drives the session by hand into the data phase (greeting, DATA, 354) before the timer
    // starts.
    session.serverData("220 ready\r\n");
    session.clientData("DATA\r\n");
    session.serverData("354 go\r\n");

    QElapsedTimer timer;
    timer.start();
    session.clientData(header);
    const qint64 total = qint64(megabytes) * 1024 * 1024;
    qint64 fed = 0;
    while (fed < total) {
        session.clientData(body);
        fed += body.size();
    }
    session.clientData(".\r\n");
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("session: %d MiB body in %.3f s = %.1f MiB/s (forwarded %lld bytes)\n", megabytes, seconds,
                megabytes / seconds, static_cast<long long>(sink.toServer));
    // Succeeds only when more than total bytes reached the server side, which forwarding every
    // body chunk plus the kept header guarantees.
    return sink.toServer > total ? 0 : 1;
}
