#include "NegativeListItem.h"

NegativeListItem::NegativeListItem(const QString &text)
    : QListWidgetItem(text)
{
}

bool NegativeListItem::operator<(const QListWidgetItem &other) const
{
    const QString mine = text();
    const QString theirs = other.text();
    const int order = mine.compare(theirs, Qt::CaseInsensitive);
    // Entries that differ only in case still get a fixed order.
    return order != 0 ? order < 0 : mine < theirs;
}
