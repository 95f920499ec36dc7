/*
 * Creates a new file and writes buffers to it whole, turning errno into SdkError. The descriptor
 * belongs to the FileStream and closes with it.
 */
#include "camera/FileStream.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace quorbel {

namespace {
// Large enough that the kernel's copy dominates each system call.
constexpr std::size_t kWriteChunk = 8u << 20;
}  // namespace

FileStream::~FileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

SdkError FileStream::create(const char* fileName, std::shared_ptr<FileStream>& stream)
{
    const int fd = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return err::fromErrno(errno);
    // The constructor is private, which rules out make_shared.
    stream.reset(new FileStream(fd));
    return err::Ok;
}

SdkError FileStream::write(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, std::min(size, kWriteChunk));
        if (n < 0) {
            // Interrupted before any byte went out: same data again.
            if (errno == EINTR)
                continue;
            return err::fromErrno(errno);
        }
        // Without this a zero return would loop for ever.
        if (n == 0)
            return err::fromErrno(EIO);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return err::Ok;
}

}  // namespace quorbel
