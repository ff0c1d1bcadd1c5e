#pragma once

#include <QString>

// The web addresses the program opens, in the bare "www." form the shell
// accepts (ShellOpen adds the scheme).
namespace WebAddresses {
inline const QString MakerSite = QStringLiteral("www.tallwood.example");
inline const QString MakerNews = QStringLiteral("www.tallwood.example/aktuell");
inline const QString MagazineSite = QStringLiteral("www.zeilenwerk.example");
inline const QString MakerMail = QStringLiteral("info@tallwood.example");
} // namespace WebAddresses
