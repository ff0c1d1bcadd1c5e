#pragma once

#include <QListWidgetItem>

// An entry of the negative list. The list box sorts its entries without
// regard to case; QListWidgetItem's own order is case-sensitive.
class NegativeListItem : public QListWidgetItem
{
public:
    explicit NegativeListItem(const QString &text);

    bool operator<(const QListWidgetItem &other) const override;
};
