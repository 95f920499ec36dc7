#include "shoot/RecordFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorbel::shoot {

namespace {

constexpr int kMaxSetAside = 9999;

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

RecordOpen openRecord(const QString& path)
{
    RecordOpen open;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        if (errno == ENOENT)
            return open;
        open.kind = RecordOpen::Kind::Refused;
        open.reason = QStringLiteral("it cannot be looked at (%1)").arg(systemError(errno));
        return open;
    }
    open.kind = RecordOpen::Kind::Refused;
    if (S_ISLNK(st.st_mode)) {
        open.reason = QStringLiteral("it is a link to another file, which Quorbel neither reads nor replaces");
        return open;
    }
    if (S_ISDIR(st.st_mode)) {
        open.reason = QStringLiteral("it is a folder");
        return open;
    }
    if (!S_ISREG(st.st_mode)) {
        open.reason = QStringLiteral("it is not an ordinary file");
        return open;
    }
    // O_NOFOLLOW: a link put in its place since the look above is not followed either.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        open.reason = QStringLiteral("it cannot be read (%1)").arg(systemError(errno));
        return open;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        open.reason = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
        return open;
    }
    open.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        open.reason = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
        open.bytes.clear();
        return open;
    }
    open.kind = RecordOpen::Kind::Read;
    return open;
}

QString setAside(const QString& path, QString* error)
{
    const QByteArray from = QFile::encodeName(path);
    for (int n = 1; n <= kMaxSetAside; ++n) {
        const QString aside = QStringLiteral("%1.unreadable-%2").arg(path).arg(n);
        const QByteArray to = QFile::encodeName(aside);
        // RENAME_NOREPLACE: a name already taken is never replaced, not even by a race.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return QFileInfo(aside).fileName();
        if (errno == EEXIST)
            continue;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the flag: a hard link fails on a name taken as well.
            if (::link(from.constData(), to.constData()) == 0) {
                ::unlink(from.constData());
                return QFileInfo(aside).fileName();
            }
            if (errno == EEXIST)
                continue;
        }
        if (error)
            *error = systemError(errno);
        return {};
    }
    if (error)
        *error = QStringLiteral("every name up to .unreadable-%1 is taken").arg(kMaxSetAside);
    return {};
}

bool writeWhole(const QString& path, const QByteArray& bytes, QString* error)
{
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    QByteArray temp = QFile::encodeName(info.absoluteFilePath()) + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = systemError(errno);
        return false;
    }
    bool ok = writeAll(fd, bytes) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    int failure = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    // rename replaces the name itself: a link standing there is replaced, its target untouched.
    if (ok && ::rename(temp.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temp.constData());
        if (error)
            *error = systemError(failure);
        return false;
    }
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);  // the new name survives a power cut too
        ::close(dir);
    }
    return true;
}

}  // namespace quorbel::shoot
