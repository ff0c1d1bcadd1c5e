#pragma once

#include "BodyShortener.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

// The traffic log of headless mode: formats pieces as bytes, collects them
// and writes them to a file descriptor when the event loop is about to
// sleep, at least every FlushIntervalMs while it is busy, and on flush().
// On a terminal lines are coloured, dropped ones struck through, and
// control characters a peer sent are shown escaped rather than obeyed.
class HeadlessLog : public QObject, private LogSink
{
    Q_OBJECT
public:
    static constexpr int FlushIntervalMs = 100;
    static constexpr qsizetype FlushBytes = 1 << 20; ///< written at once past this, so memory stays bounded

    // ansi: format for a terminal. Bodies are shortened unless the settings
    // ask for full bodies or setFullBodies(true) forces them.
    HeadlessLog(int fd, bool ansi, QObject *parent = nullptr);
    ~HeadlessLog() override; ///< flushes

    void setFullBodies(bool full) { m_forceFull = full; }

    void traffic(TrafficKind kind, const QByteArray &bytes, bool dropped);
    // Text written as it is, with the same buffering (status lines on stderr).
    void text(QByteArrayView bytes);
    // Writes everything collected so far, the held tail of a body included.
    void flush();

    // Appends a piece as the log shows it.
    static void Format(QByteArray &out, LogKind kind, QByteArrayView bytes, bool dropped, bool ansi);

private:
    void logPiece(LogKind kind, QByteArrayView bytes, bool dropped) override;
    void writeOut();
    void scheduleWrite();
    bool settingsWantFullBodies();

    int m_fd;
    bool m_ansi;
    bool m_forceFull = false;
    bool m_settingsRead = false;
    bool m_fullBodiesSetting = false;
    QDateTime m_settingsModified;
    BodyShortener m_shortener;
    QByteArray m_buffer;
    QElapsedTimer m_sinceWrite;
};
