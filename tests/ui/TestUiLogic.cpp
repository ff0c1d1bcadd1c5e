#include "BannerChoice.h"
#include "CommandLine.h"
#include "PortSearch.h"

#include <QTest>

class TestUiLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bannerChoice_data();
    void bannerChoice();
    void autostartCommandLine_data();
    void autostartCommandLine();
    void commandLineJoinsArguments();
    void portSearch_data();
    void portSearch();
};

void TestUiLogic::bannerChoice_data()
{
    QTest::addColumn<QDate>("fileDate");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<bool>("banner");

    const QDate today(2026, 3, 15);
    QTest::newRow("built today") << today << today << true;
    QTest::newRow("60 days old") << today.addDays(-60) << today << true;
    QTest::newRow("61 days old") << today.addDays(-61) << today << false;
    QTest::newRow("a year old") << today.addYears(-1) << today << false;
    QTest::newRow("dated tomorrow") << today.addDays(1) << today << true;
    QTest::newRow("dated years ahead") << today.addYears(5) << today << true;
    QTest::newRow("60 days across a year end") << QDate(2025, 11, 2) << QDate(2026, 1, 1) << true;
    QTest::newRow("61 days across a leap day") << QDate(2024, 1, 1) << QDate(2024, 3, 2) << false;
    QTest::newRow("unreadable date") << QDate() << today << true;
}

void TestUiLogic::bannerChoice()
{
    QFETCH(QDate, fileDate);
    QFETCH(QDate, today);
    QFETCH(bool, banner);
    QCOMPARE(ShowMagazineBanner(fileDate, today), banner);
}

void TestUiLogic::autostartCommandLine_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("hidden");

    QTest::newRow("switch alone") << "/AUTOSTART" << true;
    QTest::newRow("lower case") << "/autostart" << true;
    QTest::newRow("mixed case") << "/AutoStart" << true;
    QTest::newRow("blanks around") << "   /AUTOSTART  " << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("only blanks") << "   " << false;
    QTest::newRow("followed by a word") << "/AUTOSTART now" << false;
    QTest::newRow("preceded by a word") << "x /AUTOSTART" << false;
    QTest::newRow("without slash") << "AUTOSTART" << false;
    QTest::newRow("double dash form") << "--autostart" << false;
    QTest::newRow("blank inside") << "/AUTO START" << false;
}

void TestUiLogic::autostartCommandLine()
{
    QFETCH(QString, commandLine);
    QFETCH(bool, hidden);
    QCOMPARE(IsAutostartCommandLine(commandLine), hidden);
}

void TestUiLogic::commandLineJoinsArguments()
{
    QCOMPARE(CommandLineText({}), QString());
    QCOMPARE(CommandLineText({QStringLiteral("/AUTOSTART")}), QStringLiteral("/AUTOSTART"));
    QCOMPARE(CommandLineText({QStringLiteral("/AUTOSTART"), QStringLiteral("x")}), QStringLiteral("/AUTOSTART x"));
    QVERIFY(!IsAutostartCommandLine(CommandLineText({QStringLiteral("/AUTOSTART"), QStringLiteral("x")})));
}

void TestUiLogic::portSearch_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("maxTries");
    QTest::addColumn<QList<int>>("expectedStart"); // the first ports the search asks for
    QTest::addColumn<int>("expectedTries");
    QTest::addColumn<int>("expectedLast");

    QTest::newRow("bound of 100 from 2525") << 2525 << 100 << QList<int>{2525, 2526, 2527} << 100 << 2624;
    QTest::newRow("from the top wraps to 2525") << 32767 << 100 << QList<int>{32767, 2525, 2526} << 100 << 2623;
    QTest::newRow("bound of one") << 4000 << 1 << QList<int>{4000} << 1 << 4000;
    // Without the count bound the search still ends: once round the cycle.
    QTest::newRow("cycle through the first port") << 32000 << 100000 << QList<int>{32000, 32001} << 30243 << 31999;
    QTest::newRow("cycle that never passes the first port") << 1000 << 100000 << QList<int>{1000, 1001} << 31768
                                                             << 32767;
}

void TestUiLogic::portSearch()
{
    QFETCH(int, first);
    QFETCH(int, maxTries);
    QFETCH(QList<int>, expectedStart);
    QFETCH(int, expectedTries);
    QFETCH(int, expectedLast);

    PortSearch search(maxTries);
    QList<int> asked;
    int port = first;
    int last = port;
    for (;;) {
        asked.append(port);
        last = port;
        const std::optional<int> next = search.refused(port);
        if (!next)
            break;
        QVERIFY2(asked.size() <= 40000, "the search does not end");
        port = *next;
    }
    QCOMPARE(asked.mid(0, expectedStart.size()), expectedStart);
    QCOMPARE(search.tries(), expectedTries);
    QCOMPARE(asked.size(), expectedTries);
    QCOMPARE(last, expectedLast);
    QCOMPARE(search.firstPort(), first);
    for (int p : asked)
        QVERIFY(p >= 1 && p <= 32767);
}

QTEST_GUILESS_MAIN(TestUiLogic)
#include "TestUiLogic.moc"
