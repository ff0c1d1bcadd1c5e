#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// The stored form of the negative list: entries joined by "|". An empty list
// gives no value at all (the key is then removed from the file).
std::optional<QString> JoinNegativeList(const QStringList &entries);

// Splits a stored value at every "|". Empty pieces are skipped: an empty
// entry would match, and so drop, every header line.
QStringList SplitNegativeList(const QString &value);
