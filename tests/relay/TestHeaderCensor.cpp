/*
 * Table-driven tests of HeaderCensor. Each row gives a negative list and a header block, and the
 * test checks the block that goes out and that the per-line log, joined back together, reproduces
 * the input byte for byte. The rows fix the matching rules: a case-insensitive prefix of the whole
 * line, empty entries skipped, continuation lines following their field's decision, and line ends
 * and 8-bit bytes kept as they are. A separate test checks the dropped flag of each logged line.
 */
#include "HeaderCensor.h"

#include <QTest>

class TestHeaderCensor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void censor_data();
    void censor();
    void logsEveryLineWithItsDecision();
};

void TestHeaderCensor::censor_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("outgoing");

    const QByteArray four = "From: a@example.org\r\nX-Mailer: Foo 1.0\r\nOrganization: Acme\r\nSubject: Hi\r\n";
    QTest::newRow("two fields dropped, order kept")
        << QStringList{"X-MAILER", "ORGANIZATION"} << four << QByteArray("From: a@example.org\r\nSubject: Hi\r\n");
    QTest::newRow("case ignored on both sides")
        << QStringList{"x-MaIlEr"} << QByteArray("x-mailer: y\r\nX-MAILER: z\r\nTo: b\r\n") << QByteArray("To: b\r\n");
    // An entry matches the start of the line, not a whole field name, so an entry without a colon
    // also catches longer names that begin with it.
    QTest::newRow("prefix of the whole line: RECEIVED drops Received-SPF too")
        << QStringList{"RECEIVED"} << QByteArray("Received: a\r\nReceived-SPF: pass\r\nTo: b\r\n")
        << QByteArray("To: b\r\n");
    QTest::newRow("entry with colon drops only that field")
        << QStringList{"RECEIVED:"} << QByteArray("Received: a\r\nReceived-SPF: pass\r\n")
        << QByteArray("Received-SPF: pass\r\n");
    QTest::newRow("empty list passes everything")
        << QStringList{} << four << four;
    // An empty string is a prefix of every line; this row requires that such an entry is skipped
    // rather than dropping the whole block.
    QTest::newRow("empty entry is ignored, not a match-all")
        << QStringList{"", "X-MAILER"} << four
        << QByteArray("From: a@example.org\r\nOrganization: Acme\r\nSubject: Hi\r\n");
    QTest::newRow("folded field dropped with its continuation lines")
        << QStringList{"X-MAILER"}
        << QByteArray("X-Mailer: Foo\r\n  version 2\r\n\tbuild 3\r\nSubject: a\r\n  b\r\n")
        << QByteArray("Subject: a\r\n  b\r\n");
    // A line that starts with a blank continues the field above and takes that field's decision,
    // so the entry is never matched against it.
    QTest::newRow("continuation of a passing field passes even if it matches an entry")
        << QStringList{" SECRET"} << QByteArray("Subject: a\r\n SECRET b\r\n") << QByteArray("Subject: a\r\n SECRET b\r\n");
    QTest::newRow("bare LF line ends kept")
        << QStringList{"X-A"} << QByteArray("X-A: 1\nTo: b\n") << QByteArray("To: b\n");
    QTest::newRow("vertical tab is an ordinary byte")
        << QStringList{"X-A"} << QByteArray("Subject: a\vb\r\nX-A: 1\r\n") << QByteArray("Subject: a\vb\r\n");
    // The line is shorter than the entry, so the prefix test cannot succeed and the line passes.
    QTest::newRow("line shorter than the entry does not match")
        << QStringList{"X-MAILER-LONG"} << QByteArray("X-Mailer\r\n") << QByteArray("X-Mailer\r\n");
    QTest::newRow("8-bit bytes pass unchanged")
        << QStringList{"X-A"} << QByteArray("Subject: Gr\xc3\xbc\xc3\x9f\x65\r\nX-A: \xff\r\n")
        << QByteArray("Subject: Gr\xc3\xbc\xc3\x9f\x65\r\n");
}

void TestHeaderCensor::censor()
{
    QFETCH(QStringList, list);
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, outgoing);

    HeaderCensor censor(list);
    const HeaderCensor::Result result = censor.censor(block);
    QCOMPARE(result.outgoing, outgoing);

    QByteArray rejoined;
    for (const HeaderCensor::Line &line : result.lines)
        rejoined += line.text;
    // Dropped lines are logged too, so the logged lines together must equal the input block and
    // not the outgoing one.
    QCOMPARE(rejoined, block); // every byte is accounted for in the log
}

void TestHeaderCensor::logsEveryLineWithItsDecision()
{
    HeaderCensor censor({"X-MAILER", "ORGANIZATION"});
    const auto result = censor.censor("From: a\r\nX-Mailer: b\r\nOrganization: c\r\nSubject: d\r\n");
    QCOMPARE(result.lines.size(), 4);
    // The second and third lines are the listed fields; From and Subject pass.
    const QList<bool> expected{false, true, true, false};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(result.lines.at(i).dropped, expected.at(i));
}

QTEST_GUILESS_MAIN(TestHeaderCensor)
#include "TestHeaderCensor.moc"
