/*
 * Turns a picture's path into its bytes, a full-size image, its Exif values or a measured look
 * with a thumbnail. Every public reader gets the file through readPictureBytes, and a reason that
 * is not empty means there is nothing to decode. From there on the work is done in memory, so
 * readPicture decodes the image and parses the Exif from the same bytes, read once. No state is
 * kept between calls.
 */
#include "shoot/PictureReader.h"

#include "base/FolderFile.h"
#include "base/WholeFile.h"
#include "shoot/BracketCheck.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <exiv2/exiv2.hpp>

#include <algorithm>

namespace quorbel::shoot {

namespace {

// A missing key, an entry without components and a zero denominator all give 0, which ExifValues
// takes as not written; 1/250 gives 0.004.
double rationalValue(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() == 0)
        return 0;
    const Exiv2::Rational r = it->toRational(0);
    return r.second != 0 ? double(r.first) / double(r.second) : 0;
}

long longValue(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() || it->count() == 0 ? 0 : it->toLong(0);
}

// Text in any other form gives a null or invalid date, not an error.
QDateTime dateValue(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end())
        return {};
    return QDateTime::fromString(QString::fromStdString(it->toString()).trimmed(), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

// A JPEG ends with its end-of-image marker; one cut short does not, and Qt's reader would fill
// the missing part with grey and call it read. Padding some cameras add after it is allowed.
bool jpegEndsWhole(const QByteArray& bytes)
{
    // The marker must lie within these last bytes, so up to 254 bytes of padding are allowed after
    // it. A tail of padding alone is stripped to nothing and counts as cut short.
    constexpr qsizetype kTail = 256;
    QByteArray tail = bytes.right(kTail);
    while (!tail.isEmpty() && (tail.back() == '\0' || tail.back() == '\xff'))
        tail.chop(1);
    return tail.endsWith("\xff\xd9");
}

std::optional<ExifValues> exifOf(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()));
        if (image.get() == nullptr)
            return std::nullopt;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty())
            return std::nullopt;
        // The values are read inside the try as well: if one of them throws, those already set are
        // dropped and the caller gets none.
        ExifValues values;
        values.exposureSeconds = rationalValue(exif, "Exif.Photo.ExposureTime");
        values.fNumber = rationalValue(exif, "Exif.Photo.FNumber");
        values.iso = int(longValue(exif, "Exif.Photo.ISOSpeedRatings"));
        values.focalMm = rationalValue(exif, "Exif.Photo.FocalLength");
        values.taken = dateValue(exif, "Exif.Photo.DateTimeOriginal");
        return values;
    } catch (const std::exception&) {
        // A file Exiv2 does not know, or damaged metadata: what Quorbel set stands instead.
        return std::nullopt;
    }
}

}  // namespace

PictureBytes readPictureBytes(const QString& path)
{
    PictureBytes read;
    const base::FolderFile file = base::FolderFile::open(path);
    if (!file.isOpen()) {
        // An absent file is refused but not notAFile, an unreadable one is neither, and whatever
        // else kept it from opening is both. Failures while reading, further down, set only the
        // reason.
        read.refused = file.found() != base::FolderFile::Found::Unreadable;
        read.notAFile = file.found() != base::FolderFile::Found::Absent && file.found() != base::FolderFile::Found::Unreadable;
        read.reason = file.reason();
        return read;
    }
    const int error = file.readAll(read.bytes, kLargestPicture);
    if (error == EFBIG)
        read.reason = QStringLiteral("it is larger than any picture Quorbel reads");
    else if (error != 0)
        read.reason = QStringLiteral("it cannot be read (%1)").arg(base::errorWords(error));
    return read;
}

QImage readImage(const QString& path, QString* why)
{
    const PictureBytes read = readPictureBytes(path);
    QImage image;
    if (read.reason.isEmpty() && !image.loadFromData(read.bytes))
        image = QImage();
    // Only the reason for something that is not a file is passed on; an absent, unreadable or too
    // large one gets the general words. On success `why` is emptied, so text from an earlier call
    // does not linger.
    if (why != nullptr)
        *why = read.notAFile ? read.reason : image.isNull() ? QStringLiteral("it cannot be read as an image") : QString();
    return image;
}


std::optional<ExifValues> readExif(const QString& path)
{
    const PictureBytes read = readPictureBytes(path);
    return read.reason.isEmpty() ? exifOf(read.bytes) : std::nullopt;
}

PictureLook readPicture(const QString& path, int maxWidth)
{
    PictureLook look;
    PictureBytes read = readPictureBytes(path);
    if (!read.reason.isEmpty()) {
        look.unreadableReason = read.reason;
        look.refused = read.refused;
        return look;
    }
    // The buffer reads from read.bytes without a copy, so the bytes must stay unchanged until it
    // is closed.
    QBuffer buffer(&read.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!reader.canRead()) {
        const QString suffix = QFileInfo(path).suffix();
        look.unreadableReason = reader.error() == QImageReader::UnsupportedFormatError
                                    ? QStringLiteral("Quorbel cannot show %1 files").arg(suffix.isEmpty() ? QStringLiteral("such") : suffix.toUpper())
                                    : reader.errorString();
    } else if (reader.format() == "jpeg" && !jpegEndsWhole(read.bytes)) {
        look.unreadableReason = QStringLiteral("the JPEG file is cut short");
    } else {
        // Measured at a power-of-two fraction of the full size, which the JPEG reader decodes
        // directly: a sun of a few hundred pixels is gone from a thumbnail.
        int fraction = 1;
        // With the default width, 6000 pixels halve to 3000, 1500 and 750, and stop at an eighth;
        // 4000 stop at a quarter, 1000 wide, because 500 would be under 640. Without a valid size
        // the picture is decoded whole.
        while (full.isValid() && fraction < 8 && full.width() / (2 * fraction) >= std::max(kMeasureWidth, maxWidth))
            fraction *= 2;
        // Rounded up, so a thin side never becomes 0: 3 pixels at an eighth give (3 + 7) / 8 = 1.
        // The size must be set before read().
        if (fraction > 1)
            reader.setScaledSize(QSize((full.width() + fraction - 1) / fraction, (full.height() + fraction - 1) / fraction));
        QImage image;
        // Qt hands back a partly decoded picture of a truncated JPEG with only a warning: a
        // picture that is not whole is not shown as if it were.
        if (!reader.read(&image) || image.isNull()) {
            look.unreadableReason = reader.errorString();
        } else {
            // Measured before the thumbnail is made, since smooth scaling mixes clipped pixels
            // with their darker neighbours.
            look.clippedPercent = clippedPercent(image);
            look.blackPercent = blackPercent(image);
            look.sunPercent = clippedSunPercent(image);
            // A narrower picture is not enlarged. The height follows the width: 1000 x 667 becomes
            // 256 x 170. It is worked out in 64 bits against overflow and kept at 1 or more for a
            // very flat picture.
            look.thumbnail = image.width() > maxWidth
                                 ? image.scaled(maxWidth, qMax(1, int(qint64(image.height()) * maxWidth / image.width())),
                                                Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                 : image;
        }
    }
    buffer.close();
    // Read even when decoding failed, so a format Qt cannot show can still give its exposure.
    look.exif = exifOf(read.bytes);
    return look;
}

}  // namespace quorbel::shoot
