/*
 * Checks that the Pictures accessors give usable images: the two logos and the banner load at
 * fixed pixel sizes, the two icons carry both 16x16 and 32x32 images, and both cursors are 32x32
 * bitmap cursors whose hot spot lies inside the image. Each _data slot fills a table, and QTest
 * feeds its rows one at a time to the slot of the same name.
 */
#include "Pictures.h"

#include <QTest>

class TestPictures : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void picturesHaveTheirSizes_data();
    void picturesHaveTheirSizes();
    void iconsOfferSmallAndLargeSizes_data();
    void iconsOfferSmallAndLargeSizes();
    void cursorsAreCustom_data();
    void cursorsAreCustom();
};

void TestPictures::picturesHaveTheirSizes_data()
{
    QTest::addColumn<QPixmap>("picture");
    QTest::addColumn<QSize>("size");

    QTest::newRow("wide logo") << Pictures::MakerLogoWide() << QSize(196, 27);
    QTest::newRow("tall logo") << Pictures::MakerLogoTall() << QSize(224, 1020);
    QTest::newRow("magazine banner") << Pictures::MagazineBanner() << QSize(196, 27);
}

void TestPictures::picturesHaveTheirSizes()
{
    QFETCH(QPixmap, picture);
    QFETCH(QSize, size);
    // A resource that fails to load gives a null pixmap of size 0x0, so checking for null first
    // keeps that case apart from a wrong size.
    QVERIFY(!picture.isNull());
    QCOMPARE(picture.size(), size);
}

void TestPictures::iconsOfferSmallAndLargeSizes_data()
{
    QTest::addColumn<QIcon>("icon");
    QTest::newRow("window and tray icon") << Pictures::WindowIcon();
    QTest::newRow("info dialog icon") << Pictures::InfoIcon();
}

void TestPictures::iconsOfferSmallAndLargeSizes()
{
    QFETCH(QIcon, icon);
    const QList<QSize> sizes = icon.availableSizes();
    QVERIFY(sizes.contains(QSize(16, 16)));
    QVERIFY(sizes.contains(QSize(32, 32)));
    // At 16x16 the size must match exactly; at 32x32 the test only requires an image that is not
    // empty.
    QCOMPARE(icon.pixmap(QSize(16, 16)).size(), QSize(16, 16));
    QVERIFY(!icon.pixmap(QSize(32, 32)).toImage().isNull());
}

void TestPictures::cursorsAreCustom_data()
{
    QTest::addColumn<QCursor>("cursor");
    QTest::newRow("computer mouse") << Pictures::MouseCursor();
    QTest::newRow("speech balloon") << Pictures::InfoCursor();
}

void TestPictures::cursorsAreCustom()
{
    QFETCH(QCursor, cursor);
    QCOMPARE(cursor.shape(), Qt::BitmapCursor);
    QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
    // Each coordinate of the hot spot must be 0 to 31 to lie within the 32x32 image.
    QVERIFY(QRect(0, 0, 32, 32).contains(cursor.hotSpot()));
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
