/*
 * Reads a settings file through POSIX calls, so that only a regular file is read and its stamp
 * describes exactly the file that was opened. ReadRegularFile opens without blocking, checks the
 * open descriptor with fstat, then hands it to a QFile that closes it. StampOfRegularFile calls
 * stat on the path for cheap change checks.
 */
#include "RegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileStamp stampOf(const struct stat &info)
{
    // Nanoseconds since the epoch in one 64-bit value, so a change within the same second still
    // alters the stamp.
    return {qint64(info.st_dev), qint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

} // namespace

std::optional<FileStamp> StampOfRegularFile(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return stampOf(info);
}

FileContents ReadRegularFile(const QString &path)
{
    // Non-blocking, or opening a FIFO would wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {errno == ENOENT || errno == ENOTDIR ? FileContents::State::Missing : FileContents::State::Unreadable, {}, {}};
    // Asked of the open file, so that nothing can be swapped in between.
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {FileContents::State::Unreadable, {}, {}};
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {FileContents::State::Unreadable, {}, {}};
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return {FileContents::State::Unreadable, {}, {}};
    return {FileContents::State::Read, bytes, stampOf(info)};
}
