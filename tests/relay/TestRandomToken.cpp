#include "RandomToken.h"

#include <QSet>
#include <QTest>

#include <cmath>
#include <sys/wait.h>
#include <unistd.h>

class TestRandomToken : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void tokenLengthAndAlphabet_data();
    void tokenLengthAndAlphabet();
    void lettersAreUniform();
    void tokensDoNotPredictEachOther();
};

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
    const QByteArray token = RandomToken(length);
    QCOMPARE(token.size(), expected);
    for (char c : token)
        QVERIFY2(c >= 'A' && c <= 'Z', token.constData());
}

void TestRandomToken::lettersAreUniform()
{
    // 260000 letters: 10000 expected per letter. A chi-square over 25
    // degrees of freedom passes 60 with probability below 1e-4; A and Z at
    // half the rate of the others (a fingerprint of their own) give ~5000.
    constexpr int Draws = 260000;
    QHash<char, int> counts;
    const QByteArray letters = RandomToken(Draws);
    for (char c : letters)
        ++counts[c];
    QCOMPARE(counts.size(), 26);
    double chiSquare = 0;
    for (char c = 'A'; c <= 'Z'; ++c) {
        const double diff = counts.value(c) - Draws / 26.0;
        chiSquare += diff * diff / (Draws / 26.0);
    }
    QVERIFY2(chiSquare < 60.0, QByteArray::number(chiSquare).constData());
}

void TestRandomToken::tokensDoNotPredictEachOther()
{
    // A forked child holds a copy of every bit of state the parent has. Any
    // generator that lives in the process (seeded from the time or not)
    // would give both the same names; drawn from the system they differ.
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const QByteArray token = RandomToken(16);
        [[maybe_unused]] ssize_t n = ::write(fds[1], token.constData(), size_t(token.size()));
        ::_exit(0);
    }
    const QByteArray mine = RandomToken(16);
    char theirs[16] = {};
    QCOMPARE(::read(fds[0], theirs, sizeof theirs), ssize_t(sizeof theirs));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    ::close(fds[1]);
    QVERIFY(mine != QByteArray(theirs, sizeof theirs));

    // And one run never repeats a name.
    QSet<QByteArray> seen;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray token = RandomToken(16);
        QVERIFY(!seen.contains(token));
        seen.insert(token);
    }
}

QTEST_GUILESS_MAIN(TestRandomToken)
#include "TestRandomToken.moc"
