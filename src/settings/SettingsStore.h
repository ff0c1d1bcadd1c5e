#pragma once

#include <QString>
#include <optional>

// The two settings operations. A non-empty file name becomes the remembered
// file; an empty one works on the file named last.

// Returns the stored value, at most 32766 characters of it; the default when
// the file, section or key is missing; the empty text for a present but
// empty value. Something under the file's name that is no regular file, or
// cannot be read, counts as missing and is reported once (ShowMessage).
QString ReadIniValue(const QString &section, const QString &key, const QString &defaultValue,
                     const QString &file = QString());

// Creates the file, section or key as needed; no value removes the key.
// Failures are not reported. Something that is no regular file, or cannot
// be read, is never written to nor replaced.
void WriteIniValue(const QString &section, const QString &key, const std::optional<QString> &value,
                   const QString &file = QString());

// The file named last to either operation (empty before the first).
QString RememberedIniFile();
// For tests: forget the remembered file and the files already reported.
void ResetRememberedIniFile();

constexpr int MaxIniValueLength = 32766;
