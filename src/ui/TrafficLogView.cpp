/*
 * Shows relay traffic as a scrolling, selectable log kept in a ring of its own. append splits
 * incoming bytes at CR LF, CR or LF into Line records whose bytes lie in fixed-size blocks. trim
 * drops the oldest lines, and then whole blocks, once the line or byte limit is passed. Painting
 * lays out only the lines in view with QTextLayout, cached by absolute line number and dropped
 * when width or font change. Positions are (absolute line, column) pairs, so the top, caret and
 * anchor keep their meaning while lines leave at the front and are clamped where needed. Refreshes
 * are gathered by a debounce timer plus a cap, and a hidden view only marks itself dirty.
 */
#include "TrafficLogView.h"

#include "LogFormat.h"
#include "Message.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextLayout>
#include <cstring>

namespace {

// Bytes are stored in blocks of this size; reserveBytes keeps each line's bytes inside one block.
constexpr qint64 BlockSize = 256 * 1024;
constexpr int Margin = 4;
constexpr int WheelRows = 3;
// Once the layout cache holds more lines than this, refresh empties it and layouts are rebuilt on
// demand.
constexpr qsizetype MaxCachedLayouts = 1000;

QColor ColorFromColorRef(quint32 colorRef)
{
    // COLORREF keeps red in the low byte and blue in the third: 255 gives (255, 0, 0), and
    // 16711680 gives (0, 0, 255).
    return QColor(int(colorRef & 0xff), int((colorRef >> 8) & 0xff), int((colorRef >> 16) & 0xff));
}

// Bytes of the line end at the end of a line: CR LF, CR or LF.
int lineEndLength(const char *p, qsizetype n)
{
    // "ab\r\n" gives 2, "ab\r" or "ab\n" gives 1, and "ab" gives 0.
    if (n >= 2 && p[n - 2] == '\r' && p[n - 1] == '\n')
        return 2;
    if (n >= 1 && (p[n - 1] == '\n' || p[n - 1] == '\r'))
        return 1;
    return 0;
}

quint32 ColourFor(LogKind kind)
{
    switch (kind) {
    case LogKind::Client:
        return ColourRefFor(TrafficKind::Client);
    case LogKind::Server:
        return ColourRefFor(TrafficKind::Server);
    case LogKind::Header:
        return ColourRefFor(TrafficKind::Header);
    case LogKind::Body:
        return ColourRefFor(TrafficKind::Body);
    case LogKind::Own:
        return ColourRefFor(TrafficKind::Own);
    case LogKind::Separator:
    // The note about a held-back body shares the separator's dark green.
    case LogKind::Omitted:
        return ColourRefFor(TrafficKind::Separator);
    }
    return LogColour::Black;
}

} // namespace

// The cached layout of one line. It holds the QTextLayout and its row count, plus the struck
// ranges with their colours, because paintEvent draws its own strike line.
struct TrafficLogView::Layout {
    QTextLayout layout;
    int rows = 1;
    QList<QPair<int, int>> struck; ///< [from, to) in the text
    QList<quint32> struckColours;
};

TrafficLogView::TrafficLogView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_shortener(*this, [this] { return m_fullBodies; })
{
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // paintEvent fills the background itself.
    viewport()->setAutoFillBackground(false);
    // The debounce timer restarts with every change, while the cap runs from the first change
    // only. A steady stream of traffic therefore still refreshes at least every MaxDelayMs.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(DebounceMs);
    m_cap.setSingleShot(true);
    m_cap.setInterval(MaxDelayMs);
    connect(&m_debounce, &QTimer::timeout, this, &TrafficLogView::refresh);
    connect(&m_cap, &QTimer::timeout, this, &TrafficLogView::refresh);
}

TrafficLogView::~TrafficLogView() = default;

// ---- the ring --------------------------------------------------------------

void TrafficLogView::TrafficLog(const QByteArray &text, quint32 colour, bool mark)
{
    append(text, colour, mark);
}

void TrafficLogView::traffic(TrafficKind kind, const QByteArray &bytes, bool dropped)
{
    m_shortener.add(kind, bytes, dropped);
    // A body held back appends nothing, yet its note has to grow.
    if (kind == TrafficKind::Body)
        scheduleRefresh();
}

void TrafficLogView::logPiece(LogKind kind, QByteArrayView bytes, bool dropped)
{
    // Separators get NoWrap so they stay on one row, and append closes any open line before them.
    append(bytes, ColourFor(kind), dropped, kind == LogKind::Separator ? NoWrap : 0);
}

void TrafficLogView::setFullBodies(bool full)
{
    if (m_fullBodies == full)
        return;
    m_fullBodies = full;
    Q_EMIT fullBodiesChanged(full);
}

void TrafficLogView::setMaximumLineCount(int lines)
{
    // At least one line is kept; trim drops the surplus lines at once.
    m_maxLines = qMax(1, lines);
    trim();
    scheduleRefresh();
}

void TrafficLogView::append(QByteArrayView bytes, quint32 colour, bool struck, quint8 extraFlags)
{
    const char *p = bytes.data();
    const char *end = p + bytes.size();
    if (p == end)
        return;
    // The held-back note is always the last line. Removing it first puts new bytes after the real
    // last line, and the next refresh puts the note back.
    removeProvisional();
    // The last line is about to change, either by more bytes or by its CR gaining an LF, so its
    // cached layout is dropped.
    if (!m_lines.empty() && (m_open || (m_lines.back().flags & EndsWithCr)))
        m_layouts.remove(lastLine());

    // An LF right after a line that ended in CR completes that line end.
    if (!m_lines.empty() && (m_lines.back().flags & EndsWithCr)) {
        m_lines.back().flags &= ~EndsWithCr;
        if (*p == '\n') {
            std::memcpy(reserveBytes(1), p, 1);
            ++p;
        }
    }
    // The separator always stands on a line of its own.
    if ((extraFlags & NoWrap) && m_open) {
        m_open = false;
    }
    while (p < end) {
        // The LF is searched first and a CR only before it, so whichever line end comes first in
        // the piece decides.
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
        const char *stop = lf ? lf : end;
        const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(stop - p)));
        const char *lineEnd = end;
        quint8 endFlags = 0;
        bool ended = true;
        if (cr) {
            // CR LF ends the line after both bytes, and a lone CR ends it after the CR. A CR that
            // is the last byte of the piece is flagged EndsWithCr, so an LF in the next piece can
            // still join it.
            if (cr + 1 < end && cr[1] == '\n') {
                lineEnd = cr + 2;
            } else {
                lineEnd = cr + 1;
                if (lineEnd == end)
                    endFlags = EndsWithCr;
            }
        } else if (lf) {
            lineEnd = lf + 1;
        } else {
            // With no line end, the bytes stay on an open line that the next piece continues.
            ended = false;
        }
        appendToLine(p, lineEnd - p, colour, struck, extraFlags);
        if (ended) {
            m_lines.back().flags |= Ended | endFlags;
            m_open = false;
        }
        p = lineEnd;
    }
    // A separator without a line end still closes its line, so the traffic after it does not
    // continue that line.
    if ((extraFlags & NoWrap) && m_open)
        m_open = false;
    trim();
    scheduleRefresh();
}

void TrafficLogView::appendToLine(const char *data, qsizetype size, quint32 colour, bool struck, quint8 extraFlags)
{
    if (!m_open) {
        startLine(colour, struck, extraFlags);
    } else {
        Line &line = m_lines.back();
        // A line with several styles keeps a list of style changes in m_styles, keyed by absolute
        // line number. A plain line keeps its one colour and strike in its own fields and flags.
        QList<StyleChange> *changes = (line.flags & Mixed) ? &m_styles[lastLine()] : nullptr;
        const quint32 lastColour = changes ? changes->last().colour : line.colour;
        const bool lastStruck = changes ? changes->last().struck : (line.flags & Struck);
        if (lastColour != colour || lastStruck != struck) {
            if (!changes) {
                line.flags |= Mixed;
                changes = &m_styles[lastLine()];
                // Turning a plain line into a mixed one first records its old style at offset 0,
                // then the new style at the current size. For example, "MAIL " in blue followed by
                // "250" in red gives {0, blue} and {5, red}.
                changes->append({0, line.colour, bool(line.flags & Struck)});
            }
            changes->append({line.size, colour, struck});
        }
    }
    while (size > 0) {
        // Once a line holds MaxLineBytes, the rest goes onto a new line flagged Continued.
        // toPlainText, logText and selectedText join such a line to the one before it without a
        // newline.
        qsizetype room = MaxLineBytes - qsizetype(m_lines.back().size);
        if (room <= 0) {
            // A line without end this long would take the view's time on every paint.
            m_open = false;
            startLine(colour, struck, quint8(extraFlags | Continued));
            room = MaxLineBytes;
        }
        qsizetype n = qMin(size, room);
        if (n < size) {
            // Break between characters, not inside one.
            qsizetype k = n;
            // UTF-8 continuation bytes look like 10xxxxxx, so stepping back over them moves the
            // cut before a lead byte. If every byte back to 0 is a continuation byte, k reaches 0
            // and the cut stays at n.
            while (k > 0 && (static_cast<unsigned char>(data[k]) & 0xc0) == 0x80)
                --k;
            if (k > 0)
                n = k;
        }
        std::memcpy(reserveBytes(n), data, size_t(n));
        data += n;
        size -= n;
    }
}

void TrafficLogView::startLine(quint32 colour, bool struck, quint8 flags)
{
    Line line;
    line.start = m_end;
    line.colour = colour;
    // Only NoWrap and Continued come from the caller; Ended, Mixed and the line-end flags are set
    // later.
    line.flags = quint8((flags & (NoWrap | Continued)) | (struck ? Struck : 0));
    m_lines.push_back(line);
    m_open = true;
}

char *TrafficLogView::reserveBytes(qsizetype size)
{
    Line &line = m_lines.back();
    // bytesOf needs a line's bytes in one piece. So when the block is full, the growing line's
    // bytes are copied into the new block and its start moves there. The old copy stays behind
    // until trim frees that block.
    if (m_blocks.empty() || m_blockUsed + size > BlockSize) {
        // The growing line moves to a fresh block, so that its bytes stay in one piece.
        auto block = std::make_unique<char[]>(size_t(BlockSize));
        if (line.size > 0)
            std::memcpy(block.get(), bytesOf(line), line.size);
        m_blocks.push_back(std::move(block));
        // Offsets are absolute: the block number times BlockSize plus the offset within it. For
        // example, with m_firstBlock 3 and two blocks, a line moved to the new block starts at 4 *
        // 262144 = 1048576.
        line.start = (m_firstBlock + qint64(m_blocks.size()) - 1) * BlockSize;
        m_blockUsed = line.size;
    }
    char *out = m_blocks.back().get() + m_blockUsed;
    m_blockUsed += size;
    // m_end is the absolute offset just after the last byte written.
    m_end = (m_firstBlock + qint64(m_blocks.size()) - 1) * BlockSize + m_blockUsed;
    line.size += quint32(size);
    m_bytes += size;
    return out;
}

const char *TrafficLogView::bytesOf(const Line &line) const
{
    // The absolute start divided by BlockSize gives the block number, and subtracting m_firstBlock
    // gives its index in m_blocks.
    return m_blocks[size_t(line.start / BlockSize - m_firstBlock)].get() + line.start % BlockSize;
}

void TrafficLogView::trim()
{
    // Lines go while there are more than m_maxLines of them, or while the bytes exceed MaxBytes.
    // The byte limit never removes the last line.
    while (m_lines.size() > size_t(m_maxLines) || (m_bytes > MaxBytes && m_lines.size() > 1)) {
        const Line &line = m_lines.front();
        m_bytes -= line.size;
        if (line.flags & Mixed)
            m_styles.remove(m_firstLine);
        // Styles and layouts are keyed by absolute line number, so they leave together with their
        // line.
        m_layouts.remove(m_firstLine);
        m_lines.pop_front();
        ++m_firstLine;
    }
    if (m_lines.empty())
        m_open = false;
    // A block is freed only when the first remaining line starts in a later block. With lines
    // left, the block written to last is kept.
    while (m_blocks.size() > 1 && (m_lines.empty() || m_lines.front().start >= (m_firstBlock + 1) * BlockSize)) {
        m_blocks.pop_front();
        ++m_firstBlock;
    }
}

void TrafficLogView::removeProvisional()
{
    if (m_lines.empty() || !(m_lines.back().flags & Provisional))
        return;
    const Line line = m_lines.back();
    m_layouts.remove(lastLine());
    m_lines.pop_back();
    m_bytes -= line.size;
    // Its bytes were the last ones written: give the space back.
    if (line.start + line.size == m_end && m_blockUsed >= line.size) {
        m_blockUsed -= line.size;
        m_end -= line.size;
    }
}

void TrafficLogView::showHeldBack()
{
    // A big body can take minutes to arrive: say how far it has got.
    removeProvisional();
    const BodyShortener::HeldBack held = m_shortener.heldBack();
    // No note is shown when nothing is held back, or while a line is still open and the body may
    // continue on it.
    if (held.lines == 0 || m_open)
        return;
    const QByteArray text = BodyShortener::HeldBackLine(held.lines, held.bytes);
    startLine(ColourFor(LogKind::Omitted), false, 0);
    std::memcpy(reserveBytes(text.size()), text.constData(), size_t(text.size()));
    // Provisional marks the note for removeProvisional at the next append or refresh.
    m_lines.back().flags |= Ended | Provisional;
    m_open = false;
    trim();
}

void TrafficLogView::Clear()
{
    // m_firstLine moves past the cleared lines, so absolute numbers are not reused and cached keys
    // cannot point at new lines.
    m_firstLine += qint64(m_lines.size());
    m_lines.clear();
    m_blocks.clear();
    m_firstBlock = 0;
    m_end = 0;
    m_blockUsed = 0;
    m_bytes = 0;
    m_styles.clear();
    m_open = false;
    m_layouts.clear();
    m_top = {m_firstLine, 0};
    m_anchor = m_caret = {m_firstLine, 0};
    // After clearing, the view follows the end again.
    m_follow = true;
    scheduleRefresh();
}

// ---- what lines show -------------------------------------------------------

QString TrafficLogView::shownText(qint64 absLine, QList<QPair<int, StyleChange>> *styles) const
{
    const Line &line = lineAt(absLine);
    const char *bytes = line.size ? bytesOf(line) : nullptr;
    // The line-end bytes are not shown, except that a CR among them becomes a pilcrow: "ab\r\n"
    // shows "ab¶" and "ab\n" shows "ab".
    const qsizetype endLength = (line.flags & Ended) ? lineEndLength(bytes, line.size) : 0;
    const qsizetype content = qsizetype(line.size) - endLength;
    const bool cr = endLength > 0 && bytes[content] == '\r';

    QList<StyleChange> single{{0, line.colour, bool(line.flags & Struck)}};
    const QList<StyleChange> &changes = (line.flags & Mixed) ? m_styles[absLine] : single;
    QString text;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        // Offsets are clamped to the content, so a style change that falls within the line end
        // adds no text.
        const qsizetype from = qMin<qsizetype>(changes[i].offset, content);
        const qsizetype to = i + 1 < changes.size() ? qMin<qsizetype>(changes[i + 1].offset, content) : content;
        // Style positions are recorded in QString units, since UTF-8 bytes and characters differ.
        // The last entry is kept even when empty, so every line reports at least one style.
        if (styles && (to > from || i + 1 == changes.size()))
            styles->append({int(text.size()), changes[i]});
        if (to > from)
            text += QString::fromUtf8(bytes + from, to - from);
    }
    if (cr)
        text += QChar(0x00B6);
    return text;
}

QString TrafficLogView::lineText(int line) const
{
    if (line < 0 || line >= lineCount())
        return {};
    return shownText(m_firstLine + line);
}

QList<TrafficLogView::Run> TrafficLogView::lineRuns(int line) const
{
    QList<Run> runs;
    if (line < 0 || line >= lineCount())
        return runs;
    QList<QPair<int, StyleChange>> styles;
    const QString text = shownText(m_firstLine + line, &styles);
    for (qsizetype i = 0; i < styles.size(); ++i) {
        const int from = styles[i].first;
        const int to = i + 1 < styles.size() ? styles[i + 1].first : int(text.size());
        if (to > from || runs.isEmpty())
            runs.append({text.mid(from, to - from), styles[i].second.colour, styles[i].second.struck});
    }
    return runs;
}

QString TrafficLogView::toPlainText() const
{
    QString out;
    for (qint64 l = m_firstLine; l <= lastLine(); ++l) {
        out += shownText(l);
        // A line without its own end joins the next one only if that line is Continued; otherwise
        // the lines were shown apart and get a newline.
        const bool nextContinues = l < lastLine() && (lineAt(l + 1).flags & Continued);
        if ((lineAt(l).flags & Ended) || (l < lastLine() && !nextContinues))
            out += QLatin1Char('\n');
    }
    return out;
}

QByteArray TrafficLogView::logText() const
{
    QByteArray out;
    // Leaves some room above the stored bytes for pilcrows and prefixes; append grows the array
    // beyond it if needed.
    out.reserve(m_bytes + m_bytes / 16);
    for (qint64 l = m_firstLine; l <= lastLine(); ++l) {
        const Line &line = lineAt(l);
        // A struck line gets the "[entfernt] " prefix once, not again on its continuations.
        if ((line.flags & Struck) && !(line.flags & Continued))
            out.append("[entfernt] ");
        if (line.size)
            AppendLogBytes(out, QByteArrayView(bytesOf(line), line.size));
        // The raw bytes carry their own line ends, so an LF is added only after a line without one
        // that is not continued.
        if (!(line.flags & Ended) && l < lastLine() && !(lineAt(l + 1).flags & Continued))
            out.append('\n');
    }
    return out;
}

bool TrafficLogView::saveTo(const QString &fileName) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, which returns
    // false if any write failed.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(logText());
    return file.commit();
}

// ---- selection -------------------------------------------------------------

TrafficLogView::Pos TrafficLogView::clampPos(Pos pos) const
{
    if (m_lines.empty())
        return {m_firstLine, 0};
    if (pos.line < m_firstLine)
        return {m_firstLine, 0};
    if (pos.line > lastLine())
        pos = {lastLine(), int(shownText(lastLine()).size())};
    return pos;
}

bool TrafficLogView::hasSelection() const
{
    // Both ends are clamped first, so a selection whose lines were all trimmed counts as empty.
    return !m_lines.empty() && clampPos(m_anchor) != clampPos(m_caret);
}

QString TrafficLogView::selectedText() const
{
    if (!hasSelection())
        return {};
    const Pos from = qMin(clampPos(m_anchor), clampPos(m_caret));
    const Pos to = qMax(clampPos(m_anchor), clampPos(m_caret));
    QString out;
    for (qint64 l = from.line; l <= to.line; ++l) {
        const QString text = shownText(l);
        const int a = l == from.line ? qMin(from.column, int(text.size())) : 0;
        const int b = l == to.line ? qMin(to.column, int(text.size())) : int(text.size());
        out += text.mid(a, b - a);
        // Uses the same joining rule as toPlainText: continued lines get no newline between them.
        if (l < to.line && !(lineAt(l + 1).flags & Continued))
            out += QLatin1Char('\n');
    }
    return out;
}

void TrafficLogView::selectAll()
{
    if (m_lines.empty())
        return;
    m_anchor = {m_firstLine, 0};
    m_caret = {lastLine(), int(shownText(lastLine()).size())};
    viewport()->update();
}

void TrafficLogView::copy() const
{
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

// ---- view ------------------------------------------------------------------

void TrafficLogView::scheduleRefresh()
{
    // A hidden log (another page in front, or the window in the tray) only collects.
    if (!isVisible()) {
        m_dirty = true;
        return;
    }
    m_debounce.start();
    if (!m_cap.isActive())
        m_cap.start();
}

void TrafficLogView::refresh()
{
    // Stopping both timers means one refresh serves the whole burst, whichever timer fired.
    m_debounce.stop();
    m_cap.stop();
    if (!isVisible()) {
        m_dirty = true;
        return;
    }
    m_dirty = false;
    // The note goes in before bottomTop is measured, so the bottom includes it.
    showHeldBack();
    if (viewport()->width() != m_layoutWidth)
        invalidateLayouts();
    if (m_layouts.size() > MaxCachedLayouts)
        m_layouts.clear();
    const Pos bottom = bottomTop();
    if (m_top.line < m_firstLine)
        m_top = {m_firstLine, 0};
    // When following, or when the top lies beyond the bottom after trimming, the view jumps to the
    // bottom.
    if (m_follow || m_top > bottom)
        m_top = bottom;
    updateScrollBar();
    viewport()->update();
}

void TrafficLogView::invalidateLayouts()
{
    m_layouts.clear();
    m_layoutWidth = viewport()->width();
}

int TrafficLogView::rowHeight() const
{
    return qMax(1, fontMetrics().lineSpacing());
}

int TrafficLogView::visibleRows() const
{
    return qMax(1, viewport()->height() / rowHeight());
}

TrafficLogView::Layout &TrafficLogView::layoutFor(qint64 absLine)
{
    if (viewport()->width() != m_layoutWidth)
        invalidateLayouts();
    std::shared_ptr<Layout> &slot = m_layouts[absLine];
    if (slot)
        return *slot;
    slot = std::make_shared<Layout>();
    Layout &l = *slot;
    ++m_linesLaidOut;

    QList<QPair<int, StyleChange>> styles;
    const QString text = shownText(absLine, &styles);
    QList<QTextLayout::FormatRange> formats;
    for (qsizetype i = 0; i < styles.size(); ++i) {
        const int from = styles[i].first;
        const int to = i + 1 < styles.size() ? styles[i + 1].first : int(text.size());
        if (to <= from)
            continue;
        QTextLayout::FormatRange range;
        range.start = from;
        range.length = to - from;
        range.format.setForeground(ColorFromColorRef(styles[i].second.colour));
        formats.append(range);
        if (styles[i].second.struck) {
            l.struck.append({from, to});
            l.struckColours.append(styles[i].second.colour);
        }
    }
    l.layout.setText(text);
    l.layout.setFont(font());
    QTextOption option;
    option.setWrapMode((lineAt(absLine).flags & NoWrap) ? QTextOption::NoWrap
                                                        : QTextOption::WrapAtWordBoundaryOrAnywhere);
    l.layout.setTextOption(option);
    l.layout.setFormats(formats);
    l.layout.setCacheEnabled(true);
    const int width = qMax(1, viewport()->width() - 2 * Margin);
    const int height = rowHeight();
    int rows = 0;
    l.layout.beginLayout();
    for (QTextLine row = l.layout.createLine(); row.isValid(); row = l.layout.createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, rows * height));
        ++rows;
    }
    l.layout.endLayout();
    l.rows = qMax(1, rows);
    return l;
}

int TrafficLogView::rowsOf(qint64 absLine)
{
    return layoutFor(absLine).rows;
}

TrafficLogView::Pos TrafficLogView::bottomTop()
{
    if (m_lines.empty())
        return {m_firstLine, 0};
    const int visible = visibleRows();
    int rows = 0;
    for (qint64 l = lastLine(); l >= m_firstLine; --l) {
        const int r = rowsOf(l);
        // Rows are counted upward from the last line, and the line where they reach the visible
        // count becomes the top, with its first rows hidden. For example, with 10 visible rows, a
        // last line of 4 rows and one before it of 8 rows, 12 >= 10 gives top {that line, 2}: 6 of
        // its rows plus 4.
        if (rows + r >= visible)
            return {l, rows + r - visible};
        rows += r;
    }
    return {m_firstLine, 0};
}

bool TrafficLogView::isAtEnd() const
{
    // The const_cast is needed because bottomTop builds and caches layouts as it measures.
    return const_cast<TrafficLogView *>(this)->bottomTop() <= m_top;
}

QRect TrafficLogView::lineRect(int line)
{
    if (line < 0 || line >= lineCount())
        return {};
    const qint64 target = m_firstLine + line;
    const int height = rowHeight();
    // Starting above the top line's hidden rows, y adds or subtracts whole lines' rows until it
    // reaches the target line.
    int y = -m_top.column * height;
    for (qint64 l = m_top.line; l < target; ++l)
        y += rowsOf(l) * height;
    for (qint64 l = target; l < m_top.line; ++l)
        y -= rowsOf(l) * height;
    return QRect(Margin, y, viewport()->width() - 2 * Margin, rowsOf(target) * height);
}

int TrafficLogView::firstVisibleLine() const
{
    return int(m_top.line - m_firstLine);
}

void TrafficLogView::updateScrollBar()
{
    m_settingScrollBar = true;
    QScrollBar *bar = verticalScrollBar();
    const Pos bottom = bottomTop();
    // The scroll bar counts lines, not rows. Its range ends at the line bottomTop gives, and its
    // value is the top line.
    bar->setRange(0, int(bottom.line - m_firstLine));
    bar->setPageStep(visibleRows());
    bar->setSingleStep(1);
    // m_settingScrollBar makes scrollContentsBy ignore the changes made here.
    bar->setValue(int(m_top.line - m_firstLine));
    m_settingScrollBar = false;
}

void TrafficLogView::setTop(Pos top, bool byUser)
{
    const Pos bottom = bottomTop();
    if (top > bottom)
        top = bottom;
    if (top.line < m_firstLine)
        top = {m_firstLine, 0};
    m_top = top;
    if (byUser)
        m_follow = m_top >= bottom;
    updateScrollBar();
    viewport()->update();
}

void TrafficLogView::scrollContentsBy(int, int)
{
    if (m_settingScrollBar)
        return;
    const Pos bottom = bottomTop();
    Pos top{m_firstLine + verticalScrollBar()->value(), 0};
    // The scroll bar value carries no row, so reaching the bottom's line snaps to the exact bottom
    // position.
    if (top.line >= bottom.line)
        top = bottom;
    m_top = top;
    m_follow = m_top >= bottom;
    viewport()->update();
}

void TrafficLogView::scrollRows(int rows)
{
    if (m_lines.empty())
        return;
    Pos top = m_top;
    if (top.line < m_firstLine)
        top = {m_firstLine, 0};
    while (rows > 0 && top.line <= lastLine()) {
        const int r = rowsOf(top.line);
        if (top.column + rows < r) {
            top.column += rows;
            rows = 0;
        } else {
            rows -= r - top.column;
            ++top.line;
            top.column = 0;
        }
    }
    while (rows < 0) {
        if (top.column + rows >= 0) {
            top.column += rows;
            rows = 0;
        } else if (top.line > m_firstLine) {
            // Moving back to the last row of the previous line uses column + 1 rows.
            rows += top.column + 1;
            --top.line;
            top.column = rowsOf(top.line) - 1;
        } else {
            top.column = 0;
            rows = 0;
        }
    }
    setTop(top, true);
}

void TrafficLogView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    if (m_lines.empty())
        return;
    const int height = rowHeight();
    const QFontMetrics metrics = fontMetrics();
    // The strike line runs with a pixel of space above a hyphen, so that a
    // struck "X-Mailer" still reads as such (a usual strike-out covers it).
    const int strikeRise = qMin(metrics.ascent() - 1, 2 - metrics.boundingRect(QLatin1Char('-')).top());
    const Pos selFrom = qMin(clampPos(m_anchor), clampPos(m_caret));
    const Pos selTo = qMax(clampPos(m_anchor), clampPos(m_caret));
    const bool selection = selFrom != selTo;

    if (m_top.line < m_firstLine)
        m_top = {m_firstLine, 0};
    // The top line may be partly scrolled off, so drawing starts at a negative y.
    int y = -m_top.column * height;
    // Only lines that reach into the viewport are laid out and drawn.
    for (qint64 l = m_top.line; l <= lastLine() && y < viewport()->height(); ++l) {
        Layout &layout = layoutFor(l);
        QList<QTextLayout::FormatRange> highlight;
        if (selection && l >= selFrom.line && l <= selTo.line) {
            const int textSize = int(layout.layout.text().size());
            const int a = l == selFrom.line ? qMin(selFrom.column, textSize) : 0;
            const int b = l == selTo.line ? qMin(selTo.column, textSize) : textSize;
            QTextLayout::FormatRange range;
            range.start = a;
            range.length = b - a;
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            // An empty range is left out, so a selection ending at column 0 highlights nothing on
            // that line.
            if (b > a)
                highlight.append(range);
        }
        const QPointF origin(Margin, y);
        layout.layout.draw(&painter, origin, highlight);
        // A struck range may wrap over several rows, so each row gets its own segment, clipped to
        // that row's text.
        for (qsizetype s = 0; s < layout.struck.size(); ++s) {
            painter.setPen(ColorFromColorRef(layout.struckColours[s]));
            for (int r = 0; r < layout.layout.lineCount(); ++r) {
                const QTextLine row = layout.layout.lineAt(r);
                const int from = qMax(layout.struck[s].first, row.textStart());
                const int to = qMin(layout.struck[s].second, row.textStart() + row.textLength());
                if (to <= from)
                    continue;
                const qreal x1 = Margin + row.cursorToX(from);
                const qreal x2 = Margin + row.cursorToX(to);
                const int strikeY = y + qRound(row.y() + row.ascent()) - strikeRise;
                // The + 0.5 puts a one-pixel pen exactly on one pixel row.
                painter.drawLine(QPointF(x1, strikeY + 0.5), QPointF(x2, strikeY + 0.5));
            }
        }
        // The caret is drawn only while the view has focus.
        if (hasFocus() && l == clampPos(m_caret).line) {
            const int column = qMin(clampPos(m_caret).column, int(layout.layout.text().size()));
            layout.layout.drawCursor(&painter, origin, column);
        }
        y += layout.rows * height;
    }
}

void TrafficLogView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    scheduleRefresh();
}

void TrafficLogView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    // Refreshing right away catches up on everything collected while the view was hidden.
    refresh();
}

void TrafficLogView::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A new font changes row heights and text widths, so every cached layout is dropped.
        invalidateLayouts();
        scheduleRefresh();
    }
}

// ---- mouse and keys --------------------------------------------------------

TrafficLogView::Pos TrafficLogView::hitTest(const QPoint &point)
{
    if (m_lines.empty())
        return {m_firstLine, 0};
    const int height = rowHeight();
    int y = -m_top.column * height;
    const int py = qMax(0, point.y());
    // A point below the last line falls through to the end of the last line.
    for (qint64 l = qMax(m_top.line, m_firstLine); l <= lastLine(); ++l) {
        Layout &layout = layoutFor(l);
        if (py < y + layout.rows * height) {
            // The row is bounded to the line's rows, so a point at its lower edge still hits its
            // last row.
            const int r = qBound(0, (py - y) / height, layout.layout.lineCount() - 1);
            const QTextLine row = layout.layout.lineAt(r);
            return {l, row.isValid() ? row.xToCursor(point.x() - Margin) : 0};
        }
        y += layout.rows * height;
    }
    return {lastLine(), int(shownText(lastLine()).size())};
}

void TrafficLogView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Pos pos = hitTest(event->position().toPoint());
    m_caret = pos;
    // With Shift the anchor stays put and the click extends the selection.
    if (!(event->modifiers() & Qt::ShiftModifier))
        m_anchor = pos;
    // -1 makes the next vertical move take its x from the caret again.
    m_caretX = -1;
    m_selecting = true;
    viewport()->update();
}

void TrafficLogView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_selecting)
        return;
    QPoint point = event->position().toPoint();
    // Dragging past an edge scrolls on.
    if (point.y() < 0)
        scrollRows(-1);
    else if (point.y() >= viewport()->height())
        scrollRows(1);
    point.setY(qBound(0, point.y(), viewport()->height() - 1));
    m_caret = hitTest(point);
    viewport()->update();
}

void TrafficLogView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Only systems with a selection clipboard get the selected text on release.
        if (hasSelection() && clipboard->supportsSelection())
            clipboard->setText(selectedText(), QClipboard::Selection);
    }
}

void TrafficLogView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const Pos pos = hitTest(event->position().toPoint());
    const QString text = shownText(pos.line);
    int from = qMin(pos.column, int(text.size()));
    int to = from;
    // A word is the run of non-space characters around the click.
    while (from > 0 && !text.at(from - 1).isSpace())
        --from;
    while (to < text.size() && !text.at(to).isSpace())
        ++to;
    m_anchor = {pos.line, from};
    m_caret = {pos.line, to};
    viewport()->update();
}

void TrafficLogView::wheelEvent(QWheelEvent *event)
{
    // Each 120 units of wheel movement is one notch of WheelRows rows, and smaller deltas are
    // dropped. For example, 240 units away from the user scrolls 6 rows back.
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        scrollRows(-steps * WheelRows);
    event->accept();
}

void TrafficLogView::moveCaret(int key, bool extend)
{
    if (m_lines.empty())
        return;
    Pos c = clampPos(m_caret);
    const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown;
    auto rowStep = [this, &c](int direction) {
        Layout &layout = layoutFor(c.line);
        const QTextLine row = layout.layout.lineForTextPosition(qMin(c.column, int(layout.layout.text().size())));
        const int r = row.isValid() ? row.lineNumber() : 0;
        // The caret's x is remembered on the first vertical step, so passing through short rows
        // comes back to the same x on longer ones.
        if (m_caretX < 0)
            m_caretX = row.isValid() ? qRound(row.cursorToX(c.column)) : 0;
        int target = r + direction;
        qint64 line = c.line;
        // Moving up from a line's first row goes to the last row of the previous line; on the
        // first line the caret stays put.
        if (target < 0) {
            if (line == m_firstLine)
                return;
            --line;
            target = layoutFor(line).layout.lineCount() - 1;
        } else if (target >= layout.layout.lineCount()) {
            if (line == lastLine())
                return;
            ++line;
            target = 0;
        }
        const QTextLine to = layoutFor(line).layout.lineAt(qMax(0, target));
        c = {line, to.isValid() ? to.xToCursor(m_caretX) : 0};
    };
    switch (key) {
    case Qt::Key_Left:
        if (c.column > 0)
            c.column = layoutFor(c.line).layout.previousCursorPosition(c.column);
        else if (c.line > m_firstLine)
            c = {c.line - 1, int(shownText(c.line - 1).size())};
        break;
    case Qt::Key_Right:
        if (c.column < shownText(c.line).size())
            c.column = layoutFor(c.line).layout.nextCursorPosition(c.column);
        else if (c.line < lastLine())
            c = {c.line + 1, 0};
        break;
    case Qt::Key_Up:
        rowStep(-1);
        break;
    case Qt::Key_Down:
        rowStep(1);
        break;
    case Qt::Key_PageUp:
        // A page is visible rows minus one, keeping one row of context.
        for (int i = 0; i < visibleRows() - 1; ++i)
            rowStep(-1);
        break;
    case Qt::Key_PageDown:
        for (int i = 0; i < visibleRows() - 1; ++i)
            rowStep(1);
        break;
    case Qt::Key_Home:
        c.column = 0;
        break;
    case Qt::Key_End:
        c.column = int(shownText(c.line).size());
        break;
    default:
        break;
    }
    // Horizontal moves forget the remembered x.
    if (!vertical)
        m_caretX = -1;
    m_caret = c;
    if (!extend)
        m_anchor = c;
    ensureCaretVisible();
    viewport()->update();
}

void TrafficLogView::ensureCaretVisible()
{
    const Pos caret = clampPos(m_caret);
    Layout &layout = layoutFor(caret.line);
    const QTextLine row = layout.layout.lineForTextPosition(qMin(caret.column, int(layout.layout.text().size())));
    const int caretRow = row.isValid() ? row.lineNumber() : 0;
    // A caret row above the top becomes the new top row.
    if (Pos{caret.line, caretRow} < m_top) {
        setTop({caret.line, caretRow}, true);
        return;
    }
    // Rows from the top of the view down to the caret's row.
    const int visible = visibleRows();
    int rows = -m_top.column;
    for (qint64 l = m_top.line; l < caret.line; ++l) {
        rows += rowsOf(l);
        // Counting stops once past the view, which marks the caret as far below.
        if (rows > visible)
            break;
    }
    if (rows <= visible) {
        rows += caretRow;
        // Scrolls just enough for the caret's row to become the last visible row.
        if (rows >= visible)
            scrollRows(rows - visible + 1);
        return;
    }
    // Far below: the caret's row becomes the last one in view.
    Pos top{caret.line, caretRow};
    // Walks back visible - 1 rows from the caret's row to find the top, stopping at the first
    // line.
    for (int need = visible - 1; need > 0;) {
        if (top.column >= need) {
            top.column -= need;
            break;
        }
        need -= top.column + 1;
        if (top.line == m_firstLine) {
            top.column = 0;
            break;
        }
        --top.line;
        top.column = rowsOf(top.line) - 1;
    }
    setTop(top, true);
}

void TrafficLogView::keyPressEvent(QKeyEvent *event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
        if (control) {
            const Pos target = event->key() == Qt::Key_Home ? Pos{m_firstLine, 0}
                                                            : clampPos({lastLine() + 1, 0});
            m_caret = target;
            if (!extend)
                m_anchor = target;
            m_caretX = -1;
            ensureCaretVisible();
            viewport()->update();
            return;
        }
        // Home and End without Control move only within the line, in moveCaret.
        [[fallthrough]];
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        moveCaret(event->key(), extend);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

// ---- menu ------------------------------------------------------------------

QMenu *TrafficLogView::createContextMenu()
{
    auto *menu = new QMenu(this);
    QAction *copyAction = menu->addAction(QStringLiteral("&Kopieren"), this, &TrafficLogView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    // Copy is enabled only while there is a selection.
    copyAction->setEnabled(hasSelection());
    QAction *all = menu->addAction(QStringLiteral("Alles &markieren"), this, &TrafficLogView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!m_lines.empty());
    menu->addSeparator();
    menu->addAction(QStringLiteral("Protokoll &speichern \u2026"), this, &TrafficLogView::chooseSaveFile);
    menu->addSeparator();
    QAction *full = menu->addAction(QStringLiteral("Nachrichtentext &vollständig anzeigen"));
    full->setCheckable(true);
    full->setChecked(m_fullBodies);
    // The checkbox drives setFullBodies, which emits fullBodiesChanged only on a real change.
    connect(full, &QAction::toggled, this, &TrafficLogView::setFullBodies);
    return menu;
}

void TrafficLogView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu();
    // The menu deletes itself once it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TrafficLogView::chooseSaveFile()
{
    // Not exec(): the dialog must not hold the relay's event loop.
    auto *dialog = new QFileDialog(this, QStringLiteral("Protokoll speichern"),
                                   QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                                   QStringLiteral("Textdateien (*.txt);;Alle Dateien (*)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->selectFile(QStringLiteral("Veilpost-Protokoll.txt"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &file) {
        // If the save fails, the user is told, with the file name.
        if (!saveTo(file))
            ShowMessage(QStringLiteral("Das Protokoll konnte nicht gespeichert werden: ") + file);
    });
    dialog->open();
}
