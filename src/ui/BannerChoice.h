#pragma once

#include <QDate>

// True when the magazine banner replaces the maker's logo: the program file
// is at most 60 calendar days old (midnights between the two dates), or
// dated in the future.
bool ShowMagazineBanner(const QDate &fileDate, const QDate &today);
