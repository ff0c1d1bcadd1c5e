/*
 * Turns SIGINT and SIGTERM into the requested() signal through a self-pipe. The handler writes one
 * byte to the pipe's write end, and a QSocketNotifier on the read end wakes the event loop, reads
 * the byte and emits. The pipe is made once per process and shared by every instance, and the
 * destructor puts both signals back to their default action.
 */
#include "ShutdownSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Read end at index 0, write end at index 1; both stay -1 until the first constructor makes the
// pipe.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

ShutdownSignals::ShutdownSignals(QObject *parent)
    : QObject(parent)
{
    // Only the first instance creates the pipe; later ones reuse it.
    if (g_signalPipe[0] < 0) {
        // With a non-blocking write end, a full pipe makes the handler's write fail instead of
        // blocking inside the handler; close-on-exec keeps both ends out of child processes.
        if (::pipe(g_signalPipe) != 0)
            return;
        ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
        ::fcntl(g_signalPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(g_signalPipe[1], F_SETFD, FD_CLOEXEC);
    }
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte;
        // Drains one byte per activation; bytes still waiting keep the notifier firing.
        [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &byte, 1);
        Q_EMIT requested();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts rather than failing them with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

ShutdownSignals::~ShutdownSignals()
{
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}
