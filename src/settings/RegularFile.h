#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// A settings file's bytes, read only when it is a regular file: a FIFO
// under that name would block the program for ever, a device could feed it
// bytes without end.
// Tells whether a file changed since it was read.
struct FileStamp
{
    qint64 device = -1;
    qint64 inode = -1;
    qint64 size = -1;
    qint64 modifiedNs = -1;
    bool operator==(const FileStamp &) const = default;
};

struct FileContents
{
    enum class State {
        Missing,    ///< nothing of that name (or its folder is missing)
        Unreadable, ///< something that is no regular file, or a file that cannot be read
        Read,
    };
    State state = State::Missing;
    QByteArray bytes;
    FileStamp stamp; ///< of the file that was read
};

// Never blocks, whatever the path names.
FileContents ReadRegularFile(const QString &path);

// The stamp of a regular file at path, or nothing (missing, or not a regular file).
std::optional<FileStamp> StampOfRegularFile(const QString &path);
