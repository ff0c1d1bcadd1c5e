/*
 * Tests check how the program finds itself and its settings file. AddTrailingBackslash appends the
 * platform's separator unless the path already ends in it. WindowsExePath builds a backslashed
 * path ending in ".exe" in lower case. AppDir and ExePath must name the running test executable.
 * SettingsFilePathIn puts the settings file beside the program when that folder is writable. It
 * uses the per-user config folder when that folder is not writable, or when the program sits in
 * the given installed folder. The tests redirect the per-user folder through XDG_CONFIG_HOME and
 * restore the variable before they compare.
 */
#include "ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestProgramPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void addsTrailingSeparator_data();
    void addsTrailingSeparator();
    void windowsExePathEndsInLowerCaseExe_data();
    void windowsExePathEndsInLowerCaseExe();
    void appDirAndExePathNameTheRunningProgram();
    void settingsFileBesideWritableProgram();
    void settingsFileInUserConfigOtherwise();
    void installedProgramKeepsSettingsPerUser_data();
    void installedProgramKeepsSettingsPerUser();
};

void TestProgramPaths::addsTrailingSeparator_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    const QString sep = QDir::separator();
    // The other platform's separator shows that only the native separator counts as an ending.
    const QString otherSep = sep == QLatin1String("/") ? QStringLiteral("\\") : QStringLiteral("/");
    QTest::newRow("folder path gets one") << "tools" << "tools" + sep;
    QTest::newRow("nested folder path gets one") << sep + "opt" + sep + "tools" << sep + "opt" + sep + "tools" + sep;
    QTest::newRow("root path unchanged") << sep << sep;
    QTest::newRow("path ending with it unchanged") << "tools" + sep << "tools" + sep;
    // An empty path does not stay empty: it yields the separator alone.
    QTest::newRow("empty path yields the separator") << "" << sep;
    // A path that ends in the foreign separator still gets the native one appended.
    QTest::newRow("other separator is not ours") << "tools" + otherSep << "tools" + otherSep + sep;
}

void TestProgramPaths::addsTrailingSeparator()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);

    QCOMPARE(AddTrailingBackslash(path), expected);
}

void TestProgramPaths::windowsExePathEndsInLowerCaseExe_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("expected");

    // The result uses backslashes throughout and ends in ".exe" in lower case, whatever the case
    // of the given extension. The base name keeps its case and its inner dots, and a missing
    // extension is added.
    QTest::newRow("upper-case extension") << "C:/Tools/Veilpost.EXE" << "C:\\Tools\\Veilpost.exe";
    QTest::newRow("mixed-case extension") << "C:/Tools/Veilpost.Exe" << "C:\\Tools\\Veilpost.exe";
    QTest::newRow("lower-case extension") << "C:/Tools/Veilpost.exe" << "C:\\Tools\\Veilpost.exe";
    QTest::newRow("case of the base name kept") << "C:/Tools/VEILPOST.EXE" << "C:\\Tools\\VEILPOST.exe";
    QTest::newRow("dots in the base name kept") << "C:/Tools/Veilpost.1.1.EXE" << "C:\\Tools\\Veilpost.1.1.exe";
    QTest::newRow("no extension") << "C:/Tools/Veilpost" << "C:\\Tools\\Veilpost.exe";
}

void TestProgramPaths::windowsExePathEndsInLowerCaseExe()
{
    QFETCH(QString, executable);
    QFETCH(QString, expected);

    QCOMPARE(WindowsExePath("C:\\Tools\\", executable), expected);
}

void TestProgramPaths::appDirAndExePathNameTheRunningProgram()
{
    const QString appDir = AppDir();
    QVERIFY(appDir.endsWith(QDir::separator()));
    // Canonical paths are compared so that links or other spellings of the same folder do not fail
    // the test.
    QCOMPARE(QFileInfo(appDir).canonicalFilePath(), QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());

    const QString exePath = ExePath();
    // ExePath must begin with AppDir exactly as AppDir returns it, not merely with a path to the
    // same folder.
    QVERIFY(exePath.startsWith(appDir));
    QVERIFY(QFileInfo(exePath).isExecutable());
    QCOMPARE(QFileInfo(exePath).canonicalFilePath(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

void TestProgramPaths::settingsFileBesideWritableProgram()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A fresh temporary folder is writable, so the file is expected right beside it. Native
    // separators and a trailing separator give the same form that AppDir returns.
    const QString appDir = AddTrailingBackslash(QDir::toNativeSeparators(dir.path()));

    QCOMPARE(SettingsFilePathIn(appDir), appDir + "Veilpost.ini");
    // The call without arguments must pick the file beside the test executable as well, so this
    // check needs the executable's folder to be writable.
    QCOMPARE(SettingsFilePath(), AppDir() + "Veilpost.ini");
}

void TestProgramPaths::settingsFileInUserConfigOtherwise()
{
#ifndef Q_OS_UNIX
    QSKIP("the per-user config folder can only be redirected through XDG_CONFIG_HOME");
#endif
    QTemporaryDir configHome;
    QVERIFY(configHome.isValid());
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    // QStandardPaths takes the per-user config folder from XDG_CONFIG_HOME on Unix, so that folder
    // now lies inside the temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));

    // A folder that does not exist is not writable, so the per-user location must be chosen.
    const QString path = SettingsFilePathIn(configHome.filePath("not-there") + "/");
    const QString expected = configHome.filePath("Veilpost/Veilpost.ini");

    // The old value is restored before any comparison, because a failing QCOMPARE returns at once
    // and would leave the variable changed for later tests. A null value means the variable was
    // unset.
    if (oldConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfigHome);

    QCOMPARE(path, expected);
    // The folder that holds the settings file must already exist after the call, so a later write
    // to it can succeed.
    QVERIFY(QFileInfo(QFileInfo(path).path()).isDir());
}

void TestProgramPaths::installedProgramKeepsSettingsPerUser_data()
{
    QTest::addColumn<QString>("installedDir"); ///< relative to a folder holding "program" and "other"
    QTest::addColumn<bool>("perUser");

    QTest::newRow("the program's own folder") << "program" << true;
    QTest::newRow("the same folder with a trailing slash") << "program/" << true;
    // Only the canonical folder counts. A link to the program folder and a path through ".." both
    // name the same place.
    QTest::newRow("the same folder through a link") << "link" << true;
    QTest::newRow("the same folder spelt with ..") << "other/../program" << true;
    QTest::newRow("another folder") << "other" << false;
    // A folder that does not exist can never match, so the file stays beside the program.
    QTest::newRow("a folder that does not exist") << "missing" << false;
}

void TestProgramPaths::installedProgramKeepsSettingsPerUser()
{
#ifndef Q_OS_UNIX
    QSKIP("the per-user config folder can only be redirected through XDG_CONFIG_HOME");
#endif
    QFETCH(QString, installedDir);
    QFETCH(bool, perUser);

    // Writable, as /usr/bin is for root.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    QVERIFY(dir.mkpath(QStringLiteral("program")) && dir.mkpath(QStringLiteral("other")) && dir.mkpath(QStringLiteral("config")));
    // The link gives the "link" row a second path to the program folder.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("program")), root.filePath(QStringLiteral("link"))));
    const QString appDir = root.filePath(QStringLiteral("program")) + QLatin1Char('/');

    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    // The second argument is the installed folder that the program's own folder is compared with.
    const QString path = SettingsFilePathIn(appDir, root.filePath(installedDir));
    if (oldConfigHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfigHome);

    // A per-user file sits under the config folder in a subfolder named after the program; any
    // other file sits beside the program, whose folder is writable.
    QCOMPARE(path, perUser ? root.filePath(QStringLiteral("config/Veilpost/Veilpost.ini")) : appDir + "Veilpost.ini");
}

// A core application object is needed, because AppDir is checked against applicationDirPath.
QTEST_GUILESS_MAIN(TestProgramPaths)
#include "TestProgramPaths.moc"
