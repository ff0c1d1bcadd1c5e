/*
 * Tests HeadlessHost::start against a settings file in a temporary folder per test. The cases
 * cover normalising stored values and writing them back, reading settings again on each use,
 * reporting a harmful NoList without changing it, moving one port on when the port is taken,
 * giving up after MaxPortTries, and not hanging on a FIFO. The log formatting goes through
 * HeadlessLog::Format and LogKindOf. init installs a handler that gathers every message into
 * m_messages and forgets the remembered settings file, and cleanup removes the handler. Path-less
 * ReadIniValue and WriteIniValue calls then act on the file that start remembered.
 */
#include "AppTestSupport.h"
#include "HeadlessHost.h"
#include "HeadlessLog.h"
#include "SettingsStore.h"
#include "LogFormat.h"
#include "Message.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <vector>

class TestHeadlessHost : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void formatsLogPieces_data();
    void formatsLogPieces();
    void startNormalisesAndWritesBack_data();
    void startNormalisesAndWritesBack();
    void readsSettingsWhenNeeded();
    void harmfulListSaidAtStart_data();
    void harmfulListSaidAtStart();
    void takenPortMovesOnByOne();
    void portSearchIsBounded();
    void settingsFifoDoesNotBlockTheStart();

private:
    void writeIni(const QByteArray &content);
    QString iniPath() const { return m_dir->filePath(QStringLiteral("Veilpost.ini")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Every text passed to the message handler during the current test. Tests count these texts
    // and search them.
    QStringList m_messages;
};

void TestHeadlessHost::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_messages.clear();
    // The handler captures this, which is why cleanup must remove it before the test object's data
    // goes away.
    SetMessageHandler([this](const QString &text) { m_messages.append(text); });
    // Forgets the previous test's file, whose folder is gone, so that start remembers this test's
    // file.
    ResetRememberedIniFile();
}

void TestHeadlessHost::cleanup()
{
    // An empty handler replaces the lambda that holds this.
    SetMessageHandler({});
}

void TestHeadlessHost::writeIni(const QByteArray &content)
{
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // QFile closes when it goes out of scope, so the content is on disk before start reads it.
    file.write(content);
}

void TestHeadlessHost::formatsLogPieces_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<TrafficKind>("kind");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<bool>("ansi");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain line gets the pilcrow")
        << QByteArray("250 ok\r\n") << TrafficKind::Server << false << false << QByteArray("250 ok\xc2\xb6\r\n");
    QTest::newRow("plain dropped line is marked")
        << QByteArray("X-Mailer: a\r\n") << TrafficKind::Header << true << false
        << QByteArray("[entfernt] X-Mailer: a\xc2\xb6\r\n");
    QTest::newRow("terminal: client data blue")
        << QByteArray("EHLO x\n") << TrafficKind::Client << false << true << QByteArray("\x1b[34mEHLO x\n\x1b[0m");
    QTest::newRow("terminal: server data red")
        << QByteArray("220") << TrafficKind::Server << false << true << QByteArray("\x1b[31m220\x1b[0m");
    QTest::newRow("terminal: dropped line struck through")
        << QByteArray("X") << TrafficKind::Header << true << true << QByteArray("\x1b[39;9mX\x1b[0m");
    QTest::newRow("terminal: separator green")
        << QByteArray() << TrafficKind::Separator << false << true
        << QByteArray("\x1b[32m====8<") + QByteArray(72, '=') + "\xc2\xb6\r\n\x1b[0m";
    QTest::newRow("terminal: Veilpost's own words magenta")
        << QByteArray("STARTTLS\r\n") << TrafficKind::Own << false << true
        << QByteArray("\x1b[35mSTARTTLS\xc2\xb6\r\n\x1b[0m");
}

void TestHeadlessHost::formatsLogPieces()
{
    QFETCH(QByteArray, text);
    QFETCH(TrafficKind, kind);
    QFETCH(bool, dropped);
    QFETCH(bool, ansi);
    QFETCH(QByteArray, expected);
    QByteArray out;
    // Format takes a LogKind, so the traffic kind is mapped with LogKindOf first.
    HeadlessLog::Format(out, LogKindOf(kind), kind == TrafficKind::Separator ? SeparatorLine() : text, dropped, ansi);
    QCOMPARE(out, expected);
}

void TestHeadlessHost::startNormalisesAndWritesBack_data()
{
    QTest::addColumn<QByteArray>("stored");     // the file before the start, %1 = a free port
    QTest::addColumn<QStringList>("expected");  // SvPort, SvName, NoHelo, HideZone, HideMime, NewMsgId afterwards

    QTest::newRow("no file: the defaults")
        << QByteArray() << QStringList{"25", "smtp.example.com", "1", "1", "1", "0"};
    // The expected values show lower-case section and key names being accepted, and the following
    // changes: "port.4" becomes the port, "25a" becomes 25, leading blanks are dropped from the
    // name, "0 please" and "0 bitte" become 0, HideMime=2 becomes 1, and " 1.4" becomes 1.
    QTest::newRow("odd values normalised")
        << QByteArray("[common]\nclport=%1.4\nSvPort=25a\nSvName= mx.example.org\nNoHelo=0 please\n"
                      "hidezone=0 bitte\nHideMime=2\nNewMsgId= 1.4\n")
        << QStringList{"25", "mx.example.org", "0", "0", "1", "1"};
    // 99999 is out of range and becomes 2525. "abc" for NoHelo and "ja" for NewMsgId both become
    // 0.
    QTest::newRow("server port out of range falls back to 2525")
        << QByteArray("[Common]\nClPort=%1\nSvPort=99999\nNoHelo=abc\nNewMsgId=ja\n")
        << QStringList{"2525", "smtp.example.com", "0", "1", "1", "0"};
}

void TestHeadlessHost::startNormalisesAndWritesBack()
{
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, expected);

    const quint16 port = FreeSettingsPort();
    // With no stored content no file is written at all, so the port goes unused and the client
    // port is not checked.
    if (!stored.isEmpty())
        writeIni(QString::fromLatin1(stored).arg(port).toLatin1());

    HeadlessHost host;
    // start reads the file, writes the normalised values back and remembers the path, which
    // RememberedIniFile confirms below.
    QVERIFY(host.start(iniPath()));
    QVERIFY(host.isListening());
    if (!stored.isEmpty()) {
        QCOMPARE(host.listenPort(), port);
        QCOMPARE(ReadIniValue("Common", "ClPort", "missing"), QString::number(port));
    }
    QCOMPARE(ReadIniValue("Common", "SvPort", "missing"), expected.at(0));
    QCOMPARE(ReadIniValue("Common", "SvName", "missing"), expected.at(1));
    QCOMPARE(ReadIniValue("Common", "NoHelo", "missing"), expected.at(2));
    QCOMPARE(ReadIniValue("Common", "HideZone", "missing"), expected.at(3));
    QCOMPARE(ReadIniValue("Common", "HideMime", "missing"), expected.at(4));
    QCOMPARE(ReadIniValue("Common", "NewMsgId", "missing"), expected.at(5));
    // A missing NoList is not written back as a key.
    QCOMPARE(ReadIniValue("Common", "NoList", "missing"), QStringLiteral("missing"));
    QCOMPARE(RememberedIniFile(), iniPath());
    // Without a file the default client port is tried, and a message about moving on is allowed in
    // that case.
    QVERIFY(m_messages.isEmpty() || stored.isEmpty()); // the default 2525 may be taken on this machine
}

void TestHeadlessHost::readsSettingsWhenNeeded()
{
    writeIni(QStringLiteral("[Common]\nClPort=%1\nSvName=a.example\nSvPort=587\nNoList=X-A||X-B|\n")
                 .arg(FreeSettingsPort())
                 .toLatin1());
    HeadlessHost host;
    QVERIFY(host.start(iniPath()));
    // No NoHelo key gives heloOption true. "X-A||X-B|" yields two entries, with the empty pieces
    // dropped.
    QCOMPARE(host.settings()->serverName(), QStringLiteral("a.example"));
    QCOMPARE(host.settings()->serverPort(), 587);
    QVERIFY(host.settings()->heloOption());
    QCOMPARE(host.settings()->negativeList(), (QStringList{"X-A", "X-B"}));
    QVERIFY(host.settings()->hideZone());
    QVERIFY(host.settings()->hideMime());
    QVERIFY(!host.settings()->newMessageId());

    // A hand edit while running counts from the next use on.
    WriteIniValue("Common", "SvName", QStringLiteral("b.example"));
    WriteIniValue("Common", "NoHelo", QStringLiteral("0"));
    // std::nullopt removes the key, which leaves an empty list below.
    WriteIniValue("Common", "NoList", std::nullopt);
    WriteIniValue("Common", "HideZone", QStringLiteral("0"));
    WriteIniValue("Common", "HideMime", QStringLiteral("0"));
    WriteIniValue("Common", "NewMsgId", QStringLiteral("1"));
    // The same host returns the new values without a restart, so each getter reads the file on
    // every call.
    QCOMPARE(host.settings()->serverName(), QStringLiteral("b.example"));
    QVERIFY(!host.settings()->heloOption());
    QVERIFY(host.settings()->negativeList().isEmpty());
    QVERIFY(!host.settings()->hideZone());
    QVERIFY(!host.settings()->hideMime());
    QVERIFY(host.settings()->newMessageId());
}

void TestHeadlessHost::harmfulListSaidAtStart_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("named"); // empty: nothing said

    QTest::newRow("harmless list") << "X-MAILER|ORGANIZATION" << QString();
    // Exactly one message is expected, and it names the entry and the headers it would remove.
    QTest::newRow("an entry that takes Content-Type") << "X-MAILER|C" << QStringLiteral("„C“ entfernt Cc, Content-Type");
}

void TestHeadlessHost::harmfulListSaidAtStart()
{
    QFETCH(QString, list);
    QFETCH(QString, named);

    // The list text goes in unchanged so that the final check can compare it with what is read
    // back.
    writeIni(QStringLiteral("[Common]\nClPort=%1\nNoList=%2\n").arg(FreeSettingsPort()).arg(list).toUtf8());
    HeadlessHost host;
    QVERIFY(host.start(iniPath()));
    if (named.isEmpty()) {
        QCOMPARE(m_messages, QStringList());
    } else {
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().contains(named), qPrintable(m_messages.first()));
    }
    // It is said, not done: the list stays as it was.
    QCOMPARE(ReadIniValue("Common", "NoList", "missing"), list);
}

void TestHeadlessHost::takenPortMovesOnByOne()
{
    // The server listens on a free port, and serverPort reads back the port that is actually held.
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, FreeSettingsPort()));
    const quint16 port = taken.serverPort();
    {
        QTcpServer next;
        if (!next.listen(QHostAddress::LocalHost, port + 1))
            QSKIP("the port after the taken one is busy too");
    }
    writeIni(QStringLiteral("[Common]\nClPort=%1\n").arg(port).toLatin1());

    HeadlessHost host;
    QVERIFY(host.start(iniPath()));
    // The search moves on by one: port 5000, when taken, leads to 5001.
    QCOMPARE(host.listenPort(), quint16(port + 1));
    // One message with the reason and the port that is used instead.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages.first().startsWith(QStringLiteral("Port %1 kann nicht verwendet werden.").arg(port)));
    QVERIFY(m_messages.first().contains(QStringLiteral("schon benutzt")));
    QVERIFY(m_messages.first().contains(QStringLiteral("wartet jetzt auf Port %1").arg(port + 1)));
    // The port actually used is written back in place of the taken one.
    QCOMPARE(ReadIniValue("Common", "ClPort", "missing"), QString::number(port + 1));
}

void TestHeadlessHost::portSearchIsBounded()
{
    // Occupy a whole run of ports; ones another program holds count as taken too.
    const quint16 first = 20000 + quint16(QCoreApplication::applicationPid() % 5000);
    std::vector<std::unique_ptr<QTcpServer>> taken;
    // Ports first through first + MaxPortTries - 1 are all occupied, which covers the whole
    // search. A listen that fails here leaves the port held elsewhere.
    for (int i = 0; i < HeadlessHost::MaxPortTries; ++i) {
        auto server = std::make_unique<QTcpServer>();
        server->listen(QHostAddress::LocalHost, quint16(first + i));
        taken.push_back(std::move(server));
    }
    writeIni(QStringLiteral("[Common]\nClPort=%1\n").arg(first).toLatin1());

    HeadlessHost host;
    // start reports failure and nothing listens.
    QVERIFY(!host.start(iniPath()));
    QVERIFY(!host.isListening());
    // One message, not one per port; it says where to put a free port.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages.first().contains(QStringLiteral("kein freier Port")));
    QVERIFY(m_messages.first().contains(iniPath() + QStringLiteral(" unter ClPort")));
    // A search that found nothing leaves the stored port as it was.
    QCOMPARE(ReadIniValue("Common", "ClPort", "missing"), QString::number(first));
}

void TestHeadlessHost::settingsFifoDoesNotBlockTheStart()
{
    // Opening a FIFO to read it waits for a writer: the start would hang.
    QCOMPARE(::mkfifo(QFile::encodeName(iniPath()).constData(), 0600), 0);
    HeadlessHost host;
    // start still succeeds with the defaults and gives one message about the settings file that
    // names its path.
    QVERIFY(host.start(iniPath()));
    QVERIFY(host.isListening());
    QCOMPARE(host.settings()->serverName(), QStringLiteral("smtp.example.com"));
    const QStringList aboutTheFile = m_messages.filter(QStringLiteral("Einstellungsdatei"));
    QCOMPARE(aboutTheFile.size(), 1);
    QVERIFY(aboutTheFile.first().contains(iniPath()));
    const QFileInfo info(iniPath());
    // start neither replaced nor removed the FIFO with a regular file.
    QVERIFY(info.exists() && !info.isFile() && !info.isDir()); // still the FIFO
}

QTEST_GUILESS_MAIN(TestHeadlessHost)
#include "TestHeadlessHost.moc"
