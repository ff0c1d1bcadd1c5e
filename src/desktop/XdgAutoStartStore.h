#pragma once

#include "AutoStart.h"

// The start at logon as an XDG autostart entry: <valueName>.desktop in the
// user's autostart folder, its Exec line holding the command.
class XdgAutoStartStore : public AutoStartStore
{
public:
    // An empty folder means the user's autostart folder, looked up at each call.
    explicit XdgAutoStartStore(const QString &folder = QString());

    // $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when that variable is
    // unset or not an absolute path.
    static QString UserAutoStartFolder();
    QString EntryPath(const QString &valueName) const;

    // One Exec argument in double quotes, with the escapes that line needs.
    static QString QuoteExecArgument(const QString &argument);
    // The escapes of a string value in a desktop entry (\\, \n, \t, \r, \s).
    static QString EscapeValue(const QString &value);
    static QString UnescapeValue(const QString &value);

    bool ValueExists(const QString &valueName) const override;
    QString ReadString(const QString &valueName) const override; ///< the Exec value
    void Write(const QString &valueName, const QString &command) override;
    void Delete(const QString &valueName) override;

private:
    QString folder() const;

    QString m_folder;
};
