/*
 * Data-driven Qt tests fix how a negative list becomes one stored text and how that text becomes a
 * list again. JoinNegativeList puts '|' between the entries and gives no value at all for an empty
 * list. It keeps duplicates and blanks exactly as given. SplitNegativeList drops empty pieces but
 * keeps case, spaces and pieces made only of blanks. The round trip checks that the two functions
 * undo each other for entries that contain no '|' and are not empty.
 */
#include "NegativeListCodec.h"

#include <QTest>

class TestNegativeListCodec : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void joinsEntries_data();
    void joinsEntries();
    void splitsStoredValue_data();
    void splitsStoredValue();
    void roundTripKeepsEntries();
};

void TestNegativeListCodec::joinsEntries_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("hasValue");
    QTest::addColumn<QString>("stored");

    // An empty list must give no value, not an empty text, so has_value() is compared before the
    // text is looked at.
    QTest::newRow("empty list gives no value") << QStringList() << false << QString();
    QTest::newRow("one entry, no separator") << QStringList{"X-MAILER"} << true << "X-MAILER";
    QTest::newRow("two entries") << QStringList{"ORGANIZATION", "X-MAILER"} << true << "ORGANIZATION|X-MAILER";
    QTest::newRow("duplicates both kept") << QStringList{"X-MAILER", "X-MAILER"} << true << "X-MAILER|X-MAILER";
    QTest::newRow("blanks kept") << QStringList{" A ", "B C"} << true << " A |B C";
}

void TestNegativeListCodec::joinsEntries()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, hasValue);
    QFETCH(QString, stored);

    const std::optional<QString> joined = JoinNegativeList(entries);
    QCOMPARE(joined.has_value(), hasValue);
    // The text is compared only when a value is expected, because dereferencing an empty optional
    // is undefined.
    if (hasValue)
        QCOMPARE(*joined, stored);
}

void TestNegativeListCodec::splitsStoredValue_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("empty value") << QString() << QStringList();
    QTest::newRow("one entry") << "X-MAILER" << QStringList{"X-MAILER"};
    QTest::newRow("two entries in stored order") << "ORGANIZATION|X-MAILER" << QStringList{"ORGANIZATION", "X-MAILER"};
    QTest::newRow("case and spaces kept") << "x-Mailer| X-MAILER |A B" << QStringList{"x-Mailer", " X-MAILER ", "A B"};
    // Doubled, leading and trailing bars make pieces of length zero. Those pieces are dropped, so
    // "A||B|" gives two entries, not four.
    QTest::newRow("empty pieces skipped") << "A||B|" << QStringList{"A", "B"};
    QTest::newRow("leading separator skipped") << "|A" << QStringList{"A"};
    QTest::newRow("separators only") << "|||" << QStringList();
    // Only a piece of length zero is dropped. A single space counts as an entry.
    QTest::newRow("blank piece is an entry") << "A| |B" << QStringList{"A", " ", "B"};
}

void TestNegativeListCodec::splitsStoredValue()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, entries);

    QCOMPARE(SplitNegativeList(stored), entries);
}

void TestNegativeListCodec::roundTripKeepsEntries()
{
    // A leading space and a duplicate both survive the join and the split unchanged. An empty
    // entry would not survive, because splitting drops it.
    const QStringList entries{"ORGANIZATION", " USER-AGENT", "X-MAILER", "X-MAILER"};
    const std::optional<QString> joined = JoinNegativeList(entries);
    QVERIFY(joined.has_value());
    QCOMPARE(SplitNegativeList(*joined), entries);
}

// No application object is created, since the codec works only on plain strings.
QTEST_APPLESS_MAIN(TestNegativeListCodec)
#include "TestNegativeListCodec.moc"
