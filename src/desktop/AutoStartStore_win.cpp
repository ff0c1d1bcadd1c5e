// The start at logon on Windows: a value under the user's Run key. The old
// Startup-folder shortcut is found through the shell's record of that folder.
#include "AutoStart.h"

#include "ProgramPaths.h"

#include <QDir>

#include <string>
#include <vector>

#include <windows.h>

namespace {

// Opened under HKEY_CURRENT_USER: the per-user list of commands run at logon.
const wchar_t RunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Holds the user's folder paths; its "Startup" value names the folder searched for the old
// shortcut.
const wchar_t ShellFoldersKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Each wrapper opens the key, does its one thing and closes it again.
bool RegistryValueExists(HKEY root, const wchar_t *keyPath, const QString &valueName)
{
    HKEY key = nullptr;
    // Query access is enough to test for the value; a key that cannot be opened counts as no
    // value.
    if (RegOpenKeyExW(root, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const std::wstring name = valueName.toStdWString();
    // Null type, data and size pointers: only the value's presence is asked.
    const bool found = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

QString ReadRegistryString(HKEY root, const wchar_t *keyPath, const QString &valueName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, keyPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return QString();
    const std::wstring name = valueName.toStdWString();
    QString result;
    DWORD type = 0;
    DWORD size = 0;
    // The first call passes no buffer and only learns the size in bytes and the type; numbers or
    // binary data leave the result empty.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS
        && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
        // One spare character: stored text need not end with a NUL.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        // size is passed again, so its bytes exclude the spare character and the trailing NUL
        // stays intact. For example, 10 bytes give a 6-element buffer, 5 characters plus the
        // spare. With REG_MULTI_SZ, only the first string is kept, because the text stops at the
        // first NUL.
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size)
            == ERROR_SUCCESS)
            result = QString::fromWCharArray(buffer.data());
    }
    RegCloseKey(key);
    return result;
}

void WriteRegistryString(HKEY root, const wchar_t *keyPath, const QString &valueName, const QString &data)
{
    HKEY key = nullptr;
    // Opens the Run key, or creates it when it is missing; if that fails, nothing is written.
    if (RegCreateKeyExW(root, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const std::wstring name = valueName.toStdWString();
    const std::wstring text = data.toStdWString();
    // The byte count includes the terminating NUL, so a 20-character command stores 42 bytes.
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void DeleteRegistryValue(HKEY root, const wchar_t *keyPath, const QString &valueName)
{
    HKEY key = nullptr;
    // A key that cannot be opened means there is nothing to delete; the result of RegDeleteValueW
    // is ignored as well.
    if (RegOpenKeyExW(root, keyPath, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    const std::wstring name = valueName.toStdWString();
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
}

// Maps the four store operations onto the current user's Run key, with one open and close of the
// key per call.
class RunKeyAutoStartStore : public AutoStartStore
{
public:
    bool ValueExists(const QString &valueName) const override
    {
        return RegistryValueExists(HKEY_CURRENT_USER, RunKey, valueName);
    }
    QString ReadString(const QString &valueName) const override
    {
        return ReadRegistryString(HKEY_CURRENT_USER, RunKey, valueName);
    }
    void Write(const QString &valueName, const QString &command) override
    {
        WriteRegistryString(HKEY_CURRENT_USER, RunKey, valueName, command);
    }
    void Delete(const QString &valueName) override
    {
        DeleteRegistryValue(HKEY_CURRENT_USER, RunKey, valueName);
    }
    QString LegacyShortcutPath() const override
    {
        // The shell's recorded Startup folder; without it, no migration is attempted.
        const QString folder = ReadRegistryString(HKEY_CURRENT_USER, ShellFoldersKey, QStringLiteral("Startup"));
        if (folder.isEmpty())
            return QString();
        // The shortcut is named after the Run value: the Startup folder plus "Veilpost.lnk".
        return AddTrailingBackslash(folder) + AutoStartValueName + QStringLiteral(".lnk");
    }
};

} // namespace

// Each call yields a new store object.
std::unique_ptr<AutoStartStore> CreatePlatformAutoStartStore()
{
    return std::make_unique<RunKeyAutoStartStore>();
}

// Converts to backslashes and wraps the path in quotes, so a path with blanks stays one argument
// in the Run command.
QString QuoteProgramPath(const QString &path)
{
    // A Windows path cannot hold a double quote, so plain quotes suffice.
    return QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"');
}
