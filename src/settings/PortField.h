#pragma once

#include "RelaySettings.h"

#include <QString>
#include <QtGlobal>

// value when lowest <= value <= highest, else defaultValue.
qint32 RangeOrDefault(qint32 value, qint32 lowest, qint32 highest, qint32 defaultValue);

// Reads a number from the start of the text: blanks, tabs and line feeds
// anywhere are ignored; an optional sign, digits and a fraction after "."
// are read up to the first character that cannot continue the number. A text
// that does not begin with a number gives 0.
double ReadLeadingNumber(const QString &text);

// A stored on/off setting (NoHelo, HideZone, HideMime, NewMsgId): its
// leading number, rounded, other than 0.
bool OptionFromText(const QString &text);
bool HeloOptionFromText(const QString &text);
QString OptionText(bool on);

// The connection security as a stored SvTls text gives it: its leading
// number, rounded; anything but 0 to 3 means automatic.
TlsMode TlsModeFromText(const QString &text);
QString TlsModeText(TlsMode mode);

// The text a port field holds after normalising: the number read, rounded
// half to even, limited to 1..32767 with 2525 as the fallback (also for
// numbers too large for 32 bits), as plain decimal digits.
QString NormalisedPortText(const QString &text);

constexpr qint32 FallbackPort = 2525;
constexpr qint32 HighestPort = 32767;
