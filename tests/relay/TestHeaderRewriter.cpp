/*
 * Tests HeaderRewriter's static helpers and its rewrite of single fields. UtcDate turns a Date
 * value into one normalized UTC form or gives no value; MimeVersionNeedsCleaning flags a version
 * 1.0 that carries comments; AddressDomain takes the domain of the first address outside comments
 * and quoted strings. rewrite() is then checked on whole, possibly folded fields. The Message-ID
 * tests show that the domain comes from the first From passed to notePassing, else from the
 * envelope domain, else localhost, and that NewMessageId gives distinct ids.
 */
#include "HeaderRewriter.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {
// A rewritten Message-ID: its random part, then the domain.
QRegularExpression messageIdPattern(const QString &domain)
{
    // Anchored, so the whole id must be angle brackets around 32 lowercase hex digits, an at sign
    // and the domain; the domain is escaped so that its dots match only dots.
    return QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("<[0-9a-f]{32}@")
                                                                  + QRegularExpression::escape(domain) + QLatin1Char('>')));
}
} // namespace

class TestHeaderRewriter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void utcDate_data();
    void utcDate();
    void mimeVersion_data();
    void mimeVersion();
    void addressDomain_data();
    void addressDomain();
    void rewriteField_data();
    void rewriteField();
    void messageIdDomain_data();
    void messageIdDomain();
    void messageIdsDiffer();
};

void TestHeaderRewriter::utcDate_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("utc"); // empty: cannot be read

    // Worked case: 10:52:37 at +0200 is 08:52:37 UTC; the day is padded to two digits and the
    // value's leading blank is dropped.
    QTest::newRow("+0200 with day name") << QByteArray(" Tue, 1 Jul 2003 10:52:37 +0200")
                                         << QByteArray("Tue, 01 Jul 2003 08:52:37 +0000");
    QTest::newRow("no day name: none written") << QByteArray(" 1 Jul 2003 10:52:37 +0200")
                                              << QByteArray("01 Jul 2003 08:52:37 +0000");
    // 01:30 at +0200 is 23:30 on the day before, which crosses into 2023, and the day name written
    // is that of the new date.
    QTest::newRow("back over midnight and the year: the UTC date's day name")
        << QByteArray(" Mon, 01 Jan 2024 01:30:00 +0200") << QByteArray("Sun, 31 Dec 2023 23:30:00 +0000");
    // A negative offset is added: 22:15:09 plus 3:30 is 01:45:09 on the next day, and since 2020
    // is a leap year that day is 29 Feb.
    QTest::newRow("west of UTC, half hour, onto a leap day")
        << QByteArray(" Fri, 28 Feb 2020 22:15:09 -0330") << QByteArray("Sat, 29 Feb 2020 01:45:09 +0000");
    QTest::newRow("no seconds: 00") << QByteArray(" Tue, 1 Jul 2003 10:52 +0200")
                                    << QByteArray("Tue, 01 Jul 2003 08:52:00 +0000");
    QTest::newRow("zone name in a comment goes") << QByteArray(" Tue, 1 Jul 2003 10:52:37 +0200 (CEST)")
                                                 << QByteArray("Tue, 01 Jul 2003 08:52:37 +0000");
    // The backslash quotes the first closing bracket, so only the last two close the inner and the
    // outer comment.
    QTest::newRow("nested comment with a quoted bracket")
        << QByteArray(" Tue, 1 Jul 2003 10:52:37 +0200 (Mitteleurop\\)a (Sommer))")
        << QByteArray("Tue, 01 Jul 2003 08:52:37 +0000");
    // An input already in the output form comes back as the same text, without its leading blank.
    QTest::newRow("already UTC: same text") << QByteArray(" Tue, 01 Jul 2003 08:52:37 +0000")
                                            << QByteArray("Tue, 01 Jul 2003 08:52:37 +0000");
    QTest::newRow("-0000 is UTC too") << QByteArray(" Tue, 01 Jul 2003 08:52:37 -0000")
                                      << QByteArray("Tue, 01 Jul 2003 08:52:37 +0000");
    // EDT is four hours behind UTC, so 10:52:37 becomes 14:52:37, and the year 03 is read as 2003.
    QTest::newRow("obsolete zone name and two-digit year")
        << QByteArray(" 1 Jul 03 10:52:37 EDT") << QByteArray("01 Jul 2003 14:52:37 +0000");
    // While 03 above becomes 2003, 69 becomes 1969.
    QTest::newRow("two-digit year from the last century")
        << QByteArray(" Thu, 13 Feb 69 23:32 GMT") << QByteArray("Thu, 13 Feb 1969 23:32:00 +0000");
    // Blanks around the comma and the colons, a leading tab and names in any case are all
    // accepted, and the output uses the standard spelling.
    QTest::newRow("obsolete blanks and any case")
        << QByteArray("\tTUE ,  1 jul 2003  10 : 52 : 37  +0200 ") << QByteArray("Tue, 01 Jul 2003 08:52:37 +0000");
    // Second 60 is kept, not rolled over, while the -0100 offset still moves the hour from 23 to
    // 00 and the date into 2009.
    QTest::newRow("leap second kept") << QByteArray(" Wed, 31 Dec 2008 23:59:60 -0100")
                                      << QByteArray("Thu, 01 Jan 2009 00:59:60 +0000");
    // The day name is worked out from the date; 1 Jul 2003 is a Tuesday, so the given Friday is
    // replaced.
    QTest::newRow("day name that does not fit the date: the right one written")
        << QByteArray(" Fri, 1 Jul 2003 10:52:37 +0200") << QByteArray("Tue, 01 Jul 2003 08:52:37 +0000");

    // From here on every row must give no value.
    QTest::newRow("empty") << QByteArray("") << QByteArray();
    QTest::newRow("words") << QByteArray(" gestern abend") << QByteArray();
    QTest::newRow("no zone") << QByteArray(" Tue, 1 Jul 2003 10:52:37") << QByteArray();
    // A single-letter military zone is refused, not read.
    QTest::newRow("military zone") << QByteArray(" Tue, 1 Jul 2003 10:52:37 A") << QByteArray();
    QTest::newRow("unknown zone name") << QByteArray(" Tue, 1 Jul 2003 10:52:37 CEST") << QByteArray();
    QTest::newRow("no such day") << QByteArray(" 31 Feb 2003 10:52:37 +0200") << QByteArray();
    QTest::newRow("hour 24") << QByteArray(" 1 Jul 2003 24:00:00 +0200") << QByteArray();
    // An offset's minutes run from 00 to 59, so 60 makes the whole date unreadable.
    QTest::newRow("zone minutes 60") << QByteArray(" 1 Jul 2003 10:52:37 +0160") << QByteArray();
    QTest::newRow("unknown day name") << QByteArray(" Die, 1 Jul 2003 10:52:37 +0200") << QByteArray();
    QTest::newRow("German month") << QByteArray(" 1 Juli 2003 10:52:37 +0200") << QByteArray();
    QTest::newRow("comment not closed") << QByteArray(" 1 Jul 2003 10:52:37 +0200 (CEST") << QByteArray();
    QTest::newRow("ISO 8601") << QByteArray(" 2003-07-01T10:52:37+02:00") << QByteArray();
    // One 8-bit byte anywhere, even after a complete date, makes the value unreadable.
    QTest::newRow("8-bit bytes") << QByteArray(" 1 Jul 2003 10:52:37 +0200 \xe4") << QByteArray();
}

void TestHeaderRewriter::utcDate()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, utc);
    const std::optional<QByteArray> read = HeaderRewriter::UtcDate(value);
    // An empty expected column stands for nullopt; otherwise UtcDate must give exactly that text.
    if (utc.isEmpty())
        QCOMPARE(read, std::nullopt);
    else
        QCOMPARE(read, std::optional<QByteArray>(utc));
}

void TestHeaderRewriter::mimeVersion_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("cleaned");

    // Only a version 1.0 carrying a comment needs cleaning; blanks alone do not count.
    QTest::newRow("plain 1.0") << QByteArray(" 1.0") << false;
    QTest::newRow("no blank, trailing blanks") << QByteArray("1.0 \t") << false;
    QTest::newRow("program in a comment") << QByteArray(" 1.0 (Mac OS X Mail 16.0 \\(3731.500.231\\))") << true;
    // The comment may even split the number; without it the value still reads 1.0.
    QTest::newRow("comment inside the number") << QByteArray(" 1.(produced by MetaSend Vx.x)0") << true;
    // A version other than 1.0 is never reported, even with a comment.
    QTest::newRow("another version is not ours to change") << QByteArray(" 2.0 (future)") << false;
    // A comment that is not closed cannot be parsed, so nothing is flagged.
    QTest::newRow("comment not closed") << QByteArray(" 1.0 (Mail") << false;
}

void TestHeaderRewriter::mimeVersion()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, cleaned);
    QCOMPARE(HeaderRewriter::MimeVersionNeedsCleaning(value), cleaned);
}

void TestHeaderRewriter::addressDomain_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("domain");

    QTest::newRow("name and angle address") << QByteArray(" Alice <alice@example.org>") << QByteArray("example.org");
    QTest::newRow("bare address with a comment") << QByteArray(" alice@mail.example.org (Alice)")
                                                 << QByteArray("mail.example.org");
    // Address-like text inside a quoted name or a comment is skipped, so the real address after it
    // decides the domain.
    QTest::newRow("quoted name holding an address and a bracket")
        << QByteArray(" \"Doe, John <j@evil.example>\" <j@example.net>") << QByteArray("example.net");
    QTest::newRow("comment holding an address") << QByteArray(" (see <c@evil.example>) a@example.org")
                                                << QByteArray("example.org");
    // Only the first address of a group counts.
    QTest::newRow("group: the first address") << QByteArray(" Team: a@one.example, b@two.example;")
                                              << QByteArray("one.example");
    // The route before the colon is skipped; the domain comes from the mailbox after it.
    QTest::newRow("obsolete route") << QByteArray("<@relay.example:u@route.example>") << QByteArray("route.example");
    // Parameters after an SMTP path do not disturb the parse, so the same helper reads envelope
    // addresses.
    QTest::newRow("MAIL FROM path with parameters") << QByteArray("<bob@envelope.example> SIZE=100 BODY=8BITMIME")
                                                    << QByteArray("envelope.example");
    // An empty result means no usable domain, as in each row from here down.
    QTest::newRow("null path") << QByteArray("<>") << QByteArray();
    QTest::newRow("no address") << QByteArray(" undisclosed") << QByteArray();
    QTest::newRow("address without domain") << QByteArray(" <alice@>") << QByteArray();
    // A bracketed address literal gives no result, so it never becomes a host name.
    QTest::newRow("address literal is no host name") << QByteArray(" <a@[192.0.2.1]>") << QByteArray();
    QTest::newRow("quoted string not closed") << QByteArray(" \"Alice <a@example.org>") << QByteArray();
}

void TestHeaderRewriter::addressDomain()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, domain);
    QCOMPARE(HeaderRewriter::AddressDomain(text), domain);
}

void TestHeaderRewriter::rewriteField_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("rewritten"); // pattern; empty: the field stays

    // The random part cannot be known in advance, so the Message-ID rows are checked against this
    // pattern.
    const QString id = QStringLiteral("<[0-9a-f]{32}@example\\.org>");
    // The fold is removed: the whole field is written on one line with the rewritten value.
    QTest::newRow("Date folded over two lines becomes one")
        << QByteArray("Date: Tue, 1 Jul 2003\r\n 10:52:37 +0200\r\n")
        << QStringLiteral("Date: Tue, 01 Jul 2003 08:52:37 \\+0000\r\n");
    // The name keeps its case and the blank before the colon, and a bare LF line end stays LF.
    QTest::newRow("name as written, LF line end kept")
        << QByteArray("DATE : 1 Jul 2003 10:52:37 +0200\n") << QStringLiteral("DATE : 01 Jul 2003 08:52:37 \\+0000\n");
    // A date already in the output form gives nullopt, so a field that would not change is not
    // reported as rewritten.
    QTest::newRow("Date already in the form written: stays")
        << QByteArray("Date: Tue, 01 Jul 2003 08:52:37 +0000\r\n") << QString();
    QTest::newRow("unreadable Date stays") << QByteArray("Date: soon\r\n") << QString();
    // The folded comment goes and the value is written on one line.
    QTest::newRow("MIME-Version with a folded comment")
        << QByteArray("MIME-Version: 1.0\r\n (Mac OS X Mail 16.0)\r\n") << QStringLiteral("MIME-Version: 1.0\r\n");
    QTest::newRow("plain MIME-Version stays") << QByteArray("Mime-Version: 1.0\r\n") << QString();
    // Both the folded and the unfolded id are replaced whole, with the name kept as written.
    QTest::newRow("Message-ID replaced, name as written")
        << QByteArray("Message-Id: <20240523.4711@pc17.private.example>\r\n") << QStringLiteral("Message-Id: ") + id + "\r\n";
    QTest::newRow("folded Message-ID replaced whole")
        << QByteArray("Message-ID:\r\n <20240523.4711@pc17.private.example>\r\n") << QStringLiteral("Message-ID: ") + id + "\r\n";
    // Names are matched whole; Date-Received is not Date.
    QTest::newRow("a field whose name only begins alike stays")
        << QByteArray("Date-Received: 1 Jul 2003 10:52:37 +0200\r\n") << QString();
    // Resent-Message-ID keeps its value even though Message-ID replacement is on.
    QTest::newRow("Resent-Message-ID stays") << QByteArray("Resent-Message-ID: <1@pc17>\r\n") << QString();
    QTest::newRow("From stays") << QByteArray("From: alice@example.org\r\n") << QString();
}

void TestHeaderRewriter::rewriteField()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, rewritten);

    // All three flags are set and example.org is the domain the Message-ID rows expect, since no
    // From is noted here.
    HeaderRewriter rewriter({true, true, true}, "example.org");
    const std::optional<QByteArray> out = rewriter.rewrite(field);
    if (rewritten.isEmpty()) {
        QCOMPARE(out, std::nullopt);
        return;
    }
    QVERIFY(out);
    // The pattern is anchored, so the whole field including its line end must match; on failure
    // the actual output is printed.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(rewritten)).match(QString::fromLatin1(*out)).hasMatch(),
             out->constData());
}

void TestHeaderRewriter::messageIdDomain_data()
{
    QTest::addColumn<QList<QByteArray>>("passing"); // fields noted before the Message-ID
    QTest::addColumn<QByteArray>("envelope");
    QTest::addColumn<QString>("domain");

    // The first From's domain wins over the envelope domain.
    QTest::newRow("From's domain before the envelope's")
        << QList<QByteArray>{"From: Alice <alice@example.org>\r\n"} << QByteArray("envelope.example")
        << QStringLiteral("example.org");
    QTest::newRow("the first From counts")
        << QList<QByteArray>{"From: a@first.example\r\n", "From: b@second.example\r\n"} << QByteArray()
        << QStringLiteral("first.example");
    // A From folded over two lines is still read, so notePassing takes whole fields together with
    // their continuation lines.
    QTest::newRow("folded From") << QList<QByteArray>{"From: \"Alice\"\r\n <alice@example.org>\r\n"} << QByteArray()
                                 << QStringLiteral("example.org");
    QTest::newRow("no From: the envelope's") << QList<QByteArray>{"Subject: s\r\n"} << QByteArray("envelope.example")
                                             << QStringLiteral("envelope.example");
    // A From without a usable domain falls through to the envelope domain.
    QTest::newRow("From without a domain: the envelope's")
        << QList<QByteArray>{"From: undisclosed\r\n"} << QByteArray("envelope.example") << QStringLiteral("envelope.example");
    // With neither a From nor an envelope domain, localhost is used.
    QTest::newRow("neither: localhost") << QList<QByteArray>{} << QByteArray() << QStringLiteral("localhost");
}

void TestHeaderRewriter::messageIdDomain()
{
    QFETCH(QList<QByteArray>, passing);
    QFETCH(QByteArray, envelope);
    QFETCH(QString, domain);

    // Only the last flag is set, and that is enough for the Message-ID below to be replaced.
    HeaderRewriter rewriter({false, false, true}, envelope);
    for (const QByteArray &field : passing)
        rewriter.notePassing(field);
    const std::optional<QByteArray> out = rewriter.rewrite("Message-ID: <1.2@pc17.private.example>\r\n");
    QVERIFY(out);
    QVERIFY(out->startsWith("Message-ID: ") && out->endsWith("\r\n"));
    // 12 is the length of "Message-ID: " and 14 adds the two bytes of CRLF, so mid() keeps just
    // the id between them.
    const QString id = QString::fromLatin1(out->mid(12, out->size() - 14));
    QVERIFY2(messageIdPattern(domain).match(id).hasMatch(), qPrintable(id));
}

void TestHeaderRewriter::messageIdsDiffer()
{
    QSet<QByteArray> ids;
    for (int i = 0; i < 100; ++i)
        ids.insert(HeaderRewriter::NewMessageId("example.org"));
    // 100 calls must give 100 different ids, since any repeat would shrink the set.
    QCOMPARE(ids.size(), 100);
}

QTEST_GUILESS_MAIN(TestHeaderRewriter)
#include "TestHeaderRewriter.moc"
