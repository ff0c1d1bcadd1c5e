#include "TrafficLogView.h"

#include "LogFormat.h"

#include <QColor>
#include <QTextCharFormat>
#include <QTextCursor>

namespace {
QColor ColorFromColorRef(quint32 colorRef)
{
    return QColor(int(colorRef & 0xff), int((colorRef >> 8) & 0xff), int((colorRef >> 16) & 0xff));
}
} // namespace

TrafficLogView::TrafficLogView(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setMaximumBlockCount(MaxLines);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Read-only still lets the user select and copy.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

void TrafficLogView::TrafficLog(const QByteArray &text, quint32 colour, bool mark)
{
    // The document takes CR as well as LF as a paragraph break; a CR LF pair
    // must make one line end, and a pair split across two pieces too.
    QString shown = LogDisplayText(text);
    QString lines;
    lines.reserve(shown.size());
    bool afterCr = m_endsWithCr;
    for (QChar c : shown) {
        if (c == QLatin1Char('\r')) {
            lines += QLatin1Char('\n');
            afterCr = true;
            continue;
        }
        if (c == QLatin1Char('\n') && afterCr) {
            afterCr = false;
            continue;
        }
        afterCr = false;
        lines += c;
    }
    if (!shown.isEmpty())
        m_endsWithCr = afterCr;

    QTextCharFormat format;
    format.setForeground(ColorFromColorRef(colour));
    format.setFontStrikeOut(mark);

    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(lines, format);

    // Collapses any selection of the user and brings the end into view.
    moveCursor(QTextCursor::End);
}

void TrafficLogView::Clear()
{
    clear();
    m_endsWithCr = false;
}
