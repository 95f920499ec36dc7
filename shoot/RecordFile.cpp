/*
 * Opens a record for reading, gives an unreadable one another name and writes a new one whole.
 * openRecord tells its caller through the kind whether the bytes can be used, and gives a reason
 * in words when something stands at the path but was not read. The other two report failure by
 * their return value and fill `error` only if the caller passed one.
 */
#include "shoot/RecordFile.h"

#include "base/WholeFile.h"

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

}  // namespace

RecordOpen openRecord(const QString& path)
{
    RecordOpen open;
    const QByteArray name = QFile::encodeName(path);
    // lstat looks at the link itself; stat would follow it and the link test below would never
    // hold.
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        // Nothing at the path is not a failure: the result goes back as constructed, without a
        // reason.
        if (errno == ENOENT)
            return open;
        open.kind = RecordOpen::Kind::Refused;
        open.reason = QStringLiteral("it cannot be looked at (%1)").arg(systemError(errno));
        return open;
    }
    // Set ahead of the checks, so each early return below is a refusal unless it sets another
    // kind.
    open.kind = RecordOpen::Kind::Refused;
    if (S_ISLNK(st.st_mode)) {
        open.reason = QStringLiteral("it is a link to another file, which Quorbel neither reads nor replaces");
        return open;
    }
    if (S_ISDIR(st.st_mode)) {
        open.reason = QStringLiteral("it is a folder");
        return open;
    }
    // Tested before opening, because opening a pipe for reading can block until something writes
    // to it.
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
    // Its size is judged on the file opened, before any of it is read.
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && opened.st_size > kLargestRecord) {
        ::close(fd);
        open.kind = RecordOpen::Kind::Unusable;
        // Rounded up to whole MB, so a file one byte over 5 MB is given as 6 MB.
        open.reason = QStringLiteral("it is %1 MB, larger than any record Quorbel writes (%2 MB)")
                          .arg((opened.st_size + (1 << 20) - 1) >> 20)
                          .arg(kLargestRecord >> 20);
        return open;
    }
    QFile file;
    // From here the QFile owns the descriptor and closes it on every return; only when this open
    // fails must it be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        open.reason = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
        return open;
    }
    open.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        open.reason = QStringLiteral("it cannot be read (%1)").arg(file.errorString());
        // A part read before the error is dropped, so it cannot be taken for the whole record.
        open.bytes.clear();
        return open;
    }
    open.kind = RecordOpen::Kind::Read;
    return open;
}

QString setAside(const QString& path, QString* error)
{
    const std::string from = QFile::encodeName(path).toStdString();
    for (int n = 1; n <= kMaxSetAside; ++n) {
        const QString aside = QStringLiteral("%1.unreadable-%2").arg(path).arg(n);
        const int result = base::placeNew(from, QFile::encodeName(aside).toStdString());
        if (result == 0)
            return QFileInfo(aside).fileName();
        // A taken name only moves on to the next number; any other error would meet every name
        // alike and ends the search.
        if (result == EEXIST)
            continue;
        if (error)
            *error = systemError(result);
        return {};
    }
    if (error)
        *error = QStringLiteral("every name up to .unreadable-%1 is taken").arg(kMaxSetAside);
    return {};
}

bool writeWhole(const QString& path, const QByteArray& bytes, QString* error)
{
    const int result = base::writeWhole(path, bytes, base::Existing::Replace);
    // kNotAFile is not a system error number, so its words come from base::errorWords.
    if (result != 0 && error)
        *error = result == base::kNotAFile ? base::errorWords(result) : systemError(result);
    return result == 0;
}

}  // namespace quorbel::shoot
