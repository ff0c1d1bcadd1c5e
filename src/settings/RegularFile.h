#pragma once

#include <QByteArray>
#include <QString>

// A settings file's bytes, read only when it is a regular file: a FIFO
// under that name would block the program for ever, a device could feed it
// bytes without end.
struct FileContents
{
    enum class State {
        Missing,    ///< nothing of that name (or its folder is missing)
        Unreadable, ///< something that is no regular file, or a file that cannot be read
        Read,
    };
    State state = State::Missing;
    QByteArray bytes;
};

// Never blocks, whatever the path names.
FileContents ReadRegularFile(const QString &path);
