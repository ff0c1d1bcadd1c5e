#pragma once

#include <QString>
#include <QStringList>

// What the command line asks for. Parsing has no side effects (no settings
// file, no window), so --help and --version answer on any machine.
class CommandLineOptions
{
public:
    enum class Action {
        Run,         ///< start the window or the headless relay
        ShowHelp,    ///< --help: the German usage on stdout, exit 0
        ShowVersion, ///< --version: "Veilpost (V1.1)" on stdout, exit 0
        Fail,        ///< a wrong command line: a German message and the usage on stderr, exit 2
    };

    // arguments: the whole command line, the program's name first.
    static CommandLineOptions Parse(const QStringList &arguments);

    Action action() const { return m_action; }
    bool headless() const { return m_headless; }
    // --autostart, or "/AUTOSTART" in any case: start with the tray icon only.
    bool startHidden() const { return m_startHidden; }
    // --full-log: message bodies in full in the headless traffic log.
    bool fullLog() const { return m_fullLog; }
    // The --config file as an absolute path; empty when not given.
    QString configFile() const { return m_configFile; }
    QString errorText() const { return m_errorText; }

    // The settings file to use: the --config file, else the usual location
    // (which may create the per-user config folder, so call it only to run).
    QString settingsFile() const;

    // Prints what a non-Run action answers and returns the exit code.
    int answer() const;

    static QString HelpText(const QString &programName);
    static QString VersionLine();

    static constexpr int UsageExitCode = 2;

private:
    Action m_action = Action::Run;
    bool m_headless = false;
    bool m_startHidden = false;
    bool m_fullLog = false;
    QString m_configFile;
    QString m_errorText;
    QString m_programName;
};
