#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// A Windows-style INI file held as its lines, so that a write changes only
// the one line it must: other sections, keys, comments and blank lines of a
// hand-edited file survive. Section and key names compare without regard to
// case; blanks around names and values are ignored, as the Windows profile
// functions do. The file is UTF-8 text; a file that is not valid UTF-8 (an
// old one saved in an 8-bit code page) is kept byte for byte as Latin-1.
// Each line keeps its own line end (CRLF or LF; a hand-edited file may mix
// them), and a byte-order mark and the presence of a final line end are
// written back as they were read. A new line takes the line end of the line
// above it.
class IniDocument
{
public:
    static IniDocument parse(const QByteArray &text);
    QByteArray serialize() const;

    // The stored value, or nothing when the section or key is missing.
    std::optional<QString> value(const QString &section, const QString &key) const;

    // Sets the value (creating section and key as needed); no value removes the key.
    // Line breaks in the value become blanks: they would split the line.
    void setValue(const QString &section, const QString &key, const std::optional<QString> &value);

private:
    void insertLine(qsizetype at, const QString &text);
    void removeLine(qsizetype at);
    QString newLineEnd(qsizetype above) const;

    QStringList m_lines;
    QStringList m_ends; ///< each line's own end; empty for a last line without one
    QString m_lineEnd;  ///< the first line's end, for lines added below nothing
    bool m_byteOrderMark = false;
    bool m_latin1 = false;
};
