#pragma once
// Reads what the shoot needs of a saved picture: a small thumbnail for the ring, the shares the
// bracket check measures on it, and the exposure the camera wrote into its Exif. Slow (it reads
// the file): callers run it off the user-interface thread.

#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>

namespace quorbel::shoot {

constexpr int kThumbnailWidth = 256;  // at most, in pixels
// The bracket check's shares are measured on the picture decoded at the smallest of a half, a
// quarter or an eighth of its size that is at least this wide, where the sun still shows.
constexpr int kMeasureWidth = 640;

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
    double clippedPercent = 0;  // measured as kMeasureWidth says
    double blackPercent = 0;
    double sunPercent = 0;      // the part of clippedPercent that is a clipped sun, see BracketCheck
    std::optional<ExifValues> exif;  // absent when the file carries none that can be read
};

// Decodes `path` scaled down (the JPEG reader scales while it decodes), measures it, makes the
// thumbnail at most `maxWidth` wide from it, and reads its Exif.
PictureLook readPicture(const QString& path, int maxWidth = kThumbnailWidth);

// The Exif exposure of `path`; absent when there is none or it cannot be read.
std::optional<ExifValues> readExif(const QString& path);

}  // namespace quorbel::shoot
