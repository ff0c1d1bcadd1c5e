/*
 * Tests for TrafficLogView, which receives raw protocol bytes in pieces, either with a colour and
 * struck mark through TrafficLog() or with a traffic kind and dropped flag through traffic(). Each
 * test feeds pieces and then checks the result through lineText, lineRuns, lineRect, the scroll
 * state, the selection, the clipboard or a saved file. Line ends that carry a CR show as a
 * pilcrow. Long message bodies are shortened by BodyShortener, with German notes. Several checks
 * on the shown view poll with QTRY or wait, because the layout catches up after the pieces arrive.
 */
#include "BodyShortener.h"
#include "LogFormat.h"
#include "TrafficLogView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Run = TrafficLogView::Run;
Q_DECLARE_METATYPE(TrafficKind)

namespace {
// Marks a CR that ended a line, before the break: CR LF, a lone CR and a CR split from its LF each
// show one, while an LF alone shows none.
const QString Pilcrow(QChar(0x00B6));

QByteArray numberedLines(int from, int to, const QByteArray &prefix = "line ")
{
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out += prefix + QByteArray::number(i) + "\r\n";
    return out;
}

// A shown view of a fixed size, with the pending repaint done.
void showView(TrafficLogView &log, QSize size = QSize(400, 200))
{
    log.resize(size);
    log.show();
    QVERIFY(QTest::qWaitForWindowExposed(&log));
}

// Repaints at once instead of scheduling an update, so the grab of the first line's rectangle
// shows the text just logged.
QImage renderLine(TrafficLogView &log)
{
    log.viewport()->repaint();
    return log.viewport()->grab(log.lineRect(0)).toImage();
}
} // namespace

class TestTrafficLogView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void showsLineEnds_data();
    void showsLineEnds();
    void keepsEachPieceColour();
    void coloursPerKind_data();
    void coloursPerKind();
    void struckLinesKeepTheirHyphens();
    void separatorIsOneRowWhateverTheWidth();
    void longLinesWrapAtTheWidth();
    void keepsNewestLinesUpToBound();
    void shortensLongBodies_data();
    void shortensLongBodies();
    void saysWhatABodyHoldsBackWhileItComes();
    void selectsWithMouseAndKeys();
    void copiesAndSelectsAllByKeys();
    void followsEndOnlyAtBottom();
    void clearingStartsAtTop();
    void hiddenViewCollectsWithoutLayout();
    void savesTheLogAsText();
    void contextMenu();
    void isReadOnly();
};

void TestTrafficLogView::showsLineEnds_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QString>("shown");

    QTest::newRow("reply with CR LF, next piece on a new line")
        << QList<QByteArray>{"220 ready\r\n", "HELO x\r\n"}
        << QStringLiteral("220 ready") + Pilcrow + QStringLiteral("\nHELO x") + Pilcrow + QStringLiteral("\n");
    QTest::newRow("LF only gets no sign") << QList<QByteArray>{"a\nb\n"} << QStringLiteral("a\nb\n");
    // The CR ends one piece and its LF starts the next; together they must give one pilcrow and
    // one break, not an extra blank line.
    QTest::newRow("CR LF split across two pieces")
        << QList<QByteArray>{"250 OK\r", "\n354 go\r\n"}
        << QStringLiteral("250 OK") + Pilcrow + QStringLiteral("\n354 go") + Pilcrow + QStringLiteral("\n");
    QTest::newRow("CR alone ends the line too") << QList<QByteArray>{"a\rb"} << QStringLiteral("a") + Pilcrow + QStringLiteral("\nb");
    QTest::newRow("CR then a piece not starting with LF")
        << QList<QByteArray>{"a\r", "b\n"} << QStringLiteral("a") + Pilcrow + QStringLiteral("\nb\n");
    // A pending CR still waits for its LF across a piece with no bytes.
    QTest::newRow("empty piece between CR and LF keeps one line end")
        << QList<QByteArray>{"x\r", "", "\ny"} << QStringLiteral("x") + Pilcrow + QStringLiteral("\ny");
    QTest::newRow("pieces without line end share the line")
        << QList<QByteArray>{"MAIL ", "FROM:<a@b>"} << QStringLiteral("MAIL FROM:<a@b>");
    QTest::newRow("blank line after a header")
        << QList<QByteArray>{"Subject: x\r\n", "\r\n"}
        << QStringLiteral("Subject: x") + Pilcrow + QStringLiteral("\n") + Pilcrow + QStringLiteral("\n");
    // SeparatorLine() yields bytes that show as "====8<" followed by 72 '=' and a CR line end.
    QTest::newRow("separator line") << QList<QByteArray>{SeparatorLine()}
                                    << QString(QByteArray("====8<") + QByteArray(72, '=')) + Pilcrow + QStringLiteral("\n");
    // The first piece ends partway through a multi-byte character, and the expected text has the
    // character whole.
    QTest::newRow("UTF-8 text, also split inside a character")
        << QList<QByteArray>{"Gr\xc3\xbc\xc3", "\x9f" "e"} << QStringLiteral("Grüße");
    // Even past MaxLineBytes the text comes back as one line with a single line end.
    QTest::newRow("a line past the length bound goes on, copied as one")
        << QList<QByteArray>{QByteArray(TrafficLogView::MaxLineBytes + 10, 'a') + "\r\n"}
        << QString(TrafficLogView::MaxLineBytes + 10, QLatin1Char('a')) + Pilcrow + QStringLiteral("\n");
}

void TestTrafficLogView::showsLineEnds()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, shown);

    TrafficLogView log;
    // All pieces go in blue and unstruck, so only the line-end handling decides the text.
    for (const QByteArray &piece : pieces)
        log.TrafficLog(piece, LogColour::Blue, false);
    QCOMPARE(log.toPlainText(), shown);
}

void TestTrafficLogView::keepsEachPieceColour()
{
    TrafficLogView log;
    log.TrafficLog("abc", LogColour::Blue, false);
    log.TrafficLog("def", LogColour::Red, true);
    log.TrafficLog("gh\r\n", 0x00102030, false);
    log.TrafficLog("next", LogColour::Red, false);
    // The pieces follow on one line, each in its own colour and mark.
    QCOMPARE(log.lineCount(), 2);
    // Runs break where colour or struck mark changes; the pilcrow joins the run of the piece that
    // carried the CR LF, and a raw colour value such as 0x00102030 is kept as given.
    QCOMPARE(log.lineRuns(0), (QList<Run>{{QStringLiteral("abc"), LogColour::Blue, false},
                                          {QStringLiteral("def"), LogColour::Red, true},
                                          {QStringLiteral("gh") + Pilcrow, 0x00102030, false}}));
    QCOMPARE(log.lineRuns(1), (QList<Run>{{QStringLiteral("next"), LogColour::Red, false}}));
}

void TestTrafficLogView::coloursPerKind_data()
{
    QTest::addColumn<TrafficKind>("kind");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<Run>>("runs");

    QTest::newRow("client blue") << TrafficKind::Client << false << QByteArray("EHLO x\r\n")
                                 << QList<Run>{{"EHLO x" + Pilcrow, LogColour::Blue, false}};
    QTest::newRow("server red") << TrafficKind::Server << false << QByteArray("250 ok\r\n")
                                << QList<Run>{{"250 ok" + Pilcrow, LogColour::Red, false}};
    QTest::newRow("header black") << TrafficKind::Header << false << QByteArray("Subject: s\r\n")
                                  << QList<Run>{{"Subject: s" + Pilcrow, LogColour::Black, false}};
    QTest::newRow("dropped header struck through") << TrafficKind::Header << true << QByteArray("X-Mailer: m\r\n")
                                                   << QList<Run>{{"X-Mailer: m" + Pilcrow, LogColour::Black, true}};
    QTest::newRow("body blue") << TrafficKind::Body << false << QByteArray("text\r\n")
                               << QList<Run>{{"text" + Pilcrow, LogColour::Blue, false}};
    QTest::newRow("own words purple") << TrafficKind::Own << false << QByteArray("STARTTLS\r\n")
                                      << QList<Run>{{"STARTTLS" + Pilcrow, LogColour::Purple, false}};
    // For a separator the bytes passed are not shown: an empty array still gives the whole line in
    // dark green.
    QTest::newRow("separator dark green, bytes of its own") << TrafficKind::Separator << false << QByteArray()
                                                             << QList<Run>{{"====8<" + QString(72, QLatin1Char('='))
                                                                                + Pilcrow,
                                                                            LogColour::DarkGreen, false}};
}

void TestTrafficLogView::coloursPerKind()
{
    QFETCH(TrafficKind, kind);
    QFETCH(bool, dropped);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<Run>, runs);

    TrafficLogView log;
    // traffic() chooses the colour from the kind and turns the dropped flag into the struck mark.
    log.traffic(kind, bytes, dropped);
    QCOMPARE(log.lineCount(), 1);
    QCOMPARE(log.lineRuns(0), runs);
}

void TestTrafficLogView::struckLinesKeepTheirHyphens()
{
    TrafficLogView log;
    showView(log);
    auto render = [&log](const QByteArray &text, bool struck) {
        log.Clear();
        log.TrafficLog(text, LogColour::Black, struck);
        return renderLine(log);
    };
    // The hyphen's columns: where "X-" and "X " differ.
    const QImage hyphen = render("X-", false);
    const QImage blank = render("X ", false);
    QCOMPARE(hyphen.size(), blank.size());
    // left starts past the last column and right before the first, so right >= left holds only if
    // some pixel differed.
    int left = hyphen.width(), right = -1;
    for (int y = 0; y < hyphen.height(); ++y) {
        for (int x = 0; x < hyphen.width(); ++x) {
            if (hyphen.pixel(x, y) != blank.pixel(x, y)) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
    }
    QVERIFY(right >= left);

    // Struck through, those columns show two dark strokes with light
    // between: the hyphen and the strike line, not one merged into the other.
    const QImage struck = render("X-", true);
    QVERIFY(struck != hyphen);
    // Counts runs of rows with any dark pixel inside the hyphen's columns; light rows between two
    // runs make them two strokes.
    int strokes = 0;
    bool inStroke = false;
    for (int y = 0; y < struck.height(); ++y) {
        bool dark = false;
        for (int x = left; x <= right; ++x)
            dark = dark || qGray(struck.pixel(x, y)) < 128;
        if (dark && !inStroke)
            ++strokes;
        inStroke = dark;
    }
    QCOMPARE(strokes, 2);
}

void TestTrafficLogView::separatorIsOneRowWhateverTheWidth()
{
    TrafficLogView log;
    // At 160 pixels the reply with 80 'x' must wrap, while the separator, wider still, stays one
    // row.
    showView(log, QSize(160, 200));
    log.traffic(TrafficKind::Server, "221 bye " + QByteArray(80, 'x') + "\r\n", false);
    log.traffic(TrafficKind::Separator, {}, false);
    // One line spacing is the height of an unwrapped row; QTRY waits for the layout.
    QTRY_VERIFY(log.lineRect(0).height() > log.fontMetrics().lineSpacing());
    QCOMPARE(log.lineRect(1).height(), log.fontMetrics().lineSpacing());
}

void TestTrafficLogView::longLinesWrapAtTheWidth()
{
    TrafficLogView log;
    showView(log, QSize(600, 200));
    log.TrafficLog(QByteArray(100, 'w') + "\r\n", LogColour::Blue, false);
    // The height at 600 pixels is kept; narrowing the view must rewrap the same line into more
    // rows, and the rectangle must fit the viewport's width.
    const int wide = log.lineRect(0).height();
    log.resize(200, 200);
    QTRY_VERIFY(log.lineRect(0).height() > wide);
    QVERIFY(log.lineRect(0).width() <= log.viewport()->width());
}

void TestTrafficLogView::keepsNewestLinesUpToBound()
{
    TrafficLogView log;
    QCOMPARE(log.maximumLineCount(), TrafficLogView::MaxLines);

    // Same rule at a size a test can fill.
    log.setMaximumLineCount(3);
    log.TrafficLog(numberedLines(1, 5), LogColour::Red, false);
    QCOMPARE(log.toPlainText(), "line 3" + Pilcrow + "\nline 4" + Pilcrow + "\nline 5" + Pilcrow + "\n");
    log.TrafficLog("line 6\r\n", LogColour::Red, false);
    QCOMPARE(log.lineCount(), 3);
    QCOMPARE(log.lineText(0), "line 4" + Pilcrow);
}

void TestTrafficLogView::shortensLongBodies_data()
{
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("pieceSize");

    QTest::newRow("shortened, body in large pieces") << false << 65536;
    QTest::newRow("shortened, body in small pieces") << false << 7;
    QTest::newRow("whole with the setting on") << true << 65536;
}

void TestTrafficLogView::shortensLongBodies()
{
    QFETCH(bool, full);
    QFETCH(int, pieceSize);

    TrafficLogView log;
    QSignalSpy changed(&log, &TrafficLogView::fullBodiesChanged);
    log.setFullBodies(full);
    // fullBodiesChanged fires only on a change, so setting false on a new view emits nothing.
    QCOMPARE(changed.size(), full ? 1 : 0);
    const QByteArray body = numberedLines(1, 1000, "body line ") + ".\r\n";
    log.traffic(TrafficKind::Client, "DATA\r\n", false);
    log.traffic(TrafficKind::Server, "354 go\r\n", false);
    log.traffic(TrafficKind::Header, "X-Mailer: m\r\n", true);
    log.traffic(TrafficKind::Header, "\r\n", false);
    // Pieces of 7 bytes split lines across pieces, and the result must match the run with large
    // pieces.
    for (qsizetype i = 0; i < body.size(); i += pieceSize)
        log.traffic(TrafficKind::Body, body.mid(i, pieceSize), false);
    log.traffic(TrafficKind::Server, "250 queued\r\n", false);

    QCOMPARE(log.lineText(2), "X-Mailer: m" + Pilcrow);
    QVERIFY(log.lineRuns(2).first().struck);
    QCOMPARE(log.lineText(4), "body line 1" + Pilcrow);
    if (full) {
        // In full: 1000 body lines plus the dot line, then the final reply, 1006 lines.
        QCOMPARE(log.lineCount(), 4 + 1001 + 1);
        QCOMPARE(log.lineText(4 + 999), "body line 1000" + Pilcrow);
    } else {
        // 100 lines, the note, the last three and the end-of-data line.
        QCOMPARE(log.lineCount(), 4 + 100 + 1 + 3 + 1 + 1);
        QCOMPARE(log.lineText(103), "body line 100" + Pilcrow);
        const qint64 leftOut = numberedLines(101, 997, "body line ").size();
        // OmittedLine ends with a newline that the view does not show, and the note has no
        // pilcrow; its byte count is grouped in German locale form.
        QCOMPARE(log.lineText(104).toUtf8() + "\n", BodyShortener::OmittedLine(897, leftOut));
        QCOMPARE(log.lineText(104), QStringLiteral("\u2026 897 Zeilen (%1 Bytes) nicht angezeigt \u2026")
                                        .arg(QLocale(QLocale::German).toString(leftOut)));
        QCOMPARE(log.lineRuns(104).first().colour, LogColour::DarkGreen);
        // The last three body lines, 998 to 1000, sit at 105 to 107, and the dot line at 108.
        QCOMPARE(log.lineText(105), "body line 998" + Pilcrow);
        QCOMPARE(log.lineText(107), "body line 1000" + Pilcrow);
        QCOMPARE(log.lineText(108), "." + Pilcrow);
    }
    QCOMPARE(log.lineText(log.lineCount() - 1), "250 queued" + Pilcrow);
}

void TestTrafficLogView::saysWhatABodyHoldsBackWhileItComes()
{
    TrafficLogView log;
    showView(log);
    log.traffic(TrafficKind::Header, "Subject: big\r\n\r\n", false);
    log.traffic(TrafficKind::Body, numberedLines(1, 500, "body line "), false);
    const auto last = [&log] { return log.lineText(log.lineCount() - 1); };
    const qint64 heldBytes = numberedLines(101, 500, "body line ").size();
    QTRY_COMPARE(last(), QStringLiteral("\u2026 400 Zeilen (%1 Bytes) bisher nicht angezeigt \u2026")
                             .arg(QLocale(QLocale::German).toString(heldBytes)));
    QCOMPARE(log.lineText(log.lineCount() - 2), "body line 100" + Pilcrow);
    // The note lies at the end, and the view still follows it.
    QVERIFY(log.isAtEnd());

    // More of the body: the note grows in place.
    log.traffic(TrafficKind::Body, numberedLines(501, 600, "body line "), false);
    QTRY_VERIFY(last().startsWith(QStringLiteral("\u2026 500 Zeilen")));
    QCOMPARE(log.lineText(log.lineCount() - 2), "body line 100" + Pilcrow);

    // At its end the final note and the last lines take its place.
    log.traffic(TrafficKind::Body, ".\r\n", false);
    log.traffic(TrafficKind::Server, "250 ok\r\n", false);
    QTRY_COMPARE(last(), "250 ok" + Pilcrow);
    QVERIFY(!log.toPlainText().contains(QStringLiteral("bisher")));
    QCOMPARE(log.lineText(2 + 100), QString::fromUtf8(BodyShortener::OmittedLine(497, numberedLines(101, 597, "body line ").size()).chopped(1)));
    QCOMPARE(log.lineText(2 + 104), "." + Pilcrow);
}

void TestTrafficLogView::selectsWithMouseAndKeys()
{
    TrafficLogView log;
    showView(log);
    log.TrafficLog("first line\r\nsecond line\r\nthird\r\n", LogColour::Blue, false);
    // Waits until all three lines are laid out inside the viewport, so their rectangles are final.
    QTRY_VERIFY(log.lineRect(2).bottom() < log.viewport()->height());

    // Drag from the start of line 1 into the middle of line 2.
    const QRect first = log.lineRect(0);
    const QRect second = log.lineRect(1);
    const QPoint from(first.left() + 1, first.center().y());
    // Moving right by the width of "second" puts the end of the drag just after that word.
    const int charsWide = log.fontMetrics().horizontalAdvance(QStringLiteral("second"));
    const QPoint to(second.left() + charsWide, second.center().y());
    QTest::mousePress(log.viewport(), Qt::LeftButton, {}, from);
    // QTest::mouseMove sends no pressed buttons, so the move of the drag is built by hand with the
    // left button held.
    QMouseEvent move(QEvent::MouseMove, to, log.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(log.viewport(), &move);
    QTest::mouseRelease(log.viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(log.selectedText(), "first line" + Pilcrow + "\nsecond");

    // From the keyboard: Shift+Down and Shift+End extend from the caret.
    QTest::mouseClick(log.viewport(), Qt::LeftButton, {}, QPoint(second.left() + 1, second.center().y()));
    QVERIFY(!log.hasSelection());
    QTest::keyClick(&log, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(log.selectedText(), "second line" + Pilcrow);
    QTest::keyClick(&log, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&log, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(log.selectedText(), "second line" + Pilcrow + "\nthird" + Pilcrow);
    // Left without Shift collapses the selection.
    QTest::keyClick(&log, Qt::Key_Left);
    QVERIFY(!log.hasSelection());
}

void TestTrafficLogView::copiesAndSelectsAllByKeys()
{
    TrafficLogView log;
    showView(log);
    log.TrafficLog("220 ready\r\n", LogColour::Red, false);
    log.TrafficLog("X-Mailer: m\r\n", LogColour::Black, true);
    // Cleared first, so a copy that writes nothing leaves the clipboard empty.
    QApplication::clipboard()->clear();
    QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString()); // nothing selected, nothing copied
    QTest::keyClick(&log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&log, Qt::Key_C, Qt::ControlModifier);
    // The copied text keeps pilcrows and line breaks, shows no struck mark and has no break after
    // the last line.
    QCOMPARE(QApplication::clipboard()->text(), "220 ready" + Pilcrow + "\nX-Mailer: m" + Pilcrow);
    // Selection stays where it was while traffic goes on.
    log.TrafficLog("250 ok\r\n", LogColour::Red, false);
    QCOMPARE(log.selectedText(), "220 ready" + Pilcrow + "\nX-Mailer: m" + Pilcrow);
}

void TestTrafficLogView::followsEndOnlyAtBottom()
{
    TrafficLogView log;
    showView(log);
    log.TrafficLog(numberedLines(1, 200), LogColour::Blue, false);
    QTRY_VERIFY(log.isAtEnd());
    // With 200 lines in a 200-pixel view, following the end leaves the first visible line past
    // 150.
    QVERIFY(log.firstVisibleLine() > 150);

    // Scrolled up, the view stays where the user put it.
    log.verticalScrollBar()->setValue(10);
    QCOMPARE(log.firstVisibleLine(), 10);
    log.TrafficLog(numberedLines(201, 300), LogColour::Blue, false);
    // Waits three times MaxDelayMs so any deferred update has run before checking that the view
    // did not move.
    QTest::qWait(3 * TrafficLogView::MaxDelayMs);
    QCOMPARE(log.firstVisibleLine(), 10);
    QVERIFY(!log.isAtEnd());

    // Back at the bottom, it follows again.
    QTest::keyClick(&log, Qt::Key_End, Qt::ControlModifier);
    QTRY_VERIFY(log.isAtEnd());
    log.TrafficLog(numberedLines(301, 400), LogColour::Blue, false);
    QTRY_VERIFY(log.firstVisibleLine() > 350);
    QVERIFY(log.isAtEnd());
    QCOMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
}

void TestTrafficLogView::clearingStartsAtTop()
{
    TrafficLogView log;
    showView(log);
    // Struck text, a CR and enough lines to scroll come before Clear(), which must reset the
    // content, the line count and the scroll position.
    log.TrafficLog("old line\r", LogColour::Red, true);
    log.TrafficLog(numberedLines(1, 100), LogColour::Red, false);
    log.Clear();
    QVERIFY(log.toPlainText().isEmpty());
    QCOMPARE(log.lineCount(), 0);

    // A CR before the clearing must not swallow the new piece's LF.
    log.TrafficLog("\nnew", LogColour::Blue, false);
    QCOMPARE(log.toPlainText(), QStringLiteral("\nnew"));
    QCOMPARE(log.lineRuns(1), (QList<Run>{{QStringLiteral("new"), LogColour::Blue, false}}));
    // The scroll position returns to the top once the cleared view is laid out again.
    QTRY_COMPARE(log.firstVisibleLine(), 0);
}

void TestTrafficLogView::hiddenViewCollectsWithoutLayout()
{
    TrafficLogView log;
    // Sized but never shown, so 100 pieces of 100 lines each collect without any line being laid
    // out.
    log.resize(400, 200);
    QByteArray lines;
    for (int i = 0; i < 100; ++i)
        log.TrafficLog(numberedLines(i * 100 + 1, i * 100 + 100), LogColour::Blue, false);
    QTest::qWait(3 * TrafficLogView::MaxDelayMs);
    QCOMPARE(log.lineCount(), 10000);
    QCOMPARE(log.linesLaidOut(), quint64(0));

    // Shown, it lays out about a page: the lines in view, not all of them.
    showView(log);
    // Fewer than 100 lines laid out out of 10000 held means layout covers only what is in view, at
    // the end because the view follows it.
    QTRY_VERIFY(log.linesLaidOut() > 0);
    QVERIFY(log.linesLaidOut() < 100);
    QVERIFY(log.isAtEnd());
    QCOMPARE(log.lineText(9999), "line 10000" + Pilcrow);
}

void TestTrafficLogView::savesTheLogAsText()
{
    QTemporaryDir dir;
    TrafficLogView log;
    // Saved form: a CR LF line gets the pilcrow in UTF-8 and CR LF, a dropped line gets the prefix
    // "[entfernt] ", and the unterminated QUIT line ends in a plain LF before the separator line.
    log.traffic(TrafficKind::Server, "220 gr\xc3\xbc\xc3\x9f" "e\r\n", false);
    log.traffic(TrafficKind::Header, "X-Mailer: m\r\n", true);
    log.traffic(TrafficKind::Client, "QUIT", false);
    log.traffic(TrafficKind::Separator, {}, false);
    const QString file = dir.filePath(QStringLiteral("log.txt"));
    QVERIFY(log.saveTo(file));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("220 gr\xc3\xbc\xc3\x9f" "e\xc2\xb6\r\n[entfernt] X-Mailer: m\xc2\xb6\r\nQUIT\n")
                                  + "====8<" + QByteArray(72, '=') + "\xc2\xb6\r\n");
    // saveTo returns false when the file cannot be created, here in a folder that does not exist.
    QVERIFY(!log.saveTo(dir.filePath(QStringLiteral("missing/folder/log.txt"))));
}

void TestTrafficLogView::contextMenu()
{
    QTemporaryDir dir;
    TrafficLogView log;
    showView(log);
    log.TrafficLog("250 ok\r\n", LogColour::Red, false);

    // The menu is deleted through unique_ptr when the test ends.
    std::unique_ptr<QMenu> menu(log.createContextMenu());
    QStringList texts;
    QAction *copy = nullptr, *all = nullptr, *save = nullptr, *full = nullptr;
    // Separators are skipped, and each action is told apart by a word of its text; the one
    // matching none of those words is the full-bodies toggle.
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        texts << action->text();
        if (action->text().contains(QStringLiteral("Kopieren")))
            copy = action;
        else if (action->text().contains(QStringLiteral("markieren")))
            all = action;
        else if (action->text().contains(QStringLiteral("speichern")))
            save = action;
        else
            full = action;
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("&Kopieren"), QStringLiteral("Alles &markieren"),
                                 QStringLiteral("Protokoll &speichern \u2026"),
                                 QStringLiteral("Nachrichtentext &vollständig anzeigen")}));
    // Copy is disabled while nothing is selected.
    QVERIFY(!copy->isEnabled());
    all->trigger();
    QCOMPARE(log.selectedText(), "250 ok" + Pilcrow);

    QSignalSpy changed(&log, &TrafficLogView::fullBodiesChanged);
    QVERIFY(full->isCheckable() && !full->isChecked());
    full->trigger();
    QVERIFY(log.fullBodies());
    QCOMPARE(changed.size(), 1);

    // Saving asks for a file without blocking, then writes it.
    save->trigger();
    QFileDialog *dialog = nullptr;
    // The dialog is a child of the view and does not block, so the test polls for it, picks a file
    // and accepts it through the meta-object.
    QTRY_VERIFY((dialog = log.findChild<QFileDialog *>()) != nullptr);
    const QString file = dir.filePath(QStringLiteral("saved.txt"));
    dialog->selectFile(file);
    QMetaObject::invokeMethod(dialog, "accept");
    // The file is written only after the dialog is accepted, so the test waits for it to appear.
    QTRY_VERIFY(QFile::exists(file));
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("250 ok\xc2\xb6\r\n"));
}

void TestTrafficLogView::isReadOnly()
{
    TrafficLogView log;
    log.TrafficLog("abc", LogColour::Red, false);
    showView(log);
    // Typing, Backspace and paste must all leave the logged text as it was.
    QTest::keyClicks(&log, "xyz");
    QTest::keyClick(&log, Qt::Key_Backspace);
    QTest::keyClick(&log, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(log.toPlainText(), QStringLiteral("abc"));
}

QTEST_MAIN(TestTrafficLogView)
#include "TestTrafficLogView.moc"
