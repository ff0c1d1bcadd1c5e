#include "BannerChoice.h"

bool ShowMagazineBanner(const QDate &fileDate, const QDate &today)
{
    // An unreadable date counts as a fresh file.
    if (!fileDate.isValid() || !today.isValid())
        return true;
    return fileDate.daysTo(today) <= 60;
}
