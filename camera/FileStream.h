#pragma once
// The local file behind a back-end's file stream: always a new file (never an existing one),
// written whole, closed with the last reference. Every back-end's createFileStream and
// download use it, so a picture reaches the disk the same way whichever camera took it.

#include "camera/CameraSdk.h"

#include <cstddef>
#include <memory>

namespace quorbel {

class FileStream {
public:
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Creates `fileName` exclusively for writing; an errno-based error when it exists or
    // cannot be made.
    static SdkError create(const char* fileName, std::shared_ptr<FileStream>& stream);

    // Writes all of `data`, retrying short writes.
    SdkError write(const char* data, std::size_t size);
    int descriptor() const { return fd_; }

private:
    explicit FileStream(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace quorbel
