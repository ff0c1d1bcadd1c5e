/*
 * Shortens message bodies on their way to a log sink. add() passes every non-body piece on at
 * once. A body passes whole when wantFullBodies says so; otherwise a head phase passes its first
 * lines and a tail phase holds only its last few lines and counts the rest. A body ends on its
 * "\r\n.\r\n" end-of-data line, on the next non-body piece, or on finish(). endBody() then sends
 * one Omitted note, followed by the held tail, and resets the per-body state.
 */
#include "BodyShortener.h"

#include "LogFormat.h"

#include <QLocale>
#include <cstring>

namespace {

// Four whole lines are held: in a complete body the last one is the "." line, and three body lines
// should still show above it.
constexpr int KeptWithEnd = BodyShortener::TailLines + 1; // the end-of-data line comes on top

// Length of the line starting at from, its LF included, or -1 when no LF follows; for "ab\ncd"
// from 0 this gives 3.
qsizetype lineLength(const QByteArray &bytes, qsizetype from)
{
    const void *lf = std::memchr(bytes.constData() + from, '\n', size_t(bytes.size() - from));
    return lf ? static_cast<const char *>(lf) - (bytes.constData() + from) + 1 : -1;
}

} // namespace

LogKind LogKindOf(TrafficKind kind)
{
    switch (kind) {
    case TrafficKind::Client:
        return LogKind::Client;
    case TrafficKind::Server:
        return LogKind::Server;
    case TrafficKind::Header:
        return LogKind::Header;
    case TrafficKind::Body:
        return LogKind::Body;
    case TrafficKind::Own:
        return LogKind::Own;
    case TrafficKind::Separator:
        return LogKind::Separator;
    }
    // Reached only for a value outside the enumeration.
    return LogKind::Client;
}

BodyShortener::BodyShortener(LogSink &sink, std::function<bool()> wantFullBodies)
    : m_sink(sink)
    , m_wantFullBodies(std::move(wantFullBodies))
{
}

namespace {
QByteArray countLine(const QString &pattern, qint64 lines, qint64 bytes)
{
    // Fixed German number format, so 1234 lines read "1.234 Zeilen"; only a count of exactly one
    // takes the singular noun.
    const QLocale german(QLocale::German, QLocale::Germany);
    return pattern
        .arg(german.toString(lines), lines == 1 ? QStringLiteral("Zeile") : QStringLiteral("Zeilen"),
             german.toString(bytes), bytes == 1 ? QStringLiteral("Byte") : QStringLiteral("Bytes"))
        .toUtf8();
}
} // namespace

QByteArray BodyShortener::OmittedLine(qint64 lines, qint64 bytes)
{
    return countLine(QStringLiteral("\u2026 %1 %2 (%3 %4) nicht angezeigt \u2026\n"), lines, bytes);
}

QByteArray BodyShortener::HeldBackLine(qint64 lines, qint64 bytes)
{
    return countLine(QStringLiteral("\u2026 %1 %2 (%3 %4) bisher nicht angezeigt \u2026\n"), lines, bytes);
}

BodyShortener::HeldBack BodyShortener::heldBack() const
{
    if (m_phase != Phase::Tail)
        return {};
    // An unfinished or too long partial line counts as one more line. Example: 990 omitted lines
    // of 50000 bytes, 4 held lines and an unfinished "abc" (200 bytes held in all) give 995 lines
    // and 50200 bytes.
    const bool unfinished = !m_tail.isEmpty() && !m_tail.endsWith('\n');
    return {m_omittedLines + m_tailLines + (unfinished || m_partialTooLong ? 1 : 0),
            m_omittedBytes + m_tail.size()};
}

void BodyShortener::add(TrafficKind kind, QByteArrayView bytes, bool dropped)
{
    if (kind == TrafficKind::Body) {
        if (m_phase == Phase::NoBody)
            startBody();
        addBody(bytes);
        return;
    }
    // Anything else means the body is over, whether or not its end was seen.
    if (m_phase != Phase::NoBody)
        endBody();
    // A separator's own bytes are ignored; empty pieces of the other kinds are not logged.
    if (kind == TrafficKind::Separator)
        m_sink.logPiece(LogKind::Separator, SeparatorLine(), false);
    else if (!bytes.isEmpty())
        m_sink.logPiece(LogKindOf(kind), bytes, dropped);
}

void BodyShortener::finish()
{
    if (m_phase != Phase::NoBody)
        endBody();
}

void BodyShortener::startBody()
{
    // Asked once per body; with no callback the body is shortened.
    m_phase = (m_wantFullBodies && m_wantFullBodies()) ? Phase::Full : Phase::Head;
    m_headLines = 0;
    m_headBytes = 0;
    m_tail.clear();
    m_tailLines = 0;
    m_partialTooLong = false;
    m_omittedLines = 0;
    m_omittedBytes = 0;
    m_lastSize = 0;
}

void BodyShortener::addBody(QByteArrayView bytes)
{
    // Remember the last five bytes: "\r\n.\r\n" there is the end of data.
    for (qsizetype i = qMax<qsizetype>(0, bytes.size() - 5); i < bytes.size(); ++i) {
        // A window over the body's last five bytes, kept across pieces: a piece ending "\r\n."
        // followed by one holding "\r\n" still leaves "\r\n.\r\n" here.
        if (m_lastSize == 5) {
            std::memmove(m_last, m_last + 1, 4);
            m_lastSize = 4;
        }
        m_last[m_lastSize++] = bytes[i];
    }

    if (m_phase == Phase::Full) {
        if (!bytes.isEmpty())
            m_sink.logPiece(LogKind::Body, bytes, false);
    } else if (m_phase == Phase::Head) {
        const char *data = bytes.data();
        qsizetype cut = 0;
        // Counts lines up to HeadLines; with no further LF the rest of the piece goes as an
        // unfinished line.
        while (m_headLines < HeadLines && cut < bytes.size()) {
            const void *lf = std::memchr(data + cut, '\n', size_t(bytes.size() - cut));
            if (!lf) {
                cut = bytes.size();
                break;
            }
            cut = static_cast<const char *>(lf) - data + 1;
            ++m_headLines;
        }
        // A body without line ends must not pass whole either.
        if (m_headBytes + cut > HeadBytes)
            cut = HeadBytes - m_headBytes;
        // Example: m_headBytes at 1048000 and a 1000-byte cut is cut to 576, which reaches
        // HeadBytes, so the phase turns to Tail and the other 424 bytes go to addTail.
        m_headBytes += cut;
        if (cut > 0)
            m_sink.logPiece(LogKind::Body, bytes.first(cut), false);
        if (m_headLines >= HeadLines || m_headBytes >= HeadBytes)
            m_phase = Phase::Tail;
        if (cut < bytes.size())
            addTail(bytes.sliced(cut));
    } else {
        addTail(bytes);
    }

    if (bodyHasEnded())
        endBody();
}

bool BodyShortener::bodyHasEnded() const
{
    // The window matches in any phase, so a Full body ends here too.
    if (m_lastSize == 5 && std::memcmp(m_last, "\r\n.\r\n", 5) == 0)
        return true;
    // An empty body: the end-of-data line right after the header.
    return m_lastSize == 3 && m_headBytes == 3 && m_phase == Phase::Head && std::memcmp(m_last, ".\r\n", 3) == 0;
}

void BodyShortener::addTail(QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype pos = 0;
    // Whole lines one by one while few; a long run of them goes in bulk.
    while (pos < bytes.size()) {
        const void *lfp = std::memchr(data + pos, '\n', size_t(bytes.size() - pos));
        if (!lfp) {
            // The unfinished line: held, unless it grows past the bound.
            if (m_partialTooLong) {
                m_omittedBytes += bytes.size() - pos;
            } else {
                m_tail.append(data + pos, bytes.size() - pos);
                // Bytes after the held tail's last LF; past LongTailLine they leave m_tail, and
                // later bytes of that line are only counted.
                const qsizetype partial = m_tail.size() - (m_tail.lastIndexOf('\n') + 1);
                if (partial > LongTailLine) {
                    m_omittedBytes += partial;
                    m_tail.chop(partial);
                    m_partialTooLong = true;
                }
            }
            return;
        }
        const qsizetype end = static_cast<const char *>(lfp) - data + 1;
        if (m_partialTooLong) {
            // The too long line is shown by the count, so are all lines before it.
            m_omittedBytes += end - pos;
            // The Omitted note stands before the shown tail, so no line older than a left-out one
            // may stay shown.
            omitAllTailLines();
            ++m_omittedLines;
            m_partialTooLong = false;
        } else {
            const qsizetype held = m_tail.size() - (m_tail.lastIndexOf('\n') + 1);
            m_tail.append(data + pos, end - pos);
            ++m_tailLines;
            // held is the part of this line already in m_tail; a finished line over LongTailLine
            // is left out together with all held lines, otherwise a fifth held line pushes out the
            // oldest.
            if (held + (end - pos) > LongTailLine)
                omitAllTailLines();
            else if (m_tailLines > KeptWithEnd)
                omitTailLine();
        }
        pos = end;

        // Many lines left in this piece: count all but the last few at once.
        if (m_tailLines == KeptWithEnd && !m_partialTooLong) {
            // The last KeptWithEnd whole lines start after the LF before them.
            qsizetype lastFew = -1;
            qsizetype scan = bytes.size();
            for (int seen = 0; seen <= KeptWithEnd; ++seen) {
                scan = QByteArrayView(data, scan).lastIndexOf('\n');
                // An LF before pos means that fewer than five whole lines remain in this piece, so
                // there is no bulk step.
                if (scan < pos)
                    break;
                if (seen == KeptWithEnd)
                    lastFew = scan + 1;
            }
            if (lastFew > pos) {
                // Lines from pos up to lastFew all go; so do the held ones.
                qsizetype lines = 0;
                // lastFew-1 is an LF, so memchr always finds one here.
                for (qsizetype p = pos; p < lastFew;) {
                    const void *lf = std::memchr(data + p, '\n', size_t(lastFew - p));
                    p = static_cast<const char *>(lf) - data + 1;
                    ++lines;
                }
                omitAllTailLines();
                m_omittedLines += lines;
                m_omittedBytes += lastFew - pos;
                pos = lastFew;
            }
        }
    }
}

void BodyShortener::omitTailLine()
{
    // With no whole line held, only a partial one, nothing changes.
    const qsizetype length = lineLength(m_tail, 0);
    if (length < 0)
        return;
    m_tail.remove(0, length);
    --m_tailLines;
    ++m_omittedLines;
    m_omittedBytes += length;
}

void BodyShortener::omitAllTailLines()
{
    // Only whole lines go; a trailing unfinished line stays in m_tail.
    const qsizetype whole = m_tail.lastIndexOf('\n') + 1;
    m_omittedBytes += whole;
    m_omittedLines += m_tailLines;
    m_tail.remove(0, whole);
    m_tailLines = 0;
}

void BodyShortener::endBody()
{
    const bool complete = bodyHasEnded();
    // An unfinished last line (a body cut off) counts as one of the tail's lines.
    const bool unfinished = !m_tail.isEmpty() && !m_tail.endsWith('\n');
    // A complete body shows four lines, the last being "."; a cut-off one shows three in all,
    // counting the unfinished line.
    const int keep = complete ? KeptWithEnd : TailLines - (unfinished ? 1 : 0);
    while (m_tailLines > keep)
        omitTailLine();
    // A line still over the bound at the end counts as one line, and the held lines before it go
    // with it.
    if (m_partialTooLong) {
        omitAllTailLines();
        ++m_omittedLines;
    }
    if (m_omittedLines > 0)
        m_sink.logPiece(LogKind::Omitted, OmittedLine(m_omittedLines, m_omittedBytes), false);
    if (!m_tail.isEmpty())
        m_sink.logPiece(LogKind::Body, m_tail, false);
    // m_lastSize is cleared so that the next body cannot match a stale end.
    m_phase = Phase::NoBody;
    m_tail.clear();
    m_tailLines = 0;
    m_partialTooLong = false;
    m_omittedLines = 0;
    m_omittedBytes = 0;
    m_lastSize = 0;
}
