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
    void greetingRewrite_data();
    void greetingRewrite();
    void ehloAnswerLosesBypassExtensions_data();
    void ehloAnswerLosesBypassExtensions();
    void refusedCommandsAreNotForwarded_data();
    void refusedCommandsAreNotForwarded();
    void openingSecuresTheServerFirst_data();
    void openingSecuresTheServerFirst();
    void firstBytesMustBeSmtp_data();
    void firstBytesMustBeSmtp();
    void loginNeedsEncryption_data();
    void loginNeedsEncryption();
    void authCredentialsNeverLogged();
    void logShowsHeaderDecisions();
    void headerFieldsRewritten_data();
    void headerFieldsRewritten();
    void logShowsRewrittenFields();
    void rewriteOptionsReadAtEachHeader();
    void rewrittenFieldKeptWholeInAHugeHeader();
    void headerIsOneSend();
    void endlessHeaderStaysBounded();
    void heldBytesAreBounded();
    void repliesOwedAreBounded();
    void serverFailuresEndTheSession_data();
    void serverFailuresEndTheSession();
    void lastBytesOfEitherSideStillPass();
    void serverLastWordsPassInOrder_data();
    void serverLastWordsPassInOrder();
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

    QTest::newRow("bare LF before the dot is data, and what follows stays body")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n",
                  "CSubject: a\r\n\r\na\n.\r\nHELO evil\r\nSTARTTLS\r\nBDAT 3 LAST\r\nX-Mailer: b\r\n.\r\n", "S250 ok\r\n",
                  "CQUIT\r\n"}
        << QByteArray("DATA\r\nSubject: a\r\n\r\na\n.\r\nHELO evil\r\nSTARTTLS\r\nBDAT 3 LAST\r\nX-Mailer: b\r\n.\r\n"
                      "QUIT\r\n");

    QTest::newRow("bare LF dot inside the header is a header line: the censor goes on")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CSubject: a\n.\r\nX-Mailer: b\r\n\r\nbody\r\n.\r\n"}
        << QByteArray("DATA\r\nSubject: a\n.\r\n\r\nbody\r\n.\r\n");

    QTest::newRow("dot right after the 354 ends an empty message")
        << list << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "C.\r\nQUIT\r\n", "S250 ok\r\n"}
        << QByteArray("DATA\r\n.\r\nQUIT\r\n");

    QTest::newRow("header with LF line ends is censored")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CFrom: a\nX-Mailer: b\n\tfolded\nOrganization: c\n\nbody\r\n.\r\n"}
        << QByteArray("DATA\r\nFrom: a\n\nbody\r\n.\r\n");

    QTest::newRow("AUTH pipelined with the envelope and DATA: those are commands")
        << list
        << Script{"S" + Greeting, "CAUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n" + Envelope + "DATA\r\n",
                  "S235 2.7.0 ok\r\n", "S250 ok\r\n250 ok\r\n354 go\r\n", "C" + message, "S250 queued\r\n"}
        << QByteArray("AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n" + Envelope + "DATA\r\n" + censored);

    QTest::newRow("only a line after 334 is a credential, even one reading DATA")
        << list
        << Script{"S" + Greeting, "CAUTH LOGIN\r\n", "S334 VXNlcm5hbWU6\r\n", "CDATA\r\n", "S334 UGFzc3dvcmQ6\r\n",
                  "Cc2VjcmV0\r\n", "S235 ok\r\n", "CDATA\r\n", "S354 go\r\n", "C" + message}
        << QByteArray("AUTH LOGIN\r\nDATA\r\nc2VjcmV0\r\nDATA\r\n" + censored);

    QTest::newRow("STARTTLS and BDAT behind AUTH are still refused")
        << list
        << Script{"S" + Greeting, "CAUTH PLAIN AGFsaWNlAHNlY3JldA==\r\nSTARTTLS\r\nBDAT 13 LAST\r\nX-Mailer: 1\r\nNOOP\r\n",
                  "S235 ok\r\n", "S250 ok\r\n"}
        << QByteArray("AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\nNOOP\r\n");

    QTest::newRow("a dropped line does not take the end of the message with it")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CFrom: a\nX-Mailer: b\r\n.\r\n", "S250 ok\r\n",
                  "CQUIT\r\n"}
        << QByteArray("DATA\r\nFrom: a\n\r\n.\r\nQUIT\r\n");

    QTest::newRow("a dropped line does not turn a dot line into the end")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CFrom: a\r\nX-Mailer: b\n.\r\nSubject: c\r\n\r\nbody\r\n.\r\n",
                  "S250 ok\r\n", "CQUIT\r\n"}
        << QByteArray("DATA\r\nFrom: a\r\n..\r\nSubject: c\r\n\r\nbody\r\n.\r\nQUIT\r\n");

    QTest::newRow("a dropped line keeps the stuffing dot of the next line right")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CFrom: a\nX-Mailer: b\r\n..x\r\n\r\nbody\r\n.\r\n",
                  "S250 ok\r\n"}
        << QByteArray("DATA\r\nFrom: a\n.x\r\n\r\nbody\r\n.\r\n");

    QTest::newRow("over-long header line whose CR and LF come apart, then the end")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CX-Keep: " + QByteArray(SmtpSession::HeaderBound, 'k') + "\r",
                  "C\n.\r\n", "S250 ok\r\n", "CQUIT\r\n"}
        << QByteArray("DATA\r\nX-Keep: " + QByteArray(SmtpSession::HeaderBound, 'k') + "\r\n.\r\nQUIT\r\n");

    QTest::newRow("a stuffing dot does not hide a listed field")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n",
                  "CSubject: a\r\n.X-Mailer: b\r\n\t.folded\r\n.ORGANIZATION: c\r\n\r\nbody\r\n.\r\n"}
        << QByteArray("DATA\r\nSubject: a\r\n\r\nbody\r\n.\r\n");

    QTest::newRow("a dot after a bare LF is text, not stuffing")
        << list
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CSubject: a\n.X-Mailer: b\r\n\r\nbody\r\n.\r\n"}
        << QByteArray("DATA\r\nSubject: a\n.X-Mailer: b\r\n\r\nbody\r\n.\r\n");

    QTest::newRow("DATA with a vertical tab starts the data phase too")
        << list << Script{"S" + Greeting, "CDATA\v\r\n", "S354 go\r\n", "C" + message}
        << QByteArray("DATA\v\r\n" + censored);

    QTest::newRow("a 354 to MAIL starts no data phase")
        << list
        << Script{"S" + Greeting, "CMAIL FROM:<a@example.org>\r\n", "S354 odd\r\n", "CDATA\r\n", "S354 go\r\n",
                  "C" + message}
        << QByteArray("MAIL FROM:<a@example.org>\r\nDATA\r\n" + censored);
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
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    run(session, script);
    // The greeting names no PC; the rest is as the mail program wrote it.
    QString sent = QString::fromLatin1(out.toServer);
    sent.replace(QRegularExpression("^EHLO [A-Z]{16}\r\n"), QStringLiteral("EHLO pc\r\n"));
    QCOMPARE(sent.toLatin1(), serverGets);
    QCOMPARE(out.closes, 0);

    // The mail program hears every server byte, and Veilpost's own refusals.
    QByteArray serverSaid;
    for (const QByteArray &step : script) {
        if (step.startsWith('S'))
            serverSaid += step.mid(1);
    }
    QByteArray clientGot = out.toClient;
    clientGot.replace(QByteArray("502 5.5.1 STARTTLS not available through Veilpost: encrypted mail would pass "
                                 "unfiltered\r\n"), "");
    clientGot.replace(QByteArray("502 5.5.1 BDAT not available through Veilpost, use DATA\r\n"), "");
    QCOMPARE(clientGot, serverSaid);
}

void TestSmtpSession::greetingRewrite_data()
{
    QTest::addColumn<bool>("option");
    QTest::addColumn<QByteArray>("client");
    QTest::addColumn<QString>("pattern");

    const QString helo = QStringLiteral("HELO [A-Z]{16}\r\n");
    const QString ehlo = QStringLiteral("EHLO [A-Z]{16}\r\n");
    QTest::newRow("HELO replaced") << true << QByteArray("HELO my-pc.local\r\n") << helo;
    QTest::newRow("lower-case helo replaced") << true << QByteArray("helo my-pc\r\n") << helo;
    QTest::newRow("bare LF HELO replaced with CR LF") << true << QByteArray("HELO my-pc\n") << helo;
    QTest::newRow("EHLO replaced too") << true << QByteArray("EHLO my-pc.private.example\r\n") << ehlo;
    QTest::newRow("lower-case ehlo replaced") << true << QByteArray("ehlo [192.168.1.7]\r\n") << ehlo;
    QTest::newRow("option off: HELO unchanged") << false << QByteArray("HELO my-pc\r\n") << QStringLiteral("HELO my-pc\r\n");
    QTest::newRow("option off: EHLO unchanged") << false << QByteArray("EHLO my-pc\r\n") << QStringLiteral("EHLO my-pc\r\n");
    QTest::newRow("only the greeting line of a chunk is replaced")
        << true << QByteArray("EHLO my-pc\r\nMAIL FROM:<a@b>\r\n") << (ehlo + QStringLiteral("MAIL FROM:<a@b>\r\n"));
    QTest::newRow("HELO without blank unchanged") << true << QByteArray("HELO\r\n") << QStringLiteral("HELO\r\n");
    QTest::newRow("a word that begins with HELO unchanged")
        << true << QByteArray("HELOX pc\r\n") << QStringLiteral("HELOX pc\r\n");
}

void TestSmtpSession::greetingRewrite()
{
    QFETCH(bool, option);
    QFETCH(QByteArray, client);
    QFETCH(QString, pattern);

    FakeSettings settings;
    settings.helo = option;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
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
    QTest::newRow("all four in the middle, any case")
        << Script{"S250-mx\r\n250-starttls\r\n250-CHUNKING\r\n250-BINARYMIME\r\n250-PIPECONNECT\r\n250-8BITMIME\r\n"
                  "250 PIPELINING\r\n"}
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
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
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

    const QByteArray tooLong = "500 5.5.2 Veilpost: Zeile zu lang, nicht weitergegeben\r\n";
    QTest::newRow("STARTTLS answered by the relay")
        << Script{"S" + Greeting, "CSTARTTLS\r\n", "CNOOP\r\n", "S250 ok\r\n"} << QByteArray("NOOP\r\n")
        << QByteArray(Greeting + "502 5.5.1 STARTTLS not available through Veilpost: encrypted mail would pass "
                                 "unfiltered\r\n250 ok\r\n");
    QTest::newRow("STARTTLS with a tab is still STARTTLS")
        << Script{"S" + Greeting, "CSTARTTLS\t\r\n", "CNOOP\r\n", "S250 ok\r\n"} << QByteArray("NOOP\r\n")
        << QByteArray(Greeting + "502 5.5.1 STARTTLS not available through Veilpost: encrypted mail would pass "
                                 "unfiltered\r\n250 ok\r\n");
    QTest::newRow("BDAT with tabs refused, its payload discarded")
        << Script{"S" + Greeting, "CBDAT\t13\tLAST\r\nX-Mailer: 1\r\n", "CRSET\r\n", "S250 ok\r\n"}
        << QByteArray("RSET\r\n")
        << QByteArray(Greeting + "502 5.5.1 BDAT not available through Veilpost, use DATA\r\n250 ok\r\n");
    QTest::newRow("BDAT refused, its payload discarded")
        << Script{"S" + Greeting, "CBDAT 13 LAST\r\nX-Mailer: 1\r\n", "CRSET\r\n", "S250 ok\r\n"}
        << QByteArray("RSET\r\n")
        << QByteArray(Greeting + "502 5.5.1 BDAT not available through Veilpost, use DATA\r\n250 ok\r\n");
    QTest::newRow("refusal waits for answers still owed")
        << Script{"S" + Greeting, "CNOOP\r\nSTARTTLS\r\n", "S250 noop ok\r\n"} << QByteArray("NOOP\r\n")
        << QByteArray(Greeting + "250 noop ok\r\n502 5.5.1 STARTTLS not available through Veilpost: encrypted "
                                 "mail would pass unfiltered\r\n");
    QTest::newRow("an over-long line is refused whole, whatever it begins with")
        << Script{"S" + Greeting, "CBDAT 0 LAST" + QByteArray(128 * 1024, ' ') + "\r\n", "CNOOP\r\n", "S250 ok\r\n"}
        << QByteArray("NOOP\r\n") << QByteArray(Greeting + tooLong + "250 ok\r\n");
    QTest::newRow("an over-long line in pieces is refused too")
        << (Script{"S" + Greeting} + chopped('C', "DATA" + QByteArray(70 * 1024, 'x') + "\r\nNOOP\r\n", 4096)
            + Script{"S250 ok\r\n"})
        << QByteArray("NOOP\r\n") << QByteArray(Greeting + tooLong + "250 ok\r\n");
}

void TestSmtpSession::refusedCommandsAreNotForwarded()
{
    QFETCH(Script, script);
    QFETCH(QByteArray, serverGets);
    QFETCH(QByteArray, clientGets);

    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    run(session, script);
    QCOMPARE(out.toServer, serverGets);
    QCOMPARE(out.toClient, clientGets);
}

void TestSmtpSession::openingSecuresTheServerFirst_data()
{
    QTest::addColumn<TlsMode>("mode");
    QTest::addColumn<Script>("script");   // "T" = the handshake succeeds, "F" = it fails
    QTest::addColumn<QString>("beforeTls"); // what the server has received when the handshake starts; empty: none
    QTest::addColumn<QString>("server");    // all the server receives (pattern)
    QTest::addColumn<QString>("client");    // all the mail program receives (pattern)
    QTest::addColumn<bool>("closed");

    const QString ehlo = QStringLiteral("EHLO [A-Z]{16}\r\n");
    const QString offer = QStringLiteral("250-mx\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n");
    const QString greeting = QString::fromLatin1(Greeting);
    const QString refused = QStringLiteral("421 4\\.7\\.0 Veilpost: ");

    QTest::newRow("automatic: STARTTLS first, then the greeting, then the mail program")
        << TlsMode::Automatic
        << Script{"CEHLO pc\r\nMAIL FROM:<a@b>\r\n", "S" + Greeting, "S" + offer.toLatin1(), "S220 go ahead\r\n", "T",
                  "S250-mx\r\n250 AUTH PLAIN\r\n250 ok\r\n"}
        << ehlo + QStringLiteral("STARTTLS\r\n")
        << ehlo + QStringLiteral("STARTTLS\r\nEHLO [A-Z]{16}\r\nMAIL FROM:<a@b>\r\n")
        << greeting + QStringLiteral("250-mx\r\n250 AUTH PLAIN\r\n250 ok\r\n") << false;
    QTest::newRow("automatic: no STARTTLS offered, plain after our EHLO")
        << TlsMode::Automatic
        << Script{"S" + Greeting, "S250-mx\r\n250 SIZE 10\r\n", "CHELO pc\r\n", "S250 ok\r\n"} << QString()
        << ehlo + QStringLiteral("HELO [A-Z]{16}\r\n") << greeting + QStringLiteral("250 ok\r\n") << false;
    QTest::newRow("automatic: STARTTLS refused, plain")
        << TlsMode::Automatic
        << Script{"S" + Greeting, "S" + offer.toLatin1(), "S454 4.7.0 TLS not available\r\n", "CEHLO pc\r\n"} << QString()
        << ehlo + QStringLiteral("STARTTLS\r\nEHLO [A-Z]{16}\r\n") << greeting << false;
    QTest::newRow("automatic: handshake fails, 421 first and no fallback")
        << TlsMode::Automatic << Script{"CEHLO pc\r\n", "S" + Greeting, "S" + offer.toLatin1(), "S220 go\r\n", "F"}
        << ehlo + QStringLiteral("STARTTLS\r\n") << ehlo + QStringLiteral("STARTTLS\r\n")
        << refused + QStringLiteral("TLS: certificate expired\r\n") << true;
    QTest::newRow("required: not offered gives 421 as the first line")
        << TlsMode::StartTlsRequired << Script{"CEHLO pc\r\n", "S" + Greeting, "S250 mx\r\n"} << QString() << ehlo
        << refused + QStringLiteral("Der Server bietet kein STARTTLS an\r\n") << true;
    QTest::newRow("required: refused gives 421")
        << TlsMode::StartTlsRequired << Script{"S" + Greeting, "S" + offer.toLatin1(), "S502 no\r\n"} << QString()
        << ehlo + QStringLiteral("STARTTLS\r\n") << refused + QStringLiteral("Der Server lehnt STARTTLS ab \\(502\\)\r\n")
        << true;
    QTest::newRow("required: a refusing greeting gives 421, automatic passes it on")
        << TlsMode::StartTlsRequired << Script{"S554 go away\r\n"} << QString() << QString()
        << refused + QStringLiteral("Der Server verweigert die Verbindung \\(554\\)\r\n") << true;
    QTest::newRow("automatic: a refusing greeting reaches the mail program")
        << TlsMode::Automatic << Script{"S554 go away\r\n"} << QString() << QString()
        << QStringLiteral("554 go away\r\n") << false;
    QTest::newRow("plain bytes behind the 220 to STARTTLS are never used")
        << TlsMode::Automatic << Script{"S" + Greeting, "S" + offer.toLatin1(), "S220 go\r\n250 AUTH PLAIN\r\n"}
        << QString() << ehlo + QStringLiteral("STARTTLS\r\n")
        << refused + QStringLiteral("Der Server sendet vor dem TLS-Handshake weitere Daten\r\n") << true;
    QTest::newRow("multi-line greeting held whole")
        << TlsMode::Automatic << Script{"S220-mx\r\n220 welcome\r\n", "S250 mx\r\n"} << QString() << ehlo
        << QStringLiteral("220-mx\r\n220 welcome\r\n") << false;
    QTest::newRow("none: the mail program's own order, no STARTTLS of ours")
        << TlsMode::None << Script{"S" + Greeting, "CEHLO pc\r\n", "S" + offer.toLatin1()} << QString()
        << QStringLiteral("EHLO [A-Z]{16}\r\n") << greeting + QStringLiteral("250-mx\r\n250 AUTH PLAIN\r\n") << false;
}

void TestSmtpSession::openingSecuresTheServerFirst()
{
    QFETCH(TlsMode, mode);
    QFETCH(Script, script);
    QFETCH(QString, beforeTls);
    QFETCH(QString, server);
    QFETCH(QString, client);
    QFETCH(bool, closed);

    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(mode));
    for (const QByteArray &step : script) {
        if (step == "T")
            session.serverEncrypted(QStringLiteral("TLS 1.3"));
        else if (step == "F")
            session.serverTlsFailed(QStringLiteral("certificate expired"));
        else if (step.startsWith('C'))
            session.clientData(step.mid(1));
        else
            session.serverData(step.mid(1));
    }
    auto matches = [](const QString &pattern, const QByteArray &bytes) {
        return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(QString::fromLatin1(bytes)).hasMatch();
    };
    QCOMPARE(out.tlsStarts, beforeTls.isEmpty() ? 0 : 1);
    if (!beforeTls.isEmpty())
        QVERIFY2(matches(beforeTls, out.toServerBeforeTls), out.toServerBeforeTls.constData());
    QVERIFY2(matches(server, out.toServer), out.toServer.constData());
    QVERIFY2(matches(client, out.toClient), out.toClient.constData());
    QCOMPARE(out.closes, closed ? 1 : 0);
    QCOMPARE(session.isClosed(), closed);
}

void TestSmtpSession::firstBytesMustBeSmtp_data()
{
    QTest::addColumn<TlsMode>("mode");
    QTest::addColumn<Script>("script");
    QTest::addColumn<bool>("closed");

    const QByteArray post = "POST / HTTP/1.1\r\nHost: 127.0.0.1:2525\r\nContent-Length: 60\r\n\r\n"
                            "HELO x\r\nMAIL FROM:<a@b>\r\nRCPT TO:<c@d>\r\nDATA\r\nspam\r\n.\r\n";
    QTest::newRow("HTTP POST before the greeting") << TlsMode::None << Script{"C" + post, "S" + Greeting} << true;
    QTest::newRow("HTTP POST in pieces") << TlsMode::None << (chopped('C', post, 5) + Script{"S" + Greeting}) << true;
    QTest::newRow("HTTP GET after the greeting")
        << TlsMode::None << Script{"S" + Greeting, "CGET /index.html HTTP/1.0\r\n\r\n"} << true;
    QTest::newRow("HTTP while Veilpost secures the server")
        << TlsMode::Automatic << Script{"C" + post, "S" + Greeting, "S250 mx\r\n"} << true;
    QTest::newRow("TLS hello") << TlsMode::None << Script{"C\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", "S" + Greeting}
                               << true;
    QTest::newRow("an SMTP line that mentions HTTP passes")
        << TlsMode::None << Script{"S" + Greeting, "CNOOP see HTTP/1.1\r\n"} << false;
}

void TestSmtpSession::firstBytesMustBeSmtp()
{
    QFETCH(TlsMode, mode);
    QFETCH(Script, script);
    QFETCH(bool, closed);

    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(mode));
    run(session, script);
    QCOMPARE(session.isClosed(), closed);
    QCOMPARE(out.closes, closed ? 1 : 0);
    if (closed) {
        // Nothing of it reached the server: at most our own greeting went out.
        QVERIFY2(out.toServer.isEmpty() || QRegularExpression("^EHLO [A-Z]{16}\r\n$").match(QString::fromLatin1(out.toServer)).hasMatch(),
                 out.toServer.constData());
        QVERIFY(!out.toClient.contains("421")); // a browser is no mail program
        QCOMPARE(out.logs.last().kind, TrafficKind::Own);
    } else {
        QVERIFY(out.toServer.contains("HTTP/1.1"));
    }
}

void TestSmtpSession::loginNeedsEncryption_data()
{
    QTest::addColumn<TlsMode>("mode");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("forwarded");

    QTest::newRow("automatic over plain text: refused") << TlsMode::Automatic << false << false;
    QTest::newRow("automatic, encrypted: passed") << TlsMode::Automatic << true << true;
    QTest::newRow("none: passed in plain text, as chosen") << TlsMode::None << false << true;
    QTest::newRow("TLS from the start: passed") << TlsMode::ImplicitTls << true << true;
}

void TestSmtpSession::loginNeedsEncryption()
{
    QFETCH(TlsMode, mode);
    QFETCH(bool, encrypted);
    QFETCH(bool, forwarded);

    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(mode));
    if (mode == TlsMode::Automatic) {
        session.serverData(Greeting);
        session.serverData(encrypted ? "250-mx\r\n250 STARTTLS\r\n" : "250 mx\r\n");
        if (encrypted) {
            session.serverData("220 go\r\n");
            session.serverEncrypted(QStringLiteral("TLS 1.3"));
        }
    } else {
        if (encrypted)
            session.serverEncrypted(QStringLiteral("TLS 1.3"));
        session.serverData(Greeting);
    }
    const QByteArray before = out.toServer;
    session.clientData("AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\nNOOP\r\n");
    QCOMPARE(out.toServer.contains("AUTH PLAIN"), forwarded);
    if (!forwarded) {
        QVERIFY(out.toClient.endsWith("538 5.7.11 Veilpost: Anmeldung nur ueber eine verschluesselte Verbindung zum "
                                      "Server (Seite \"Sicherheit\": \"Keine\" waehlen, um sie trotzdem zu "
                                      "erlauben)\r\n"));
        QCOMPARE(out.toServer, before + "NOOP\r\n"); // what follows is a command
    }
    QVERIFY(!out.loggedText().contains("AGFsaWNl"));
}

void TestSmtpSession::authCredentialsNeverLogged()
{
    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    const Script script{"S" + Greeting,      "CAUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n", "S235 ok\r\n",
                        "CAUTH LOGIN\r\n",   "S334 VXNlcm5hbWU6\r\n",             "CYWxpY2U=\r\n",
                        "S334 UGFzc3dvcmQ6\r\n", "Cc2VjcmV0\r\n",                 "S235 ok\r\n",
                        "CAUTH\tPLAIN\tc2VjcmV0Mg==\r\n", "S235 ok\r\n",       "CMAIL FROM:<a@b>\r\n"};
    run(session, script);

    QCOMPARE(out.toServer, QByteArray("AUTH PLAIN AGFsaWNlAHNlY3JldA==\r\nAUTH LOGIN\r\nYWxpY2U=\r\nc2VjcmV0\r\n"
                                      "AUTH\tPLAIN\tc2VjcmV0Mg==\r\nMAIL FROM:<a@b>\r\n"));
    QByteArray loggedClient;
    for (const LogEntry &e : out.logs) {
        if (e.kind == TrafficKind::Client)
            loggedClient += e.text;
    }
    QCOMPARE(loggedClient,
             QByteArray("AUTH PLAIN ********\r\nAUTH LOGIN\r\n********\r\n********\r\nAUTH PLAIN ********\r\n"
                        "MAIL FROM:<a@b>\r\n"));
}

void TestSmtpSession::logShowsHeaderDecisions()
{
    FakeSettings settings;
    settings.list = {"X-MAILER", "ORGANIZATION"};
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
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

void TestSmtpSession::headerFieldsRewritten_data()
{
    QTest::addColumn<bool>("zone");
    QTest::addColumn<bool>("mime");
    QTest::addColumn<bool>("messageId");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QByteArray>("envelope"); // commands before DATA, each answered with 250
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("expected"); // the header the server gets; "%ID%" = 32 hex digits

    const QByteArray envelope = "MAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.net>\r\n";
    const QByteArray from = "From: Alice <alice@example.org>\r\n";
    const QByteArray subject = "Subject: Hi\r\n";
    const QByteArray all = "Date: Tue, 1 Jul 2003 10:52:37 +0200\r\nMIME-Version: 1.0 (Mac OS X Mail 16.0)\r\n"
                           "Message-ID: <4711.1@pc17.private.example>\r\n";

    QTest::newRow("Date in +0200 becomes the same instant in UTC")
        << true << true << false << QStringList() << envelope
        << QByteArray(from + "Date: Tue, 1 Jul 2003 10:52:37 +0200\r\n" + subject)
        << QByteArray(from + "Date: Tue, 01 Jul 2003 08:52:37 +0000\r\n" + subject);
    QTest::newRow("Date folded over two lines becomes one line in UTC")
        << true << true << false << QStringList() << envelope
        << QByteArray(from + "Date: Tue, 1 Jul 2003\r\n\t10:52:37 +0200 (CEST)\r\n" + subject)
        << QByteArray(from + "Date: Tue, 01 Jul 2003 08:52:37 +0000\r\n" + subject);
    QTest::newRow("Date without day name and seconds")
        << true << true << false << QStringList() << envelope << QByteArray("Date: 1 Jul 2003 00:15 +0100\n")
        << QByteArray("Date: 30 Jun 2003 23:15:00 +0000\n");
    QTest::newRow("unreadable Date passes unchanged")
        << true << true << false << QStringList() << envelope
        << QByteArray(from + "Date: Dienstag, 1. Juli 2003\r\n  10:52 Uhr\r\n" + subject)
        << QByteArray(from + "Date: Dienstag, 1. Juli 2003\r\n  10:52 Uhr\r\n" + subject);
    QTest::newRow("MIME-Version with a comment")
        << true << true << false << QStringList() << envelope
        << QByteArray(from + "MIME-Version: 1.0 (Mac OS X Mail 16.0 \\(3731.500.231\\))\r\n" + subject)
        << QByteArray(from + "MIME-Version: 1.0\r\n" + subject);
    QTest::newRow("Message-ID with the From domain, From after it")
        << true << true << true << QStringList() << QByteArray("MAIL FROM:<bounce@envelope.example>\r\n")
        << QByteArray("Message-ID: <4711.1@pc17.private.example>\r\n" + from + subject)
        << QByteArray("Message-ID: <%ID%@example.org>\r\n" + from + subject);
    QTest::newRow("Message-ID with MAIL FROM's domain when From is missing")
        << true << true << true << QStringList() << QByteArray("MAIL FROM:<bob@envelope.example> SIZE=200\r\n")
        << QByteArray("Message-ID: <4711.1@pc17.private.example>\r\n" + subject)
        << QByteArray("Message-ID: <%ID%@envelope.example>\r\n" + subject);
    QTest::newRow("Message-ID: a dropped From lends no domain")
        << true << true << true << QStringList{"FROM"} << QByteArray("MAIL FROM:<bob@envelope.example>\r\n")
        << QByteArray(from + "Message-ID: <4711.1@pc17.private.example>\r\n")
        << QByteArray("Message-ID: <%ID%@envelope.example>\r\n");
    QTest::newRow("Message-ID: RSET forgets MAIL FROM, nothing left gives localhost")
        << true << true << true << QStringList() << QByteArray("MAIL FROM:<bob@envelope.example>\r\nRSET\r\n")
        << QByteArray("Message-ID: <4711.1@pc17.private.example>\r\n")
        << QByteArray("Message-ID: <%ID%@localhost>\r\n");
    QTest::newRow("Message-ID: a second MAIL FROM replaces the first")
        << true << true << true << QStringList()
        << QByteArray("MAIL FROM:<bob@first.example>\r\nRSET\r\nMAIL FROM:<bob@second.example>\r\n")
        << QByteArray("Message-ID: <1@pc17>\r\n") << QByteArray("Message-ID: <%ID%@second.example>\r\n");
    QTest::newRow("all off: every line byte-exact")
        << false << false << false << QStringList() << envelope << QByteArray(from + all + subject)
        << QByteArray(from + all + subject);
    QTest::newRow("Date off: its line byte-exact, the others rewritten")
        << false << true << true << QStringList() << envelope << QByteArray(from + all)
        << QByteArray(from + "Date: Tue, 1 Jul 2003 10:52:37 +0200\r\nMIME-Version: 1.0\r\nMessage-ID: <%ID%@example.org>\r\n");
    QTest::newRow("MIME-Version off: its line byte-exact")
        << true << false << true << QStringList() << envelope << QByteArray(from + all)
        << QByteArray(from + "Date: Tue, 01 Jul 2003 08:52:37 +0000\r\nMIME-Version: 1.0 (Mac OS X Mail 16.0)\r\n"
                             "Message-ID: <%ID%@example.org>\r\n");
    QTest::newRow("Message-ID off: its line byte-exact")
        << true << true << false << QStringList() << envelope << QByteArray(from + all)
        << QByteArray(from + "Date: Tue, 01 Jul 2003 08:52:37 +0000\r\nMIME-Version: 1.0\r\n"
                             "Message-ID: <4711.1@pc17.private.example>\r\n");
    QTest::newRow("listed fields are dropped, not rewritten")
        << true << true << true << QStringList{"DATE", "MIME-VERSION:", "MESSAGE-ID"} << envelope
        << QByteArray(from + "Date: Tue, 1 Jul 2003\r\n 10:52:37 +0200\r\n" + all + subject)
        << QByteArray(from + subject);
}

void TestSmtpSession::headerFieldsRewritten()
{
    QFETCH(bool, zone);
    QFETCH(bool, mime);
    QFETCH(bool, messageId);
    QFETCH(QStringList, list);
    QFETCH(QByteArray, envelope);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, expected);

    FakeSettings settings;
    settings.zone = zone;
    settings.mime = mime;
    settings.messageId = messageId;
    settings.list = list;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    const QByteArray body = "\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\nMessage-ID: <in@the.body>\r\n";
    run(session, {"S" + Greeting, "C" + envelope + "DATA\r\n",
                  "S" + QByteArray("250 ok\r\n").repeated(envelope.count('\n')) + "354 go\r\n",
                  "C" + header + body + ".\r\n", "S250 queued\r\n"});

    QStringList pieces;
    for (const QString &piece : QString::fromLatin1(envelope + "DATA\r\n" + expected + body + ".\r\n").split(QStringLiteral("%ID%")))
        pieces.append(QRegularExpression::escape(piece));
    const QString pattern = pieces.join(QStringLiteral("[0-9a-f]{32}"));
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(QString::fromLatin1(out.toServer)).hasMatch(),
             out.toServer.constData());
    QCOMPARE(session.phase(), SmtpSession::Phase::Command);
}

void TestSmtpSession::logShowsRewrittenFields()
{
    FakeSettings settings;
    settings.messageId = true;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    run(session, {"S" + Greeting, "CDATA\r\n", "S354 go\r\n",
                  "CFrom: a@example.org\r\nDate: Tue, 1 Jul 2003\r\n 10:52:37 +0200\r\nMessage-ID: <1@pc17>\r\n"
                  "Subject: s\r\n\r\nbody\r\n.\r\n"});

    QList<LogEntry> header;
    for (const LogEntry &e : out.logs) {
        if (e.kind == TrafficKind::Header)
            header.append(e);
    }
    // The old lines struck through, each followed by what replaced them.
    QCOMPARE(header.size(), 8);
    const QList<QByteArray> texts{"From: a@example.org\r\n",
                                  "Date: Tue, 1 Jul 2003\r\n",
                                  " 10:52:37 +0200\r\n",
                                  "Date: Tue, 01 Jul 2003 08:52:37 +0000\r\n",
                                  "Message-ID: <1@pc17>\r\n"};
    const QList<bool> marks{false, true, true, false, true, false, false, false};
    for (int i = 0; i < header.size(); ++i) {
        QCOMPARE(header.at(i).dropped, marks.at(i));
        if (i < texts.size())
            QCOMPARE(header.at(i).text, texts.at(i));
    }
    QVERIFY(QRegularExpression("^Message-ID: <[0-9a-f]{32}@example\\.org>\r\n$").match(QString::fromLatin1(header.at(5).text)).hasMatch());
    QCOMPARE(header.at(6).text, QByteArray("Subject: s\r\n"));
    // What the log shows as passing is what the server got.
    QByteArray passed;
    for (const LogEntry &e : std::as_const(header)) {
        if (!e.dropped)
            passed += e.text;
    }
    QVERIFY(out.toServer.contains(passed));
}

void TestSmtpSession::rewriteOptionsReadAtEachHeader()
{
    FakeSettings settings;
    settings.zone = false;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    const QByteArray message = "Date: 1 Jul 2003 10:52:37 +0200\r\n\r\nb\r\n.\r\n";
    run(session, {"S" + Greeting, "CDATA\r\n"});
    settings.zone = true; // switched on in the same session: the next header is rewritten
    run(session, {"S354 go\r\n", "C" + message, "S250 ok\r\n", "CDATA\r\n"});
    settings.zone = false;
    run(session, {"S354 go\r\n", "C" + message});
    QCOMPARE(out.toServer, "DATA\r\nDate: 01 Jul 2003 08:52:37 +0000\r\n\r\nb\r\n.\r\nDATA\r\n" + message);
}

void TestSmtpSession::rewrittenFieldKeptWholeInAHugeHeader()
{
    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    run(session, {"S" + Greeting, "CDATA\r\n", "S354 go\r\n"});

    // Filler up to just below the bound; the Date line's first half passes it.
    QByteArray filler;
    const QByteArray line = "X-Filler: " + QByteArray(988, 'f') + "\r\n";
    while (filler.size() + line.size() < SmtpSession::HeaderBound - 100)
        filler += line;
    filler += "X-Pad: " + QByteArray(SmtpSession::HeaderBound - 10 - filler.size() - 9, 'p') + "\r\n";
    QCOMPARE(filler.size(), SmtpSession::HeaderBound - 10);
    session.clientData(filler);
    session.clientData("Date: Tue, 1 Jul 2003\r\n");
    // The filler is out; the Date waits for its continuation.
    QVERIFY(out.toServer.size() > SmtpSession::HeaderBound / 2);
    QVERIFY(!out.toServer.contains("Date:"));

    session.clientData(" 10:52:37 +0200\r\nSubject: s\r\n\r\nbody\r\n.\r\n");
    QVERIFY(out.toServer.endsWith(filler + "Date: Tue, 01 Jul 2003 08:52:37 +0000\r\nSubject: s\r\n\r\nbody\r\n.\r\n"));
    QVERIFY(!out.toServer.contains("+0200"));
}

void TestSmtpSession::headerIsOneSend()
{
    FakeSettings settings;
    settings.list = {"X-MAILER"};
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    run(session, Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n"} + chopped('C', Header + "\r\n", 3));
    QCOMPARE(out.serverSends.last(), QByteArray("From: a@example.org\r\nOrganization: Acme\r\nSubject: Hi\r\n\r\n"));
}

void TestSmtpSession::endlessHeaderStaysBounded()
{
    FakeSettings settings;
    settings.list = {"X-DROP"};
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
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
    QCOMPARE(session.phase(), SmtpSession::Phase::Command);
}

void TestSmtpSession::heldBytesAreBounded()
{
    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    run(session, {"S" + Greeting, "CDATA\r\n"});
    QVERIFY(session.wantsClientData());
    QByteArray header;
    while (header.size() < SmtpSession::HeldBound)
        header += "X-Filler: " + QByteArray(100, 'x') + "\r\n";
    session.clientData(header);
    QVERIFY(!session.wantsClientData()); // held until DATA is answered
    session.serverData("354 go\r\n");
    QVERIFY(session.wantsClientData());
    QCOMPARE(session.heldClientBytes(), 0);

    // A header line without end is decided before it could fill the bound.
    session.clientData("X-Long: " + QByteArray(SmtpSession::HeldBound, 'y'));
    QVERIFY(session.wantsClientData());
}

void TestSmtpSession::repliesOwedAreBounded()
{
    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    session.serverData(Greeting);
    QByteArray noops;
    for (int i = 0; i < 200000; ++i)
        noops += "NOOP\r\n";
    session.clientData(noops);
    // Commands beyond the bound wait, unexamined and unsent, until answers come.
    QCOMPARE(session.repliesOwed(), SmtpSession::MaxRepliesOwed);
    QCOMPARE(out.toServer.count("NOOP\r\n"), SmtpSession::MaxRepliesOwed);
    QVERIFY(!session.wantsClientData());
    session.serverData("250 ok\r\n");
    QCOMPARE(out.toServer.count("NOOP\r\n"), SmtpSession::MaxRepliesOwed + 1);
}

void TestSmtpSession::serverFailuresEndTheSession_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("clientEnds");

    QByteArray endlessEhlo;
    for (int i = 0; i < 1001; ++i)
        endlessEhlo += "250-X-FILLER-" + QByteArray::number(i) + "\r\n";
    QTest::newRow("EHLO answer of more than 1000 lines")
        << Script{"S" + Greeting, "CEHLO pc\r\n", "S" + endlessEhlo} << QByteArray("421 4.4.0 Veilpost: ");
    QTest::newRow("reply over 64 KiB")
        << Script{"S" + Greeting, "CNOOP\r\n", "S250-" + QByteArray(40 * 1024, 'a') + "\r\n250-" + QByteArray(40 * 1024, 'b')}
        << QByteArray("421 4.4.0 Veilpost: ");
    QTest::newRow("server answers in the middle of the body")
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CSubject: a\r\n\r\nbody\n.\n", "S250 ok\r\n"}
        << QByteArray("250 ok\r\n421 4.4.0 Veilpost: ");
    QTest::newRow("server answers in the middle of the header")
        << Script{"S" + Greeting, "CDATA\r\n", "S354 go\r\n", "CSubject: a\r\n", "S250 ok\r\n"}
        << QByteArray("250 ok\r\n421 4.4.0 Veilpost: ");
}

void TestSmtpSession::serverFailuresEndTheSession()
{
    QFETCH(Script, script);
    QFETCH(QByteArray, clientEnds);

    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    run(session, script);
    QVERIFY(session.isClosed());
    QCOMPARE(out.closes, 1);
    const qsizetype at = out.toClient.lastIndexOf(clientEnds);
    QVERIFY2(at >= 0, out.toClient.right(200).constData());
    QVERIFY(out.toClient.endsWith("\r\n"));
    // Nothing the mail program sends afterwards reaches the server.
    const QByteArray before = out.toServer;
    session.clientData("MAIL FROM:<a@b>\r\n");
    QCOMPARE(out.toServer, before);
}

void TestSmtpSession::lastBytesOfEitherSideStillPass()
{
    FakeSettings settings;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    session.serverData(Greeting);
    session.clientData("NOOP\r\nQUIT");
    QCOMPARE(out.toServer, QByteArray("NOOP\r\n"));
    session.clientEof(); // a last line without its line end still goes out
    QCOMPARE(out.toServer, QByteArray("NOOP\r\nQUIT"));

    session.serverData("250 ok\r\n221 bye, and a last line without end");
    QCOMPARE(out.toClient, Greeting + "250 ok\r\n");
    session.serverEof();
    QCOMPARE(out.toClient, Greeting + "250 ok\r\n221 bye, and a last line without end");
}

void TestSmtpSession::serverLastWordsPassInOrder_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("lastWords");
    QTest::addColumn<QByteArray>("clientGets");

    QTest::newRow("reply without line end")
        << QByteArray("QUIT\r\n") << QByteArray("221-bye\r\n221 no end") << QByteArray("221-bye\r\n221 no end");
    QTest::newRow("unfinished EHLO answer: its lines first, then the cut line")
        << QByteArray("EHLO pc\r\n") << QByteArray("250-mx\r\n250-SIZE 10\r\n250 PIPEL")
        << QByteArray("250-mx\r\n250-SIZE 10\r\n250 PIPEL");
    QTest::newRow("unfinished EHLO answer still hides STARTTLS")
        << QByteArray("EHLO pc\r\n") << QByteArray("250-mx\r\n250-STARTTLS\r\n250-SIZE 10\r\n")
        << QByteArray("250-mx\r\n250-SIZE 10\r\n");
}

void TestSmtpSession::serverLastWordsPassInOrder()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, lastWords);
    QFETCH(QByteArray, clientGets);

    FakeSettings settings;
    settings.helo = false;
    RecordingOutput out;
    SmtpSession session(settings, out, FactsFor(TlsMode::None));
    run(session, {"S" + Greeting, "C" + command, "S" + lastWords});
    session.serverEof();
    QCOMPARE(out.toClient, Greeting + clientGets);
    QVERIFY(session.isClosed());
}

QTEST_GUILESS_MAIN(TestSmtpSession)
#include "TestSmtpSession.moc"
