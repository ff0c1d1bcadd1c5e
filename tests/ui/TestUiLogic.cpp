/*
 * Checks the logic behind the window without showing it. BodyShortener cuts a message body to its
 * first 100 and last three lines plus a note of what it left out. ShowMagazineBanner decides from
 * a file's age whether to show a banner, IsAutostartCommandLine decides which command lines count,
 * and PortSearch chooses the next port after each refusal. Each test is table-driven: its _data
 * slot lists rows, and the test slot fetches one row and compares one result.
 */
#include "BannerChoice.h"
#include "BodyShortener.h"
#include "CommandLine.h"
#include "PortSearch.h"

#include <QTest>

class TestUiLogic : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bodyShortener_data();
    void bodyShortener();
    void bannerChoice_data();
    void bannerChoice();
    void autostartCommandLine_data();
    void autostartCommandLine();
    void portSearch_data();
    void portSearch();
};

namespace {

// What a sink gets, each piece as "<kind>bytes", with pieces of one kind joined.
class RecordingSink : public LogSink
{
public:
    // The tag is the kind's integer with an "x" when dropped; m_lastTag holds the previous tag, so
    // a run of same-kind pieces gets one tag, e.g. two body pieces give "<3>" once.
    void logPiece(LogKind kind, QByteArrayView bytes, bool dropped) override
    {
        const QByteArray tag = "<" + QByteArray::number(int(kind)) + (dropped ? "x" : "") + ">";
        if (tag != m_lastTag)
            text += tag;
        m_lastTag = tag;
        text += bytes.toByteArray();
    }
    QByteArray text;

private:
    QByteArray m_lastTag;
};

// Numbers padded with zeros to width, each ending CR LF; lines(1, 3, 3) gives
// "001\r\n002\r\n003\r\n", so a line of width 3 is 5 bytes and one of width 4 is 6, the sizes the
// omitted counts use.
QByteArray lines(int from, int to, int width = 0)
{
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out += QByteArray::number(i).rightJustified(width, '0') + "\r\n";
    return out;
}

using Pieces = QList<QPair<int, QByteArray>>; // TrafficKind, bytes

const QByteArray B = "<3>"; // body
const QByteArray N = "<6>"; // note of left-out lines

} // namespace

void TestUiLogic::bodyShortener_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<int>("pieceSize");                         // bodies are cut into pieces of this size
    QTest::addColumn<QByteArray>("expected");

    using P = Pieces;
    const int body = int(TrafficKind::Body), server = int(TrafficKind::Server), sep = int(TrafficKind::Separator);
    const int header = int(TrafficKind::Header);
    const QByteArray end = ".\r\n";
    const QByteArray ok = "<1>250 ok\r\n";

    // 100 lines at the start plus 3 at the end leave nothing out, so 103 lines pass whole.
    QTest::newRow("103 lines pass whole") << false << P{{body, lines(1, 103, 3) + end}, {server, "250 ok\r\n"}} << 64
                                          << B + lines(1, 103, 3) + end + ok;
    QTest::newRow("104 lines: one left out")
        << false << P{{body, lines(1, 104, 3) + end}, {server, "250 ok\r\n"}} << 4096
        << B + lines(1, 100, 3) + N + BodyShortener::OmittedLine(1, 5) + B + lines(102, 104, 3) + end + ok;
    QTest::newRow("many lines in big pieces")
        << false << P{{body, lines(1, 5000, 4) + end}, {server, "250 ok\r\n"}} << 65536
        << B + lines(1, 100, 4) + N + BodyShortener::OmittedLine(4897, 4897 * 6) + B + lines(4998, 5000, 4) + end + ok;
    QTest::newRow("many lines byte by byte")
        << false << P{{body, lines(1, 500, 3) + end}, {server, "250 ok\r\n"}} << 1
        << B + lines(1, 100, 3) + N + BodyShortener::OmittedLine(397, 397 * 5) + B + lines(498, 500, 3) + end + ok;
    // With no reply after it, the tail and dot still appear as soon as the dot line arrives.
    QTest::newRow("tail shown as soon as the end-of-data line came")
        << false << P{{body, lines(1, 200, 3) + end}} << 100
        << B + lines(1, 100, 3) + N + BodyShortener::OmittedLine(97, 97 * 5) + B + lines(198, 200, 3) + end;
    QTest::newRow("cut off body: last three lines at the separator")
        << false << P{{body, lines(1, 200, 3) + "20"}, {sep, {}}} << 64
        << B + lines(1, 100, 3) + N + BodyShortener::OmittedLine(98, 98 * 5) + B + lines(199, 200, 3) + "20"
               + "<5>====8<" + QByteArray(72, '=') + "\r\n";
    // The dot after a bare LF is data, not the end of the body; the end is the real end line, and
    // this body is short enough to pass whole.
    QTest::newRow("a dot line after a bare LF is data")
        << false << P{{body, lines(1, 99, 3) + "a\n.\r\nb\r\n" + end}, {server, "250 ok\r\n"}} << 64
        << B + lines(1, 99, 3) + "a\n.\r\nb\r\n" + end + ok;
    QTest::newRow("empty body") << false << P{{header, "\r\n"}, {body, end}, {server, "250 ok\r\n"}} << 64
                                << "<2>\r\n" + B + end + ok;
    // The count starts again after the end line, so the second message's 104 lines leave one out,
    // though the first had 102.
    QTest::newRow("each message of a session counts afresh")
        << false << P{{body, lines(1, 102, 3) + end}, {server, "250 ok\r\n"}, {body, lines(1, 104, 3) + end}} << 64
        << B + lines(1, 102, 3) + end + ok + B + lines(1, 100, 3) + N + BodyShortener::OmittedLine(1, 5) + B
               + lines(102, 104, 3) + end;
    const QByteArray longLine = QByteArray(BodyShortener::LongTailLine + 1, 'L') + "\r\n";
    QTest::newRow("an over-long line near the end counts as left out, and so do those before it")
        << false << P{{body, lines(1, 101, 3) + longLine + lines(102, 103, 3) + end}} << 1000
        << B + lines(1, 100, 3) + N + BodyShortener::OmittedLine(2, 5 + longLine.size()) + B + lines(102, 103, 3) + end;
    QTest::newRow("full bodies pass unchanged")
        << true << P{{body, lines(1, 5000, 4) + end}, {server, "250 ok\r\n"}} << 65536 << B + lines(1, 5000, 4) + end + ok;
    QTest::newRow("dropped header lines and dialogue always pass")
        << false << P{{header, "X-A: 1\r\n"}, {int(TrafficKind::Own), "EHLO z\r\n"}} << 64
        << QByteArray("<2>X-A: 1\r\n<4>EHLO z\r\n");
}

void TestUiLogic::bodyShortener()
{
    QFETCH(bool, full);
    QFETCH(Pieces, pieces);
    QFETCH(int, pieceSize);
    QFETCH(QByteArray, expected);

    RecordingSink sink;
    // The shortener reads the full-bodies setting through this callback, which here returns the
    // row's value.
    BodyShortener shortener(sink, [full] { return full; });
    // Only body pieces are cut to pieceSize; other kinds go in whole, and no piece is marked
    // dropped.
    for (const auto &[kind, bytes] : pieces) {
        if (TrafficKind(kind) != TrafficKind::Body) {
            shortener.add(TrafficKind(kind), bytes, false);
            continue;
        }
        for (qsizetype i = 0; i < bytes.size(); i += pieceSize)
            shortener.add(TrafficKind::Body, bytes.mid(i, pieceSize), false);
    }
    QCOMPARE(sink.text, expected);
}

void TestUiLogic::bannerChoice_data()
{
    QTest::addColumn<QDate>("fileDate");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<bool>("banner");

    const QDate today(2026, 3, 15);
    // Banner while the file date is at most 60 days before today, lies in the future or is
    // unreadable.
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

    // Only a command line that equals /AUTOSTART in any case, after trimming blanks, counts; other
    // words, a missing slash or other forms do not.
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

void TestUiLogic::portSearch_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("maxTries");
    QTest::addColumn<QList<int>>("expectedStart"); // the first ports the search asks for
    QTest::addColumn<int>("expectedTries");
    QTest::addColumn<int>("expectedLast");

    // Ports rise by one from the first, and after 32767 comes 2525; 100 tries from 2525 end at
    // 2624.
    QTest::newRow("bound of 100 from 2525") << 2525 << 100 << QList<int>{2525, 2526, 2527} << 100 << 2624;
    // From 32767 the wrap makes 2525 the second try, so 100 tries end at 2623.
    QTest::newRow("from the top wraps to 2525") << 32767 << 100 << QList<int>{32767, 2525, 2526} << 100 << 2623;
    QTest::newRow("bound of one") << 4000 << 1 << QList<int>{4000} << 1 << 4000;
    // Without the count bound the search still ends: once round the cycle.
    QTest::newRow("cycle through the first port") << 32000 << 100000 << QList<int>{32000, 32001} << 30243 << 31999;
    // From 1000, below 2525, the run 1000 to 32767 is 31768 tries, and it is expected to end at
    // 32767 rather than wrap into ports already asked.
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

    // refused(port) counts a try and returns the next port to ask, or no value when the search is
    // over.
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
        // Stops the loop well above any expected try count if the search never ends.
        QVERIFY2(asked.size() <= 40000, "the search does not end");
        port = *next;
    }
    QCOMPARE(asked.mid(0, expectedStart.size()), expectedStart);
    QCOMPARE(search.tries(), expectedTries);
    QCOMPARE(asked.size(), expectedTries);
    QCOMPARE(last, expectedLast);
    // firstPort() must report the first port that was refused.
    QCOMPARE(search.firstPort(), first);
    // Every port asked lies in 1 to 32767.
    for (int p : asked)
        QVERIFY(p >= 1 && p <= 32767);
}

QTEST_GUILESS_MAIN(TestUiLogic)
#include "TestUiLogic.moc"
