#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// Decides, line by line, which header lines of one message leave the PC.
// A line is dropped when it begins with an entry of the negative list
// (without regard to case, first matching entry wins). A folded
// continuation line (starting with a blank or a tab) shares the fate of
// the field it continues. Line ends and all other bytes stay as they are.
class HeaderCensor
{
public:
    explicit HeaderCensor(const QStringList &negativeList);

    // Decides one line (with its line end); true when it is dropped.
    bool drop(const QByteArray &line);

    struct Line
    {
        QByteArray text;
        bool dropped;
    };
    struct Result
    {
        QByteArray outgoing; ///< the lines that pass, in order
        QList<Line> lines;   ///< every line with its decision, for the log
    };

    // Cuts a block at its line feeds and decides every line.
    Result censor(const QByteArray &block);

    // True when line begins with entry, compared without regard to case.
    static bool matches(const QByteArray &line, const QByteArray &entry);

private:
    QList<QByteArray> m_entries;
    bool m_inField = false;      ///< a field line has been seen
    bool m_fieldDropped = false; ///< the fate of the current field
};
