#include "RandomToken.h"

#include <QTest>

class TestRandomToken : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void letterForValue_data();
    void letterForValue();
    void tokenLengthAndAlphabet_data();
    void tokenLengthAndAlphabet();
    void sameSeedSameToken();
    void edgeLettersHalfAsLikely();
};

void TestRandomToken::letterForValue_data()
{
    QTest::addColumn<float>("r");
    QTest::addColumn<char>("letter");
    QTest::newRow("0 gives A") << 0.0f << 'A';
    QTest::newRow("just below 0.02 gives A") << 0.0199f << 'A';
    QTest::newRow("0.021 gives B") << 0.021f << 'B';
    QTest::newRow("0.5 gives the middle letter") << 0.5f << 'N'; // 77.5 rounds up
    QTest::newRow("just below 0.98 gives Y") << 0.9799f << 'Y';
    QTest::newRow("0.98 gives Z") << 0.98f << 'Z';
    QTest::newRow("largest value below 1 gives Z") << 0.99999994f << 'Z';
}

void TestRandomToken::letterForValue()
{
    QFETCH(float, r);
    QFETCH(char, letter);
    QCOMPARE(TokenLetter(r), letter);
}

void TestRandomToken::tokenLengthAndAlphabet_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expected");
    QTest::newRow("16 letters") << 16 << 16;
    QTest::newRow("one letter") << 1 << 1;
    QTest::newRow("zero gives empty") << 0 << 0;
    QTest::newRow("negative gives empty") << -3 << 0;
}

void TestRandomToken::tokenLengthAndAlphabet()
{
    QFETCH(int, length);
    QFETCH(int, expected);
    SeedRandom(1234.5);
    const QByteArray token = RandomToken(length);
    QCOMPARE(token.size(), expected);
    for (char c : token)
        QVERIFY2(c >= 'A' && c <= 'Z', token.constData());
}

void TestRandomToken::sameSeedSameToken()
{
    SeedRandom(100.25);
    const QByteArray a = RandomToken(16);
    SeedRandom(100.25);
    QCOMPARE(RandomToken(16), a);
    SeedRandom(100.75); // the fraction of the seed counts
    QVERIFY(RandomToken(16) != a);
}

void TestRandomToken::edgeLettersHalfAsLikely()
{
    // 250000 draws: each inner letter expects 10000, A and Z 5000 each.
    SeedRandom(42.0);
    QHash<char, int> counts;
    const QByteArray token = RandomToken(250000);
    for (char c : token)
        ++counts[c];
    QCOMPARE(counts.size(), 26);
    for (char c = 'B'; c <= 'Y'; ++c)
        QVERIFY2(qAbs(counts.value(c) - 10000) < 600, QByteArray(1, c).constData());
    QVERIFY(qAbs(counts.value('A') - 5000) < 400);
    QVERIFY(qAbs(counts.value('Z') - 5000) < 400);
}

QTEST_GUILESS_MAIN(TestRandomToken)
#include "TestRandomToken.moc"
