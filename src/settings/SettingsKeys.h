#pragma once

#include <QString>

// The settings file: one section, its keys, and their defaults.
namespace SettingsKeys {
inline const QString Section = QStringLiteral("Common");
inline const QString FileName = QStringLiteral("Veilpost.ini");

inline const QString ClientPort = QStringLiteral("ClPort");
inline const QString ServerPort = QStringLiteral("SvPort");
inline const QString ServerName = QStringLiteral("SvName");
inline const QString NoHelo = QStringLiteral("NoHelo");
inline const QString NoList = QStringLiteral("NoList");
inline const QString SvTls = QStringLiteral("SvTls");
inline const QString SvCaFile = QStringLiteral("SvCaFile");
// "1": the traffic log shows message bodies whole; otherwise their first and last lines.
inline const QString LogBody = QStringLiteral("LogBody");
inline const QString HideZone = QStringLiteral("HideZone");
inline const QString HideMime = QStringLiteral("HideMime");
inline const QString NewMsgId = QStringLiteral("NewMsgId");

inline const QString DefaultClientPort = QStringLiteral("2525");
inline const QString DefaultServerPort = QStringLiteral("25");
// A reserved name, so that an unconfigured relay never reaches a real host.
inline const QString DefaultServerName = QStringLiteral("smtp.example.com");
inline const QString DefaultNoHelo = QStringLiteral("1");
inline const QString DefaultSvTls = QStringLiteral("0");
inline const QString DefaultLogBody = QStringLiteral("0");
inline const QString DefaultHideZone = QStringLiteral("1");
inline const QString DefaultHideMime = QStringLiteral("1");
// Off: a new Message-ID parts replies from the copy in the sender's Sent folder.
inline const QString DefaultNewMsgId = QStringLiteral("0");
} // namespace SettingsKeys
