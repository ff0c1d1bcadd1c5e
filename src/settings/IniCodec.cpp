/*
 * Holds an INI file as a list of lines, each with its own line end, so that serialize gives back
 * the read bytes for everything a write leaves alone. parse strips a byte-order mark and falls
 * back to Latin-1 for bytes that are not UTF-8. value and setValue both rescan the lines with
 * classify, tracking whether the current line lies in the wanted section. setValue edits only
 * through insertLine and removeLine, which keep m_lines and m_ends the same length.
 */
#include "IniCodec.h"

#include <QStringDecoder>
#include <algorithm>

namespace {

const QByteArray Utf8ByteOrderMark("\xEF\xBB\xBF");

QString platformLineEnd()
{
#ifdef Q_OS_WIN
    return QStringLiteral("\r\n");
#else
    return QStringLiteral("\n");
#endif
}

struct IniLine
{
    enum Kind { Blank, Comment, Section, Key, Other };
    Kind kind = Other;
    QString name;
    qsizetype equalsAt = -1;
};

// Trims only to decide the kind; a key's equalsAt indexes the untrimmed line, which setValue
// edits. A header without ']' takes the rest as its name, and lookups skip Other lines.
IniLine classify(const QString &line)
{
    IniLine result;
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
        result.kind = IniLine::Blank;
    } else if (trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'))) {
        result.kind = IniLine::Comment;
    } else if (trimmed.startsWith(QLatin1Char('['))) {
        result.kind = IniLine::Section;
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        result.name = (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
    } else if (const qsizetype equals = line.indexOf(QLatin1Char('=')); equals >= 0) {
        result.kind = IniLine::Key;
        // Only the first '=' splits: "a=b=c" is key a with value "b=c".
        result.name = line.left(equals).trimmed();
        result.equalsAt = equals;
    }
    return result;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool fitsLatin1(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
}

} // namespace

IniDocument IniDocument::parse(const QByteArray &text)
{
    IniDocument doc;
    QByteArray body = text;
    if (body.startsWith(Utf8ByteOrderMark)) {
        doc.m_byteOrderMark = true;
        body.remove(0, Utf8ByteOrderMark.size());
    }

    QStringDecoder utf8(QStringDecoder::Utf8);
    QString decoded = utf8(body);
    if (utf8.hasError()) {
        // Latin-1 maps every byte to one character, so nothing is lost on write.
        doc.m_latin1 = true;
        decoded = QString::fromLatin1(body);
    }

    // Only the first line end sets m_lineEnd; a file without '\n' leaves it empty, and newLineEnd
    // then falls back to the platform's end.
    const qsizetype firstLineFeed = decoded.indexOf(QLatin1Char('\n'));
    const bool crlf = firstLineFeed > 0 && decoded.at(firstLineFeed - 1) == QLatin1Char('\r');
    if (firstLineFeed >= 0)
        doc.m_lineEnd = crlf ? QStringLiteral("\r\n") : QStringLiteral("\n");

    qsizetype start = 0;
    while (start < decoded.size()) {
        const qsizetype lineFeed = decoded.indexOf(QLatin1Char('\n'), start);
        // A final piece without '\n' gets an empty end, so serialize adds none. Text ending in
        // '\n' yields no empty last line, because the loop stops when start reaches the size.
        if (lineFeed < 0) {
            doc.m_lines.append(decoded.mid(start));
            doc.m_ends.append(QString());
            break;
        }
        const bool cr = lineFeed > start && decoded.at(lineFeed - 1) == QLatin1Char('\r');
        doc.m_lines.append(decoded.mid(start, lineFeed - start - (cr ? 1 : 0)));
        doc.m_ends.append(cr ? QStringLiteral("\r\n") : QStringLiteral("\n"));
        start = lineFeed + 1;
    }
    return doc;
}

QByteArray IniDocument::serialize() const
{
    QString text;
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        text += m_lines.at(i) + m_ends.at(i);

    QByteArray result;
    if (m_byteOrderMark)
        result = Utf8ByteOrderMark;
    // A value that Latin-1 cannot hold turns the whole file into UTF-8.
    result += (m_latin1 && fitsLatin1(text)) ? text.toLatin1() : text.toUtf8();
    return result;
}

// The end of the line above wins, so an added line matches its neighbour in a mixed file. With no
// line above, or one without an end, the first line's end is used, or else the platform's.
QString IniDocument::newLineEnd(qsizetype above) const
{
    if (above >= 0 && above < m_ends.size() && !m_ends.at(above).isEmpty())
        return m_ends.at(above);
    return m_lineEnd.isEmpty() ? platformLineEnd() : m_lineEnd;
}

void IniDocument::insertLine(qsizetype at, const QString &text)
{
    QString end = newLineEnd(at - 1);
    if (at == m_lines.size() && at > 0 && m_ends.at(at - 1).isEmpty()) {
        // Below a last line without its end: that line gets one, the new
        // last line goes without, as the file did.
        m_ends[at - 1] = end;
        end.clear();
    }
    m_lines.insert(at, text);
    m_ends.insert(at, end);
}

void IniDocument::removeLine(qsizetype at)
{
    // The last line keeps going without an end if the file had none.
    if (at == m_lines.size() - 1 && at > 0 && m_ends.at(at).isEmpty())
        m_ends[at - 1].clear();
    m_lines.removeAt(at);
    m_ends.removeAt(at);
}

std::optional<QString> IniDocument::value(const QString &section, const QString &key) const
{
    bool inSection = false;
    // inSection starts false, so a key above every header is never found; the first match wins,
    // and a repeated header resumes the search.
    for (const QString &line : m_lines) {
        const IniLine info = classify(line);
        if (info.kind == IniLine::Section)
            inSection = sameName(info.name, section);
        else if (inSection && info.kind == IniLine::Key && sameName(info.name, key))
            return line.mid(info.equalsAt + 1).trimmed();
    }
    return std::nullopt;
}

void IniDocument::setValue(const QString &section, const QString &key, const std::optional<QString> &value)
{
    // firstHeader is the section's first header and firstSectionEnd the header that ends it, or
    // the file's end. keyLines holds the key in every same-named section.
    qsizetype firstHeader = -1;
    qsizetype firstSectionEnd = -1;
    QList<qsizetype> keyLines;
    bool inSection = false;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const IniLine info = classify(m_lines.at(i));
        if (info.kind == IniLine::Section) {
            if (inSection && firstSectionEnd < 0)
                firstSectionEnd = i;
            inSection = sameName(info.name, section);
            if (inSection && firstHeader < 0)
                firstHeader = i;
        } else if (inSection && info.kind == IniLine::Key && sameName(info.name, key)) {
            keyLines.append(i);
        }
    }
    if (firstHeader >= 0 && firstSectionEnd < 0)
        firstSectionEnd = m_lines.size();

    if (!value) {
        // Every duplicate goes too, or the next one would start to count.
        for (auto it = keyLines.crbegin(); it != keyLines.crend(); ++it)
            removeLine(*it);
        return;
    }

    QString text = *value;
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));

    // Only the first line changes, the one value() reads; later duplicates stay as they are.
    if (!keyLines.isEmpty()) {
        // Keep the hand-written spelling of the key and the blanks around "=".
        QString &line = m_lines[keyLines.first()];
        qsizetype valueStart = classify(line).equalsAt + 1;
        while (valueStart < line.size() && line.at(valueStart).isSpace())
            ++valueStart;
        line = line.left(valueStart) + text;
        return;
    }

    const QString newLine = key + QLatin1Char('=') + text;
    if (firstHeader >= 0) {
        // After the section's last setting, so that trailing comments and
        // blank lines that lead into the next section stay where they are.
        const auto kindAt = [this](qsizetype i) { return classify(m_lines.at(i)).kind; };
        // E.g. header at 0, keys at 1 and 2, a blank at 3 and the next header at 4: afterContent
        // steps back to 3, and the key goes there, above the blank.
        qsizetype afterContent = firstSectionEnd;
        while (afterContent > firstHeader + 1
               && (kindAt(afterContent - 1) == IniLine::Blank || kindAt(afterContent - 1) == IniLine::Comment))
            --afterContent;
        qsizetype insertAt = afterContent;
        if (afterContent == firstHeader + 1) {
            // No setting yet: keep the section's own comments above the key.
            insertAt = firstSectionEnd;
            // E.g. header at 0, a comment at 1, a blank at 2 and the next header at 3: insertAt
            // steps back over the blank only, to 2.
            while (insertAt > firstHeader + 1 && kindAt(insertAt - 1) == IniLine::Blank)
                --insertAt;
        }
        insertLine(insertAt, newLine);
        return;
    }

    // A new section goes at the end, set off by a blank line unless the file already ends with
    // one; in an empty file its header becomes the first line.
    if (!m_lines.isEmpty() && classify(m_lines.last()).kind != IniLine::Blank)
        insertLine(m_lines.size(), QString());
    insertLine(m_lines.size(), QLatin1Char('[') + section + QLatin1Char(']'));
    insertLine(m_lines.size(), newLine);
}
