/*
 * Tests fix the rules for turning typed or stored text into a port number. RangeOrDefault keeps
 * values from 1 to 32767 and gives the fallback otherwise. ReadLeadingNumber reads a signed
 * decimal prefix, skipping blanks, tabs and line feeds. NormalisedPortText combines the two,
 * rounding halves to even, and its rows are reused to check that normalising a second time changes
 * nothing. HeloOptionFromText reads the same leading number and treats any result that rounds to
 * nonzero as on.
 */
#include "PortField.h"

#include <QTest>

class TestPortField : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rangeOrDefault_data();
    void rangeOrDefault();
    void readsLeadingNumber_data();
    void readsLeadingNumber();
    void normalisesPortText_data();
    void normalisesPortText();
    void heloOptionFromText_data();
    void heloOptionFromText();
    void normalisedTextIsStable_data();
    void normalisedTextIsStable();
};

void TestPortField::rangeOrDefault_data()
{
    QTest::addColumn<qint32>("value");
    QTest::addColumn<qint32>("expected");

    QTest::newRow("lowest bound") << 1 << 1;
    QTest::newRow("highest bound") << 32767 << 32767;
    QTest::newRow("inside") << 8080 << 8080;
    // Both ends of the range are inclusive. 0 and 32768 lie just outside it and take the fallback
    // 2525.
    QTest::newRow("below") << 0 << 2525;
    QTest::newRow("above") << 32768 << 2525;
    QTest::newRow("negative") << -1 << 2525;
    // The extremes of qint32 must also give the fallback and must never wrap into the range.
    QTest::newRow("smallest int") << std::numeric_limits<qint32>::min() << 2525;
    QTest::newRow("largest int") << std::numeric_limits<qint32>::max() << 2525;
}

void TestPortField::rangeOrDefault()
{
    QFETCH(qint32, value);
    QFETCH(qint32, expected);

    QCOMPARE(RangeOrDefault(value, 1, 32767, 2525), expected);
}

void TestPortField::readsLeadingNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");

    // Text with no number reads as 0, and the port rules then send 0 to the fallback.
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("plain digits") << "2525" << 2525.0;
    QTest::newRow("stops at a letter") << "25a" << 25.0;
    QTest::newRow("leading zeros") << "007" << 7.0;
    QTest::newRow("fraction") << "2.5" << 2.5;
    // A point may have digits on both sides or on one side only. A point or a sign without any
    // digit gives 0.
    QTest::newRow("fraction without integer part") << ".5" << 0.5;
    QTest::newRow("point without fraction") << "5." << 5.0;
    QTest::newRow("point alone") << "." << 0.0;
    QTest::newRow("minus alone") << "-" << 0.0;
    QTest::newRow("minus point") << "-." << 0.0;
    QTest::newRow("plus sign") << "+80" << 80.0;
    QTest::newRow("minus sign") << "-1" << -1.0;
    QTest::newRow("negative fraction") << "-0.4" << -0.4;
    // Space, tab and line feed are skipped anywhere, even between digits or after the sign, so " 2
    // 5 " reads as 25. A carriage return is not skipped and ends the number.
    QTest::newRow("blanks inside and around") << " 2 5 " << 25.0;
    QTest::newRow("tabs and line feeds ignored") << "\t1\n2\t" << 12.0;
    QTest::newRow("blank between sign and digits") << "- 3" << -3.0;
    QTest::newRow("carriage return stops") << "1\r2" << 1.0;
    // The number may hold only one optional sign, digits and a single point; anything else ends
    // it. So exponents, hex prefixes, commas and a second sign are not read. "+-5" stops after the
    // "+" with no digit and gives 0.
    QTest::newRow("second point stops") << "1.2.3" << 1.2;
    QTest::newRow("second sign stops") << "+-5" << 0.0;
    QTest::newRow("exponent is not read") << "1e5" << 1.0;
    QTest::newRow("hex prefix is not read") << "0x1F" << 0.0;
    QTest::newRow("comma is not a decimal point") << "2,5" << 2.0;
    QTest::newRow("letters only") << "abc" << 0.0;
    // Only the ASCII digits 0 to 9 count as digits.
    QTest::newRow("non-ASCII digits are not digits") << QString::fromUtf8("\u0661\u0662") << 0.0;
}

void TestPortField::readsLeadingNumber()
{
    QFETCH(QString, text);
    QFETCH(double, expected);

    QCOMPARE(ReadLeadingNumber(text), expected);
}

void TestPortField::normalisesPortText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("valid port kept") << "2525" << "2525";
    QTest::newRow("trailing letter dropped") << "25a" << "25";
    QTest::newRow("leading zeros dropped") << "007" << "7";
    // Rounding is half to even: 2.5 goes to 2 and 3.5 goes to 4. 2.51 and 2.49 go to the nearer
    // integer.
    QTest::newRow("half rounds down to even") << "2.5" << "2";
    QTest::newRow("half rounds up to even") << "3.5" << "4";
    QTest::newRow("above half rounds up") << "2.51" << "3";
    QTest::newRow("below half rounds down") << "2.49" << "2";
    // 0.5 rounds to 0, which is below the range, so it gives 2525. 1.5 rounds to 2, which stays.
    QTest::newRow("half of zero gives fallback") << "0.5" << "2525";
    QTest::newRow("one and a half rounds to two") << "1.5" << "2";
    QTest::newRow("empty gives fallback") << "" << "2525";
    QTest::newRow("zero gives fallback") << "0" << "2525";
    QTest::newRow("negative gives fallback") << "-1" << "2525";
    // -0.4 rounds to zero, which is below the range, so it also falls back.
    QTest::newRow("small negative fraction gives fallback") << "-0.4" << "2525";
    QTest::newRow("above highest gives fallback") << "32768" << "2525";
    QTest::newRow("highest kept") << "32767" << "32767";
    QTest::newRow("lowest kept") << "1" << "1";
    // Rounding happens before the range test: 32767.5 rounds to 32768 and so falls back.
    QTest::newRow("rounds up past highest") << "32767.5" << "2525";
    // Values beyond 32 bits, up to 500 nines, must give the fallback and never wrap round into the
    // port range.
    QTest::newRow("eleven digits") << "99999999999" << "2525";
    QTest::newRow("just above 32 bits") << "2147483648" << "2525";
    QTest::newRow("largest 32-bit number") << "2147483647" << "2525";
    QTest::newRow("far below 32 bits") << "-99999999999" << "2525";
    QTest::newRow("hundreds of digits") << QString(500, QLatin1Char('9')) << "2525";
    // Leading zeros of any length are dropped, so 500 zeros followed by 25 give 25. A fraction
    // with 500 zeros after the point rounds to 0 and falls back.
    QTest::newRow("hundreds of zeros then a port") << QString(500, QLatin1Char('0')) + "25" << "25";
    QTest::newRow("tiny fraction") << "0." + QString(500, QLatin1Char('0')) + "1" << "2525";
    QTest::newRow("blanks removed") << " 2 5 " << "25";
    QTest::newRow("not a number") << "abc" << "2525";
    QTest::newRow("plus sign") << "+80" << "80";
}

void TestPortField::normalisesPortText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QCOMPARE(NormalisedPortText(text), expected);
}

void TestPortField::normalisedTextIsStable_data()
{
    // The stability check reuses the same rows and needs only their text column.
    normalisesPortText_data();
}

// The field's handler normalises its own rewrite once more; that pass must
// change nothing, or the field would never settle.
void TestPortField::normalisedTextIsStable()
{
    QFETCH(QString, text);

    // For example, "25a" normalises to "25", and "25" must then normalise to "25" again.
    const QString once = NormalisedPortText(text);
    QCOMPARE(NormalisedPortText(once), once);
}

void TestPortField::heloOptionFromText_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("on");
    QTest::newRow("1") << QStringLiteral("1") << true;
    QTest::newRow("0") << QStringLiteral("0") << false;
    // Any nonzero number switches the option on, for example 7.
    QTest::newRow("any other number") << QStringLiteral("7") << true;
    QTest::newRow("leading number of a text") << QStringLiteral("0 please") << false;
    // The number is rounded first: 0.4 gives 0, which is off, and 0.6 gives 1, which is on.
    QTest::newRow("rounds to 0") << QStringLiteral("0.4") << false;
    QTest::newRow("rounds to 1") << QStringLiteral("0.6") << true;
    // Text without a number and an empty value both read as 0 and leave the option off.
    QTest::newRow("no number") << QStringLiteral("abc") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPortField::heloOptionFromText()
{
    QFETCH(QString, stored);
    QFETCH(bool, on);
    QCOMPARE(HeloOptionFromText(stored), on);
}

// No application object is created, since these functions only work on strings and numbers.
QTEST_APPLESS_MAIN(TestPortField)
#include "TestPortField.moc"
