#include "base/WholeFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorbel::base {

namespace {

int writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += n;
        left -= n;
    }
    return 0;
}

}  // namespace

int replaceableName(const QString& path, bool followLink)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if ((followLink ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        return 0;  // nothing there, or nothing to be seen: the write itself says what stops it
    return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? 0 : kNotAFile;
}

QString errorWords(int error)
{
    if (error == kNotAFile)
        return QStringLiteral("it is not a regular file (a folder, device, pipe or socket), and Quorbel replaces only files");
    QString words = QString::fromLocal8Bit(::strerrordesc_np(error) != nullptr ? ::strerrordesc_np(error)
                                                                                : std::strerror(error));
    // "No space left on device" reads inside a sentence as "no space ..."; "ENOENT"-like words keep their case.
    if (words.size() > 1 && words[0].isUpper() && !words[1].isUpper())
        words[0] = words[0].toLower();
    return words;
}

int flushFileData(int fd)
{
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

int flushFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = flushFileData(fd);
    ::close(fd);
    return result;
}

int flushFolder(const std::string& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Some file systems cannot flush a folder; their names are as safe as they get.
    const int result = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return result;
}

int makeNewFolder(const std::string& parent, const std::string& name, int tries, std::string& made)
{
    for (int n = 1; n <= tries; ++n) {
        const std::string candidate = n == 1 ? name : name + "-" + std::to_string(n);
        // mkdir never takes a name that stands: a folder of an earlier run is never shared.
        if (::mkdir((parent + "/" + candidate).c_str(), 0755) != 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        made = candidate;
        flushFolder(parent);
        return 0;
    }
    return EEXIST;
}

int placeNew(const std::string& from, const std::string& to)
{
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;
    // A file system without hard links: an exclusive rename.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL)
        return errno;
    // No exclusive rename either: take the name only when nothing stands there.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int placeAtFreeName(const std::string& from, const std::function<std::string(int)>& nameFor, int tries,
                    std::string& placed, int* chosen)
{
    for (int n = 0; n < tries; ++n) {
        const std::string candidate = nameFor(n);
        const int result = placeNew(from, candidate);
        if (result == EEXIST)
            continue;
        if (result == 0) {
            placed = candidate;
            if (chosen != nullptr)
                *chosen = n;
        }
        return result;
    }
    return EEXIST;
}

int writeWhole(const QString& path, const QByteArray& bytes, Existing existing)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    if (existing == Existing::Keep && (info.exists() || info.isSymLink()))
        return EEXIST;
    if (const int held = replaceableName(info.absoluteFilePath()); held != 0)
        return held;
    QByteArray temp = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    int failure = writeAll(fd, bytes);
    if (failure == 0 && ::fchmod(fd, 0644) != 0)
        failure = errno;
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    // Looked at again just before the rename: what took the name meanwhile is not replaced either.
    if (failure == 0 && existing == Existing::Replace)
        failure = replaceableName(info.absoluteFilePath());
    if (failure == 0) {
        if (existing == Existing::Keep)
            failure = placeNew(temp.toStdString(), target.toStdString());
        else if (::rename(temp.constData(), target.constData()) != 0)
            failure = errno;
    }
    if (failure != 0) {
        ::unlink(temp.constData());
        return failure;
    }
    flushFolder(QFile::encodeName(info.absolutePath()).toStdString());
    return 0;
}

}  // namespace quorbel::base
