#include "SettingsStore.h"

#include "IniCodec.h"

#include <QFile>
#include <QSaveFile>

namespace {

QString &rememberedFile()
{
    static QString file;
    return file;
}

const QString &useFile(const QString &file)
{
    if (!file.isEmpty())
        rememberedFile() = file;
    return rememberedFile();
}

} // namespace

QString ReadIniValue(const QString &section, const QString &key, const QString &defaultValue,
                     const QString &file)
{
    // Read afresh every time: the user may edit the file by hand while we run.
    QFile input(useFile(file));
    if (input.fileName().isEmpty() || !input.open(QIODevice::ReadOnly))
        return defaultValue;
    const std::optional<QString> stored = IniDocument::parse(input.readAll()).value(section, key);
    if (!stored)
        return defaultValue;

    QString result = stored->left(MaxIniValueLength);
    // Never hand out half of a surrogate pair.
    if (result.size() < stored->size() && !result.isEmpty() && result.back().isHighSurrogate())
        result.chop(1);
    return result;
}

void WriteIniValue(const QString &section, const QString &key, const std::optional<QString> &value,
                   const QString &file)
{
    const QString &path = useFile(file);
    if (path.isEmpty())
        return;

    QByteArray before;
    QFile input(path);
    const bool existed = input.exists();
    if (existed) {
        // A file we cannot read must not be replaced by one holding only this key.
        if (!input.open(QIODevice::ReadOnly))
            return;
        before = input.readAll();
        input.close();
    } else if (!value) {
        return;
    }

    IniDocument doc = IniDocument::parse(before);
    doc.setValue(section, key, value);
    const QByteArray after = doc.serialize();
    if (existed && after == before)
        return;

    // Written beside the old file and renamed over it, so a crash leaves
    // either the old or the new settings, never half of them.
    QSaveFile output(path);
    if (!output.open(QIODevice::WriteOnly))
        return;
    if (output.write(after) != after.size()) {
        output.cancelWriting();
        return;
    }
    output.commit();
}

QString RememberedIniFile()
{
    return rememberedFile();
}

void ResetRememberedIniFile()
{
    rememberedFile().clear();
}
