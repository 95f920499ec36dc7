#pragma once
// Reads what the shoot needs of a saved picture: a small thumbnail for the ring, the shares the
// bracket check measures on it, and the exposure the camera wrote into its Exif. Slow (it reads
// the file): callers run it off the user-interface thread. Every picture is opened as
// base::FolderFile opens it: a link, a pipe or a device is never read.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>

namespace quorbel::shoot {

constexpr int kThumbnailWidth = 256;  // at most, in pixels
// The bracket check's shares are measured on the picture decoded at the smallest of a half, a
// quarter or an eighth of its size that is at least this wide, where the sun still shows.
constexpr int kMeasureWidth = 640;
// No camera writes a picture file this large; a file that is, is not read into memory.
constexpr qint64 kLargestPicture = qint64(1) << 30;

// What the camera says it shot with; a value it did not write stays 0 (or null).
struct ExifValues {
    double exposureSeconds = 0;
    double fNumber = 0;
    int iso = 0;
    double focalMm = 0;
    QDateTime taken;
};

struct PictureLook {
    QImage thumbnail;           // null when the picture cannot be decoded
    QString unreadableReason;   // why, in words, when it cannot
    bool refused = false;       // it is a link, not an ordinary file, or gone: it counts as missing
    double clippedPercent = 0;  // measured as kMeasureWidth says
    double blackPercent = 0;
    double sunPercent = 0;      // the part of clippedPercent that is a clipped sun, see BracketCheck
    std::optional<ExifValues> exif;  // absent when the file carries none that can be read
};

// A picture's file read whole, or why not (`refused` when it counts as missing, see PictureLook).
struct PictureBytes {
    QByteArray bytes;
    QString reason;
    bool refused = false;
    bool notAFile = false;  // a link, a pipe, a device or a folder stands at its name
};
PictureBytes readPictureBytes(const QString& path);

// The picture at `path` decoded at full size; null, with `why` set, when it cannot be (a link or
// a device is said as such).
QImage readImage(const QString& path, QString* why = nullptr);

// Decodes `path` scaled down (the JPEG reader scales while it decodes), measures it, makes the
// thumbnail at most `maxWidth` wide from it, and reads its Exif.
PictureLook readPicture(const QString& path, int maxWidth = kThumbnailWidth);

// The Exif exposure of `path`; absent when there is none or it cannot be read.
std::optional<ExifValues> readExif(const QString& path);

}  // namespace quorbel::shoot
