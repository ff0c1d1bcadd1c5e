#pragma once

#include "BodyShortener.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QTimer>
#include <deque>
#include <memory>

class QMenu;
class QTextLayout;

// The coloured traffic log: a bounded ring of lines (their bytes, colour and
// mark) that paints only the lines in view. Appending costs time in
// proportion to the piece and lays out nothing; repaints are gathered (a
// short debounce with a cap), a hidden log does no layout or paint work at
// all, and the view follows the end only while the user is at the bottom.
// Long lines wrap at the view's width; the scroll bar counts lines.
class TrafficLogView : public QAbstractScrollArea, private LogSink
{
    Q_OBJECT
public:
    static constexpr int MaxLines = 200000;
    static constexpr qsizetype MaxBytes = 32 << 20;  ///< the ring's bytes; 200 000 ordinary lines fit well
    static constexpr qsizetype MaxLineBytes = 4096; ///< longer lines go on on a new row
    static constexpr int DebounceMs = 10;
    static constexpr int MaxDelayMs = 40;

    // One stretch of a line in one colour and mark, as shown.
    struct Run {
        QString text;
        quint32 colour = 0; ///< COLORREF
        bool struck = false;
        bool operator==(const Run &) const = default;
    };

    explicit TrafficLogView(QWidget *parent = nullptr);
    ~TrafficLogView() override;

    // Appends text in a COLORREF colour, struck through when mark is set,
    // with "¶" before every CR. A CR, an LF or a CR LF ends a line, also a
    // CR LF split across two pieces.
    void TrafficLog(const QByteArray &text, quint32 colour, bool mark);
    // Appends relayed traffic in its kind's colour, message bodies shortened
    // unless fullBodies().
    void traffic(TrafficKind kind, const QByteArray &bytes, bool dropped);

    // Empties the log; the next piece starts at the top.
    void Clear();

    bool fullBodies() const { return m_fullBodies; }
    void setFullBodies(bool full); ///< from the next message body on

    void setMaximumLineCount(int lines); ///< MaxLines unless changed
    int maximumLineCount() const { return m_maxLines; }

    int lineCount() const { return int(m_lines.size()); }
    QList<Run> lineRuns(int line) const;
    QString lineText(int line) const;
    // All lines as shown, each ended line followed by "\n".
    QString toPlainText() const;

    bool hasSelection() const;
    QString selectedText() const;
    void selectAll();
    void copy() const;
    // The log as UTF-8 text with "¶" before each CR and the lines' own line
    // ends; dropped lines marked "[entfernt] " as headless mode marks them.
    QByteArray logText() const;
    bool saveTo(const QString &fileName) const;

    bool isAtEnd() const; ///< the last line is in view at the bottom
    // Where a line is drawn in the viewport (rows as wrapped at its width).
    QRect lineRect(int line);
    int firstVisibleLine() const;
    // How many lines the view has laid out so far: paints lay out the lines
    // in view, appends none.
    quint64 linesLaidOut() const { return m_linesLaidOut; }

    // The context menu: Kopieren, Alles markieren, Protokoll speichern …,
    // Nachrichtentext vollständig anzeigen. The caller owns it.
    QMenu *createContextMenu();

Q_SIGNALS:
    void fullBodiesChanged(bool full);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    enum LineFlag : quint8 {
        Struck = 1,     ///< dropped by the negative list
        Ended = 2,      ///< has its line end
        Continued = 4,  ///< goes on from the line before, which had no line end
        Mixed = 8,      ///< more than one colour: runs in m_runs
        NoWrap = 16,    ///< the separator: one row whatever the width
        EndsWithCr = 32, ///< ended by CR: a following LF still belongs to it
        Provisional = 64 ///< says what a body on its way holds back; replaced as it grows
    };
    struct Line {
        qint64 start = 0; ///< in the byte ring
        quint32 size = 0;
        quint32 colour = 0;
        quint8 flags = 0;
    };
    struct StyleChange {
        quint32 offset; ///< byte offset in the line
        quint32 colour;
        bool struck;
    };
    struct Pos {
        qint64 line = 0; ///< absolute line number
        int column = 0;  ///< in the line's shown text
        auto operator<=>(const Pos &) const = default;
    };
    struct Layout;

    void logPiece(LogKind kind, QByteArrayView bytes, bool dropped) override;
    void append(QByteArrayView bytes, quint32 colour, bool struck, quint8 extraFlags = 0);
    void appendToLine(const char *data, qsizetype size, quint32 colour, bool struck, quint8 extraFlags);
    void startLine(quint32 colour, bool struck, quint8 flags);
    char *reserveBytes(qsizetype size);
    void trim();
    void showHeldBack();
    void removeProvisional();
    const char *bytesOf(const Line &line) const;
    QString shownText(qint64 absLine, QList<QPair<int, StyleChange>> *styles = nullptr) const;
    const Line &lineAt(qint64 absLine) const { return m_lines[size_t(absLine - m_firstLine)]; }
    qint64 lastLine() const { return m_firstLine + qint64(m_lines.size()) - 1; }

    void scheduleRefresh();
    void refresh();
    Layout &layoutFor(qint64 absLine);
    int rowsOf(qint64 absLine);
    int rowHeight() const;
    int visibleRows() const;
    Pos bottomTop(); ///< the top position that shows the last row at the bottom
    void setTop(Pos top, bool byUser);
    void scrollRows(int rows);
    void updateScrollBar();
    Pos hitTest(const QPoint &point);
    void ensureCaretVisible();
    void moveCaret(int key, bool extend);
    void invalidateLayouts();
    void chooseSaveFile();
    Pos clampPos(Pos pos) const;

    // The ring: lines over blocks of bytes; a line never spans two blocks.
    std::deque<Line> m_lines;
    qint64 m_firstLine = 0;
    std::deque<std::unique_ptr<char[]>> m_blocks;
    qint64 m_firstBlock = 0; ///< block number of m_blocks.front()
    qint64 m_end = 0;        ///< where the next byte goes
    qint64 m_blockUsed = 0;  ///< bytes used in the last block
    qint64 m_bytes = 0;      ///< bytes the lines hold
    QHash<qint64, QList<StyleChange>> m_styles; ///< the colour changes of Mixed lines
    bool m_open = false;     ///< the last line has no line end yet
    int m_maxLines = MaxLines;

    BodyShortener m_shortener;
    bool m_fullBodies = false;

    // View state.
    Pos m_top;               ///< first visible line and the row within it
    bool m_follow = true;    ///< keep the end in view
    bool m_dirty = false;
    bool m_settingScrollBar = false;
    QTimer m_debounce;
    QTimer m_cap;
    QHash<qint64, std::shared_ptr<Layout>> m_layouts;
    int m_layoutWidth = -1;
    quint64 m_linesLaidOut = 0;

    Pos m_anchor;
    Pos m_caret;
    bool m_selecting = false;
    int m_caretX = -1; ///< kept while moving up and down
};
