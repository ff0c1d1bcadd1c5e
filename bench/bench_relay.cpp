// End-to-end throughput and memory of the socket relay on loopback: an
// in-process client sends one large message through SmtpRelay to an
// in-process sink server. Reports MiB/s and the peak resident set size.
#include "SmtpRelay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Points the relay at the sink on loopback. The port is filled in once the sink has chosen one,
// and X-MAILER makes the header sent after 354 take the drop path.
class Settings : public RelaySettings
{
public:
    int port = 0;
    QString serverName() const override { return QStringLiteral("127.0.0.1"); }
    int serverPort() const override { return port; }
    bool heloOption() const override { return true; }
    QStringList negativeList() const override { return {"X-MAILER"}; }
    TlsMode tlsMode() const override { return TlsMode::None; } // the sink speaks only plain SMTP
};

// Only counts logged bytes, so logging adds nothing beyond the relay's own work.
class QuietView : public RelayObserver
{
public:
    qint64 logged = 0;
    void traffic(TrafficKind, const QByteArray &t, bool) override { logged += t.size(); }
    void status(Side, RelayStatus, const QString &) override {}
};

// On Linux, ru_maxrss is the peak resident size in kilobytes.
long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? atoi(argv[1]) : 200;
    const qint64 total = megabytes * 1024 * 1024;

    // Sink server: greets, says 354 to DATA, then counts bytes until the end.
    QTcpServer sink;
    // Port 0 lets the system choose a free port, which serverPort() then reads back.
    sink.listen(QHostAddress::LocalHost, 0);
    qint64 received = 0;
    bool inData = false;
    QByteArray tail;
    // The counters and state are captured by reference and shared across connections. Until a read
    // contains "DATA\r\n", reads get no reply.
    QObject::connect(&sink, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = sink.nextPendingConnection();
        s->write("220 sink\r\n");
        QObject::connect(s, &QIODevice::readyRead, [&, s] {
            const QByteArray in = s->readAll();
            if (!inData) {
                if (in.contains("DATA\r\n")) {
                    inData = true;
                    s->write("354 go\r\n");
                }
                return;
            }
            received += in.size();
            // The end may come split across reads.
            tail = (tail + in).right(5);
            if (tail == "\r\n.\r\n")
                s->write("250 ok\r\n");
        });
    });

    Settings settings;
    settings.port = sink.serverPort();
    QuietView view;
    SmtpRelay relay(settings, view);
    relay.listen(0);

    QTcpSocket client;
    QByteArray chunk;
    const QByteArray line = QByteArray(76, 'b') + "\r\n";
    while (chunk.size() < 256 * 1024)
        chunk += line;
    qint64 sent = 0;
    QElapsedTimer timer;
    bool done = false;

    bool started = false; // the message goes only after the 354
    auto feed = [&] {
        // At most about 4 MiB is queued in the client socket; bytesWritten calls feed again as the
        // queue drains. Each chunk is 3361 lines of 78 bytes (262158 bytes), so sent may pass
        // total by up to one chunk.
        while (started && sent < total && client.bytesToWrite() < 4 * 1024 * 1024) {
            client.write(chunk);
            sent += chunk.size();
        }
        // The chunks end in CRLF, so ".\r\n" completes the terminator; done makes sure it is
        // written only once.
        if (started && sent >= total && !done) {
            done = true;
            client.write(".\r\n");
        }
    };
    QObject::connect(&client, &QIODevice::readyRead, [&] {
        const QByteArray in = client.readAll();
        // "354" is checked before "250 ok" and "220". The timer starts at 354, so the greeting and
        // DATA exchange are not timed.
        if (in.contains("354")) {
            timer.start();
            started = true;
            client.write("Subject: bench\r\nX-Mailer: x\r\n\r\n");
            feed();
        } else if (in.contains("250 ok")) {
            QCoreApplication::quit();
        } else if (in.startsWith("220")) {
            client.write("DATA\r\n");
        }
    });
    QObject::connect(&client, &QIODevice::bytesWritten, feed);
    client.connectToHost(QHostAddress::LocalHost, relay.listenPort());
    // BENCH_TIMEOUT_MS sets the limit when it is positive, otherwise 300000 ms; on timeout the
    // program exits with code 1.
    QTimer::singleShot(qEnvironmentVariableIntValue("BENCH_TIMEOUT_MS") > 0 ? qEnvironmentVariableIntValue("BENCH_TIMEOUT_MS") : 300000, &app, [] {
        std::fprintf(stderr, "relay benchmark timed out\n");
        QCoreApplication::exit(1);
    });
    const int rc = app.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    // The rate uses the requested megabytes, not the bytes actually sent.
    std::printf("relay: %lld MiB through loopback in %.3f s = %.1f MiB/s, peak RSS %ld KiB, server got %lld bytes\n",
                static_cast<long long>(megabytes), seconds, megabytes / seconds, peakRssKiB(),
                static_cast<long long>(received));
    return rc;
}
