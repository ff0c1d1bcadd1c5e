// Appending to the traffic log widget: a long session's worth of pieces
// (header lines, body chunks, server replies, written as the full log), timed in slices so that a
// slowdown as the log grows shows. Run with QT_QPA_PLATFORM=offscreen.
#include "LogFormat.h"
#include "TrafficLogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? atoi(argv[1]) : 40;
    TrafficLogView log;
    log.resize(580, 260);
    log.show();

    QByteArray body;
    const QByteArray line = QByteArray(76, 'c') + "\r\n";
    while (body.size() < 64 * 1024)
        body += line;

    const qint64 total = qint64(megabytes) * 1024 * 1024;
    const int slices = 4;
    qint64 done = 0;
    for (int slice = 1; slice <= slices; ++slice) {
        QElapsedTimer timer;
        timer.start();
        while (done < total * slice / slices) {
            log.TrafficLog("X-Mailer: dropped\r\n", LogColour::Black, true);
            log.TrafficLog("250 ok\r\n", LogColour::Red, false);
            log.TrafficLog(body, LogColour::Blue, false);
            done += body.size();
            QCoreApplication::processEvents();
        }
        std::printf("log: slice %d of %d (%d MiB each) in %.3f s, %d lines kept, %llu laid out\n", slice, slices,
                    megabytes / slices, timer.nsecsElapsed() / 1e9, log.lineCount(),
                    static_cast<unsigned long long>(log.linesLaidOut()));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("log: peak RSS %ld KiB\n", usage.ru_maxrss);
    return 0;
}
