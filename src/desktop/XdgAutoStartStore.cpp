/*
 * Stores the start-at-logon entry as a .desktop file in an XDG autostart folder, one file per
 * value name. Write composes a [Desktop Entry] group with the command as its Exec key and replaces
 * the file atomically; ReadString finds that key in the main group and reverses the escaping;
 * Delete removes the file. Two escaping layers apply: QuoteExecArgument quotes single arguments
 * within the command, while EscapeValue and UnescapeValue handle the value escapes of the file
 * format.
 */
#include "XdgAutoStartStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

XdgAutoStartStore::XdgAutoStartStore(const QString &folder)
    : m_folder(folder)
{
}

QString XdgAutoStartStore::UserAutoStartFolder()
{
    // With XDG_CONFIG_HOME unset and home /home/u, the result is /home/u/.config/autostart.
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    if (configHome.isEmpty() || QDir::isRelativePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    // cleanPath removes doubled slashes, such as those a trailing slash in XDG_CONFIG_HOME would
    // leave.
    return QDir::cleanPath(configHome + QStringLiteral("/autostart"));
}

QString XdgAutoStartStore::folder() const
{
    // An empty folder is resolved on every call, so a changed XDG_CONFIG_HOME applies to the next
    // operation.
    return m_folder.isEmpty() ? UserAutoStartFolder() : m_folder;
}

QString XdgAutoStartStore::EntryPath(const QString &valueName) const
{
    // The value name becomes the file name: "Veilpost" gives folder/Veilpost.desktop.
    return folder() + QLatin1Char('/') + valueName + QStringLiteral(".desktop");
}

QString XdgAutoStartStore::QuoteExecArgument(const QString &argument)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        // Backslash-escapes the four characters that stay special inside double quotes; a"b
        // becomes "a\"b".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%'); // a lone % would start a field code
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QString XdgAutoStartStore::EscapeValue(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    // Only backslash, newline, tab and carriage return are escaped; '=' passes through, since
    // ReadString splits at the first '=' only.
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\t': escaped += QStringLiteral("\\t"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        default: escaped += c; break;
        }
    }
    // Leading blanks would be taken for the space around '='.
    if (escaped.startsWith(QLatin1Char(' ')))
        escaped.replace(0, 1, QStringLiteral("\\s"));
    return escaped;
}

QString XdgAutoStartStore::UnescapeValue(const QString &value)
{
    QString plain;
    plain.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash as the last character is kept as it is, so nothing is read past the end.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            plain += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': plain += QLatin1Char(' '); break;
        case 'n': plain += QLatin1Char('\n'); break;
        case 't': plain += QLatin1Char('\t'); break;
        case 'r': plain += QLatin1Char('\r'); break;
        case '\\': plain += QLatin1Char('\\'); break;
        // Unknown escapes keep both characters: \x stays \x.
        default: plain += c; plain += next; break;
        }
    }
    return plain;
}

bool XdgAutoStartStore::ValueExists(const QString &valueName) const
{
    // Any regular file of that name counts, even one without an Exec key.
    return QFileInfo(EntryPath(valueName)).isFile();
}

QString XdgAutoStartStore::ReadString(const QString &valueName) const
{
    QFile file(EntryPath(valueName));
    // A missing or unreadable file gives an empty string, the same as no entry.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    bool inMainGroup = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // A group header switches the scope, so keys in any group other than [Desktop Entry] are
        // skipped.
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line.trimmed() == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || equals < 0 || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.left(equals).trimmed() == QStringLiteral("Exec")) {
            // The value starts after the first '='; leading blanks and tabs are stripped before
            // unescaping, while trailing ones are kept.
            QString value = line.mid(equals + 1);
            while (value.startsWith(QLatin1Char(' ')) || value.startsWith(QLatin1Char('\t')))
                value.remove(0, 1);
            // The first Exec key in the main group wins.
            return UnescapeValue(value);
        }
    }
    return QString();
}

void XdgAutoStartStore::Write(const QString &valueName, const QString &command)
{
    // The folder may not exist yet; mkpath creates it with all its parents.
    QDir().mkpath(folder());
    // QSaveFile writes to a temporary file and renames it on commit, so a reader never sees a
    // half-written entry.
    QSaveFile file(EntryPath(valueName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream out(&file);
    // Exec carries the command through EscapeValue, so quoting backslashes are doubled: "a\"b" is
    // stored as "a\\"b".
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << EscapeValue(valueName) << '\n'
        << "Comment=" << EscapeValue(QStringLiteral("Startet %1 bei der Anmeldung").arg(valueName)) << '\n'
        << "Exec=" << EscapeValue(command) << '\n'
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    // Until commit the old entry stays in place; as with every store operation, the result is not
    // passed on.
    file.commit();
}

void XdgAutoStartStore::Delete(const QString &valueName)
{
    // Removing a missing file just fails, so deleting an absent entry changes nothing.
    QFile::remove(EntryPath(valueName));
}

std::unique_ptr<AutoStartStore> CreatePlatformAutoStartStore()
{
    // This platform's factory: an XDG store built with its default constructor.
    return std::make_unique<XdgAutoStartStore>();
}

QString QuoteProgramPath(const QString &path)
{
    // Uses the same quoting as an Exec argument, so the program path in the autostart command
    // survives the launcher's unquoting.
    return XdgAutoStartStore::QuoteExecArgument(path);
}
