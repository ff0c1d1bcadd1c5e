/*
 * Drives a connected descriptor by hand with non-blocking recv and send, so our writing side keeps
 * working after the peer's FIN. A read notifier fills m_readBuffer up to m_readBufferSize, and
 * read() drains it; a write notifier empties the queue that write() builds when the system takes
 * only part of the bytes. updateNotifiers runs after every change to the buffer, the queue or the
 * shutdown request, and it alone enables the notifiers, runs the hang-up probe and performs the
 * half-close. Errors end in fail(), which closes the descriptor before emitting failed.
 */
#include "StreamSocket.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Largest amount asked of one recv call; readFromSystem repeats the call until the buffer reaches
// its bound, the peer's FIN is read or the system has nothing more.
constexpr qint64 ReadChunk = 64 * 1024;
// How often a paused socket is checked for the peer's FIN.
constexpr int HangUpProbeMs = 500;
} // namespace

StreamSocket::StreamSocket(qintptr descriptor, QObject *parent)
    : QObject(parent)
    , m_fd(int(descriptor))
{
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    // The descriptor was made non-blocking above, so recv and send return EAGAIN instead of
    // stalling the event loop; the write notifier starts disabled because nothing is queued yet.
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &StreamSocket::readFromSystem);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &StreamSocket::writeToSystem);
    // The probe is created stopped; updateNotifiers starts it only while reading is paused.
    m_hangUpProbe = new QTimer(this);
    m_hangUpProbe->setInterval(HangUpProbeMs);
    connect(m_hangUpProbe, &QTimer::timeout, this, &StreamSocket::probeForHangUp);
}

StreamSocket::~StreamSocket()
{
    // Closing here drops any queued bytes that have not yet gone out.
    abort();
}

QByteArray StreamSocket::read(qint64 maxSize)
{
    QByteArray out;
    // Taking everything swaps the buffer out without a copy; e.g. 100 buffered bytes and maxSize
    // 40 return the first 40 and leave 60.
    if (maxSize >= m_readBuffer.size()) {
        out.swap(m_readBuffer);
    } else {
        out = m_readBuffer.left(maxSize);
        m_readBuffer.remove(0, maxSize);
    }
    // Draining may bring the buffer below its bound again, so reading from the system resumes.
    updateNotifiers();
    return out;
}

void StreamSocket::setReadBufferSize(qint64 size)
{
    m_readBufferSize = size;
    // A smaller bound can pause reading at once, a larger one resume it.
    updateNotifiers();
}

void StreamSocket::write(const QByteArray &data)
{
    if (m_fd < 0 || data.isEmpty() || m_shutdownRequested)
        return;
    qsizetype sent = 0;
    // Bytes go straight out only while nothing is queued; otherwise they would overtake the queued
    // ones.
    if (m_writeQueue.empty()) {
        // Most replies fit the socket at once: no queue, no notifier, no
        // extra turn of the loop. What does not fit waits for the notifier.
        const ssize_t n = ::send(m_fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL);
        // EAGAIN, EWOULDBLOCK and EINTR count as nothing sent, so the whole data is queued.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // Reported from the loop, not from inside the caller's work.
            const int error = errno;
            QMetaObject::invokeMethod(this, [this, error] { fail(error); }, Qt::QueuedConnection);
            return;
        }
        sent = n > 0 ? n : 0;
        if (sent == data.size())
            return;
    }
    // Example: 10,000 bytes of which send takes 6,000 queue the other 4,000 and add 4,000 to
    // m_toWrite; only those are later reported through bytesWritten.
    m_writeQueue.push_back(sent ? data.mid(sent) : data);
    m_toWrite += data.size() - sent;
    updateNotifiers();
}

void StreamSocket::shutdownWrite()
{
    // The half-close itself happens in updateNotifiers once the queue is empty, which may be right
    // now.
    m_shutdownRequested = true;
    updateNotifiers();
}

void StreamSocket::abort()
{
    if (m_fd < 0)
        return;
    // The notifiers go before the descriptor is closed, and m_fd = -1 makes every later call
    // return early.
    delete m_readNotifier;
    delete m_writeNotifier;
    m_readNotifier = m_writeNotifier = nullptr;
    m_hangUpProbe->stop();
    ::close(m_fd);
    m_fd = -1;
    m_writeQueue.clear();
    m_toWrite = 0;
}

void StreamSocket::readFromSystem()
{
    if (m_fd < 0)
        return;
    bool gotData = false;
    if (m_readBuffer.isEmpty())
        m_readBuffer.reserve(m_readBufferSize); // filled in place, no copy while it grows
    // Stops at the peer's FIN, at the buffer's bound or when the system has no more bytes.
    while (!m_eof && m_readBuffer.size() < m_readBufferSize) {
        const qint64 room = qMin(ReadChunk, m_readBufferSize - m_readBuffer.size());
        const qsizetype old = m_readBuffer.size();
        m_readBuffer.resize(old + room);
        // The buffer is grown first and recv writes into it in place; a short read trims it to n,
        // a failed or empty one restores the old size.
        const ssize_t n = ::recv(m_fd, m_readBuffer.data() + old, size_t(room), 0);
        if (n > 0) {
            m_readBuffer.resize(old + n);
            gotData = true;
            continue;
        }
        m_readBuffer.resize(old);
        // recv returning 0 is the peer's FIN; from then on reading stays off.
        if (n == 0) {
            m_eof = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(errno);
            return;
        }
        break;
    }
    updateNotifiers();
    // readyRead comes before peerFinishedSending, so a receiver handles the last bytes before it
    // learns the peer has finished.
    if (gotData)
        Q_EMIT readyRead();
    // m_peerFinished keeps this to one emission, also when the probe has already reported the FIN.
    if (m_eof && !m_peerFinished) {
        m_peerFinished = true;
        Q_EMIT peerFinishedSending();
    }
}

void StreamSocket::writeToSystem()
{
    qint64 written = 0;
    while (m_fd >= 0 && !m_writeQueue.empty()) {
        const QByteArray &front = m_writeQueue.front();
        const ssize_t n = ::send(m_fd, front.constData() + m_writeOffset, size_t(front.size() - m_writeOffset),
                                 MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            fail(errno);
            return;
        }
        // m_writeOffset marks how much of the front buffer has gone; e.g. 4,000 queued and send
        // taking 1,500 leaves offset 1,500 and the front in place.
        written += n;
        m_toWrite -= n;
        m_writeOffset += n;
        if (m_writeOffset == front.size()) {
            m_writeQueue.pop_front();
            m_writeOffset = 0;
        }
    }
    updateNotifiers();
    // Counts only bytes that had to wait in the queue.
    if (written > 0)
        Q_EMIT bytesWritten(written);
}

void StreamSocket::probeForHangUp()
{
    if (m_fd < 0 || m_peerFinished)
        return;
    // POLLRDHUP asks for the peer's half-close without reading the bytes still waiting; a timeout
    // of 0 keeps the check from blocking.
    pollfd p{m_fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        // Once reported here, readFromSystem will not emit the signal again at the later EOF.
        m_peerFinished = true;
        m_hangUpProbe->stop();
        Q_EMIT peerFinishedSending();
    }
}

void StreamSocket::updateNotifiers()
{
    if (m_fd < 0)
        return;
    // Reading pauses while the buffer is full and stops for good after the FIN.
    const bool reading = !m_eof && m_readBuffer.size() < m_readBufferSize;
    m_readNotifier->setEnabled(reading);
    // While our reading is paused, the peer's FIN would go unseen behind
    // the bytes we have not read; look for it now and then.
    if (!reading && !m_eof && !m_peerFinished) {
        if (!m_hangUpProbe->isActive())
            m_hangUpProbe->start();
    } else {
        m_hangUpProbe->stop();
    }
    // Enabled only while something is queued, since a writable socket would otherwise fire the
    // notifier continually.
    m_writeNotifier->setEnabled(!m_writeQueue.empty());
    // m_shutdownDone makes SHUT_WR happen once, and only after the last queued byte has been sent.
    if (m_writeQueue.empty() && m_shutdownRequested && !m_shutdownDone) {
        m_shutdownDone = true;
        ::shutdown(m_fd, SHUT_WR);
    }
}

void StreamSocket::fail(int error)
{
    // The text comes from the error number, then abort closes the socket, so isOpen() is already
    // false when failed is emitted.
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    abort();
    Q_EMIT failed(reason);
}
