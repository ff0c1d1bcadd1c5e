#include "AutoStart.h"

#include "ProgramPaths.h"
#include "Message.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

std::unique_ptr<AutoStartStore> &installedStore()
{
    static std::unique_ptr<AutoStartStore> store;
    return store;
}

QString &autoStartSettingsFile()
{
    static QString file;
    return file;
}

bool IsReady(const QCheckBox *checkBox)
{
    return !checkBox->property(AutoStartReadyProperty).toString().isEmpty();
}

void SetReady(QCheckBox *checkBox)
{
    checkBox->setProperty(AutoStartReadyProperty, AutoStartReadyMark);
}

// Hidden files and directories do not count, as with the shell's own search.
bool IsOrdinaryFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isHidden();
}

// Moves the start at logon from an old Startup-folder shortcut to the store.
// Returns false when there is no such shortcut.
bool MigrateLegacyShortcut(QCheckBox *checkBox)
{
    const QString path = CurrentAutoStartStore().LegacyShortcutPath();
    if (path.isEmpty() || !IsOrdinaryFile(path))
        return false;

    const QString shown = QDir::toNativeSeparators(path);
    const auto writable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    if (!QFile::setPermissions(path, writable))
        ShowMessage(QStringLiteral("Attribute nicht löschbar: ") + shown);
    if (!QFile::remove(path))
        ShowMessage(QStringLiteral("Datei nicht löschbar: ") + shown);

    SetReady(checkBox);
    checkBox->setChecked(true);
    // Written here as well, so the entry exists whatever signal the caller
    // wired to ApplyAutoStart; writing it twice is harmless.
    ApplyAutoStart(checkBox);
    return true;
}

} // namespace

std::unique_ptr<AutoStartStore> SetAutoStartStore(std::unique_ptr<AutoStartStore> store)
{
    std::unique_ptr<AutoStartStore> previous = std::move(installedStore());
    installedStore() = std::move(store);
    return previous;
}

AutoStartStore &CurrentAutoStartStore()
{
    if (!installedStore())
        installedStore() = CreatePlatformAutoStartStore();
    return *installedStore();
}

void SetAutoStartSettingsFile(const QString &file)
{
    autoStartSettingsFile() = file;
}

QString AutoStartCommandFor(const QString &exePath, const QString &settingsFile)
{
    // "/AUTOSTART" is documented as standing alone; beside --config the long form reads right.
    if (settingsFile.isEmpty())
        return QuoteProgramPath(exePath) + QLatin1Char(' ') + AutoStartSwitch;
    return QuoteProgramPath(exePath) + QStringLiteral(" --autostart --config ") + QuoteProgramPath(settingsFile);
}

QString AutoStartCommand()
{
    return AutoStartCommandFor(ExePath(), autoStartSettingsFile());
}

void InitAutoStart(QCheckBox *checkBox)
{
    if (!checkBox)
        return;
    if (MigrateLegacyShortcut(checkBox))
        return;
    // The mark is still empty, so this change of state writes nothing.
    checkBox->setChecked(CurrentAutoStartStore().ValueExists(AutoStartValueName));
    SetReady(checkBox);
}

void ApplyAutoStart(QCheckBox *checkBox)
{
    if (!checkBox || !IsReady(checkBox))
        return;
    if (checkBox->checkState() != Qt::Unchecked)
        CurrentAutoStartStore().Write(AutoStartValueName, AutoStartCommand());
    else
        CurrentAutoStartStore().Delete(AutoStartValueName);
}
