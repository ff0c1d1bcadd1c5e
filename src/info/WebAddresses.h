#pragma once

#include <QString>

// The web addresses the program opens, in the bare "www." form the shell
// accepts (ShellOpen adds the scheme).
namespace WebAddresses {
inline const QString MakerSite = QStringLiteral("www.tallwood-software.example");
inline const QString MakerNews = QStringLiteral("www.tallwood-software.example/aktuell");
inline const QString MagazineSite = QStringLiteral("www.zeilenwerk-magazin.example");
inline const QString MakerMail = QStringLiteral("info@tallwood-software.example");
} // namespace WebAddresses
