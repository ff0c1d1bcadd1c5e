/*
 * Tests the tray icon wrapper: how each QSystemTrayIcon activation reason maps to a TrayAction,
 * the cut of the tip to 63 characters, and how TrayIcon treats a hooked main window. The
 * QSystemTrayIcon that TrayIcon creates as a child is reached with findChild, and its activated
 * signal is emitted by hand in place of a real mouse press. Deleting the icon must destroy that
 * child at once.
 */
#include "TrayIcon.h"

#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

// Lets TrayAction be used as a QTest data column.
Q_DECLARE_METATYPE(TrayAction)

namespace {
QIcon SomeIcon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkBlue);
    return QIcon(pixmap);
}

// Returns null before AddTrayIcon and after the icon has been deleted.
QSystemTrayIcon *SystemIconOf(const TrayIcon &tray)
{
    return tray.findChild<QSystemTrayIcon *>();
}
} // namespace

class TestTrayIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void actionForEachMouseEvent_data();
    void actionForEachMouseEvent();
    void tipIsCutTo63Characters_data();
    void tipIsCutTo63Characters();
    void pressOverTheIconShowsTheWindow_data();
    void pressOverTheIconShowsTheWindow();
    void pressWithoutHookedWindowDoesNothing();
    void iconCarriesPictureAndTip();
    void deleteRemovesTheIconAtOnce();
};

void TestTrayIcon::actionForEachMouseEvent_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<TrayAction>("action");

    QTest::newRow("left press") << QSystemTrayIcon::Trigger << TrayAction::ShowMainWindow;
    // Only left and right presses show the window; a double-click is ignored and the rest do
    // nothing.
    QTest::newRow("right press") << QSystemTrayIcon::Context << TrayAction::ShowMainWindow;
    QTest::newRow("double-click") << QSystemTrayIcon::DoubleClick << TrayAction::Ignore;
    QTest::newRow("middle button") << QSystemTrayIcon::MiddleClick << TrayAction::Nothing;
    QTest::newRow("unknown event") << QSystemTrayIcon::Unknown << TrayAction::Nothing;
}

void TestTrayIcon::actionForEachMouseEvent()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(TrayAction, action);
    QCOMPARE(TrayActionFor(reason), action);
}

void TestTrayIcon::tipIsCutTo63Characters_data()
{
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("shown");

    // 63 is the length kept, so a 64-character tip loses its last character.
    const QString sixtyThree(63, QLatin1Char('a'));
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("product name") << "Veilpost" << "Veilpost";
    QTest::newRow("exactly 63") << sixtyThree << sixtyThree;
    QTest::newRow("64") << sixtyThree + "b" << sixtyThree;
    // The cut counts characters, not bytes, so 70 non-ASCII letters keep 63.
    QTest::newRow("long, with umlauts") << QString(70, QChar(0x00fc)) << QString(63, QChar(0x00fc));
}

void TestTrayIcon::tipIsCutTo63Characters()
{
    QFETCH(QString, tip);
    QFETCH(QString, shown);
    QCOMPARE(TrayTip(tip), shown);
}

void TestTrayIcon::pressOverTheIconShowsTheWindow_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("windowShownBefore");
    QTest::addColumn<bool>("windowShownAfter");

    QTest::newRow("left press on hidden window") << QSystemTrayIcon::Trigger << false << true;
    QTest::newRow("right press on hidden window") << QSystemTrayIcon::Context << false << true;
    QTest::newRow("double-click on hidden window") << QSystemTrayIcon::DoubleClick << false << false;
    QTest::newRow("middle button on hidden window") << QSystemTrayIcon::MiddleClick << false << false;
    QTest::newRow("left press on shown window") << QSystemTrayIcon::Trigger << true << true;
    QTest::newRow("double-click on shown window") << QSystemTrayIcon::DoubleClick << true << true;
}

void TestTrayIcon::pressOverTheIconShowsTheWindow()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, windowShownBefore);
    QFETCH(bool, windowShownAfter);

    QWidget window;
    // The visibility before the press decides the rows that do not show the window: a shown window
    // stays shown and a hidden one stays hidden.
    window.setVisible(windowShownBefore);
    TrayIcon tray;
    tray.HookWindow(&window);
    tray.AddTrayIcon(0, SomeIcon(), QStringLiteral("Veilpost"));
    QSignalSpy shown(&tray, &TrayIcon::mainWindowShown);
    QSystemTrayIcon *icon = SystemIconOf(tray);
    QVERIFY(icon);

    // Emitting the signal directly acts as the press, with no real tray needed.
    Q_EMIT icon->activated(reason);

    QCOMPARE(window.isVisible(), windowShownAfter);
    // mainWindowShown fires for every ShowMainWindow press, even when the window was already
    // visible.
    QCOMPARE(shown.count(), TrayActionFor(reason) == TrayAction::ShowMainWindow ? 1 : 0);
    // A window that ends up shown must not be minimized.
    if (windowShownAfter)
        QVERIFY(!window.isMinimized());
}

void TestTrayIcon::pressWithoutHookedWindowDoesNothing()
{
    QWidget window;
    TrayIcon tray;
    tray.HookWindow(&window);
    // Unhooking after hooking leaves no window, so the press shows nothing and emits nothing.
    tray.UnhookWindow();
    tray.AddTrayIcon(0, SomeIcon(), QStringLiteral("Veilpost"));
    QSignalSpy shown(&tray, &TrayIcon::mainWindowShown);

    Q_EMIT SystemIconOf(tray)->activated(QSystemTrayIcon::Trigger);

    QVERIFY(!window.isVisible());
    QCOMPARE(shown.count(), 0);
}

void TestTrayIcon::iconCarriesPictureAndTip()
{
    TrayIcon tray;
    QVERIFY(!tray.isShown());
    // An 80-character tip is cut on the system icon as well.
    tray.AddTrayIcon(0, SomeIcon(), QString(80, QLatin1Char('x')));

    QSystemTrayIcon *icon = SystemIconOf(tray);
    QVERIFY(icon);
    QVERIFY(!icon->icon().isNull());
    QCOMPARE(icon->toolTip(), QString(63, QLatin1Char('x')));
    QVERIFY(tray.isShown());
    // No context menu is attached to the system icon.
    QVERIFY(!icon->contextMenu());
}

void TestTrayIcon::deleteRemovesTheIconAtOnce()
{
    TrayIcon tray;
    tray.AddTrayIcon(0, SomeIcon(), QStringLiteral("Veilpost"));
    QVERIFY(SystemIconOf(tray));

    // The id passed here matches the one given to AddTrayIcon.
    tray.DeleteTrayIcon(0);

    QVERIFY(!tray.isShown());
    QVERIFY(!SystemIconOf(tray)); // destroyed now, not at the next event loop turn
    tray.DeleteTrayIcon(0);       // a second delete is harmless
    QVERIFY(!tray.isShown());
}

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
