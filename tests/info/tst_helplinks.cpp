/*
 * Tests the helpers for help files, links and window placement: the file check, the choice of help
 * document across search folders, turning targets into URLs, opening the two web sites, and
 * centring. initTestCase replaces the global shell-open and message handlers with lambdas that
 * only record into m_opened and m_messages, so nothing is launched or shown. init empties both
 * lists before every test function and data row, and cleanupTestCase puts the saved handlers back.
 * Fixture folders are built by MakeFolder inside one temporary directory that lives for the whole
 * run, so rows that need separate contents must use separate folder names.
 */
#include "HelpLinks.h"
#include "WebAddresses.h"
#include "ProgramPaths.h"
#include "Message.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

class TestHelpLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void fileExistsForOrdinaryFilesOnly_data();
    void fileExistsForOrdinaryFilesOnly();
    void helpDocumentChoice_data();
    void helpDocumentChoice();
    void helpIsSearchedBesideTheProgramFirst();
    void targetBecomesUrl_data();
    void targetBecomesUrl();
    void linksOpenTheirSites_data();
    void linksOpenTheirSites();
    void centeredOffsetRounding_data();
    void centeredOffsetRounding();
    void centerOnScreenKeepsTheSize();

private:
    QString MakeFolder(const QString &name, const QStringList &files, const QStringList &folders);

    // One temporary directory for the whole run; every fixture folder and the file made in
    // targetBecomesUrl_data live inside it and go away with it.
    QTemporaryDir m_temp;
    // URLs passed to the shell-open handler, in call order, and reset by init so each row sees
    // only its own calls.
    QList<QUrl> m_opened;
    QStringList m_messages;
    // The handlers in place before initTestCase, restored in cleanupTestCase so the global
    // handlers are left as they were found.
    ShellOpenHandler m_previousShell;
    MessageHandler m_previousMessage;
};

void TestHelpLinks::initTestCase()
{
    QVERIFY(m_temp.isValid());
    // The lambdas capture this, so they must be replaced in cleanupTestCase before the test object
    // is destroyed.
    m_previousShell = SetShellOpenHandler([this](const QUrl &url) { m_opened << url; });
    m_previousMessage = SetMessageHandler([this](const QString &text) { m_messages << text; });
}

void TestHelpLinks::init()
{
    m_opened.clear();
    m_messages.clear();
}

void TestHelpLinks::cleanupTestCase()
{
    SetShellOpenHandler(m_previousShell);
    SetMessageHandler(m_previousMessage);
}

// Creates name under the temporary directory, writes a small HTML body into each of files and
// makes each of folders as an empty subdirectory. The path it returns ends in a slash, so callers
// append file names directly. mkpath also creates intermediate folders, so name may hold slashes
// as in "row/app". A file that cannot be opened is skipped without any error.
QString TestHelpLinks::MakeFolder(const QString &name, const QStringList &files, const QStringList &folders)
{
    const QString folder = m_temp.path() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    for (const QString &file : files) {
        QFile out(folder + QLatin1Char('/') + file);
        if (out.open(QIODevice::WriteOnly))
            out.write("<html></html>");
    }
    for (const QString &sub : folders)
        QDir().mkpath(folder + QLatin1Char('/') + sub);
    return folder + QLatin1Char('/');
}

void TestHelpLinks::fileExistsForOrdinaryFilesOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");

    QTest::newRow("ordinary file") << "hilfe.htm" << true;
    // Hidden files, directories and missing paths count as absent, while a symbolic link counts by
    // its target: link.htm points at hilfe.htm, and kaputt.htm points at weg.htm, which is never
    // created.
    QTest::newRow("hidden file") << ".hilfe.htm" << false;
    QTest::newRow("directory") << "ordner" << false;
    QTest::newRow("missing file") << "fehlt.htm" << false;
    QTest::newRow("in a missing directory") << "gibtsnicht/hilfe.htm" << false;
    QTest::newRow("link to a file") << "link.htm" << true;
    QTest::newRow("dangling link") << "kaputt.htm" << false;
}

void TestHelpLinks::fileExistsForOrdinaryFilesOnly()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);

    // Every row rebuilds the same folder. From the second row on, both links already exist and
    // QFile::link does not overwrite them, so the links from the first row stay in place.
    const QString folder = MakeFolder(QStringLiteral("exists"), {QStringLiteral("hilfe.htm"), QStringLiteral(".hilfe.htm")},
                                      {QStringLiteral("ordner")});
    QFile::link(folder + QStringLiteral("hilfe.htm"), folder + QStringLiteral("link.htm"));
    QFile::link(folder + QStringLiteral("weg.htm"), folder + QStringLiteral("kaputt.htm"));

    QCOMPARE(FileExists(folder + name), exists);
    // An empty path must never count as existing, whatever the current directory holds.
    QVERIFY(!FileExists(QString()));
}

// The rows fix the search rules: within a folder hilfe.htm wins over index.htm, a name counts only
// as a visible ordinary file, and the first folder is used with either name before the second
// folder is looked at, as the last row shows.
void TestHelpLinks::helpDocumentChoice_data()
{
    QTest::addColumn<QStringList>("appFiles");
    QTest::addColumn<QStringList>("appFolders");
    QTest::addColumn<QStringList>("dataFiles");
    QTest::addColumn<QString>("opened"); // "app/…" or "data/…"; empty: the message

    const QString hilfe = QStringLiteral("hilfe.htm");
    const QString index = QStringLiteral("index.htm");
    QTest::newRow("both: hilfe.htm") << QStringList{hilfe, index} << QStringList() << QStringList() << "app/hilfe.htm";
    QTest::newRow("only index.htm") << QStringList{index} << QStringList() << QStringList() << "app/index.htm";
    QTest::newRow("neither") << QStringList() << QStringList() << QStringList() << QString();
    QTest::newRow("hidden hilfe.htm only") << QStringList{".hilfe.htm"} << QStringList() << QStringList() << QString();
    QTest::newRow("hilfe.htm is a directory, index.htm a file")
        << QStringList{index} << QStringList{hilfe} << QStringList() << "app/index.htm";
    QTest::newRow("both names are directories") << QStringList() << QStringList{hilfe, index} << QStringList() << QString();
    QTest::newRow("installed copy when the program folder has none")
        << QStringList() << QStringList() << QStringList{hilfe} << "data/hilfe.htm";
    QTest::newRow("program folder's index.htm before installed hilfe.htm")
        << QStringList{index} << QStringList() << QStringList{hilfe} << "app/index.htm";
}

void TestHelpLinks::helpDocumentChoice()
{
    QFETCH(QStringList, appFiles);
    QFETCH(QStringList, appFolders);
    QFETCH(QStringList, dataFiles);
    QFETCH(QString, opened);

    // The data tag, with spaces replaced by underscores, gives each row its own subfolder so files
    // left by one row cannot satisfy another. Example: "only index.htm" expects
    // <temp>/only_index.htm/app/index.htm as a local-file URL.
    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString app = MakeFolder(row + QStringLiteral("/app"), appFiles, appFolders);
    const QString data = MakeFolder(row + QStringLiteral("/data"), dataFiles, {});

    // The app folder is listed first, so it is searched before the data folder.
    OpenHelpFrom({app, data});

    if (opened.isEmpty()) {
        QCOMPARE(m_opened, QList<QUrl>());
        QCOMPARE(m_messages, QStringList{QStringLiteral("Die Online-Hilfe konnte leider nicht gefunden werden ...")});
    } else {
        const QString expected = m_temp.path() + QLatin1Char('/') + row + QLatin1Char('/') + opened;
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(expected)});
        QCOMPARE(m_messages, QStringList());
    }
}

// HelpFolders must start with the program's own folder, compared by canonical path so links or a
// trailing slash do not matter, and must hold no duplicates, since removeDuplicates returns the
// number it removed. Every later entry ends in the same fixed subfolder name with a trailing
// slash.
void TestHelpLinks::helpIsSearchedBesideTheProgramFirst()
{
    QStringList folders = HelpFolders();
    QVERIFY(folders.size() >= 2);
    QCOMPARE(QDir(folders.first()).canonicalPath(), QDir(AppDir()).canonicalPath());
    QCOMPARE(folders.removeDuplicates(), 0);
    for (const QString &folder : folders.mid(1))
        QVERIFY2(folder.endsWith(QStringLiteral("/veilpost/")), qPrintable(folder));
}

void TestHelpLinks::targetBecomesUrl_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QUrl>("url");

    const QString file = m_temp.path() + QStringLiteral("/mit blank/hilfe.htm");
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    // The file is really created, so the local-file row names a path that exists on disk.
    QVERIFY(out.open(QIODevice::WriteOnly));

    QTest::newRow("local file") << file << QUrl::fromLocalFile(file);
    QTest::newRow("bare www host") << "www.tallwood.example" << QUrl("https://www.tallwood.example");
    QTest::newRow("www host with path") << "www.tallwood.example/aktuell"
                                        << QUrl("https://www.tallwood.example/aktuell");
    QTest::newRow("web address with scheme") << "http://example.org/a?b=c" << QUrl("http://example.org/a?b=c");
    QTest::newRow("mail address") << "mailto:info@example.org" << QUrl("mailto:info@example.org");
    QTest::newRow("empty") << QString() << QUrl();
}

void TestHelpLinks::targetBecomesUrl()
{
    QFETCH(QString, target);
    QFETCH(QUrl, url);
    QCOMPARE(ShellOpenUrl(target), url);
}

void TestHelpLinks::linksOpenTheirSites_data()
{
    QTest::addColumn<int>("link");
    QTest::addColumn<QString>("address");

    QTest::newRow("maker") << 0 << WebAddresses::MakerSite;
    QTest::newRow("magazine") << 1 << WebAddresses::MagazineSite;
}

void TestHelpLinks::linksOpenTheirSites()
{
    QFETCH(int, link);
    QFETCH(QString, address);

    // The bare form: the www label, no scheme, no path.
    QVERIFY(address.startsWith(QStringLiteral("www.")));
    QVERIFY(!address.contains(QLatin1Char('/')) && !address.contains(QLatin1Char(':')));

    link == 0 ? OpenMakerSite() : OpenMagazineSite();

    QCOMPARE(m_opened, QList<QUrl>{QUrl(QStringLiteral("https://") + address)});
}

// The expected values fit this rule: round outer - size to an integer with ties to even, then
// halve it with integer division that truncates toward zero. So 641 - 626 = 15 gives 7, 0 - 15
// gives -7, 2.5 rounds to 2 and gives 1, 3.5 rounds to 4 and gives 2, and -3.5 rounds to -4 and
// gives -2.
void TestHelpLinks::centeredOffsetRounding_data()
{
    QTest::addColumn<double>("outer");
    QTest::addColumn<double>("size");
    QTest::addColumn<int>("offset");

    QTest::newRow("even excess") << 1920.0 << 626.0 << 647;
    QTest::newRow("odd excess drops the remainder") << 641.0 << 626.0 << 7;
    QTest::newRow("window 15 larger") << 0.0 << 15.0 << -7;
    QTest::newRow("window 14 larger") << 100.0 << 114.0 << -7;
    QTest::newRow("half rounds down to even") << 2.5 << 0.0 << 1;
    QTest::newRow("half rounds up to even") << 3.5 << 0.0 << 2;
    QTest::newRow("negative half to even") << 0.0 << 2.5 << -1;
    QTest::newRow("negative half up to even") << 0.0 << 3.5 << -2;
    QTest::newRow("same size") << 800.0 << 800.0 << 0;
}

void TestHelpLinks::centeredOffsetRounding()
{
    QFETCH(double, outer);
    QFETCH(double, size);
    QFETCH(int, offset);
    QCOMPARE(CenteredOffset(outer, size), offset);
}

// Without a frame, the frame geometry has the widget's own size, so the expected top-left is plain
// integer centring of 301 x 200 on the primary screen. The odd width loses half a pixel, e.g. on a
// 1024-wide screen (1024 - 301) / 2 = 361. The size must not change on the way.
void TestHelpLinks::centerOnScreenKeepsTheSize()
{
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint);
    window.resize(301, 200);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    CenterOnScreen(&window);

    QCOMPARE(window.size(), QSize(301, 200));
    QCOMPARE(window.frameGeometry().topLeft(),
             screen.topLeft() + QPoint((screen.width() - 301) / 2, (screen.height() - 200) / 2));
}

QTEST_MAIN(TestHelpLinks)
#include "tst_helplinks.moc"
