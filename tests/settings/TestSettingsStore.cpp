/*
 * Tests cover the INI store, which reads and writes single values of a settings file. The store
 * remembers the last path given to ReadIniValue or WriteIniValue, and calls without a path act on
 * that file. Before any path is named, reads give the default and writes do nothing. Writes keep
 * the comments, other sections and line endings of a hand-edited file, cut values at
 * MaxIniValueLength, remove a key when no value is given, and leave no temporary file behind. A
 * path that cannot be written, or that is not a regular file, gives defaults and is left
 * untouched. Such a path also produces one message through the handler that init installs.
 */
#include "Message.h"
#include "SettingsKeys.h"
#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// This is the line ending the store writes into a new file on this platform, used to build the
// expected bytes.
QByteArray lineEnd()
{
#ifdef Q_OS_WIN
    return "\r\n";
#else
    return "\n";
#endif
}

// An empty array also stands for a file that cannot be opened, so callers cannot tell such a file
// from an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // True only when the file opened and every byte of the content was written.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void remembersLastNamedFile();
    void doesNothingBeforeAFileIsNamed();
    void readsDefaultOnlyWhenMissing_data();
    void readsDefaultOnlyWhenMissing();
    void firstStartLeavesFourKeys();
    void cutsLongValues_data();
    void cutsLongValues();
    void noValueRemovesKey();
    void readsHandEditsAtOnce();
    void unwritableFileIsIgnored_data();
    void unwritableFileIsIgnored();
    void onlyARegularFileIsRead_data();
    void onlyARegularFileIsRead();

private:
    // The settings file's name inside this test function's temporary folder.
    QString iniPath() const { return m_dir->filePath(SettingsKeys::FileName); }

    // Each test function gets a new folder, so no file carries over between functions.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Collects the texts the store would show, through the handler set in init.
    QStringList m_messages;
};

void TestSettingsStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The remembered file is global state of the store and would otherwise carry over from the
    // previous test function.
    ResetRememberedIniFile();
    m_messages.clear();
    SetMessageHandler([this](const QString &text) { m_messages.append(text); });
}

void TestSettingsStore::cleanup()
{
    // The handler captures this, so it is cleared to stop later code from appending to this test's
    // list.
    SetMessageHandler({});
}

void TestSettingsStore::remembersLastNamedFile()
{
    QVERIFY(RememberedIniFile().isEmpty());
    QCOMPARE(ReadIniValue("Common", "ClPort", "2525", iniPath()), QString("2525"));
    // A read with a path names that file even though the file does not exist yet.
    QCOMPARE(RememberedIniFile(), iniPath());

    WriteIniValue("Common", "ClPort", QString("2526"));
    QCOMPARE(ReadIniValue("Common", "ClPort", "2525"), QString("2526"));
    QCOMPARE(ReadIniValue("Common", "ClPort", "2525", iniPath()), QString("2526"));

    // Naming another file, by a write as well, moves the operations there.
    const QString other = m_dir->filePath("other.ini");
    WriteIniValue("Common", "ClPort", QString("110"), other);
    QCOMPARE(RememberedIniFile(), other);
    WriteIniValue("Common", "SvPort", QString("587"));
    QCOMPARE(ReadIniValue("Common", "SvPort", "25", other), QString("587"));
    // Reading with iniPath() names that file again. It never received SvPort, so the default 25
    // comes back.
    QCOMPARE(ReadIniValue("Common", "SvPort", "25", iniPath()), QString("25"));
    // iniPath() is still the remembered file, so its 2526 comes back and not the 110 of the other
    // file.
    QCOMPARE(ReadIniValue("Common", "ClPort", "2525"), QString("2526"));
}

void TestSettingsStore::doesNothingBeforeAFileIsNamed()
{
    // A relative path would resolve against the current folder, so the temporary folder is made
    // current to show that nothing is written there either.
    QVERIFY(QDir::setCurrent(m_dir->path()));
    WriteIniValue("Common", "ClPort", QString("2526"));
    QCOMPARE(ReadIniValue("Common", "ClPort", "2525"), QString("2525"));
    // No file of any name may appear, not even under an empty or default name.
    QVERIFY(QDir(m_dir->path()).isEmpty());
}

void TestSettingsStore::readsDefaultOnlyWhenMissing_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");

    // Only a missing file, section or key gives the default. A key that is present with an empty
    // value reads as empty.
    QTest::newRow("no file") << false << QByteArray() << "default";
    QTest::newRow("empty file") << true << QByteArray() << "default";
    QTest::newRow("no section") << true << QByteArray("[Other]\nNoList=A\n") << "default";
    QTest::newRow("no key") << true << QByteArray("[Common]\nClPort=2525\n") << "default";
    QTest::newRow("present but empty") << true << QByteArray("[Common]\nNoList=\n") << "";
    QTest::newRow("present") << true << QByteArray("[Common]\nNoList=A|B\n") << "A|B";
}

void TestSettingsStore::readsDefaultOnlyWhenMissing()
{
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    if (fileExists)
        QVERIFY(writeFile(iniPath(), content));
    QCOMPARE(ReadIniValue("Common", "NoList", "default", iniPath()), expected);
}

// The start sequence reads each key with its default and writes it back.
void TestSettingsStore::firstStartLeavesFourKeys()
{
    using namespace SettingsKeys;
    const struct
    {
        QString key;
        QString defaultValue;
    } keys[] = {{ClientPort, DefaultClientPort},
                {ServerPort, DefaultServerPort},
                {ServerName, DefaultServerName},
                {NoHelo, DefaultNoHelo}};

    bool first = true;
    for (const auto &entry : keys) {
        // Only the first read names the file. The later calls go to the remembered one.
        const QString value = ReadIniValue(Section, entry.key, entry.defaultValue, first ? iniPath() : QString());
        QCOMPARE(value, entry.defaultValue);
        WriteIniValue(Section, entry.key, value);
        first = false;
    }
    // NoList is never written here, so it reads as the empty default.
    QCOMPARE(ReadIniValue(Section, NoList, ""), QString());

    const QByteArray nl = lineEnd();
    // The new file holds one section and the four keys in the order they were written, each
    // followed by the platform's line ending.
    QCOMPARE(readFile(iniPath()), "[Common]" + nl + "ClPort=2525" + nl + "SvPort=25" + nl
                                      + "SvName=smtp.example.com" + nl + "NoHelo=1" + nl);
    // No temporary file of the atomic write is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{FileName});
}

void TestSettingsStore::cutsLongValues_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");

    // This value is exactly MaxIniValueLength characters long.
    const QString limit(MaxIniValueLength, QLatin1Char('a'));
    QTest::newRow("one below the limit") << limit.left(MaxIniValueLength - 1) << limit.left(MaxIniValueLength - 1);
    QTest::newRow("exactly the limit") << limit << limit;
    // Longer values are cut to the limit, counted in UTF-16 code units.
    QTest::newRow("one above the limit") << limit + QLatin1Char('b') << limit;
    QTest::newRow("far above the limit") << limit + QString(10000, QLatin1Char('b')) << limit;
    // The emoji takes two UTF-16 code units, at positions limit-1 and limit, so a plain cut would
    // split it. The whole character must go instead, leaving limit-1 units.
    const QString pairAcrossLimit = limit.left(MaxIniValueLength - 1) + QString::fromUtf8("\U0001F600");
    QTest::newRow("no half character at the cut") << pairAcrossLimit << limit.left(MaxIniValueLength - 1);
}

void TestSettingsStore::cutsLongValues()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);

    WriteIniValue("Common", "NoList", stored, iniPath());
    QCOMPARE(ReadIniValue("Common", "NoList", "", iniPath()), expected);
}

void TestSettingsStore::noValueRemovesKey()
{
    WriteIniValue("Common", "ClPort", QString("2525"), iniPath());
    WriteIniValue("Common", "NoList", QString("ORGANIZATION|X-MAILER"));
    QCOMPARE(ReadIniValue("Common", "NoList", "missing"), QString("ORGANIZATION|X-MAILER"));

    // std::nullopt stands for no value, so the key is removed rather than stored empty.
    WriteIniValue("Common", "NoList", std::nullopt);
    QCOMPARE(ReadIniValue("Common", "NoList", "missing"), QString("missing"));
    QCOMPARE(ReadIniValue("Common", "ClPort", "missing"), QString("2525"));
    // The key name must be gone from the bytes themselves, not only hidden from reading.
    QVERIFY(!readFile(iniPath()).contains("NoList"));

    // Removing from a file that does not exist does not create it.
    const QString absent = m_dir->filePath("absent.ini");
    WriteIniValue("Common", "NoList", std::nullopt, absent);
    QVERIFY(!QFile::exists(absent));
}

void TestSettingsStore::readsHandEditsAtOnce()
{
    // A hand-written file with CR LF endings, a leading comment and a second section.
    QVERIFY(writeFile(iniPath(), "; mine\r\n[Common]\r\nClPort=2525\r\n\r\n[Mine]\r\nX=1\r\n"));
    QCOMPARE(ReadIniValue("Common", "ClPort", "", iniPath()), QString("2525"));

    // The blanks around '=' belong to the format, not to the value.
    QVERIFY(writeFile(iniPath(), "; mine\r\n[Common]\r\nClPort = 110\r\n\r\n[Mine]\r\nX=1\r\n"));
    QCOMPARE(ReadIniValue("Common", "ClPort", ""), QString("110"));

    // The new key must go right after the last key of its section, before the blank line. Every
    // other byte must stay as it was, including the CR LF endings and the spaced "ClPort = 110".
    WriteIniValue("Common", "SvPort", QString("587"));
    QCOMPARE(readFile(iniPath()), QByteArray("; mine\r\n[Common]\r\nClPort = 110\r\nSvPort=587\r\n\r\n[Mine]\r\nX=1\r\n"));

    // Read again and again as a relay does, the file edited in place to a
    // value of the same length: the new value counts at once.
    QVERIFY(writeFile(iniPath(), "[Common]\r\nClPort=2600\r\nSvPort=587\r\n"));
    QCOMPARE(ReadIniValue("Common", "ClPort", ""), QString("2600"));
    for (const char *port : {"2601", "2602", "2603"}) {
        QFile file(iniPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The four digits start 17 bytes in: "[Common]\r\n" is 10 bytes and "ClPort=" is 7.
        QVERIFY(file.seek(QByteArray("[Common]\r\nClPort=").size()));
        QCOMPARE(file.write(port, 4), 4);
        file.close();
        // The file keeps its size and may keep its modification time to the second. Even so, each
        // read must return the digits just written.
        QCOMPARE(ReadIniValue("Common", "ClPort", ""), QString::fromLatin1(port));
        QCOMPARE(ReadIniValue("Common", "SvPort", ""), QString("587"));
    }
}

void TestSettingsStore::unwritableFileIsIgnored_data()
{
    QTest::addColumn<QString>("relativePath");

    // Three paths that cannot be opened for writing: a missing parent folder, a parent that is a
    // plain file, and a folder standing where the file should be.
    QTest::newRow("folder that does not exist") << "missing/Veilpost.ini";
    QTest::newRow("parent is a plain file") << "plain.txt/Veilpost.ini";
    QTest::newRow("path is a folder") << "folder";
}

void TestSettingsStore::unwritableFileIsIgnored()
{
    QFETCH(QString, relativePath);

    QVERIFY(writeFile(m_dir->filePath("plain.txt"), "text"));
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    // A snapshot of the folder, hidden entries included, so the test can show that no file or
    // temporary file was left.
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    const QString path = m_dir->filePath(relativePath);
    WriteIniValue("Common", "ClPort", QString("2526"), path);
    // With no path given, this removal goes to the remembered path, which cannot be written.
    WriteIniValue("Common", "NoList", std::nullopt);
    QCOMPARE(ReadIniValue("Common", "ClPort", "2525"), QString("2525"));
    // The path is remembered even though it could not be written.
    QCOMPARE(RememberedIniFile(), path);

    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    QCOMPARE(readFile(m_dir->filePath("plain.txt")), QByteArray("text"));
    QVERIFY(QDir(m_dir->filePath("folder")).isEmpty());
}

void TestSettingsStore::onlyARegularFileIsRead_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("a FIFO: reading it would wait for ever") << "fifo";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a link to a device without end") << "device";
}

void TestSettingsStore::onlyARegularFileIsRead()
{
    QFETCH(QString, kind);

    const QString path = iniPath();
    // mkfifo and /dev/zero are Unix facilities. Opening a FIFO with no writer blocks a reader, and
    // /dev/zero never ends.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir(m_dir->path()).mkdir(SettingsKeys::FileName));
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    // Defaults, as for a missing file, and the same on every later read.
    QCOMPARE(ReadIniValue("Common", "ClPort", "2525", path), QString("2525"));
    // Neither write may replace the FIFO, folder or link with a regular file.
    WriteIniValue("Common", "ClPort", QString("2526"));
    WriteIniValue("Common", "NoList", std::nullopt);
    QCOMPARE(ReadIniValue("Common", "ClPort", "2525"), QString("2525"));

    // One message, in German, naming the file.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY2(m_messages.first().startsWith("Die Einstellungsdatei " + path + " "), qPrintable(m_messages.first()));

    // Untouched: still the same thing, nothing written beside it.
    const QFileInfo info(path);
    // A FIFO exists but is neither a regular file nor a folder. The link must still point at
    // /dev/zero and must not have been replaced.
    if (kind == "fifo")
        QVERIFY(!info.isFile() && !info.isDir() && info.exists());
    else if (kind == "folder")
        QVERIFY(info.isDir() && QDir(path).isEmpty());
    else
        QCOMPARE(info.symLinkTarget(), QStringLiteral("/dev/zero"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "TestSettingsStore.moc"
