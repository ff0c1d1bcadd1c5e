// The main window as the program runs it, plus a probe of its event loop:
// a 5 ms timer whose late firings are printed as
//   stall <gap in ns> <CLOCK_MONOTONIC ns at its end>
// so that bench_smtp.py can pick those that fall within a transfer.
// Usage: bench_window <settings file>
#include "Form1.h"
#include "MessageBoxHandler.h"
#include "SmtpRelay.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace {
qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_window <settings file>\n");
        return 2;
    }
    InstallMessageBoxHandler();
    app.setQuitOnLastWindowClosed(false);
    Form1 form;
    form.Form_Load(QString::fromLocal8Bit(argv[1]), QString());

    constexpr int ProbeMs = 5;
    constexpr qint64 ReportNs = 15 * 1000000;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(ProbeMs);
    qint64 last = monotonicNs();
    QObject::connect(&probe, &QTimer::timeout, [&last] {
        const qint64 now = monotonicNs();
        if (now - last > ReportNs) {
            std::printf("stall %lld %lld\n", static_cast<long long>(now - last), static_cast<long long>(now));
            std::fflush(stdout);
        }
        last = now;
    });
    probe.start();
    std::printf("ready %d\n", int(form.relay()->listenPort()));
    std::fflush(stdout);
    return app.exec();
}
