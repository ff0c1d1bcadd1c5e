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
// The line ends (CRLF or LF), a byte-order mark and the presence of a final
// line end are written back as they were read.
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
    QStringList m_lines;
    QString m_lineEnd;
    bool m_finalLineEnd = true;
    bool m_byteOrderMark = false;
    bool m_latin1 = false;
};
