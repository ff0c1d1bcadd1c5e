/*
 * Stores the negative list as one '|'-joined value and splits it back, skipping empty pieces.
 */
#include "NegativeListCodec.h"

namespace {
const QChar Separator = QLatin1Char('|');
}

std::optional<QString> JoinNegativeList(const QStringList &entries)
{
    if (entries.isEmpty())
        return std::nullopt;
    return entries.join(Separator);
}

QStringList SplitNegativeList(const QString &value)
{
    return value.split(Separator, Qt::SkipEmptyParts);
}
