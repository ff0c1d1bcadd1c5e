#include "RelayTestSupport.h"
#include "SmtpSession.h"

#include <QRegularExpression>
#include <QTest>

// A dialogue is a list of steps: "C..." bytes from the mail program, "S..."
// bytes from the server.
using Script = QList<QByteArray>;

namespace {

void run(SmtpSession &session, const Script &script)
{
    for (const QByteArray &step : script) {
        if (step.startsWith('C'))
            session.clientData(step.mid(1));
        else
            session.serverData(step.mid(1));
    }
}

// Splits bytes into pieces of n to show that chunk boundaries do not matter.
Script chopped(char side, const QByteArray &bytes, int n)
{
    Script out;
    for (qsizetype i = 0; i < bytes.size(); i += n)
        out.append(side + bytes.mid(i, n));
    return out;
}

const QByteArray Greeting = "220 mx.example.org ESMTP\r\n";
const QByteArray Envelope = "MAIL FROM:<a@example.org>\r\nRCPT TO:<b@example.org>\r\n";
const QByteArray Header = "From: a@example.org\r\nX-Mailer: Foo 1.0\r\nOrganization: Acme\r\nSubject: Hi\r\n";
const QByteArray CensoredHeader = "From: a@example.org\r\nSubject: Hi\r\n";
const QByteArray Body = "Hello\r\nHELO x\r\nDATA\r\n..leading dot\r\nX-Mailer: in the body\r\n";

} // namespace

class TestSmtpSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void relaysDialogue_data();
    void relaysDialogue();
    void heloRewrite_data();
    void heloRewrite();
    void ehloAnswerLosesBypassExtensions_data();
    void ehloAnswerLosesBypassExtensions();
    void refusedCommandsAreNotForwarded_data();
    void refusedCommandsAreNotForwarded();
    void encryptsServerSideWhenOffered();
    void staysPlainWhenStartTlsRefused_data();
    void staysPlainWhenStartTlsRefused();
    void authCredentialsNeverLogged();
    void logShowsHeaderDecisions();
    void headerIsOneSend();
    void endlessHeaderStaysBounded();
    void heldBytesAreBounded();
};

void TestSmtpSession::relaysDialogue_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("serverGets");

    const QStringList list{"X-MAILER", "ORGANIZATION"};
    const QByteArray message = Header + "\r\n" + Body + ".\r\n";
    const QByteArray censored = CensoredHeader + "\r\n" + Body + ".\r\n";

    QTest::newRow("one command per chunk")
        << list
        << Script{"S" + Greeting, "CEHLO pc\r\n", "S250 ok\r\n", "CMAIL FROM:<a@example.org>\r\n", "S250 ok\r\n",
                  "CRCPT TO:<b@example.org>\r\n", "S250 ok\r\n", "CDATA\r\n", "S354 go\r\n", "C" + message,
                  "S250 queued\r\n", "CQUIT\r\n"}
        << QByteArray("EHLO pc\r\n" + Envelope + "DATA\r\n" + censored + "QUIT\r\n");

    QTest::newRow("pipelined envelope and DATA in one chunk")
        << list
        << Script{"S" + Greeting, "CEHLO pc\r\n", "S250 ok\r\n", "C" + Envelope + "DATA\r\n",
                  "S250 ok\r\n250 ok\r\n354 go\r\n", "C" + message, "S250 queued\r\n"}
        << QByteArray("EHLO pc\r\n" + Envelope + "DATA\r\n" + censored);

    QTest::newRow("client sends the message before the 354 arrives")
        << list
        << Script{"S" + Greeting, "C" + Envelope + "DATA\r\n" + message, "S250 ok\r\n250 ok\r\n", "S354 go\r\n",
                  "S250 queued\r\n"}
        << QByteArray(Envelope + "DATA\r\n" + censored);

    QTest::newRow("header and body one byte at a time")
        << list
        << (Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n"} + chopped('C', message, 1))
        << QByteArray("DATA\r\n" + censored);

    QTest::newRow("lower-case data and trailing blank start the data phase")
        << list
        << Script{"S" + Greeting, "Cdata \r\n", "S354 go\r\n", "C" + message}
        << QByteArray("data \r\n" + censored);

    QTest::newRow("DATA refused: next message in the session still censored")
        << list
        << Script{"S" + Greeting, "C" + Envelope, "S250 ok\r\n250 ok\r\n", "CDATA\r\n", "S554 no valid recipients\r\n",
                  "CRSET\r\n", "S250 ok\r\n", "C" + Envelope, "S250 ok\r\n250 ok\r\n", "CDATA\r\n", "S354 go\r\n",
                  "C" + message}
        << QByteArray(Envelope + "DATA\r\nRSET\r\n" + Envelope + "DATA\r\n" + censored);

    QTest::newRow("DATA refused: bytes sent meanwhile are read as commands")
        << list
        << Script{"S" + Greeting, "CDATA\r\nRSET\r\n", "S503 need RCPT\r\n", "S250 ok\r\n", "CDATA\r\n",
                  "S354 go\r\n", "C" + message}
        << QByteArray("DATA\r\nRSET\r\nDATA\r\n" + censored);

    QTest::newRow("two messages in one session")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "C" + message, "S250 ok\r\n", "CDATA\r\n",
                  "S354 go\r\n", "C" + message, "S250 ok\r\n"}
        << QByteArray("DATA\r\n" + censored + "DATA\r\n" + censored);

    QTest::newRow("pipelined next transaction right after the end of data")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "C" + message + Envelope + "DATA\r\n",
                  "S250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n", "C" + message}
        << QByteArray("DATA\r\n" + censored + Envelope + "DATA\r\n" + censored);

    QTest::newRow("end of data before any blank line: nothing inserted")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "C" + Header + ".\r\n", "S250 ok\r\n", "CQUIT\r\n"}
        << QByteArray("DATA\r\n" + CensoredHeader + ".\r\nQUIT\r\n");

    QTest::newRow("message without header fields")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "C\r\nX-Mailer: body text\r\n.\r\n"}
        << QByteArray("DATA\r\n\r\nX-Mailer: body text\r\n.\r\n");

    QTest::newRow("bare LF blank line ends the header and stays bare")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CX-Mailer: a\nSubject: b\n\nX-Mailer: c\r\n.\r\n"}
        << QByteArray("DATA\r\nSubject: b\n\nX-Mailer: c\r\n.\r\n");

    QTest::newRow("end-of-data split across chunks")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "C" + Header + "\r\nbody\r", "C\n.", "C\r", "C\n",
                  "CDATA\r\n", "S250 ok\r\n", "S354 go\r\n", "CX-Mailer: 2\r\n\r\n.\r\n"}
        << QByteArray("DATA\r\n" + CensoredHeader + "\r\nbody\r\n.\r\nDATA\r\n\r\n.\r\n");

    QTest::newRow("dot-stuffed line is no end of data")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CSubject: x\r\n\r\n..\r\n.x\r\n.\r\n",
                  "CX-Mailer: not a header\r\n"}
        << QByteArray("DATA\r\nSubject: x\r\n\r\n..\r\n.x\r\n.\r\nX-Mailer: not a header\r\n");

    QTest::newRow("new header list read for each message")
        << QStringList{}
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "C" + message}
        << QByteArray("DATA\r\n" + message);

    QTest::newRow("server ends data the relay did not see end: commands examined again")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CSubject: a\n\nbody\n.\n", "S250 ok\r\n", "CDATA\r\n",
                  "S354 go\r\n", "C" + message}
        << QByteArray("DATA\r\nSubject: a\n\nbody\n.\nDATA\r\n" + censored);
}

void TestSmtpSession::relaysDialogue()
{
    QFETCH(QStringList, list);
    QFETCH(Script, script);
    QFETCH(QByteArray, serverGets);

    FakeSettings settings;
    settings.list = list;
    settings.helo = true;
    RecordingOutput out;
    SmtpSession session(settings, out);
    run(session, script);
    QCOMPARE(out.toServer, serverGets);

    // The mail program hears every server byte.
    QByteArray serverSaid;
    for (const QByteArray &step : script) {
        if (step.startsWith('S'))
            serverSaid += step.mid(1);
    }
    QCOMPARE(out.toClient, serverSaid);
}

void TestSmtpSession::heloRewrite_data()
{
    QTest::addColumn<bool>("option");
    QTest::addColumn<QByteArray>("client");
    QTest::addColumn<QString>("pattern");

    const QString token = QStringLiteral("HELO [A-Z]{16}\r\n");
    QTest::newRow("HELO replaced") << true << QByteArray("HELO my-pc.local\r\n") << token;
    QTest::newRow("lower-case helo replaced") << true << QByteArray("helo my-pc\r\n") << token;
    QTest::newRow("bare LF HELO replaced with CR LF") << true << QByteArray("HELO my-pc\n") << token;
    QTest::newRow("option off: unchanged") << false << QByteArray("HELO my-pc\r\n") << QStringLiteral("HELO my-pc\r\n");
    QTest::newRow("EHLO unchanged") << true << QByteArray("EHLO my-pc\r\n") << QStringLiteral("EHLO my-pc\r\n");
    QTest::newRow("only the HELO line of a chunk is replaced")
        << true << QByteArray("HELO my-pc\r\nMAIL FROM:<a@b>\r\n") << (token + QStringLiteral("MAIL FROM:<a@b>\r\n"));
    QTest::newRow("HELO without blank unchanged") << true << QByteArray("HELO\r\n") << QStringLiteral("HELO\r\n");
}

void TestSmtpSession::heloRewrite()
{
    QFETCH(bool, option);
    QFETCH(QByteArray, client);
    QFETCH(QString, pattern);

    FakeSettings settings;
    settings.helo = option;
    RecordingOutput out;
    SmtpSession session(settings, out);
    session.serverData(Greeting);
    session.clientData(client);

    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    QVERIFY2(re.match(QString::fromLatin1(out.toServer)).hasMatch(), out.toServer.constData());
    // The log shows what went to the server, never the PC's name.
    QByteArray loggedClient;
    for (const LogEntry &e : out.logs) {
        if (e.kind == TrafficKind::Client)
            loggedClient += e.text;
    }
    QCOMPARE(loggedClient, out.toServer);
}

void TestSmtpSession::ehloAnswerLosesBypassExtensions_data()
{
    QTest::addColumn<Script>("server");
    QTest::addColumn<QByteArray>("clientGets");

    QTest::newRow("STARTTLS last: previous line closes the reply")
        << Script{"S250-mx.example.org\r\n250-SIZE 1000\r\n250 STARTTLS\r\n"}
        << QByteArray("250-mx.example.org\r\n250 SIZE 1000\r\n");
    QTest::newRow("all three in the middle, any case")
        << Script{"S250-mx\r\n250-starttls\r\n250-CHUNKING\r\n250-BINARYMIME\r\n250-8BITMIME\r\n250 PIPELINING\r\n"}
        << QByteArray("250-mx\r\n250-8BITMIME\r\n250 PIPELINING\r\n");
    QTest::newRow("reply split across chunks")
        << Script{"S250-mx\r\n250-STAR", "STTLS\r\n250-AUTH PLAIN\r", "S\n250 CHUNKING\r\n"}
        << QByteArray("250-mx\r\n250 AUTH PLAIN\r\n");
    QTest::newRow("single-line answer untouched") << Script{"S250 mx\r\n"} << QByteArray("250 mx\r\n");
    QTest::newRow("error answer untouched") << Script{"S502 no EHLO\r\n"} << QByteArray("502 no EHLO\r\n");
}

void TestSmtpSession::ehloAnswerLosesBypassExtensions()
{
    QFETCH(Script, server);
    QFETCH(QByteArray, clientGets);

    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out);
    session.serverData(Greeting);
    session.clientData("EHLO pc\r\n");
    run(session, server);
    QCOMPARE(out.toClient, Greeting + clientGets);

    // Later replies are not filtered.
    session.clientData("NOOP\r\n");
    session.serverData("250 STARTTLS is just text here\r\n");
    QVERIFY(out.toClient.endsWith("250 STARTTLS is just text here\r\n"));
}

void TestSmtpSession::refusedCommandsAreNotForwarded_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("serverGets");
    QTest::addColumn<QByteArray>("clientGets");

    QTest::newRow("STARTTLS answered by the relay")
        << Script{"S" + Greeting, "CSTARTTLS\r\n", "CNOOP\r\n", "S250 ok\r\n"} << QByteArray("NOOP\r\n")
        << QByteArray(Greeting + "502 5.5.1 STARTTLS not available through Veilpost: encrypted mail would pass "
                                 "unfiltered\r\n250 ok\r\n");
    QTest::newRow("BDAT refused, its payload discarded")
        << Script{"S" + Greeting, "CBDAT 13 LAST\r\nX-Mailer: 1\r\n", "CRSET\r\n", "S250 ok\r\n"}
        << QByteArray("RSET\r\n")
        << QByteArray(Greeting + "502 5.5.1 BDAT not available through Veilpost, use DATA\r\n250 ok\r\n");
    QTest::newRow("refusal waits for answers still owed")
        << Script{"S" + Greeting, "CNOOP\r\nSTARTTLS\r\n", "S250 noop ok\r\n"} << QByteArray("NOOP\r\n")
        << QByteArray(Greeting + "250 noop ok\r\n502 5.5.1 STARTTLS not available through Veilpost: encrypted "
                                 "mail would pass unfiltered\r\n");
}

void TestSmtpSession::refusedCommandsAreNotForwarded()
{
    QFETCH(Script, script);
    QFETCH(QByteArray, serverGets);
    QFETCH(QByteArray, clientGets);

    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out);
    run(session, script);
    QCOMPARE(out.toServer, serverGets);
    QCOMPARE(out.toClient, clientGets);
}

void TestSmtpSession::encryptsServerSideWhenOffered()
{
    FakeSettings settings;
    RecordingOutput out;
    out.tlsPossible = true;
    SmtpSession session(settings, out);
    run(session, {"S" + Greeting, "CEHLO pc\r\n", "S250-mx\r\n250-STARTTLS\r\n250 SIZE 100\r\n"});
    // The mail program waits while the relay upgrades its own connection.
    QCOMPARE(out.toClient, Greeting);
    QCOMPARE(out.toServer, QByteArray("EHLO pc\r\nSTARTTLS\r\n"));
    QCOMPARE(session.state(), SmtpSession::State::NegotiatingTls);

    session.clientData("MAIL FROM:<a@b>\r\n"); // pipelined too early: held
    session.serverData("220 2.0.0 go ahead\r\n");
    QCOMPARE(out.tlsStarts, 1);
    QCOMPARE(out.toClient, Greeting);
    session.serverTlsReady();
    QCOMPARE(out.toServer, QByteArray("EHLO pc\r\nSTARTTLS\r\nEHLO pc\r\n"));

    session.serverData("250-mx\r\n250-AUTH PLAIN\r\n250 STARTTLS\r\n");
    QCOMPARE(out.toClient, Greeting + "250-mx\r\n250 AUTH PLAIN\r\n");
    QCOMPARE(out.toServer, QByteArray("EHLO pc\r\nSTARTTLS\r\nEHLO pc\r\nMAIL FROM:<a@b>\r\n"));
    QCOMPARE(session.state(), SmtpSession::State::Command);

    // A second EHLO in the same session does not start TLS again.
    session.serverData("250 ok\r\n");
    run(session, {"CEHLO pc\r\n", "S250-mx\r\n250 STARTTLS\r\n"});
    QCOMPARE(out.tlsStarts, 1);
    QVERIFY(out.toClient.endsWith("250 mx\r\n"));
}

void TestSmtpSession::staysPlainWhenStartTlsRefused_data()
{
    QTest::addColumn<bool>("possible");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("serverGets");

    QTest::newRow("server refuses STARTTLS")
        << true << Script{"S" + Greeting, "CEHLO pc\r\n", "S250-mx\r\n250 STARTTLS\r\n", "CNOOP\r\n",
                          "S454 4.7.0 TLS not available\r\n", "S250 ok\r\n"}
        << QByteArray("EHLO pc\r\nSTARTTLS\r\nNOOP\r\n");
    QTest::newRow("no TLS on this system")
        << false << Script{"S" + Greeting, "CEHLO pc\r\n", "S250-mx\r\n250 STARTTLS\r\n", "CNOOP\r\n",
                           "S250 ok\r\n"}
        << QByteArray("EHLO pc\r\nNOOP\r\n");
    QTest::newRow("command pipelined after EHLO: its answer keeps its place")
        << true << Script{"S" + Greeting, "CEHLO pc\r\nNOOP\r\n", "S250-mx\r\n250 STARTTLS\r\n250 ok\r\n"}
        << QByteArray("EHLO pc\r\nNOOP\r\n");
    QTest::newRow("not offered")
        << true << Script{"S" + Greeting, "CEHLO pc\r\n", "S250-mx\r\n250 SIZE 1\r\n", "CNOOP\r\n",
                          "S250 ok\r\n"}
        << QByteArray("EHLO pc\r\nNOOP\r\n");
}

void TestSmtpSession::staysPlainWhenStartTlsRefused()
{
    QFETCH(bool, possible);
    QFETCH(Script, script);
    QFETCH(QByteArray, serverGets);

    FakeSettings settings;
    RecordingOutput out;
    out.tlsPossible = possible;
    SmtpSession session(settings, out);
    run(session, script);
    QCOMPARE(out.tlsStarts, 0);
    QCOMPARE(out.toServer, serverGets);
    // The mail program sees the first answer without STARTTLS, then the NOOP's.
    QVERIFY2(out.toClient.startsWith(Greeting + "250 mx\r\n") || out.toClient.startsWith(Greeting + "250-mx\r\n250 SIZE 1\r\n"),
             out.toClient.constData());
    QVERIFY(out.toClient.endsWith("250 ok\r\n"));
    QVERIFY(!out.toClient.contains("454"));
    QCOMPARE(session.state(), SmtpSession::State::Command);
}

void TestSmtpSession::authCredentialsNeverLogged()
{
    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out);
    const Script script{"S" + Greeting,      "CAUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n", "S235 ok\r\n",
                        "CAUTH LOGIN\r\n",   "S334 VXNlcm5hbWU6\r\n",             "CYWxpY2U=\r\n",
                        "S334 UGFzc3dvcmQ6\r\n", "Cc2VjcmV0\r\n",                 "S235 ok\r\n",
                        "CMAIL FROM:<a@b>\r\n"};
    run(session, script);

    QCOMPARE(out.toServer, QByteArray("AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\nAUTH LOGIN\r\nYWxpY2U=\r\nc2VjcmV0\r\n"
                                      "MAIL FROM:<a@b>\r\n"));
    QByteArray loggedClient;
    for (const LogEntry &e : out.logs) {
        if (e.kind == TrafficKind::Client)
            loggedClient += e.text;
    }
    QCOMPARE(loggedClient,
             QByteArray("AUTH PLAIN ********\r\nAUTH LOGIN\r\n********\r\n********\r\nMAIL FROM:<a@b>\r\n"));
}

void TestSmtpSession::logShowsHeaderDecisions()
{
    FakeSettings settings;
    settings.list = {"X-MAILER", "ORGANIZATION"};
    RecordingOutput out;
    SmtpSession session(settings, out);
    run(session, {"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "C" + Header + "\r\nbody\r\n.\r\n"});

    QList<LogEntry> header;
    for (const LogEntry &e : out.logs) {
        if (e.kind == TrafficKind::Header)
            header.append(e);
    }
    QCOMPARE(header.size(), 5);
    const QList<bool> marks{false, true, true, false, false};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(header.at(i).dropped, marks.at(i));
    QCOMPARE(header.at(1).text, QByteArray("X-Mailer: Foo 1.0\r\n"));
    QCOMPARE(header.at(4).text, QByteArray("\r\n"));
    QCOMPARE(out.logs.last().text, QByteArray("body\r\n.\r\n"));
    QCOMPARE(out.logs.last().kind, TrafficKind::Body);
}

void TestSmtpSession::headerIsOneSend()
{
    FakeSettings settings;
    settings.list = {"X-MAILER"};
    RecordingOutput out;
    SmtpSession session(settings, out);
    run(session, Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n"} + chopped('C', Header + "\r\n", 3));
    QCOMPARE(out.serverSends.last(), QByteArray("From: a@example.org\r\nOrganization: Acme\r\nSubject: Hi\r\n\r\n"));
}

void TestSmtpSession::endlessHeaderStaysBounded()
{
    FakeSettings settings;
    settings.list = {"X-DROP"};
    RecordingOutput out;
    SmtpSession session(settings, out);
    run(session, {"S" + Greeting, "CDATA\r\n", "S354 go\r\n"});

    // Far more header than the bound, and no blank line yet.
    const QByteArray keep = "X-Keep: " + QByteArray(1000, 'k') + "\r\n";
    const QByteArray drop = "X-Drop: " + QByteArray(1000, 'd') + "\r\n\tcontinued\r\n";
    for (int i = 0; i < 3001; ++i)
        session.clientData(i % 2 ? keep : drop);
    QVERIFY(!out.toServer.contains("X-Drop"));
    QVERIFY(!out.toServer.contains("continued"));
    QVERIFY(out.toServer.size() > SmtpSession::HeaderBound / 2); // streamed, not held back

    // A single line longer than the bound is decided by its start.
    session.clientData("X-Drop-Huge: " + QByteArray(SmtpSession::HeaderBound + 10, 'x'));
    session.clientData(QByteArray(5000, 'y') + "\r\n\r\nbody\r\n.\r\n");
    QVERIFY(!out.toServer.contains("X-Drop"));
    QVERIFY(!out.toServer.contains("yyyy"));
    QVERIFY(out.toServer.endsWith(keep + "\r\nbody\r\n.\r\n"));
    QCOMPARE(session.state(), SmtpSession::State::Command);
}

void TestSmtpSession::heldBytesAreBounded()
{
    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out);
    run(session, {"S" + Greeting, "CDATA\r\n"});
    QVERIFY(session.wantsClientData());
    session.clientData(QByteArray(SmtpSession::HeldBound, 'x'));
    QVERIFY(!session.wantsClientData());
    session.serverData("354 go\r\n");
    QVERIFY(session.wantsClientData());
}

QTEST_GUILESS_MAIN(TestSmtpSession)
#include "TestSmtpSession.moc"
