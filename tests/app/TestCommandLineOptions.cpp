/*
 * Tests CommandLineOptions in two ways: parses calls Parse in process and checks the action, the
 * switches, the settings path and the error text, while the other two tests run a copy of the
 * built program under its own HOME, XDG_CONFIG_HOME and TMPDIR inside a fresh temporary folder.
 * programAnswersAndExits matches the whole stdout and stderr against anchored patterns and checks
 * that no settings file appeared. programRunsOnTheNamedSettingsFile writes a settings file with a
 * free port, waits until the program listens on that port, and then checks that only that file
 * exists. init must run first for each data row, because copyProgram, environment, expand's
 * callers and settingsFilesWritten all work inside the folder it makes.
 */
#include "AppTestSupport.h"
#include "CommandLineOptions.h"
#include "InfoDialog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using Action = CommandLineOptions::Action;
// Registering Action as a metatype lets it serve as a QTest data column read back with QFETCH.
Q_DECLARE_METATYPE(Action)

class TestCommandLineOptions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void parses_data();
    void parses();
    void programAnswersAndExits_data();
    void programAnswersAndExits();
    void programRunsOnTheNamedSettingsFile_data();
    void programRunsOnTheNamedSettingsFile();

private:
    // A copy of the built program in a folder of its own, so that a settings
    // file written beside it would show.
    QString copyProgram();
    QProcessEnvironment environment(bool display) const;
    QStringList settingsFilesWritten() const;
    static QStringList expand(QStringList arguments, const QString &folder);

    // init recreates this for each data row. Destroying it removes the copied program, every
    // settings file and the socket folder set through TMPDIR.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCommandLineOptions::init()
{
    // Replacing the pointer deletes the previous row's folder, so files left by one row never show
    // up in the next row's settingsFilesWritten.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// "{dir}" in an argument stands for the test's temporary folder.
QStringList TestCommandLineOptions::expand(QStringList arguments, const QString &folder)
{
    // The list is taken by value, so the loop edits a copy. For example, "--config={dir}/b.ini"
    // becomes "--config=<tmp>/b.ini". parses also runs the expected error text through this, so
    // messages that quote the folder can match.
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("{dir}"), folder);
    return arguments;
}

void TestCommandLineOptions::parses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("headless");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("fullLog");
    QTest::addColumn<QString>("configFile"); ///< relative to the temporary folder
    QTest::addColumn<QString>("error"); ///< part of the message; the flags do not matter then

    // A null QString. In configFile it means configFile() must return a null string. In error it
    // is not read, because the action is not Fail.
    const QString none;
    QTest::newRow("nothing: the window") << QStringList{} << Action::Run << false << false << false << none << none;
    QTest::newRow("--headless") << QStringList{"--headless"} << Action::Run << true << false << false << none << none;
    QTest::newRow("-headless with one dash") << QStringList{"-headless"} << Action::Run << true << false << false << none << none;
    QTest::newRow("/AUTOSTART") << QStringList{"/AUTOSTART"} << Action::Run << false << true << false << none << none;
    QTest::newRow("/autostart in lower case") << QStringList{"/autostart"} << Action::Run << false << true << false << none << none;
    // Together with the next rows, this shows that /AUTOSTART is matched without regard to case,
    // after trimming blanks, and that empty or blank arguments are ignored.
    QTest::newRow("/AutoStart with blanks around") << QStringList{" /AutoStart  "} << Action::Run << false << true << false << none << none;
    QTest::newRow("empty arguments beside /AUTOSTART")
        << QStringList{"", "/AUTOSTART", " "} << Action::Run << false << true << false << none << none;
    QTest::newRow("--autostart") << QStringList{"--autostart"} << Action::Run << false << true << false << none << none;
    QTest::newRow("an empty argument only") << QStringList{""} << Action::Run << false << false << false << none << none;
    QTest::newRow("--full-log") << QStringList{"--headless", "--full-log"} << Action::Run << true << false << true << none << none;
    QTest::newRow("--config FILE")
        << QStringList{"--config", "{dir}/a.ini"} << Action::Run << false << false << false << "a.ini" << none;
    QTest::newRow("--config=FILE") << QStringList{"--config={dir}/b.ini"} << Action::Run << false << false << false << "b.ini" << none;
    // The relative name is resolved against the working folder, which parses sets to the temporary
    // folder. The expected "c.ini" shows that "sub/.." is cleaned away first, so the absent "sub"
    // folder does not count as missing.
    QTest::newRow("relative --config from the working folder")
        << QStringList{"--config", "sub/../c.ini"} << Action::Run << false << false << false << "c.ini" << none;
    QTest::newRow("the logon entry with a settings file")
        << QStringList{"--autostart", "--config", "{dir}/d.ini"} << Action::Run << false << true << false << "d.ini" << none;
    QTest::newRow("/AUTOSTART beside --config")
        << QStringList{"--config", "{dir}/e.ini", "/AUTOSTART"} << Action::Run << false << true << false << "e.ini" << none;

    QTest::newRow("--help") << QStringList{"--help"} << Action::ShowHelp << false << false << false << none << none;
    QTest::newRow("-h") << QStringList{"-h"} << Action::ShowHelp << false << false << false << none << none;
    // headless is still expected true here: switches are taken in even when the action becomes
    // ShowHelp.
    QTest::newRow("--help beside other options")
        << QStringList{"--headless", "--help"} << Action::ShowHelp << true << false << false << none << none;
    QTest::newRow("--version") << QStringList{"--version"} << Action::ShowVersion << false << false << false << none << none;
    QTest::newRow("-v") << QStringList{"-v"} << Action::ShowVersion << false << false << false << none << none;

    // The messages are German, and parses only checks contains(), so a row may give just part of
    // the text, as later rows do.
    QTest::newRow("unknown long option")
        << QStringList{"--bogus"} << Action::Fail << false << false << false << none << "Unbekannte Option „--bogus“.";
    QTest::newRow("unknown short option")
        << QStringList{"-x"} << Action::Fail << false << false << false << none << "Unbekannte Option „-x“.";
    // Both unknown options go into one plural message, and "--a=1" is named without its value.
    QTest::newRow("two unknown options")
        << QStringList{"--a=1", "-b"} << Action::Fail << false << false << false << none
        << "Unbekannte Optionen „--a“, „-b“.";
    // Fail wins over ShowHelp even though --help comes first.
    QTest::newRow("an error wins over --help")
        << QStringList{"--help", "--bogus"} << Action::Fail << false << false << false << none << "Unbekannte Option";
    QTest::newRow("--config without a file")
        << QStringList{"--config"} << Action::Fail << false << false << false << none << "Nach „--config“ fehlt";
    QTest::newRow("--config with an empty name")
        << QStringList{"--config", ""} << Action::Fail << false << false << false << none << "Nach „--config“ fehlt";
    // "{dir}" in this expected message is expanded in parses just like in the arguments.
    QTest::newRow("--config in a missing folder")
        << QStringList{"--config", "{dir}/missing/a.ini"} << Action::Fail << false << false << false << none
        << "Den Ordner „{dir}/missing“ gibt es nicht.";
    QTest::newRow("--config naming a folder")
        << QStringList{"--config", "{dir}"} << Action::Fail << false << false << false << none << "ist ein Ordner";
    QTest::newRow("a value on a switch")
        << QStringList{"--headless=yes"} << Action::Fail << false << false << false << none
        << "Die Option „--headless“ erwartet keinen Wert.";
    QTest::newRow("/AUTOSTART followed by a word")
        << QStringList{"/AUTOSTART", "now"} << Action::Fail << false << false << false << none << "Unerwartetes Argument „now“.";
    QTest::newRow("AUTOSTART without the slash")
        << QStringList{"AUTOSTART"} << Action::Fail << false << false << false << none << "Unerwartetes Argument";
    QTest::newRow("/AUTO START in two words")
        << QStringList{"/AUTO", "START"} << Action::Fail << false << false << false << none << "Unerwartetes Argument";
}

// Runs Parse with a program path in front, as argv has, then compares the resulting fields with
// the data row.
void TestCommandLineOptions::parses()
{
    QFETCH(QStringList, arguments);
    QFETCH(Action, action);
    QFETCH(bool, headless);
    QFETCH(bool, hidden);
    QFETCH(bool, fullLog);
    QFETCH(QString, configFile);
    QFETCH(QString, error);

    // The working folder is moved so that relative --config names resolve inside the temporary
    // folder. It is restored before any QCOMPARE can return early, so a failing row does not leave
    // the process in a folder that is about to be deleted.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir->path()));
    const CommandLineOptions options =
        CommandLineOptions::Parse(QStringList{QStringLiteral("/usr/bin/veilpost")} + expand(arguments, m_dir->path()));
    QDir::setCurrent(previous);

    QCOMPARE(options.action(), action);
    // For Fail rows only the error text is compared, and the flag columns are ignored. The failure
    // message prints the actual text.
    if (action == Action::Fail) {
        QVERIFY2(options.errorText().contains(expand({error}, m_dir->path()).first()), qPrintable(options.errorText()));
        return;
    }
    // A successful parse must leave errorText empty.
    QVERIFY2(options.errorText().isEmpty(), qPrintable(options.errorText()));
    QCOMPARE(options.headless(), headless);
    QCOMPARE(options.startHidden(), hidden);
    QCOMPARE(options.fullLog(), fullLog);
    // The column holds a name relative to the temporary folder; filePath turns "a.ini" into
    // "<tmp>/a.ini". An empty column expects a null result.
    QCOMPARE(options.configFile(), configFile.isEmpty() ? QString() : m_dir->filePath(configFile));
}

// Returns an empty string when VEILPOST_BINARY is unset, names no file, or the copy fails, and the
// callers skip the row on that. It also creates home/.config so that the XDG_CONFIG_HOME set by
// environment exists. QFile::copy does not overwrite, which is fine because each row's folder is
// new.
QString TestCommandLineOptions::copyProgram()
{
    const QString built = qEnvironmentVariable("VEILPOST_BINARY");
    if (built.isEmpty() || !QFile::exists(built))
        return QString();
    QDir(m_dir->path()).mkpath(QStringLiteral("program"));
    QDir(m_dir->path()).mkpath(QStringLiteral("home/.config"));
    const QString copy = m_dir->filePath(QStringLiteral("program/veilpost"));
    return QFile::copy(built, copy) ? copy : QString();
}

// A user of its own, with or without a display.
QProcessEnvironment TestCommandLineOptions::environment(bool display) const
{
    // Starts from the test's own environment but drops every display variable, so the program sees
    // no display unless display is true. In that case it gets the offscreen platform instead of a
    // real screen.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (display)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Pointing HOME and XDG_CONFIG_HOME into the temporary folder sends any default settings
    // location there, where settingsFilesWritten looks.
    env.insert(QStringLiteral("HOME"), m_dir->filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("home/.config")));
    // The socket a running copy answers on: gone with the folder, also after the window's end by a signal.
    env.insert(QStringLiteral("TMPDIR"), m_dir->path());
    return env;
}

// Collects every *.ini below the temporary folder, hidden ones included, as paths relative to it.
// It adds the program's folder under home/.config when that folder exists, even if it is empty.
// Sorting makes the comparison with a fixed list independent of the order the directory iterator
// uses; the copied program itself never matches.
QStringList TestCommandLineOptions::settingsFilesWritten() const
{
    QStringList found;
    QDirIterator it(m_dir->path(), {QStringLiteral("*.ini")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(m_dir->path()).relativeFilePath(it.next());
    if (QFileInfo::exists(m_dir->filePath(QStringLiteral("home/.config/Veilpost"))))
        found << QStringLiteral("home/.config/Veilpost/");
    found.sort();
    return found;
}

void TestCommandLineOptions::programAnswersAndExits_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); ///< a pattern for all of stdout
    QTest::addColumn<QString>("err"); ///< a pattern for all of stderr

    // A regular expression in which the brackets are escaped and "(.*\n)*" allows any lines before
    // and after the --config line. Because it is used anchored, it must still cover all of stdout.
    const QString help = QStringLiteral("Aufruf: veilpost \\[Optionen\\]\n(.*\n)*  --config DATEI +Diese Einstellungsdatei.*\n(.*\n)*");
    // Escaping turns the product name and version into literal text, so dots or parentheses in
    // them are not read as pattern syntax.
    const QString version = QRegularExpression::escape(ProductName + VersionText()) + QStringLiteral("\n");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << help << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << help << "";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "";
    // Checks only the form "name (Vn.n)" with an optional letter, so this row holds for any
    // version.
    QTest::newRow("--version has the info dialog's form")
        << QStringList{"--version"} << 0 << "Veilpost \\(V\\d+\\.\\d+[a-z]?\\)\n" << "";
    QTest::newRow("--help with --headless and --config still only answers")
        << QStringList{"--headless", "--config", "{dir}/x.ini", "--help"} << 0 << help << "";
    // On errors stdout stays empty and the exit code is 2. stderr holds "veilpost: ", the message,
    // a blank line and then the full help text.
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << 2 << "" << "veilpost: Unbekannte Option „--bogus“\\.\n\n" + help;
    QTest::newRow("unknown option with --headless")
        << QStringList{"--headless", "--bogus"} << 2 << "" << "veilpost: Unbekannte Option „--bogus“\\.\n\n" + help;
    QTest::newRow("--config without a file") << QStringList{"--config"} << 2 << "" << "veilpost: Nach „--config“ fehlt.*\n\n" + help;
    QTest::newRow("--config in a missing folder")
        << QStringList{"--headless", "--config", "{dir}/missing/x.ini"} << 2 << "" << "veilpost: Den Ordner .*\n\n" + help;
    QTest::newRow("/AUTOSTART followed by a word")
        << QStringList{"/AUTOSTART", "x"} << 2 << "" << "veilpost: Unerwartetes Argument „x“\\.\n\n" + help;
}

void TestCommandLineOptions::programAnswersAndExits()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // Without the built program these rows are skipped, not failed.
    const QString program = copyProgram();
    if (program.isEmpty())
        QSKIP("VEILPOST_BINARY does not name the built program");
    QProcess process;
    // No display, so a program that went on to run would start headless and never finish in time.
    process.setProcessEnvironment(environment(false));
    process.start(program, expand(arguments, m_dir->path()));
    // 10 seconds: a program that ran instead of answering would still be running and fail here.
    QVERIFY(process.waitForFinished(10000));
    const QString stdOut = QString::fromUtf8(process.readAllStandardOutput());
    const QString stdErr = QString::fromUtf8(process.readAllStandardError());

    // NormalExit rules out a crash before the exit code is compared.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    // anchoredPattern makes the pattern cover the whole output, so any extra line fails the row;
    // the output is printed when it fails.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(out)).match(stdOut).hasMatch(), qPrintable(stdOut));
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(err)).match(stdErr).hasMatch(), qPrintable(stdErr));
    // Answering must not leave a settings file (nor its folder) anywhere.
    QCOMPARE(settingsFilesWritten(), QStringList());
}

// Rows without a display expect a headless run even without --headless. The last row checks that
// Qt's own -platform option gets past the parser.
void TestCommandLineOptions::programRunsOnTheNamedSettingsFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("display");

    QTest::newRow("headless") << QStringList{"--headless", "--config", "{dir}/mine.ini"} << false;
    QTest::newRow("no display means headless") << QStringList{"--config={dir}/mine.ini"} << false;
    QTest::newRow("headless with --full-log") << QStringList{"--headless", "--full-log", "--config", "{dir}/mine.ini"} << false;
    QTest::newRow("the window") << QStringList{"--config", "{dir}/mine.ini"} << true;
    QTest::newRow("the window started hidden") << QStringList{"/autostart", "--config", "{dir}/mine.ini"} << true;
    QTest::newRow("the window with Qt's own -platform option")
        << QStringList{"-platform", "offscreen", "--autostart", "--config", "{dir}/mine.ini"} << true;
}

void TestCommandLineOptions::programRunsOnTheNamedSettingsFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, display);

    const QString program = copyProgram();
    if (program.isEmpty())
        QSKIP("VEILPOST_BINARY does not name the built program");
    // The port must be one the settings accept, which FreeSettingsPort picks; 0 means none was
    // free.
    const quint16 port = FreeSettingsPort();
    QVERIFY(port != 0);
    QFile settings(m_dir->filePath(QStringLiteral("mine.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // CRLF lines in the Common section, giving the client port and the server name.
    settings.write("[Common]\r\nClPort=" + QByteArray::number(port) + "\r\nSvName=127.0.0.1\r\n");
    settings.close();

    QProcess process;
    process.setProcessEnvironment(environment(display));
    process.start(program, expand(arguments, m_dir->path()));
    QVERIFY(process.waitForStarted(10000));
    // A listen that fails on the port means something holds it. The port was free a moment ago, so
    // that is taken to be the program.
    auto portTaken = [port] {
        QTcpServer probe;
        return !probe.listen(QHostAddress::LocalHost, port);
    };
    // The port from the named file is listened on: that file was read.
    QTRY_VERIFY_WITH_TIMEOUT(portTaken() || process.state() == QProcess::NotRunning, 15000);
    // Checked once more after the wait, because the wait may have ended on the process exiting
    // rather than on the port.
    const bool listened = portTaken();
    // The process is stopped before the verdict, so it does not outlive the row when the check
    // fails; its stderr then becomes the failure message.
    process.terminate();
    process.waitForFinished(5000);
    QVERIFY2(listened, process.readAllStandardError().constData());

    // Written back to the same file, and to no other place.
    QVERIFY(settings.open(QIODevice::ReadOnly));
    // The named file still holds the port written above after the program has run on it.
    QVERIFY(settings.readAll().contains("ClPort=" + QByteArray::number(port)));
    // The only settings file is mine.ini; nothing was written to the default location under home.
    QCOMPARE(settingsFilesWritten(), QStringList{QStringLiteral("mine.ini")});
}

QTEST_GUILESS_MAIN(TestCommandLineOptions)
#include "TestCommandLineOptions.moc"
