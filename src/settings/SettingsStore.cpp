#include "SettingsStore.h"

#include "IniCodec.h"
#include "Message.h"
#include "RegularFile.h"

#include <QSaveFile>
#include <QSet>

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

QSet<QString> &reportedFiles()
{
    static QSet<QString> files;
    return files;
}

// Once per file and run: the settings are read afresh at every question.
void reportUnreadable(const QString &path)
{
    if (reportedFiles().contains(path))
        return;
    reportedFiles().insert(path);
    ShowMessage(QStringLiteral("Die Einstellungsdatei %1 ist keine lesbare Datei. Veilpost verwendet die "
                               "Standardwerte und lässt sie unverändert.")
                    .arg(path));
}

// The last file parsed, kept as long as the file on disk is the same: a
// relay asks for several settings with every message, and a parse for each
// would cost more than the message.
struct ParsedFile
{
    QString path;
    FileStamp stamp;
    IniDocument document;
};

ParsedFile &parsedFile()
{
    static ParsedFile cache;
    return cache;
}

} // namespace

QString ReadIniValue(const QString &section, const QString &key, const QString &defaultValue,
                     const QString &file)
{
    // Read afresh whenever the file changed: the user may edit it by hand while we run.
    const QString &path = useFile(file);
    if (path.isEmpty())
        return defaultValue;
    ParsedFile &cache = parsedFile();
    const std::optional<FileStamp> stamp = StampOfRegularFile(path);
    if (!stamp || cache.path != path || cache.stamp != *stamp) {
        const FileContents input = ReadRegularFile(path);
        if (input.state == FileContents::State::Unreadable)
            reportUnreadable(path);
        if (input.state != FileContents::State::Read) {
            cache = {};
            return defaultValue;
        }
        cache = {path, input.stamp, IniDocument::parse(input.bytes)};
    }
    const std::optional<QString> stored = cache.document.value(section, key);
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

    const FileContents input = ReadRegularFile(path);
    if (input.state == FileContents::State::Unreadable) {
        // Whatever it is, it must not be replaced by a file holding only this key.
        reportUnreadable(path);
        return;
    }
    const bool existed = input.state == FileContents::State::Read;
    if (!existed && !value)
        return;
    const QByteArray &before = input.bytes;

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
    reportedFiles().clear();
    parsedFile() = {};
}
