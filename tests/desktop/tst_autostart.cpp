/*
 * Exercises the check box that starts the program with the system, and the desktop-entry store
 * behind it, with XDG_CONFIG_HOME pointed at a temporary folder so every entry lands under
 * m_config. Most tests wire the box's toggled signal to ApplyAutoStart and then call
 * InitAutoStart, which sets the box from the store and is expected to leave its Tag property at
 * "OK". A toggle before InitAutoStart must write nothing. init installs a fresh platform store for
 * each test and cleanup hands back the one from before, so tests that install their own store
 * leave nothing behind. Messages are collected so tests can expect none.
 */
#include "AutoStart.h"
#include "XdgAutoStartStore.h"
#include "ProgramPaths.h"
#include "Message.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The platform store with an old Startup-folder shortcut at a given place.
class StoreWithLegacyShortcut : public XdgAutoStartStore
{
public:
    explicit StoreWithLegacyShortcut(const QString &shortcut)
        : m_shortcut(shortcut)
    {
    }
    // Overrides only the legacy lookup; an empty path stands for a platform with no Startup
    // folder, as the first data row of the migration test uses it.
    QString LegacyShortcutPath() const override { return m_shortcut; }

private:
    QString m_shortcut;
};

// Parent folders are created first because init removes the whole autostart folder before each
// test.
void WriteFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A missing or unreadable file gives an empty array, so comparing with an empty expected entry
// also covers the case where no file exists.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

class TestAutoStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startUpSetsTheBoxFromTheEntry_data();
    void startUpSetsTheBoxFromTheEntry();
    void checkingWritesAndUncheckingRemoves();
    void nothingIsWrittenBeforeTheReadinessMark();
    void commandQuotesThePath_data();
    void commandQuotesThePath();
    void checkingWritesTheNamedSettingsFile();
    void entryFileHoldsTheCommand_data();
    void entryFileHoldsTheCommand();
    void entryIsReadFromTheMainGroupOnly();
    void autostartFolderFollowsXdgConfigHome_data();
    void autostartFolderFollowsXdgConfigHome();
    void legacyShortcutIsMovedToTheStore_data();
    void legacyShortcutIsMovedToTheStore();
    void startAfterMigrationShowsTheBoxChecked();

private:
    // The file the platform store is expected to use: the desktop entry under autostart in the
    // temporary config home set in initTestCase.
    QString EntryPath() const { return m_config.path() + QStringLiteral("/autostart/Veilpost.desktop"); }

    // Stands in as the XDG config home for the whole run; m_work holds files kept outside it, such
    // as legacy shortcuts and settings files.
    QTemporaryDir m_config;
    QTemporaryDir m_work;
    QStringList m_messages;
    // The store that was current before init installed a fresh one; cleanup puts it back.
    std::unique_ptr<AutoStartStore> m_previousStore;
};

void TestAutoStart::initTestCase()
{
    QVERIFY(m_config.isValid());
    QVERIFY(m_work.isValid());
    // Every entry the tests write goes inside the temporary folder and never reaches the user's
    // real config.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    // Any message the code under test would show is collected here; every test that checks it
    // expects the list to stay empty.
    SetMessageHandler([this](const QString &text) { m_messages << text; });
}

void TestAutoStart::init()
{
    // Each test starts with no autostart folder and so no entry, while the temporary config folder
    // itself stays.
    QDir(m_config.path() + QStringLiteral("/autostart")).removeRecursively();
    m_messages.clear();
    // A fresh store per test, so a store swapped in by an earlier test does not linger; the
    // returned previous store is kept for cleanup.
    m_previousStore = SetAutoStartStore(CreatePlatformAutoStartStore());
}

void TestAutoStart::cleanup()
{
    SetAutoStartStore(std::move(m_previousStore));
}

void TestAutoStart::startUpSetsTheBoxFromTheEntry_data()
{
    QTest::addColumn<QByteArray>("entry"); // empty: no entry file
    QTest::addColumn<bool>("checked");

    QTest::newRow("no entry") << QByteArray() << false;
    // An entry counts as on whenever the file exists, even when its Exec line names another path
    // or is missing.
    QTest::newRow("entry written by another copy")
        << QByteArray("[Desktop Entry]\nType=Application\nName=Veilpost\nExec=\"/opt/old copy/veilpost\" /AUTOSTART\n")
        << true;
    QTest::newRow("entry without an Exec line") << QByteArray("[Desktop Entry]\nName=Veilpost\n") << true;
}

void TestAutoStart::startUpSetsTheBoxFromTheEntry()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, checked);
    if (!entry.isEmpty())
        WriteFile(EntryPath(), entry);

    QCheckBox box;
    // The hook is wired before InitAutoStart, so if setting the box during start-up went through
    // ApplyAutoStart the file checks below would catch any rewrite.
    connect(&box, &QCheckBox::toggled, &box, [&box] { ApplyAutoStart(&box); });
    InitAutoStart(&box);

    QCOMPARE(box.isChecked(), checked);
    // Tag "OK" marks the box as set up; the readiness test shows ApplyAutoStart writes nothing
    // before InitAutoStart has run.
    QCOMPARE(box.property("Tag").toString(), QStringLiteral("OK"));
    // The start never rewrites what it found, nor creates an entry.
    QCOMPARE(QFile::exists(EntryPath()), !entry.isEmpty());
    // Byte-for-byte equal: an entry naming another copy's path is not rewritten to this one.
    QCOMPARE(ReadFile(EntryPath()), entry);
    QVERIFY(m_messages.isEmpty());
}

void TestAutoStart::checkingWritesAndUncheckingRemoves()
{
    QCheckBox box;
    connect(&box, &QCheckBox::toggled, &box, [&box] { ApplyAutoStart(&box); });
    InitAutoStart(&box);
    QVERIFY(!box.isChecked());

    // After set-up a click checks the box, and through the hook the entry is written with
    // AutoStartCommand as its value.
    box.click();
    QVERIFY(QFileInfo(EntryPath()).isFile());
    QCOMPARE(CurrentAutoStartStore().ReadString(QStringLiteral("Veilpost")), AutoStartCommand());
    // With no settings file named, the command is the quoted program path followed by /AUTOSTART.
    QCOMPARE(AutoStartCommand(), QLatin1Char('"') + ExePath() + QStringLiteral("\" /AUTOSTART"));

    // Unchecking deletes the file itself, so ValueExists turns false.
    box.click();
    QVERIFY(!QFile::exists(EntryPath()));
    QVERIFY(!CurrentAutoStartStore().ValueExists(QStringLiteral("Veilpost")));

    // Checking again after a removal must write a full entry once more.
    box.click();
    QVERIFY(CurrentAutoStartStore().ValueExists(QStringLiteral("Veilpost")));
    QCOMPARE(CurrentAutoStartStore().ReadString(QStringLiteral("Veilpost")), AutoStartCommand());
}

void TestAutoStart::nothingIsWrittenBeforeTheReadinessMark()
{
    QCheckBox box;
    connect(&box, &QCheckBox::toggled, &box, [&box] { ApplyAutoStart(&box); });
    // setChecked fires toggled and ApplyAutoStart is also called directly, yet before
    // InitAutoStart neither may write.
    box.setChecked(true);
    ApplyAutoStart(&box);
    QVERIFY(!QFile::exists(EntryPath()));

    // Set-up takes the box back to the real state without touching the store.
    InitAutoStart(&box);
    // No entry exists, so set-up unchecks the box.
    QVERIFY(!box.isChecked());
    QVERIFY(!QFile::exists(EntryPath()));
}

void TestAutoStart::commandQuotesThePath_data()
{
    QTest::addColumn<QString>("exePath");
    QTest::addColumn<QString>("settingsFile"); ///< named on the command line, or empty
    QTest::addColumn<QString>("command");

    QTest::newRow("plain path") << "/usr/bin/veilpost" << "" << "\"/usr/bin/veilpost\" /AUTOSTART";
    QTest::newRow("path with blanks") << "/opt/mein programm/veilpost" << "" << "\"/opt/mein programm/veilpost\" /AUTOSTART";
    // Inside the double quotes a quote, backtick, dollar and backslash each gain a leading
    // backslash: the path piece a"b`c$d\e comes out as a\"b\`c\$d\\e.
    QTest::newRow("quote, backtick, dollar, backslash")
        << "/opt/a\"b`c$d\\e/veilpost" << "" << "\"/opt/a\\\"b\\`c\\$d\\\\e/veilpost\" /AUTOSTART";
    // A percent sign is doubled, since desktop-entry Exec values reserve % for field codes:
    // /opt/100%/ becomes /opt/100%%/.
    QTest::newRow("percent sign") << "/opt/100%/veilpost" << "" << "\"/opt/100%%/veilpost\" /AUTOSTART";
    // With a settings file the command switches to --autostart --config and quotes the file path
    // as well.
    QTest::newRow("settings file carried along")
        << "/usr/bin/veilpost" << "/home/jo/.config/work.ini"
        << "\"/usr/bin/veilpost\" --autostart --config \"/home/jo/.config/work.ini\"";
    // The settings path gets the same escaping as the program path: its quotes gain backslashes
    // and its percent sign is doubled.
    QTest::newRow("settings file with blank, quote and percent")
        << "/usr/bin/veilpost" << "/home/jo/mein \"100%\".ini"
        << "\"/usr/bin/veilpost\" --autostart --config \"/home/jo/mein \\\"100%%\\\".ini\"";
}

void TestAutoStart::commandQuotesThePath()
{
    QFETCH(QString, exePath);
    QFETCH(QString, settingsFile);
    QFETCH(QString, command);
    QCOMPARE(AutoStartCommandFor(exePath, settingsFile), command);
}

void TestAutoStart::checkingWritesTheNamedSettingsFile()
{
    const QString file = m_work.filePath(QStringLiteral("work.ini"));
    SetAutoStartSettingsFile(file);
    QCheckBox box;
    connect(&box, &QCheckBox::toggled, &box, [&box] { ApplyAutoStart(&box); });
    InitAutoStart(&box);
    box.click();
    // Reset so the settings file does not carry over into later tests' commands.
    SetAutoStartSettingsFile(QString());

    // The stored command names the settings file that was set when the box was clicked.
    QCOMPARE(CurrentAutoStartStore().ReadString(QStringLiteral("Veilpost")),
             QLatin1Char('"') + ExePath() + QStringLiteral("\" --autostart --config \"") + file + QLatin1Char('"'));
}

void TestAutoStart::entryFileHoldsTheCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("execLine");

    QTest::newRow("path with blanks")
        << "\"/opt/mein programm/veilpost\" /AUTOSTART" << QByteArray("Exec=\"/opt/mein programm/veilpost\" /AUTOSTART");
    // Each backslash already in the command is doubled again for the Exec value, two becoming
    // four, and ReadString must undo it.
    QTest::newRow("backslash doubled for the value")
        << "\"/opt/a\\\\b/veilpost\" /AUTOSTART" << QByteArray("Exec=\"/opt/a\\\\\\\\b/veilpost\" /AUTOSTART");
    // Non-ASCII characters are written as UTF-8 bytes.
    QTest::newRow("umlaut in UTF-8")
        << QStringLiteral("\"/home/jürgen/veilpost\" /AUTOSTART") << QByteArray("Exec=\"/home/j\xc3\xbcrgen/veilpost\" /AUTOSTART");
}

void TestAutoStart::entryFileHoldsTheCommand()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, execLine);

    // A store made directly rather than the current one; it writes to the same folder because
    // XDG_CONFIG_HOME is unchanged.
    XdgAutoStartStore store;
    store.Write(QStringLiteral("Veilpost"), command);

    // Lines are checked by membership, not position, apart from the group header, which must come
    // first.
    const QList<QByteArray> lines = ReadFile(EntryPath()).split('\n');
    QCOMPARE(lines.value(0), QByteArray("[Desktop Entry]"));
    QVERIFY(lines.contains("Type=Application"));
    QVERIFY(lines.contains("Name=Veilpost"));
    QVERIFY(lines.contains("X-GNOME-Autostart-enabled=true"));
    QVERIFY2(lines.contains(execLine), ReadFile(EntryPath()).constData());
    // Reading back must undo the value escaping and give the exact command.
    QCOMPARE(store.ReadString(QStringLiteral("Veilpost")), command);
}

void TestAutoStart::entryIsReadFromTheMainGroupOnly()
{
    // Only Exec in the [Desktop Entry] group counts: the comment before the group and the Exec of
    // the action group are ignored, and blanks around = are allowed.
    WriteFile(EntryPath(),
              "# Exec=commented\n[Desktop Entry]\nName=Veilpost\nExec = \"/usr/bin/veilpost\" /AUTOSTART\n"
              "[Desktop Action Other]\nExec=/usr/bin/other\n");
    QCOMPARE(XdgAutoStartStore().ReadString(QStringLiteral("Veilpost")), QStringLiteral("\"/usr/bin/veilpost\" /AUTOSTART"));

    // A file with no [Desktop Entry] group reads as empty even though it exists.
    WriteFile(EntryPath(), "[Desktop Action Other]\nExec=/usr/bin/other\n");
    QCOMPARE(XdgAutoStartStore().ReadString(QStringLiteral("Veilpost")), QString());
    // A name with no file reads as empty too.
    QCOMPARE(XdgAutoStartStore().ReadString(QStringLiteral("Missing")), QString());
}

void TestAutoStart::autostartFolderFollowsXdgConfigHome_data()
{
    QTest::addColumn<QByteArray>("configHome");
    QTest::addColumn<QString>("folder");

    const QString home = QDir::homePath();
    QTest::newRow("set") << QByteArray("/tmp/some config") << "/tmp/some config/autostart";
    // A trailing slash is trimmed, so no double slash appears in the folder.
    QTest::newRow("trailing slash") << QByteArray("/tmp/cfg/") << "/tmp/cfg/autostart";
    QTest::newRow("unset") << QByteArray() << home + "/.config/autostart";
    // As the XDG base-directory rules say, a relative value is ignored and ~/.config is used, the
    // same as when the variable is unset.
    QTest::newRow("relative, so ignored") << QByteArray("relative/cfg") << home + "/.config/autostart";
}

void TestAutoStart::autostartFolderFollowsXdgConfigHome()
{
    QFETCH(QByteArray, configHome);
    QFETCH(QString, folder);

    // The variable is restored before the comparisons, because a failing QCOMPARE returns at once
    // and would otherwise leave later tests writing into another folder.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    if (configHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
    const QString actual = XdgAutoStartStore::UserAutoStartFolder();
    const QString entry = XdgAutoStartStore().EntryPath(QStringLiteral("Veilpost"));
    qputenv("XDG_CONFIG_HOME", saved);

    QCOMPARE(actual, folder);
    QCOMPARE(entry, folder + QStringLiteral("/Veilpost.desktop"));
}

void TestAutoStart::legacyShortcutIsMovedToTheStore_data()
{
    QTest::addColumn<QString>("shortcutName"); // empty: the platform has no Startup folder
    QTest::addColumn<QString>("kind");         // file, readonly, directory, none
    QTest::addColumn<bool>("migrated");

    QTest::newRow("no Startup folder") << QString() << "none" << false;
    QTest::newRow("folder without shortcut") << "Veilpost.lnk" << "none" << false;
    QTest::newRow("shortcut") << "Veilpost.lnk" << "file" << true;
    // A read-only shortcut is still moved and removed.
    QTest::newRow("read-only shortcut") << "Veilpost.lnk" << "readonly" << true;
    // A hidden file at the legacy path is not treated as a shortcut: it stays and the box stays
    // unchecked.
    QTest::newRow("hidden shortcut") << ".Veilpost.lnk" << "file" << false;
    // A directory at that path is not moved either.
    QTest::newRow("directory of that name") << "Veilpost.lnk" << "directory" << false;
}

void TestAutoStart::legacyShortcutIsMovedToTheStore()
{
    QFETCH(QString, shortcutName);
    QFETCH(QString, kind);
    QFETCH(bool, migrated);

    // Each data row gets its own Startup folder named after the row tag, so rows do not see each
    // other's files.
    const QString startup = m_work.path() + QStringLiteral("/Startup/") + QTest::currentDataTag();
    QDir().mkpath(startup);
    const QString shortcut = shortcutName.isEmpty() ? QString() : startup + QLatin1Char('/') + shortcutName;
    if (kind == QStringLiteral("file") || kind == QStringLiteral("readonly"))
        WriteFile(shortcut, "shortcut");
    if (kind == QStringLiteral("readonly"))
        QVERIFY(QFile::setPermissions(shortcut, QFile::ReadOwner | QFile::ReadUser));
    if (kind == QStringLiteral("directory"))
        QVERIFY(QDir().mkpath(shortcut));
    // Replaces the store installed by init; cleanup still restores the one from before init.
    SetAutoStartStore(std::make_unique<StoreWithLegacyShortcut>(shortcut));

    QCheckBox box;
    connect(&box, &QCheckBox::toggled, &box, [&box] { ApplyAutoStart(&box); });
    InitAutoStart(&box);

    // A moved shortcut leaves the box checked and an entry in place; otherwise there is neither.
    QCOMPARE(box.isChecked(), migrated);
    QCOMPARE(box.property("Tag").toString(), QStringLiteral("OK"));
    QCOMPARE(QFile::exists(EntryPath()), migrated);
    if (migrated) {
        QVERIFY(!QFile::exists(shortcut));
        QCOMPARE(CurrentAutoStartStore().ReadString(QStringLiteral("Veilpost")), AutoStartCommand());
    } else if (kind != QStringLiteral("none")) {
        QVERIFY(QFileInfo::exists(shortcut));
    }
    // No row may produce a message, not even the read-only or non-file ones.
    QCOMPARE(m_messages, QStringList());
}

void TestAutoStart::startAfterMigrationShowsTheBoxChecked()
{
    // A separate Startup2 folder keeps this test apart from the per-row folders above.
    const QString shortcut = m_work.path() + QStringLiteral("/Startup2/Veilpost.lnk");
    WriteFile(shortcut, "shortcut");
    SetAutoStartStore(std::make_unique<StoreWithLegacyShortcut>(shortcut));
    {
        QCheckBox first;
        InitAutoStart(&first); // no signal wired: the entry is written all the same
        QVERIFY(first.isChecked());
    }
    // The shortcut is gone after the first start, so the second start cannot migrate again and
    // must check the box from the entry alone.
    QVERIFY(!QFile::exists(shortcut));
    QVERIFY(QFile::exists(EntryPath()));

    QCheckBox second;
    InitAutoStart(&second);
    QVERIFY(second.isChecked());
}

// QTEST_MAIN sets up an application object that can host the check boxes.
QTEST_MAIN(TestAutoStart)
#include "tst_autostart.moc"
