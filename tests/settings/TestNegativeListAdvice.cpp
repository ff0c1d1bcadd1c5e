/*
 * Tests the advice about negative-list entries, which HeaderCensor uses to drop header fields. The
 * VitalFieldsRemovedBy rows show that an entry removes a field when, ignoring case, it matches the
 * start of "Name:". An entry longer than that, or an empty entry, removes nothing. Every row is
 * also checked against HeaderCensor itself, so the warning and the filter cannot disagree. Other
 * tests check that the recommended entries are harmless and what HarmfulEntriesMessage reports.
 */
#include "HeaderCensor.h"
#include "NegativeListAdvice.h"

#include <QTest>

class TestNegativeListAdvice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void vitalFieldsRemoved_data();
    void vitalFieldsRemoved();
    void recommendedEntriesAreHarmless();
    void harmfulEntriesMessage_data();
    void harmfulEntriesMessage();
};

void TestNegativeListAdvice::vitalFieldsRemoved_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("fields");

    // QCOMPARE also checks order, and each expected list follows the order of the field list in
    // vitalFieldsRemoved, so Cc comes before Content-Type.
    QTest::newRow("one letter C") << "C" << QStringList{"Cc", "Content-Type", "Content-Transfer-Encoding"};
    QTest::newRow("RE, lower case") << "re" << QStringList{"References", "Reply-To", "Received", "Return-Path"};
    QTest::newRow("D") << "D" << QStringList{"Date", "DKIM-Signature"};
    QTest::newRow("M") << "M" << QStringList{"Message-ID", "MIME-Version"};
    QTest::newRow("CONTENT-") << "CONTENT-" << QStringList{"Content-Type", "Content-Transfer-Encoding"};
    QTest::newRow("whole name") << "SUBJECT" << QStringList{"Subject"};
    QTest::newRow("whole name with its colon") << "FROM:" << QStringList{"From"};
    QTest::newRow("IN-") << "IN-" << QStringList{"In-Reply-To"};
    QTest::newRow("T") << "T" << QStringList{"To"};
    // The field name begins the entry, but the entry is longer than the field name, so it does not
    // match.
    QTest::newRow("a longer field that only begins alike") << "RECEIVED-SPF" << QStringList();
    QTest::newRow("CONTENT-LANGUAGE") << "CONTENT-LANGUAGE" << QStringList();
    QTest::newRow("X-MAILER") << "X-MAILER" << QStringList();
    // Text after the colon makes the entry longer than "Subject:", so nothing is removed.
    QTest::newRow("more than the name and colon") << "SUBJECT: [SPAM]" << QStringList();
    // An empty entry would match the start of every name, yet it is treated as removing nothing.
    QTest::newRow("empty entry removes nothing") << "" << QStringList();
}

void TestNegativeListAdvice::vitalFieldsRemoved()
{
    QFETCH(QString, entry);
    QFETCH(QStringList, fields);
    const QStringList removed = VitalFieldsRemovedBy(entry);
    QCOMPARE(removed, fields);
    // The warning agrees with the censor: it drops exactly these fields' lines.
    for (const QString &field : QStringList{"From", "To", "Cc", "Subject", "Date", "Message-ID", "In-Reply-To", "References",
                                 "Reply-To", "MIME-Version", "Content-Type", "Content-Transfer-Encoding", "Received",
                                 "Return-Path", "DKIM-Signature"}) {
        // A new censor per field, with the entry as its only item, must drop the line "Field: x"
        // exactly when the field is in the expected list.
        HeaderCensor censor({entry});
        QCOMPARE(censor.drop(QString(field + QStringLiteral(": x\r\n")).toLatin1()), removed.contains(field));
    }
}

void TestNegativeListAdvice::recommendedEntriesAreHarmless()
{
    const QStringList entries = RecommendedNegativeEntries();
    // The recommended list must contain at least X-MAILER.
    QVERIFY(entries.contains(QStringLiteral("X-MAILER")));
    for (const QString &entry : entries) {
        QCOMPARE(VitalFieldsRemovedBy(entry), QStringList());
        QCOMPARE(entry, entry.toUpper()); // stored as the list stores what is typed
    }
    // When every entry is harmless, the message is empty.
    QCOMPARE(HarmfulEntriesMessage(entries), QString());
}

void TestNegativeListAdvice::harmfulEntriesMessage_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("named");    // lines the message holds
    QTest::addColumn<QStringList>("notNamed"); // entries it must not name

    QTest::newRow("harmless list: no message") << QStringList{"X-MAILER", "ORGANIZATION"} << QStringList()
                                               << QStringList();
    // Each harmful entry appears quoted as typed, followed by the fields it removes in
    // VitalFieldsRemovedBy order; harmless entries must not appear at all.
    QTest::newRow("two harmful among harmless ones")
        << QStringList{"X-MAILER", "C", "ORGANIZATION", "RE"}
        << QStringList{QStringLiteral("„C“ entfernt Cc, Content-Type und Content-Transfer-Encoding"),
                       QStringLiteral("„RE“ entfernt References, Reply-To, Received und Return-Path")}
        << QStringList{"X-MAILER", "ORGANIZATION"};
    // The entry keeps its typed lower case in the message, and its line ends with a line break.
    QTest::newRow("one field") << QStringList{"date"} << QStringList{QStringLiteral("„date“ entfernt Date\n")}
                               << QStringList();
}

void TestNegativeListAdvice::harmfulEntriesMessage()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, named);
    QFETCH(QStringList, notNamed);

    const QString message = HarmfulEntriesMessage(entries);
    // The message is empty exactly when no line is expected.
    QCOMPARE(message.isEmpty(), named.isEmpty());
    for (const QString &line : named)
        QVERIFY2(message.contains(line), qPrintable(message));
    for (const QString &entry : notNamed)
        QVERIFY2(!message.contains(entry), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestNegativeListAdvice)
#include "TestNegativeListAdvice.moc"
