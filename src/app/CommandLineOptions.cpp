/*
 * Turns a command line into a CommandLineOptions value and answers help, version and errors in
 * German. One static table of rows feeds both QCommandLineParser and the help text, so a row added
 * there is both parsed and listed. Parse reads the flags, accepts a stray "/AUTOSTART" in any case
 * among the positional arguments, builds a German error text from the parser's state, checks the
 * --config path, and then picks the action. answer() prints what that action calls for and returns
 * the exit code, without reading settings or opening a window.
 */
#include "CommandLineOptions.h"

#include "InfoDialog.h"
#include "ProgramPaths.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <vector>

namespace {

// valueName is empty for a plain flag; a non-empty one makes the parser expect a value and is
// printed after the names in the help, as in "--config DATEI".
struct OptionRow {
    QStringList names; ///< a name starting with '/' is a switch of its own, not a parser option
    QString valueName;
    QString description;
};

// One table for the parser and the German help; Qt's own help texts are English.
const std::vector<OptionRow> &OptionRows()
{
    static const std::vector<OptionRow> rows{
        {{QStringLiteral("h"), QStringLiteral("help")}, QString(), QStringLiteral("Diese Hilfe anzeigen")},
        {{QStringLiteral("v"), QStringLiteral("version")}, QString(), QStringLiteral("Programmname und Version anzeigen")},
        {{QStringLiteral("headless")}, QString(), QStringLiteral("Ohne Fenster laufen, Protokoll auf stdout")},
        {{QStringLiteral("config")}, QStringLiteral("DATEI"),
         QStringLiteral("Diese Einstellungsdatei statt Veilpost.ini verwenden")},
        {{QStringLiteral("autostart")}, QString(), QStringLiteral("Ausgeblendet starten, nur das Symbol im Infobereich")},
        {{QStringLiteral("/AUTOSTART")}, QString(), QStringLiteral("Wie --autostart (allein, Schreibweise beliebig)")},
        {{QStringLiteral("full-log")}, QString(), QStringLiteral("Nachrichtentext im Protokoll vollständig ausgeben")},
    };
    return rows;
}

// Only the first name is checked, so a row's first name decides for the whole row.
bool IsParserOption(const OptionRow &row)
{
    return !row.names.first().startsWith(QLatin1Char('/'));
}

// "h" gives "-h", "help" gives "--help", and "/AUTOSTART" is shown as it is written.
QString ShownName(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

bool IsAutostartSwitch(const QString &argument)
{
    // Trimmed and compared without case, so " /autostart" also counts.
    return argument.trimmed().compare(QLatin1String("/AUTOSTART"), Qt::CaseInsensitive) == 0;
}

// The option name an argument spells, without dashes and "=value"; empty
// for a positional argument.
QString SpelledName(const QString &argument)
{
    if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-"))
        return QString();
    // "--config=x" becomes "config=x", and left(6) gives "config"; without '=', indexOf returns -1
    // and left(-1) keeps the whole name. "--" alone gives an empty name.
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    return name.left(name.indexOf(QLatin1Char('=')));
}

QString Quoted(const QString &text)
{
    return QStringLiteral("„") + text + QStringLiteral("“");
}

// Qt reports parse errors in English only; say the same in German.
QString ParseErrorText(const QCommandLineParser &parser, const QStringList &arguments)
{
    // Unknown options are quoted as the user typed them, with any "=value" cut off, so "--foo=1"
    // is shown as „--foo“. If no argument matches a reported name, the parser's first unknown name
    // is used instead.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        QStringList spelled;
        for (const QString &argument : arguments.mid(1)) {
            if (unknown.contains(SpelledName(argument)))
                spelled << Quoted(argument.left(argument.indexOf(QLatin1Char('='))));
        }
        if (spelled.isEmpty())
            spelled << Quoted(unknown.first());
        return (spelled.size() == 1 ? QStringLiteral("Unbekannte Option ") : QStringLiteral("Unbekannte Optionen "))
            + spelled.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    // Otherwise the error must be a wrong value: a flag given "=value", or a value option that is
    // the last argument and has no "=". Any other failure gets the generic sentence.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const QString name = SpelledName(argument);
        const bool hasValue = argument.contains(QLatin1Char('='));
        for (const OptionRow &row : OptionRows()) {
            if (!row.names.contains(name))
                continue;
            if (row.valueName.isEmpty() && hasValue)
                return QStringLiteral("Die Option %1 erwartet keinen Wert.").arg(Quoted(ShownName(name)));
            if (!row.valueName.isEmpty() && !hasValue && i + 1 == arguments.size())
                return QStringLiteral("Nach %1 fehlt der Name der Datei.").arg(Quoted(ShownName(name)));
        }
    }
    return QStringLiteral("Die Befehlszeile ist fehlerhaft.");
}

// The settings file must be a file in a folder that exists; the folder is
// not created, so a typing error shows at once instead of settings that go
// nowhere.
QString ConfigFileProblem(const QString &given, const QString &absolute)
{
    // A blank value such as "--config=" is reported as a missing file name, not as a path problem.
    if (given.trimmed().isEmpty())
        return QStringLiteral("Nach %1 fehlt der Name der Datei.").arg(Quoted(QStringLiteral("--config")));
    const QFileInfo info(absolute);
    if (info.isDir())
        return QStringLiteral("%1 ist ein Ordner, keine Datei.").arg(Quoted(given));
    // Only the parent folder has to exist; the file itself may still be missing.
    if (!QFileInfo(info.absolutePath()).isDir())
        return QStringLiteral("Den Ordner %1 gibt es nicht.").arg(Quoted(QDir::toNativeSeparators(info.absolutePath())));
    return QString();
}

// Flushed at once so the text is out before the process returns its exit code.
void Print(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

CommandLineOptions CommandLineOptions::Parse(const QStringList &arguments)
{
    CommandLineOptions options;
    // "/usr/bin/veilpost" gives "veilpost"; the fixed name covers an empty list.
    options.m_programName = arguments.isEmpty() ? QStringLiteral("veilpost") : QFileInfo(arguments.first()).fileName();

    QCommandLineParser parser;
    // "-headless" is forgiven; Qt's own single-dash options look the same.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionRow &row : OptionRows()) {
        if (IsParserOption(row))
            parser.addOption(QCommandLineOption(row.names, row.description, row.valueName));
    }
    // An empty list would make the parser read the running application's.
    const QStringList toParse = arguments.isEmpty() ? QStringList{options.m_programName} : arguments;
    const bool parsed = parser.parse(toParse);

    // The flags are read even when parsing failed; a failure still ends up as Fail below.
    options.m_headless = parser.isSet(QStringLiteral("headless"));
    options.m_fullLog = parser.isSet(QStringLiteral("full-log"));
    options.m_startHidden = parser.isSet(QStringLiteral("autostart"));

    QStringList unexpected;
    // Blank arguments are ignored; any other positional argument except the autostart switch is an
    // error.
    for (const QString &argument : parser.positionalArguments()) {
        if (IsAutostartSwitch(argument))
            options.m_startHidden = true;
        else if (!argument.trimmed().isEmpty())
            unexpected << Quoted(argument);
    }

    // A parser error takes precedence over unexpected arguments, so only one message is shown.
    if (!parsed)
        options.m_errorText = ParseErrorText(parser, toParse);
    else if (!unexpected.isEmpty())
        options.m_errorText = QStringLiteral("Unerwartetes Argument ") + unexpected.join(QStringLiteral(", ")) + QLatin1Char('.');

    // The path is checked only when no earlier error exists. cleanPath of an empty absolute path
    // stays empty, so configFile() reports "not given".
    if (options.m_errorText.isEmpty() && parser.isSet(QStringLiteral("config"))) {
        const QString given = parser.value(QStringLiteral("config"));
        const QString absolute = given.trimmed().isEmpty() ? QString() : QDir::current().absoluteFilePath(given);
        options.m_errorText = ConfigFileProblem(given, absolute);
        options.m_configFile = QDir::cleanPath(absolute);
    }

    // Precedence: an error first, then help, then version; otherwise the action stays Run.
    if (!options.m_errorText.isEmpty())
        options.m_action = Action::Fail;
    else if (parser.isSet(QStringLiteral("help")))
        options.m_action = Action::ShowHelp;
    else if (parser.isSet(QStringLiteral("version")))
        options.m_action = Action::ShowVersion;
    return options;
}

QString CommandLineOptions::settingsFile() const
{
    return m_configFile.isEmpty() ? SettingsFilePath() : QDir::toNativeSeparators(m_configFile);
}

// Two passes: the first builds each left column and finds the widest, the second pads every left
// column to that width plus two so the descriptions line up. "--config DATEI" is the widest at 14
// characters, so descriptions start at column 18.
QString CommandLineOptions::HelpText(const QString &programName)
{
    QList<QPair<QString, QString>> lines;
    qsizetype width = 0;
    for (const OptionRow &row : OptionRows()) {
        QStringList shown;
        for (const QString &name : row.names)
            shown << ShownName(name);
        QString left = shown.join(QStringLiteral(", "));
        if (!row.valueName.isEmpty())
            left += QLatin1Char(' ') + row.valueName;
        width = std::max(width, left.size());
        lines.append({left, row.description});
    }

    QString text = QStringLiteral("Aufruf: %1 [Optionen]\n\n").arg(programName);
    text += QStringLiteral("%1 nimmt Mails Ihres Mail-Programms auf diesem PC entgegen, entfernt die Kopfzeilen\n"
                           "der Negativ-Liste und reicht sie an Ihren SMTP-Server weiter.\n\n")
                .arg(ProductName);
    text += QStringLiteral("Optionen:\n");
    for (const auto &[left, description] : lines)
        text += QStringLiteral("  ") + left.leftJustified(width + 2) + description + QLatin1Char('\n');
    text += QStringLiteral("\nOhne grafische Anzeige läuft %1 immer ohne Fenster.\n"
                           "Ohne --config stehen die Einstellungen in Veilpost.ini neben dem Programm, wenn\n"
                           "dieser Ordner beschreibbar ist, sonst (und immer nach der Installation) in\n"
                           "~/.config/Veilpost/Veilpost.ini.\n")
                .arg(ProductName);
    return text;
}

QString CommandLineOptions::VersionLine()
{
    // VersionText() is appended directly, with no separator added here.
    return ProductName + VersionText();
}

// Run prints nothing and returns 0. Fail writes the error, a blank line and the full help to
// stderr, and returns 2.
int CommandLineOptions::answer() const
{
    switch (m_action) {
    case Action::ShowHelp:
        Print(stdout, HelpText(m_programName));
        return 0;
    case Action::ShowVersion:
        Print(stdout, VersionLine() + QLatin1Char('\n'));
        return 0;
    case Action::Fail:
        Print(stderr, m_programName + QStringLiteral(": ") + m_errorText + QStringLiteral("\n\n") + HelpText(m_programName));
        return UsageExitCode;
    case Action::Run:
        break;
    }
    return 0;
}
