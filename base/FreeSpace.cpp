/*
 * Turns a file system's block counts into an errno or a go-ahead for a write of a given size.
 * Queries by path and by descriptor share one conversion, and refusal weighs its result. A failed
 * query leaves the room unknown, not zero.
 */
#include "base/FreeSpace.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <sys/statvfs.h>
#include <unistd.h>

namespace quorbel::base {

namespace {

FileSystemCounts countsOf(const struct statvfs& fs)
{
    return {fs.f_bfree, fs.f_bavail, fs.f_frsize, (fs.f_flag & ST_RDONLY) != 0};
}

}  // namespace

FolderRoom roomFromCounts(const FileSystemCounts& counts)
{
    FolderRoom room;
    if (counts.readOnly)
        room.unwritable = EROFS;
    // Both statvfs block counts are in units of f_frsize, not f_bsize: 10 available blocks of 4096
    // give 40960 bytes.
    room.freeBytes = static_cast<long long>(counts.availableBlocks * counts.blockSize);
    return room;
}

FolderRoom roomIn(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    struct statvfs fs {};
    FolderRoom room = ::statvfs(path.constData(), &fs) == 0 ? roomFromCounts(countsOf(fs)) : FolderRoom{};
    // Adding a name to a folder needs write and search permission; an EROFS already found is kept.
    if (room.unwritable == 0 && ::access(path.constData(), W_OK | X_OK) != 0)
        room.unwritable = errno;
    return room;
}

QString workingDirectory()
{
    // getcwd fails for a directory that was removed; Qt's answer is then empty too.
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr)
        return {};
    const QString folder = QFile::decodeName(here);
    std::free(here);
    return folder;
}

FolderRoom roomOf(int fd)
{
    struct statvfs fs {};
    return ::fstatvfs(fd, &fs) == 0 ? roomFromCounts(countsOf(fs)) : FolderRoom{};
}

int refusal(const FolderRoom& room, std::uint64_t bytes)
{
    if (room.unwritable != 0)
        return room.unwritable;
    // An exact fit passes: with 4096 bytes free, 4096 are accepted and 4097 give ENOSPC.
    if (room.freeBytes >= 0 && static_cast<unsigned long long>(room.freeBytes) < bytes)
        return ENOSPC;
    return 0;
}

}  // namespace quorbel::base
