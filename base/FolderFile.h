#pragma once
// The one way Quorbel opens a picture of the working folder for reading: the name is opened
// without following a link, and what is opened must be an ordinary file standing in that folder
// (checked again on the open file). A link, a pipe, a device, a folder or a name leading outside
// counts as missing: it is never opened, so a pipe cannot block a reader and a link cannot lead
// one to a file elsewhere.

#include <QByteArray>
#include <QString>

namespace quorbel::base {

class FolderFile {
public:
    enum class Found {
        File,        // opened
        Absent,      // no such name
        Link,        // a symbolic link, never followed
        NotAFile,    // a folder, pipe, device or socket
        Outside,     // the name leads out of its folder
        Unreadable,  // an ordinary file that cannot be opened: error() says why
    };

    FolderFile() = default;
    FolderFile(FolderFile&& other) noexcept;
    FolderFile& operator=(FolderFile&& other) noexcept;
    FolderFile(const FolderFile&) = delete;
    FolderFile& operator=(const FolderFile&) = delete;
    ~FolderFile();

    // Opens `path` (a folder and a file name in it) for reading.
    static FolderFile open(const QString& path);
    // How the name `path` stands, without opening it: File for an ordinary file.
    static Found look(const QString& path);

    bool isOpen() const { return fd_ >= 0; }
    Found found() const { return found_; }
    int error() const { return error_; }
    int handle() const { return fd_; }
    qint64 size() const { return size_; }
    // Why it was not opened, in words that go after "because" or a colon ("it is a link, which
    // Quorbel does not follow"); empty when it was.
    QString reason() const;
    // The whole file into `bytes`: 0, EFBIG when it is larger than `limit`, or the errno of the read.
    int readAll(QByteArray& bytes, qint64 limit) const;

private:
    int fd_ = -1;
    Found found_ = Found::Absent;
    int error_ = 0;
    qint64 size_ = 0;
};

}  // namespace quorbel::base
