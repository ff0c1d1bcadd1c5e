#pragma once

#include "Traffic.h"

#include <QByteArray>
#include <QByteArrayView>
#include <functional>

// What the log shows: the relay's kinds and the note that stands for the
// body lines the log leaves out.
enum class LogKind : quint8 { Client, Server, Header, Body, Own, Separator, Omitted };

LogKind LogKindOf(TrafficKind kind);

// Where shortened traffic goes; bytes are valid only during the call.
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void logPiece(LogKind kind, QByteArrayView bytes, bool dropped) = 0;
};

// Keeps a big message body from pushing the dialogue and its header out of
// a bounded log: per message the first HeadLines and the last TailLines
// body lines pass, with one Omitted line in their place that says how many
// lines and bytes were left out. Every other piece passes unchanged, a
// separator as SeparatorLine(). Memory stays bounded whatever the body.
class BodyShortener
{
public:
    static constexpr int HeadLines = 100;
    static constexpr int TailLines = 3;
    static constexpr qsizetype HeadBytes = 1 << 20;      ///< the head ends here even before HeadLines
    static constexpr qsizetype LongTailLine = 16 * 1024; ///< longer tail lines count as left out

    // wantFullBodies is asked at the start of each body; true passes it whole.
    BodyShortener(LogSink &sink, std::function<bool()> wantFullBodies);

    void add(TrafficKind kind, QByteArrayView bytes, bool dropped);
    // Shows what a body still holds back (its tail), e.g. before the program ends.
    void finish();

    // The note for left-out lines, with its line end.
    static QByteArray OmittedLine(qint64 lines, qint64 bytes);

    // What the body on its way has not shown so far (nothing outside a
    // shortened body): a view may say so while a big message comes in.
    struct HeldBack {
        qint64 lines = 0;
        qint64 bytes = 0;
    };
    HeldBack heldBack() const;
    static QByteArray HeldBackLine(qint64 lines, qint64 bytes);

private:
    enum class Phase { NoBody, Full, Head, Tail };

    void startBody();
    void addBody(QByteArrayView bytes);
    void addTail(QByteArrayView bytes);
    void endBody();
    void omitTailLine();
    void omitAllTailLines();
    bool bodyHasEnded() const;

    LogSink &m_sink;
    std::function<bool()> m_wantFullBodies;
    Phase m_phase = Phase::NoBody;
    int m_headLines = 0;
    qsizetype m_headBytes = 0;
    QByteArray m_tail;         ///< the held tail: up to TailLines whole lines, then the unfinished one
    int m_tailLines = 0;       ///< whole lines in m_tail
    bool m_partialTooLong = false; ///< the unfinished line passed LongTailLine and is being left out
    qint64 m_omittedLines = 0;
    qint64 m_omittedBytes = 0;
    char m_last[5] = {};       ///< the body's last bytes, to see its end-of-data line
    int m_lastSize = 0;
};
