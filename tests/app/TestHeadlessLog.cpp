/*
 * Tests HeadlessLog in three parts. Format renders one piece for a file or pipe, keeping the
 * bytes, putting a pilcrow before each CR and marking dropped lines with "[entfernt] ", or for a
 * terminal, adding a colour per kind and escaping control bytes as \xNN text. The log gathers
 * pieces and writes them to a raw descriptor when the event loop rests, on flush() and on
 * destruction. Bodies are shortened unless LogBody or setFullBodies asks for all of them. init
 * opens an empty output file and writes ClPort to a settings file in a fresh temporary folder,
 * which gives later path-less WriteIniValue calls a file to use.
 */
#include "HeadlessLog.h"
#include "SettingsStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_METATYPE(LogKind)
Q_DECLARE_METATYPE(TrafficKind)

class TestHeadlessLog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void formatsPieces_data();
    void formatsPieces();
    void writesOncePerTurnAndOnFlush();
    void shortensBodiesUnlessFull_data();
    void shortensBodiesUnlessFull();

private:
    QByteArray written() const;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_out;
    // -1 until the first init. Each init closes the previous descriptor and opens the new test's
    // output file.
    int m_fd = -1;
};

void TestHeadlessLog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_out = m_dir->filePath(QStringLiteral("stdout"));
    // The old descriptor points into the previous test's folder, so it is closed before a new one
    // is opened.
    if (m_fd >= 0)
        ::close(m_fd);
    // O_TRUNC starts each test with an empty file, which the first check in
    // writesOncePerTurnAndOnFlush relies on.
    m_fd = ::open(QFile::encodeName(m_out).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(m_fd >= 0);
    ResetRememberedIniFile();
    // Writing with an explicit path after the reset puts the settings file in this test's folder,
    // where shortensBodiesUnlessFull then adds LogBody.
    WriteIniValue(QStringLiteral("Common"), QStringLiteral("ClPort"), QStringLiteral("2525"),
                  m_dir->filePath(QStringLiteral("Veilpost.ini")));
}

QByteArray TestHeadlessLog::written() const
{
    QFile file(m_out);
    // A file that cannot be read gives a marker text, so comparisons fail visibly instead of
    // matching an empty result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void TestHeadlessLog::formatsPieces_data()
{
    QTest::addColumn<LogKind>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<bool>("ansi");
    QTest::addColumn<QByteArray>("expected");

    // To a file or pipe: the bytes as they came, "¶" before each CR.
    QTest::newRow("file: line ends") << LogKind::Server << QByteArray("250 ok\r\n\n\r") << false << false
                                     << QByteArray("250 ok\xc2\xb6\r\n\n\xc2\xb6\r");
    QTest::newRow("file: dropped line marked") << LogKind::Header << QByteArray("X-Mailer: a\r\n") << true << false
                                               << QByteArray("[entfernt] X-Mailer: a\xc2\xb6\r\n");
    // The explicit length 16 keeps the embedded NUL, which a plain C string would end at. The
    // expected 18 bytes are the same 16 bytes plus the two bytes of the pilcrow.
    QTest::newRow("file: control characters and UTF-8 byte for byte")
        << LogKind::Body << QByteArray("a\x1b[2Jb\x00\x07\x7f\xc2\x9b\xc3\xbc\t\r\n", 16) << false << false
        << QByteArray("a\x1b[2Jb\x00\x07\x7f\xc2\x9b\xc3\xbc\t\xc2\xb6\r\n", 18);
    // For a file, invalid UTF-8 is neither replaced nor escaped.
    QTest::newRow("file: invalid UTF-8 passes as it is") << LogKind::Body << QByteArray("\xff\xfe\xc3") << false << false
                                                         << QByteArray("\xff\xfe\xc3");

    // On a terminal: coloured, and nothing from a peer steers the terminal.
    QTest::newRow("terminal: client blue") << LogKind::Client << QByteArray("EHLO x\n") << false << true
                                           << QByteArray("\x1b[34mEHLO x\n\x1b[0m");
    QTest::newRow("terminal: server red with pilcrow") << LogKind::Server << QByteArray("220\r\n") << false << true
                                                       << QByteArray("\x1b[31m220\xc2\xb6\r\n\x1b[0m");
    QTest::newRow("terminal: dropped struck through") << LogKind::Header << QByteArray("X") << true << true
                                                      << QByteArray("\x1b[39;9mX\x1b[0m");
    QTest::newRow("terminal: own words magenta") << LogKind::Own << QByteArray("STARTTLS\r\n") << false << true
                                                 << QByteArray("\x1b[35mSTARTTLS\xc2\xb6\r\n\x1b[0m");
    QTest::newRow("terminal: body blue") << LogKind::Body << QByteArray("x") << false << true
                                         << QByteArray("\x1b[34mx\x1b[0m");
    QTest::newRow("terminal: note green") << LogKind::Omitted << QByteArray("n\n") << false << true
                                          << QByteArray("\x1b[32mn\n\x1b[0m");
    // ESC and BEL turn into the literal texts "\x1b" and "\x07", so the sequence from the peer is
    // shown and not carried out.
    QTest::newRow("terminal: escape sequence from a peer shown, not obeyed")
        << LogKind::Server << QByteArray("a\x1b]0;owned\x07z") << false << true
        << QByteArray("\x1b[31ma\\x1b]0;owned\\x07z\x1b[0m");
    // The two bytes of the C1 control are escaped one by one, while the valid two-byte UTF-8
    // letter and the TAB stay as they are.
    QTest::newRow("terminal: NUL, DEL and a C1 control escaped; TAB and UTF-8 kept")
        << LogKind::Body << QByteArray("\x00\x7f\xc2\x9b\xc3\xbc\t.", 8) << false << true
        << QByteArray("\x1b[34m\\x00\\x7f\\xc2\\x9b\xc3\xbc\t.\x1b[0m");
    // A lead byte with nothing after it at the end of the piece is kept and not escaped.
    QTest::newRow("terminal: a lone C2 at the end stays") << LogKind::Body << QByteArray("\xc2") << false << true
                                                          << QByteArray("\x1b[34m\xc2\x1b[0m");
}

void TestHeadlessLog::formatsPieces()
{
    QFETCH(LogKind, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, dropped);
    QFETCH(bool, ansi);
    QFETCH(QByteArray, expected);

    // The prefix shows that Format appends to the buffer and leaves what was there.
    QByteArray out("before|");
    HeadlessLog::Format(out, kind, bytes, dropped, ansi);
    QCOMPARE(out, "before|" + expected);
}

void TestHeadlessLog::writesOncePerTurnAndOnFlush()
{
    {
        // false gives the plain file form, as the expected bytes show.
        HeadlessLog log(m_fd, false);
        log.traffic(TrafficKind::Server, "220 ready\r\n", false);
        log.traffic(TrafficKind::Client, "EHLO x\r\n", false);
        // Collected, not yet written: the write comes when the loop has
        // done its work and rests, as the program's loop does.
        QCOMPARE(written(), QByteArray());
        // A short loop run lets the log's write for this turn happen, as the program's own loop
        // would.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(written(), QByteArray("220 ready\xc2\xb6\r\nEHLO x\xc2\xb6\r\n"));

        log.traffic(TrafficKind::Client, "DATA\r\n", false);
        log.traffic(TrafficKind::Body, "held back\r\n", false);
        // flush writes at once, without the loop turning.
        log.flush();
        QCOMPARE(written(), QByteArray("220 ready\xc2\xb6\r\nEHLO x\xc2\xb6\r\nDATA\xc2\xb6\r\nheld back\xc2\xb6\r\n"));
        // Left unwritten on purpose: the destructor at the block's end must write it.
        log.traffic(TrafficKind::Separator, {}, false);
    }
    // Gone, it has written the rest.
    QVERIFY(written().endsWith("====8<" + QByteArray(72, '=') + "\xc2\xb6\r\n"));
}

void TestHeadlessLog::shortensBodiesUnlessFull_data()
{
    QTest::addColumn<QString>("stored"); // LogBody in the settings file; empty: no key
    QTest::addColumn<bool>("forced");    // setFullBodies(true), as --full-log does
    QTest::addColumn<bool>("full");

    QTest::newRow("no key: shortened") << QString() << false << false;
    QTest::newRow("LogBody=0: shortened") << QStringLiteral("0") << false << false;
    QTest::newRow("LogBody=1: whole") << QStringLiteral("1") << false << true;
    QTest::newRow("forced over LogBody=0: whole") << QStringLiteral("0") << true << true;
}

void TestHeadlessLog::shortensBodiesUnlessFull()
{
    QFETCH(QString, stored);
    QFETCH(bool, forced);
    QFETCH(bool, full);

    if (!stored.isEmpty())
        WriteIniValue(QStringLiteral("Common"), QStringLiteral("LogBody"), stored);
    QByteArray body;
    // Builds 500 lines "line N\r\n" and the ".\r\n" end. The lines are fed in 1000-byte pieces, so
    // some lines are split across two calls.
    for (int i = 1; i <= 500; ++i)
        body += "line " + QByteArray::number(i) + "\r\n";
    body += ".\r\n";
    {
        HeadlessLog log(m_fd, false);
        log.setFullBodies(forced);
        log.traffic(TrafficKind::Header, "X-Mailer: m\r\n", true);
        log.traffic(TrafficKind::Header, "\r\n", false);
        for (qsizetype i = 0; i < body.size(); i += 1000)
            log.traffic(TrafficKind::Body, body.mid(i, 1000), false);
        log.traffic(TrafficKind::Server, "250 ok\r\n", false);
    }
    // Leaving the block destroyed the log, so everything it collected is now in the file.
    const QByteArray out = written();
    // The dropped header is marked, and the empty line becomes just a pilcrow and CRLF.
    QVERIFY(out.startsWith("[entfernt] X-Mailer: m\xc2\xb6\r\n\xc2\xb6\r\nline 1\xc2\xb6\r\n"));
    QVERIFY(out.endsWith("line 499\xc2\xb6\r\nline 500\xc2\xb6\r\n.\xc2\xb6\r\n250 ok\xc2\xb6\r\n"));
    QCOMPARE(out.contains("line 200\xc2\xb6\r\n"), full);
    QCOMPARE(out.contains("nicht angezeigt"), !full);
    if (!full)
        QVERIFY(out.contains("line 100\xc2\xb6\r\n" + BodyShortener::OmittedLine(397, 397 * 10) + "line 498"));
}

QTEST_GUILESS_MAIN(TestHeadlessLog)
#include "TestHeadlessLog.moc"
