#pragma once
// The shoot record's file in the working folder: opened without following links, set aside under
// a new name when it cannot be used, and written whole (a temporary name in the same folder,
// flushed, renamed into place) so that a crash leaves the old record or the new one, never half.

#include <QByteArray>
#include <QString>

namespace quorbel::shoot {

constexpr const char* kRecordFileName = "quorbel-shoot.json";
// No record Quorbel writes comes near this size; a larger file is set aside without being read.
constexpr qint64 kLargestRecord = qint64(64) << 20;

struct RecordOpen {
    enum class Kind {
        Absent,   // no record yet: one is started
        Read,     // `bytes` hold the file
        Refused,  // a link, a folder, or a file that cannot be read: left alone, and not written
        Unusable, // a file that is no record Quorbel can use (larger than kLargestRecord), unread: set aside
    } kind = Kind::Absent;
    QByteArray bytes;
    QString reason;  // for Refused and Unusable, in words
};

// Reads the record at `path`. A link is never followed and a folder or device never read.
RecordOpen openRecord(const QString& path);

// Moves the record at `path` aside to the first free "<path>.unreadable-N", never replacing a file.
// Returns the new name (no folder), or an empty string and `error` set.
QString setAside(const QString& path, QString* error);

// Writes `bytes` whole to `path`; false with `error` set when it could not.
bool writeWhole(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace quorbel::shoot
