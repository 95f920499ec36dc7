#pragma once
// The one judge of what a folder can take: whether anything can be written there, and how many
// bytes are left for Quorbel. Room is what an ordinary user may fill: blocks reserved for the
// system's administrator are not counted, since a download never gets them.

#include <QString>

#include <cstdint>

namespace quorbel::base {

struct FolderRoom {
    int unwritable = 0;       // 0, or the errno why nothing can be written (EROFS, EACCES, ENOENT, ...)
    long long freeBytes = -1; // bytes left for an ordinary user; -1 when the file system does not say
};

struct FileSystemCounts {
    unsigned long long freeBlocks = 0;       // free, counting those reserved for the administrator
    unsigned long long availableBlocks = 0;  // free for an ordinary user
    unsigned long long blockSize = 0;
    bool readOnly = false;
};
// The room the counts leave for Quorbel.
FolderRoom roomFromCounts(const FileSystemCounts& counts);

// What the folder at `folder` can take.
FolderRoom roomIn(const QString& folder);

// The process's current directory as an absolute path; empty when it no longer exists. Read once
// at start-up: the folder pictures are saved in, handed to whoever needs it.
QString workingDirectory();
// What the file system holding the open file `fd` can take.
FolderRoom roomOf(int fd);

// Why nothing of `bytes` bytes fits: 0 when it fits, EROFS/EACCES/... when nothing can be written,
// ENOSPC when there is too little room. Unknown room is taken as enough.
int refusal(const FolderRoom& room, std::uint64_t bytes);

}  // namespace quorbel::base
