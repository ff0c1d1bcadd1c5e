/*
 * Turns stored setting texts into ports, on/off options and TLS modes, and turns them back into
 * text. ReadLeadingNumber does the shared parsing, and each converter rounds its result.
 * NormalisedPortText rounds half to even and then checks the range; the option and TLS readers
 * round with std::nearbyint under the current rounding mode.
 */
#include "PortField.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool isIgnoredBlank(QChar c)
{
    // Only space, tab and line feed are dropped, wherever they stand, so " 2 5 2 5" reads as 2525,
    // while a carriage return ends the number.
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Half to the even neighbour, independent of the FPU's rounding mode.
double roundHalfToEven(double value)
{
    const double lower = std::floor(value);
    const double fraction = value - lower;
    if (fraction > 0.5)
        return lower + 1;
    if (fraction < 0.5)
        return lower;
    // Exactly halfway: 2.5 gives 2, and 3.5 gives 4.
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

} // namespace

qint32 RangeOrDefault(qint32 value, qint32 lowest, qint32 highest, qint32 defaultValue)
{
    return (value >= lowest && value <= highest) ? value : defaultValue;
}

double ReadLeadingNumber(const QString &text)
{
    QString compact;
    compact.reserve(text.size());
    for (const QChar c : text) {
        if (!isIgnoredBlank(c))
            compact.append(c);
    }

    qsizetype pos = 0;
    bool negative = false;
    if (pos < compact.size() && (compact[pos] == QLatin1Char('+') || compact[pos] == QLatin1Char('-'))) {
        negative = compact[pos] == QLatin1Char('-');
        ++pos;
    }
    QString integerDigits;
    while (pos < compact.size() && isAsciiDigit(compact[pos]))
        integerDigits.append(compact[pos++]);
    QString fractionDigits;
    if (pos < compact.size() && compact[pos] == QLatin1Char('.')) {
        ++pos;
        while (pos < compact.size() && isAsciiDigit(compact[pos]))
            fractionDigits.append(compact[pos++]);
    }
    // A lone sign or dot gives 0, as does a text that starts with a letter.
    if (integerDigits.isEmpty() && fractionDigits.isEmpty())
        return 0;

    // The C locale keeps "." the decimal point whatever the user's locale says.
    const QString canonical = (integerDigits.isEmpty() ? QStringLiteral("0") : integerDigits)
        + QLatin1Char('.') + (fractionDigits.isEmpty() ? QStringLiteral("0") : fractionDigits);
    bool ok = false;
    double magnitude = QLocale::c().toDouble(canonical, &ok);
    if (!ok) {
        // Out of double's range: a huge integer part overflows, a tiny
        // fraction underflows.
        const bool hasIntegerPart = std::any_of(integerDigits.cbegin(), integerDigits.cend(),
                                                [](QChar c) { return c != QLatin1Char('0'); });
        magnitude = hasIntegerPart ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -magnitude : magnitude;
}

QString NormalisedPortText(const QString &text)
{
    const double rounded = roundHalfToEven(ReadLeadingNumber(text));
    qint32 port = FallbackPort;
    // The range is checked before the cast, because casting an infinite or out-of-range double to
    // qint32 is undefined; such values fall back to 2525.
    if (std::isfinite(rounded) && rounded >= std::numeric_limits<qint32>::min()
        && rounded <= std::numeric_limits<qint32>::max()) {
        // E.g. "0.5" rounds to 0 and falls back to 2525, "80.5" rounds to 80, and "40000" lies
        // above 32767 and gives 2525.
        port = RangeOrDefault(static_cast<qint32>(rounded), 1, HighestPort, FallbackPort);
    }
    return QString::number(port);
}

bool OptionFromText(const QString &text)
{
    return std::nearbyint(ReadLeadingNumber(text)) != 0;
}

bool HeloOptionFromText(const QString &text)
{
    return OptionFromText(text);
}

QString OptionText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

TlsMode TlsModeFromText(const QString &text)
{
    // E.g. "2.4" gives ImplicitTls, while "-1" or "4" give Automatic.
    const double value = std::nearbyint(ReadLeadingNumber(text));
    if (value >= 0 && value <= 3)
        return static_cast<TlsMode>(int(value));
    return TlsMode::Automatic;
}

QString TlsModeText(TlsMode mode)
{
    return QString::number(int(mode));
}
