/*
 * Filters one message's header line by line against entries built from the negative list. drop
 * decides a line and remembers whether the current field was dropped; censor cuts a block into
 * lines, feeds each to drop in order, and collects the passing bytes and the log. Because that
 * state carries across calls, lines must arrive in header order and one object serves one message.
 */
#include "HeaderCensor.h"

HeaderCensor::HeaderCensor(const QStringList &negativeList)
{
    for (const QString &entry : negativeList) {
        // An empty entry would match every line and swallow the whole header.
        if (!entry.isEmpty())
            m_entries.append(entry.toUtf8());
    }
}

bool HeaderCensor::matches(const QByteArray &line, const QByteArray &entry)
{
    if (line.size() < entry.size())
        return false;
    // Example: entry "x-mailer:" matches the line "X-Mailer: ...".
    return QByteArrayView(line).first(entry.size()).compare(entry, Qt::CaseInsensitive) == 0;
}

bool HeaderCensor::drop(const QByteArray &line)
{
    const bool continuation = !line.isEmpty() && (line.at(0) == ' ' || line.at(0) == '\t');
    // A continuation before any field line is judged against the entries like a first line.
    if (continuation && m_inField)
        return m_fieldDropped;

    bool dropped = false;
    for (const QByteArray &entry : std::as_const(m_entries)) {
        if (matches(line, entry)) {
            dropped = true;
            break;
        }
    }
    // Every other line, the empty line that ends the header included, starts a new field.
    m_inField = true;
    m_fieldDropped = dropped;
    return dropped;
}

HeaderCensor::Result HeaderCensor::censor(const QByteArray &block)
{
    Result result;
    result.outgoing.reserve(block.size());
    qsizetype start = 0;
    while (start < block.size()) {
        qsizetype lf = block.indexOf('\n', start);
        // A last line without a line feed is taken whole, and a CR stays on its line because cuts
        // happen after the LF.
        qsizetype end = lf < 0 ? block.size() : lf + 1;
        QByteArray line = block.mid(start, end - start);
        const bool dropped = drop(line);
        if (!dropped)
            result.outgoing += line;
        result.lines.append({line, dropped});
        start = end;
    }
    return result;
}
