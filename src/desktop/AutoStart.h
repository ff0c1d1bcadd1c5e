#pragma once

#include <QString>
#include <memory>

class QCheckBox;

// The name of the entry, and the switch that makes the program start hidden.
inline const QString AutoStartValueName = QStringLiteral("Veilpost");
inline const QString AutoStartSwitch = QStringLiteral("/AUTOSTART");

// The check box's readiness mark: dynamic property "Tag", "OK" once set up.
inline constexpr char AutoStartReadyProperty[] = "Tag";
inline const QString AutoStartReadyMark = QStringLiteral("OK");

// Where the "start at logon" entry lives. Four operations, none of which
// reports a failure: a store that cannot be read counts as a missing value.
class AutoStartStore
{
public:
    virtual ~AutoStartStore() = default;
    virtual bool ValueExists(const QString &valueName) const = 0;
    virtual QString ReadString(const QString &valueName) const = 0;
    virtual void Write(const QString &valueName, const QString &command) = 0;
    virtual void Delete(const QString &valueName) = 0;

    // The shortcut by which older installations started at logon, or empty
    // where the platform never had one (then the migration is skipped).
    virtual QString LegacyShortcutPath() const { return QString(); }
};

// The store of this platform (XDG autostart entry on Linux, the user's Run
// key on Windows).
std::unique_ptr<AutoStartStore> CreatePlatformAutoStartStore();

// The store InitAutoStart/ApplyAutoStart use; tests install their own.
// Returns the store that was installed before.
std::unique_ptr<AutoStartStore> SetAutoStartStore(std::unique_ptr<AutoStartStore> store);
AutoStartStore &CurrentAutoStartStore();

// The path in double quotes, escaped as the platform's start command needs.
QString QuoteProgramPath(const QString &path);

// The settings file named on the command line, carried into the entry so
// that the start at logon reads the same file; empty for the usual location.
void SetAutoStartSettingsFile(const QString &file);

// The command written into the entry: quoted ExePath, a blank, "/AUTOSTART";
// with a settings file: quoted ExePath, "--autostart --config", quoted file.
QString AutoStartCommand();
QString AutoStartCommandFor(const QString &exePath, const QString &settingsFile = QString());

// Sets up the check box at start (old-shortcut migration, then the box from
// the store) and sets its readiness mark, the dynamic property "Tag" = "OK".
// Connect the box's toggled(bool) signal to ApplyAutoStart before calling it.
void InitAutoStart(QCheckBox *checkBox);

// Writes or deletes the entry according to the box; nothing before the
// readiness mark is set.
void ApplyAutoStart(QCheckBox *checkBox);
