#include "HeadlessLog.h"

#include "LogFormat.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QAbstractEventDispatcher>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char Pilcrow[] = "\xc2\xb6";

// For a terminal: as plain, but a control character other than TAB, LF and
// CR (C0, DEL, and C1 as UTF-8) is written as "\xNN", so that a peer cannot
// move the cursor, retitle the window or change colours.
void appendForTerminal(QByteArray &out, const char *p, const char *end)
{
    static constexpr char Hex[] = "0123456789abcdef";
    auto escape = [&out](unsigned char c) {
        const char text[4] = {'\\', 'x', Hex[c >> 4], Hex[c & 15]};
        out.append(text, 4);
    };
    const char *run = p;
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const bool c1 = c == 0xc2 && p + 1 < end && (static_cast<unsigned char>(p[1]) & 0xe0) == 0x80;
        if (c >= 0x20 && c != 0x7f && !c1)
            continue;
        if (c == '\t' || c == '\n') {
            continue;
        }
        out.append(run, p - run);
        if (c == '\r') {
            out.append(Pilcrow, 2);
            out.append('\r');
        } else if (c1) {
            escape(c);
            escape(static_cast<unsigned char>(*++p));
        } else {
            escape(c);
        }
        run = p + 1;
    }
    out.append(run, end - run);
}

const char *ansiCode(LogKind kind)
{
    switch (kind) {
    case LogKind::Client:
    case LogKind::Body:
        return "34";
    case LogKind::Server:
        return "31";
    case LogKind::Own:
        return "35";
    case LogKind::Separator:
    case LogKind::Omitted:
        return "32";
    case LogKind::Header:
        return "39"; // black would vanish on a dark terminal
    }
    return "39";
}

} // namespace

HeadlessLog::HeadlessLog(int fd, bool ansi, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_ansi(ansi)
    , m_shortener(*this, [this] { return m_forceFull || settingsWantFullBodies(); })
{
    // Written when the loop has nothing more to do and is about to sleep: one
    // write per turn, without a timer or a wake-up of its own.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (!m_buffer.isEmpty())
                writeOut();
        });
    m_sinceWrite.start();
}

HeadlessLog::~HeadlessLog()
{
    flush();
}

bool HeadlessLog::settingsWantFullBodies()
{
    // Asked at every message: read the file again only when it has changed.
    const QFileInfo file(RememberedIniFile());
    const QDateTime modified = file.exists() ? file.lastModified() : QDateTime();
    if (!m_settingsRead || modified != m_settingsModified) {
        m_settingsRead = true;
        m_settingsModified = modified;
        m_fullBodiesSetting = ReadIniValue(SettingsKeys::Section, SettingsKeys::LogBody, SettingsKeys::DefaultLogBody)
            == QLatin1String("1");
    }
    return m_fullBodiesSetting;
}

void HeadlessLog::traffic(TrafficKind kind, const QByteArray &bytes, bool dropped)
{
    m_shortener.add(kind, bytes, dropped);
    scheduleWrite();
}

void HeadlessLog::text(QByteArrayView bytes)
{
    m_buffer.append(bytes);
    scheduleWrite();
}

void HeadlessLog::scheduleWrite()
{
    if (m_buffer.isEmpty())
        return;
    // A loop that never rests still writes at least this often.
    if (m_buffer.size() >= FlushBytes || m_sinceWrite.elapsed() >= FlushIntervalMs)
        writeOut();
}

void HeadlessLog::flush()
{
    m_shortener.finish();
    writeOut();
}

void HeadlessLog::Format(QByteArray &out, LogKind kind, QByteArrayView bytes, bool dropped, bool ansi)
{
    const char *begin = bytes.data();
    const char *end = begin + bytes.size();
    if (!ansi) {
        if (dropped)
            out.append("[entfernt] ");
        AppendLogBytes(out, bytes);
        return;
    }
    out.append("\x1b[");
    out.append(ansiCode(kind));
    if (dropped)
        out.append(";9");
    out.append('m');
    // Our own texts need no escaping; the peers' do.
    if (kind == LogKind::Separator || kind == LogKind::Omitted)
        AppendLogBytes(out, bytes);
    else
        appendForTerminal(out, begin, end);
    out.append("\x1b[0m");
}

void HeadlessLog::logPiece(LogKind kind, QByteArrayView bytes, bool dropped)
{
    Format(m_buffer, kind, bytes, dropped, m_ansi);
}

void HeadlessLog::writeOut()
{
    m_sinceWrite.restart();
    const char *p = m_buffer.constData();
    qsizetype left = m_buffer.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // a closed or full stdout: the log is lost, the relay goes on
        p += n;
        left -= n;
    }
    // Keep the allocation: the next turn needs about as much again.
    m_buffer.resize(0);
}
