#include "LogFormat.h"
#include "TrafficLogView.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

namespace {
// The format of the character at position (the one after the cursor).
QTextCharFormat FormatAt(const TrafficLogView &log, int position)
{
    QTextCursor cursor(log.document());
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

int EndPosition(const TrafficLogView &log)
{
    return log.document()->characterCount() - 1;
}
} // namespace

class TestTrafficLogView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsLineEnds_data();
    void showsLineEnds();
    void keepsEachPieceColour_data();
    void keepsEachPieceColour();
    void strikesThroughOnlyMarkedText();
    void emptyTextMovesCaretToEnd();
    void collapsesSelection();
    void clearingStartsAtTop();
    void keepsNewestLinesUpToBound();
    void isReadOnly();
};

void TestTrafficLogView::showsLineEnds_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QString>("shown");

    const QString pilcrow(QChar(0x00B6));
    QTest::newRow("reply with CR LF, next piece on a new line")
        << QList<QByteArray>{"220 ready\r\n", "HELO x\r\n"}
        << QStringLiteral("220 ready") + pilcrow + QStringLiteral("\nHELO x") + pilcrow + QStringLiteral("\n");
    QTest::newRow("LF only gets no sign") << QList<QByteArray>{"a\nb\n"} << QStringLiteral("a\nb\n");
    QTest::newRow("CR LF split across two pieces")
        << QList<QByteArray>{"250 OK\r", "\n354 go\r\n"}
        << QStringLiteral("250 OK") + pilcrow + QStringLiteral("\n354 go") + pilcrow + QStringLiteral("\n");
    QTest::newRow("CR alone ends the line too")
        << QList<QByteArray>{"a\rb"} << QStringLiteral("a") + pilcrow + QStringLiteral("\nb");
    QTest::newRow("empty piece between CR and LF keeps one line end")
        << QList<QByteArray>{"x\r", "", "\ny"} << QStringLiteral("x") + pilcrow + QStringLiteral("\ny");
    QTest::newRow("pieces without line end share the line")
        << QList<QByteArray>{"MAIL ", "FROM:<a@b>"} << QStringLiteral("MAIL FROM:<a@b>");
    QTest::newRow("blank line after a header") << QList<QByteArray>{"Subject: x\r\n", "\r\n"}
                                               << QStringLiteral("Subject: x") + pilcrow + QStringLiteral("\n")
                                                      + pilcrow + QStringLiteral("\n");
    QTest::newRow("separator line") << QList<QByteArray>{SeparatorLine()}
                                    << QString(QByteArray("====8<") + QByteArray(72, '=')) + pilcrow
                                           + QStringLiteral("\n");
    QTest::newRow("UTF-8 text") << QList<QByteArray>{"Gr\xc3\xbc\xc3\x9f" "e"} << QStringLiteral("Grüße");
}

void TestTrafficLogView::showsLineEnds()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, shown);

    TrafficLogView log;
    for (const QByteArray &piece : pieces)
        log.TrafficLog(piece, LogColour::Blue, false);
    QCOMPARE(log.toPlainText(), shown);
}

void TestTrafficLogView::keepsEachPieceColour_data()
{
    QTest::addColumn<quint32>("first");
    QTest::addColumn<quint32>("second");
    QTest::addColumn<QColor>("firstColour");
    QTest::addColumn<QColor>("secondColour");

    QTest::newRow("client then server") << LogColour::Blue << LogColour::Red << QColor(0, 0, 255) << QColor(255, 0, 0);
    QTest::newRow("header then separator") << LogColour::Black << LogColour::DarkGreen << QColor(0, 0, 0)
                                           << QColor(0, 140, 0);
    QTest::newRow("any COLORREF") << quint32(0x00102030) << quint32(0x00ffffff) << QColor(0x30, 0x20, 0x10)
                                  << QColor(255, 255, 255);
}

void TestTrafficLogView::keepsEachPieceColour()
{
    QFETCH(quint32, first);
    QFETCH(quint32, second);
    QFETCH(QColor, firstColour);
    QFETCH(QColor, secondColour);

    TrafficLogView log;
    log.TrafficLog("abc", first, false);
    log.TrafficLog("def", second, false);
    // The second piece follows on the same line.
    QCOMPARE(log.toPlainText(), QStringLiteral("abcdef"));
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(FormatAt(log, i).foreground().color(), firstColour);
        QCOMPARE(FormatAt(log, i + 3).foreground().color(), secondColour);
    }
}

void TestTrafficLogView::strikesThroughOnlyMarkedText()
{
    TrafficLogView log;
    log.TrafficLog("From: a\r\n", LogColour::Black, false);
    log.TrafficLog("X-Mailer: b\r\n", LogColour::Black, true);
    log.TrafficLog("To: c\r\n", LogColour::Black, false);

    const QTextBlock from = log.document()->findBlockByNumber(0);
    const QTextBlock mailer = log.document()->findBlockByNumber(1);
    const QTextBlock to = log.document()->findBlockByNumber(2);
    QCOMPARE(mailer.text(), QStringLiteral("X-Mailer: b\u00b6"));
    for (int i = 0; i < from.length() - 1; ++i)
        QVERIFY(!FormatAt(log, from.position() + i).fontStrikeOut());
    for (int i = 0; i < mailer.length() - 1; ++i) {
        QVERIFY(FormatAt(log, mailer.position() + i).fontStrikeOut());
        QCOMPARE(FormatAt(log, mailer.position() + i).foreground().color(), QColor(0, 0, 0));
    }
    for (int i = 0; i < to.length() - 1; ++i)
        QVERIFY(!FormatAt(log, to.position() + i).fontStrikeOut());
}

void TestTrafficLogView::emptyTextMovesCaretToEnd()
{
    TrafficLogView log;
    log.TrafficLog("220 ready\r\n250 OK", LogColour::Red, false);
    log.moveCursor(QTextCursor::Start);
    QCOMPARE(log.textCursor().position(), 0);

    log.TrafficLog(QByteArray(), LogColour::Blue, false);
    QCOMPARE(log.toPlainText(), QStringLiteral("220 ready\u00b6\n250 OK"));
    QCOMPARE(log.textCursor().position(), EndPosition(log));
}

void TestTrafficLogView::collapsesSelection()
{
    TrafficLogView log;
    log.TrafficLog("hello world", LogColour::Red, false);
    QTextCursor selection(log.document());
    selection.setPosition(0);
    selection.setPosition(5, QTextCursor::KeepAnchor);
    log.setTextCursor(selection);

    log.TrafficLog("!", LogColour::Blue, false);
    QCOMPARE(log.toPlainText(), QStringLiteral("hello world!"));
    QVERIFY(!log.textCursor().hasSelection());
    QCOMPARE(log.textCursor().position(), EndPosition(log));
}

void TestTrafficLogView::clearingStartsAtTop()
{
    TrafficLogView log;
    log.TrafficLog("old line\r", LogColour::Red, true);
    log.Clear();
    QVERIFY(log.toPlainText().isEmpty());

    // A CR before the clearing must not swallow the new piece's LF.
    log.TrafficLog("\nnew", LogColour::Blue, false);
    QCOMPARE(log.toPlainText(), QStringLiteral("\nnew"));
    QCOMPARE(FormatAt(log, 1).foreground().color(), QColor(0, 0, 255));
    QVERIFY(!FormatAt(log, 1).fontStrikeOut());
}

void TestTrafficLogView::keepsNewestLinesUpToBound()
{
    TrafficLogView log;
    QCOMPARE(log.maximumBlockCount(), TrafficLogView::MaxLines);

    // Same rule at a size a test can fill.
    log.setMaximumBlockCount(3);
    for (int i = 1; i <= 5; ++i)
        log.TrafficLog(QByteArray("line ") + QByteArray::number(i) + "\r\n", LogColour::Red, false);
    QCOMPARE(log.toPlainText(), QStringLiteral("line 4\u00b6\nline 5\u00b6\n"));
}

void TestTrafficLogView::isReadOnly()
{
    TrafficLogView log;
    log.TrafficLog("abc", LogColour::Red, false);
    log.show();
    QTest::keyClicks(&log, "xyz");
    QCOMPARE(log.toPlainText(), QStringLiteral("abc"));
}

QTEST_MAIN(TestTrafficLogView)
#include "TestTrafficLogView.moc"
