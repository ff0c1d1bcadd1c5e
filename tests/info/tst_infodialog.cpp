/*
 * Tests the info dialog: its version and info texts, where it is placed, what its load steps put
 * into it, the rule that only one instance exists, and how keyboard and mouse reach its buttons
 * and links. The tests find the dialog among the top-level widgets by its object name, so each
 * check can tell whether none, one or several instances exist. cleanup closes the dialog after
 * every test function and data row and waits until it is gone, so every test starts with no dialog
 * open. The shell-open handler is replaced for the whole run, so links record their URL in
 * m_opened instead of starting a browser.
 */
#include "HelpLinks.h"
#include "InfoDialog.h"
#include "WebAddresses.h"

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {
// Hidden top-level widgets are listed too, so after a close this list empties only once the dialog
// is destroyed. That is why callers poll it with QTRY_VERIFY.
QList<QDialog *> InfoDialogs()
{
    QList<QDialog *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("InfoFormCommercial"))
            found << qobject_cast<QDialog *>(widget);
    }
    return found;
}

// Shows the dialog and returns it only when exactly one instance exists afterwards, so either a
// duplicate or a missing dialog makes the caller's QVERIFY fail.
QDialog *OpenedDialog()
{
    ShowInfoDialog();
    const QList<QDialog *> dialogs = InfoDialogs();
    return dialogs.size() == 1 ? dialogs.first() : nullptr;
}

const QUrl MakerUrl(QStringLiteral("https://") + WebAddresses::MakerSite);
} // namespace

class TestInfoDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void versionText_data();
    void versionText();
    void infoTextHasThreeParagraphs_data();
    void infoTextHasThreeParagraphs();
    void dialogPosition_data();
    void dialogPosition();

    void loadStepsFillTheDialog();
    void controlsSitWhereTheFormPutsThem_data();
    void controlsSitWhereTheFormPutsThem();
    void showingTwiceKeepsOneDialog();
    void keyboard_data();
    void keyboard();
    void mouseOpensTheMakerSite_data();
    void mouseOpensTheMakerSite();
    void closeInfoDialogClosesIt();

private:
    QList<QUrl> m_opened;
    ShellOpenHandler m_previousShell;
};

void TestInfoDialog::initTestCase()
{
    m_previousShell = SetShellOpenHandler([this](const QUrl &url) { m_opened << url; });
}

void TestInfoDialog::init()
{
    m_opened.clear();
}

// Closing when nothing is open does no harm, and waiting for the list to empty keeps a dialog from
// one row from carrying over into the next.
void TestInfoDialog::cleanup()
{
    CloseInfoDialog();
    QTRY_VERIFY(InfoDialogs().isEmpty());
}

void TestInfoDialog::cleanupTestCase()
{
    SetShellOpenHandler(m_previousShell);
}

// The suffix letter depends only on the revision: none up to 99, a from 100 to 149, b from 150 to
// 250, and c from 251. The minor number is printed as an integer, so 10 stays 10. The text always
// begins with a space and is wrapped in parentheses.
void TestInfoDialog::versionText_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("text");

    QTest::newRow("revision 2") << 1 << 1 << 2 << " (V1.1)";
    QTest::newRow("revision 99") << 1 << 1 << 99 << " (V1.1)";
    QTest::newRow("revision 100") << 1 << 1 << 100 << " (V1.1a)";
    QTest::newRow("revision 149") << 1 << 1 << 149 << " (V1.1a)";
    QTest::newRow("revision 150") << 1 << 1 << 150 << " (V1.1b)";
    QTest::newRow("revision 250") << 1 << 1 << 250 << " (V1.1b)";
    QTest::newRow("revision 251") << 1 << 1 << 251 << " (V1.1c)";
    QTest::newRow("two-digit minor") << 2 << 10 << 0 << " (V2.10)";
}

void TestInfoDialog::versionText()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, revision);
    QFETCH(QString, text);
    QCOMPARE(VersionText(major, minor, revision), text);
}

void TestInfoDialog::infoTextHasThreeParagraphs_data()
{
    QTest::addColumn<int>("year");
    QTest::newRow("this year") << QDate::currentDate().year();
    QTest::newRow("a later year") << 2031;
}

void TestInfoDialog::infoTextHasThreeParagraphs()
{
    QFETCH(int, year);
    const QString text = InfoText(year);

    // Paragraphs are separated by exactly two carriage returns and contain no line feed. Each
    // paragraph must be non-empty and free of single carriage returns, so a stray separator would
    // fail here.
    QVERIFY(!text.contains(QLatin1Char('\n')));
    const QStringList paragraphs = text.split(QStringLiteral("\r\r"));
    QCOMPARE(paragraphs.size(), 3);
    for (const QString &paragraph : paragraphs)
        QVERIFY(!paragraph.isEmpty() && !paragraph.contains(QLatin1Char('\r')));

    QCOMPARE(paragraphs[0], QStringLiteral("Veilpost (V1.1) \u2013 Limitiert die Infos im eMail-Header"));
    QVERIFY2(paragraphs[1].startsWith(QStringLiteral("\u00a9 2003 - %1 ").arg(year)), qPrintable(paragraphs[1]));
    QVERIFY(paragraphs[1].contains(WebAddresses::MakerMail));
    QVERIFY(paragraphs[2].startsWith(QStringLiteral("Veilpost ")));
    QVERIFY(paragraphs[2].contains(WebAddresses::MakerSite));
}

// The dialog is centred only when the screen is larger than 640 x 480 in both directions;
// otherwise it sits in the corner. Centring halves the excess with integer division: (641 - 626) /
// 2 = 7 and (481 - 325) / 2 = 78. A dialog bigger than a large screen gets negative offsets: (700
// - 800) / 2 = -50 and (500 - 601) / 2 = -50.
void TestInfoDialog::dialogPosition_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QPoint>("position");

    const QSize dialog(626, 325);
    QTest::newRow("640x480: corner") << QSize(640, 480) << dialog << QPoint(0, 0);
    QTest::newRow("641x481: centred") << QSize(641, 481) << dialog << QPoint(7, 78);
    QTest::newRow("smaller than the dialog: corner") << QSize(600, 400) << dialog << QPoint(0, 0);
    QTest::newRow("wide but 480 high: corner") << QSize(1024, 480) << dialog << QPoint(0, 0);
    QTest::newRow("high but 640 wide: corner") << QSize(640, 768) << dialog << QPoint(0, 0);
    QTest::newRow("full HD: centred") << QSize(1920, 1080) << dialog << QPoint(647, 377);
    QTest::newRow("dialog larger than a big screen") << QSize(700, 500) << QSize(800, 601) << QPoint(-50, -50);
}

void TestInfoDialog::dialogPosition()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, dialog);
    QFETCH(QPoint, position);
    QCOMPARE(DialogPosition(screen, dialog), position);
}

void TestInfoDialog::loadStepsFillTheDialog()
{
    QDialog *dialog = OpenedDialog();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    QCOMPARE(dialog->windowTitle(), QStringLiteral("Veilpost - Info"));
    QVERIFY(!dialog->isModal());
    QVERIFY(!dialog->parentWidget());
    QCOMPARE(dialog->size(), QSize(626, 325));
    // Equal minimum and maximum sizes keep the dialog at its fixed 626 x 325 size.
    QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
    QVERIFY(!(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(!dialog->windowIcon().isNull());

    auto *visit = dialog->findChild<QPushButton *>(QStringLiteral("Btn1"));
    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("Btn3"));
    auto *picture = dialog->findChild<QLabel *>(QStringLiteral("Image1"));
    auto *label = dialog->findChild<QLabel *>(QStringLiteral("Label0"));
    QVERIFY(visit && close && picture && label);

    QCOMPARE(visit->text(), QStringLiteral("Tallwood besuchen"));
    QCOMPARE(close->text(), QStringLiteral("&Schliessen"));
    QCOMPARE(visit->toolTip(), QStringLiteral("... startet Ihren Internet-Browser mit dem Ziel ") + WebAddresses::MakerNews);
    QCOMPARE(close->toolTip(), QStringLiteral("... bringt Sie zurück zum Programm"));
    QCOMPARE(picture->toolTip(),
             QStringLiteral("Klicken Sie hier, um noch mehr interessante Tallwood-Programme kennenzulernen ..."));
    QCOMPARE(picture->cursor().shape(), Qt::BitmapCursor);
    QVERIFY(!picture->pixmap().isNull());

    QCOMPARE(label->font().family(), QStringLiteral("Arial"));
    QCOMPARE(label->font().pointSizeF(), 9.75);
    QVERIFY(label->wordWrap());
    QString expected = InfoText(QDate::currentDate().year());
    // The label shows each carriage return of InfoText as a line feed, so the double separators
    // become blank lines and the text still splits into three paragraphs.
    expected.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QCOMPARE(label->text(), expected);
    QCOMPARE(label->text().split(QStringLiteral("\n\n")).size(), 3);

    // Focus is checked only once the window is active. The visit button must hold the first focus,
    // which the Return rows in keyboard depend on.
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QCOMPARE(QApplication::focusWidget(), visit);
}

// Geometry is relative to the dialog and must match exactly. Each control must also lie fully
// inside the dialog, e.g. the close button ends at 500 + 123 = 623, within the width of 626.
void TestInfoDialog::controlsSitWhereTheFormPutsThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("logo") << "Image1" << QRect(4, 8, 65, 309);
    QTest::newRow("info text") << "Label0" << QRect(76, 8, 541, 265);
    QTest::newRow("visit button") << "Btn1" << QRect(76, 288, 125, 29);
    QTest::newRow("close button") << "Btn3" << QRect(500, 288, 123, 29);
}

void TestInfoDialog::controlsSitWhereTheFormPutsThem()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);

    QDialog *dialog = OpenedDialog();
    QVERIFY(dialog);
    QWidget *control = dialog->findChild<QWidget *>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    QVERIFY(dialog->rect().contains(control->geometry()));
}

// Calling ShowInfoDialog while the dialog is open must return the same instance without running
// the load steps again, shown by the marker text surviving. It must also bring a minimised dialog
// back to normal.
void TestInfoDialog::showingTwiceKeepsOneDialog()
{
    QDialog *first = OpenedDialog();
    QVERIFY(first);
    auto *label = first->findChild<QLabel *>(QStringLiteral("Label0"));
    label->setText(QStringLiteral("marker"));

    QDialog *second = OpenedDialog();

    QCOMPARE(second, first);
    QCOMPARE(InfoDialogs().size(), 1);
    QCOMPARE(label->text(), QStringLiteral("marker")); // load steps did not run again

    first->showMinimized();
    QCOMPARE(OpenedDialog(), first);
    QVERIFY(!first->isMinimized());
}

void TestInfoDialog::keyboard_data()
{
    QTest::addColumn<bool>("tabFirst");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("stillOpen");
    QTest::addColumn<bool>("makerSiteOpened");

    // Escape must leave the dialog open, unlike a plain QDialog, which rejects on Escape. Return
    // presses whichever button has focus: the visit button at first, the close button after one
    // Tab. Alt+S triggers the close button through the & mnemonic in its caption.
    const Qt::KeyboardModifiers none;
    QTest::newRow("Escape does nothing") << false << int(Qt::Key_Escape) << none << true << false;
    QTest::newRow("Enter presses the focused visit button") << false << int(Qt::Key_Return) << none << true << true;
    QTest::newRow("Enter follows the focus to the close button") << true << int(Qt::Key_Return) << none << false << false;
    QTest::newRow("Alt+S closes") << false << int(Qt::Key_S) << Qt::KeyboardModifiers(Qt::AltModifier) << false << false;
}

void TestInfoDialog::keyboard()
{
    QFETCH(bool, tabFirst);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, stillOpen);
    QFETCH(bool, makerSiteOpened);

    QDialog *dialog = OpenedDialog();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    if (tabFirst) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), dialog->findChild<QWidget *>(QStringLiteral("Btn3")));
    }

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);

    if (stillOpen) {
        // Running the event loop once lets any queued close happen before the test checks that the
        // dialog stayed.
        QTest::qWait(0);
        QVERIFY(dialog->isVisible());
        QCOMPARE(InfoDialogs().size(), 1);
    } else {
        // Closing may finish only later in the event loop, so this check polls.
        QTRY_VERIFY(InfoDialogs().isEmpty());
    }
    QCOMPARE(m_opened, makerSiteOpened ? QList<QUrl>{MakerUrl} : QList<QUrl>());
}

void TestInfoDialog::mouseOpensTheMakerSite_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("opens");

    QTest::newRow("visit button") << "Btn1" << true;
    QTest::newRow("logo picture") << "Image1" << true;
    QTest::newRow("info text") << "Label0" << false;
}

// Left clicks on the visit button and on the logo must open the site URL, while a click on the
// text label opens nothing. None of these clicks may close the dialog.
void TestInfoDialog::mouseOpensTheMakerSite()
{
    QFETCH(QString, name);
    QFETCH(bool, opens);

    QDialog *dialog = OpenedDialog();
    QVERIFY(dialog);
    QWidget *control = dialog->findChild<QWidget *>(name);
    QVERIFY(control);

    QTest::mouseClick(control, Qt::LeftButton);

    QCOMPARE(m_opened, opens ? QList<QUrl>{MakerUrl} : QList<QUrl>());
    QVERIFY(dialog->isVisible());
}

void TestInfoDialog::closeInfoDialogClosesIt()
{
    // After a close, the next opening must build a fresh dialog with its title set again, and a
    // mouse click on the close button alone must remove it.
    CloseInfoDialog(); // nothing open: harmless
    QDialog *dialog = OpenedDialog();
    QVERIFY(dialog);

    CloseInfoDialog();
    QTRY_VERIFY(InfoDialogs().isEmpty());

    // A new opening runs the load steps afresh.
    dialog = OpenedDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Veilpost - Info"));
    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("Btn3"));
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(InfoDialogs().isEmpty());
}

QTEST_MAIN(TestInfoDialog)
#include "tst_infodialog.moc"
