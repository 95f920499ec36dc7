#include "base/FolderFile.h"

#include "base/WholeFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorbel::base {

namespace {

// The folder and the plain name in it; an empty name when `path` names none that stays inside.
std::pair<QByteArray, QByteArray> split(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return {QFile::encodeName(info.absolutePath()), QFile::encodeName(name)};
}

FolderFile::Found kindOf(const struct stat& st)
{
    if (S_ISLNK(st.st_mode))
        return FolderFile::Found::Link;
    return S_ISREG(st.st_mode) ? FolderFile::Found::File : FolderFile::Found::NotAFile;
}

// Where the open descriptor `fd` really is, as the system names it; empty where /proc is not mounted.
QByteArray openedPath(int fd)
{
    char target[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    return n > 0 && std::size_t(n) < sizeof target ? QByteArray(target, int(n)) : QByteArray();
}

}  // namespace

FolderFile::FolderFile(FolderFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), found_(other.found_), error_(other.error_), size_(other.size_)
{
}

FolderFile& FolderFile::operator=(FolderFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        found_ = other.found_;
        error_ = other.error_;
        size_ = other.size_;
    }
    return *this;
}

FolderFile::~FolderFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

FolderFile::Found FolderFile::look(const QString& path)
{
    const auto [folder, name] = split(path);
    if (name.isEmpty())
        return Found::Outside;
    struct stat st {};
    if (::lstat((folder + '/' + name).constData(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Found::Absent : Found::Unreadable;
    return kindOf(st);
}

FolderFile FolderFile::open(const QString& path)
{
    FolderFile file;
    const auto [folder, name] = split(path);
    if (name.isEmpty()) {
        file.found_ = Found::Outside;
        return file;
    }
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        file.error_ = errno;
        file.found_ = errno == ENOENT || errno == ENOTDIR ? Found::Absent : Found::Unreadable;
        return file;
    }
    // Looked at first, so that a device or a pipe is never opened at all.
    struct stat before {};
    if (::fstatat(dir, name.constData(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
        file.error_ = errno;
        file.found_ = errno == ENOENT ? Found::Absent : Found::Unreadable;
        ::close(dir);
        return file;
    }
    file.found_ = kindOf(before);
    if (file.found_ != Found::File) {
        ::close(dir);
        return file;
    }
    // O_NOFOLLOW and O_NONBLOCK: a link or a pipe put in its place since the look is not followed
    // nor waited on.
    const int fd = ::openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        file.error_ = errno;
        file.found_ = errno == ELOOP ? Found::Link : errno == ENOENT ? Found::Absent : Found::Unreadable;
        ::close(dir);
        return file;
    }
    struct stat after {};
    const bool same = ::fstat(fd, &after) == 0 && S_ISREG(after.st_mode) && after.st_dev == before.st_dev
                      && after.st_ino == before.st_ino;
    const QByteArray where = openedPath(fd), folderWhere = openedPath(dir);
    const bool inside = where.isEmpty() || folderWhere.isEmpty() || where == (folderWhere == "/" ? "/" : folderWhere + '/') + name;
    ::close(dir);
    if (!same || !inside) {
        ::close(fd);
        file.found_ = !same ? Found::NotAFile : Found::Outside;
        return file;
    }
    file.fd_ = fd;
    file.size_ = after.st_size;
    return file;
}

QString FolderFile::reason() const
{
    switch (found_) {
    case Found::File:
        return isOpen() ? QString() : QStringLiteral("it was not opened");
    case Found::Absent:
        return QStringLiteral("the file is gone");
    case Found::Link:
        return QStringLiteral("it is a link, which Quorbel does not follow");
    case Found::NotAFile:
        return QStringLiteral("it is not an ordinary file");
    case Found::Outside:
        return QStringLiteral("its name leads outside the folder");
    case Found::Unreadable:
        return QStringLiteral("it cannot be read (%1)").arg(errorWords(error_));
    }
    return {};
}

int FolderFile::readAll(QByteArray& bytes, qint64 limit) const
{
    bytes.clear();
    if (fd_ < 0)
        return EBADF;
    if (size_ > limit)
        return EFBIG;
    // One byte more than the size looked at: a file that grew since is read on, up to the limit.
    QByteArray read(qsizetype(std::min(limit, size_) + 1), Qt::Uninitialized);
    qint64 at = 0;
    while (true) {
        if (at == read.size()) {
            if (at > limit)
                return EFBIG;
            read.resize(qsizetype(std::min(limit + 1, at + 65536)));
        }
        // At its offsets: the descriptor's own position stays where a reader of it expects it.
        const ssize_t n = ::pread(fd_, read.data() + at, std::size_t(read.size() - at), at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        at += n;
    }
    read.truncate(qsizetype(at));
    bytes = std::move(read);
    return 0;
}

}  // namespace quorbel::base
