#pragma once

#include <QPlainTextEdit>

// The coloured traffic log. Pieces are appended at the end through a text
// cursor, so that a long log never has to be laid out again as a whole; the
// oldest lines go once MaxLines is passed.
class TrafficLogView : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int MaxLines = 200000;

    explicit TrafficLogView(QWidget *parent = nullptr);

    // Appends text in a COLORREF colour, struck through when mark is set,
    // with "¶" before every CR, and moves the caret to the end.
    void TrafficLog(const QByteArray &text, quint32 colour, bool mark);

    // Empties the log; the next piece starts at the top.
    void Clear();

private:
    bool m_endsWithCr = false; ///< the last piece ended with CR: a leading LF is part of that line end
};
