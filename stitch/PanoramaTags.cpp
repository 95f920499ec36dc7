/*
 * Carries the shooting details of one camera frame over to the finished panorama, in both its JPEG
 * and its EXR form. The frame's EXIF is parsed from its bytes by one helper; the JPEG path copies
 * that EXIF almost whole, while the EXR path takes a few fields already picked out into ShotTags.
 * Both outputs are also marked as a latitude-longitude picture. A frame without readable metadata
 * is no error: its fields stay empty and are left out.
 */
#include "stitch/PanoramaTags.h"

#include "shoot/PictureReader.h"

#include <QFile>

#include <ImfEnvmapAttribute.h>
#include <ImfHeader.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>

#include <exiv2/exiv2.hpp>

#include <memory>

namespace quorbel::stitch {

namespace {

// A missing key gives an empty string, the same as a blank value, so callers need only one test.
QString exifText(const Exiv2::ExifData& exif, const char* key)
{
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? QString() : QString::fromStdString(it->toString()).trimmed();
}

// The base frame's metadata, read from its bytes; null when it has none Exiv2 can read.
Exiv2::Image::AutoPtr metadataOf(const QString& path)
{
    const shoot::PictureBytes read = shoot::readPictureBytes(path);
    if (!read.reason.isEmpty() || read.bytes.isEmpty())
        return {};
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(read.bytes.constData()), long(read.bytes.size()));
        // Parsed here while `read` still holds the bytes; callers use only the parsed EXIF of the
        // returned image.
        image->readMetadata();
        return image;
    } catch (const Exiv2::AnyError&) {
        return {};
    }
}

}  // namespace

ShotTags shotTagsOf(const QString& path)
{
    ShotTags tags;
    const auto image = metadataOf(path);
    if (image.get() == nullptr)
        return tags;
    const Exiv2::ExifData& exif = image->exifData();
    tags.make = exifText(exif, "Exif.Image.Make");
    tags.model = exifText(exif, "Exif.Image.Model");
    tags.lens = exifText(exif, "Exif.Photo.LensModel");
    // A missing or malformed date gives an invalid QDateTime, which tagPanoramaExr tests before
    // writing it.
    tags.taken = QDateTime::fromString(exifText(exif, "Exif.Photo.DateTimeOriginal"), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    return tags;
}

// Rewrites the JPEG's metadata in place. On an Exiv2 error it returns false with the message in
// `error`, which is left untouched on success.
bool tagPanoramaJpeg(const QString& jpegPath, const QString& baseFramePath, QString& error)
{
    try {
        auto panorama = Exiv2::ImageFactory::open(QFile::encodeName(jpegPath).toStdString());
        panorama->readMetadata();
        const long width = long(panorama->pixelWidth()), height = long(panorama->pixelHeight());
        Exiv2::ExifData exif;
        // Without base metadata `exif` stays empty, and the JPEG still gets its size, software and
        // sphere tags.
        if (const auto base = metadataOf(baseFramePath); base.get() != nullptr)
            exif = base->exifData();
        // The frame's own thumbnail, orientation and sizes would describe the frame, not the panorama.
        Exiv2::ExifThumb(exif).erase();
        for (const char* key : {"Exif.Image.Orientation", "Exif.Image.ImageWidth", "Exif.Image.ImageLength",
                                "Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension"}) {
            if (const auto it = exif.findKey(Exiv2::ExifKey(key)); it != exif.end())
                exif.erase(it);
        }
        exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
        exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
        exif["Exif.Image.Software"] = std::string("Quorbel");
        // Replaces the JPEG's EXIF as a whole, whereas the XMP below starts from what the file
        // already has.
        panorama->setExifData(exif);

        // The whole sphere, nothing cropped: the photo-sphere tags viewers read.
        Exiv2::XmpData xmp = panorama->xmpData();
        xmp["Xmp.GPano.ProjectionType"] = std::string("equirectangular");
        xmp["Xmp.GPano.UsePanoramaViewer"] = std::string("True");
        // Full and cropped sizes are equal and both offsets zero: an 8000 by 4000 JPEG says 8000
        // by 4000 twice.
        xmp["Xmp.GPano.FullPanoWidthPixels"] = int32_t(width);
        xmp["Xmp.GPano.FullPanoHeightPixels"] = int32_t(height);
        xmp["Xmp.GPano.CroppedAreaImageWidthPixels"] = int32_t(width);
        xmp["Xmp.GPano.CroppedAreaImageHeightPixels"] = int32_t(height);
        xmp["Xmp.GPano.CroppedAreaLeftPixels"] = int32_t(0);
        xmp["Xmp.GPano.CroppedAreaTopPixels"] = int32_t(0);
        panorama->setXmpData(xmp);
        // The setters change only the image in memory; this call writes the file.
        panorama->writeMetadata();
        return true;
    } catch (const Exiv2::AnyError& e) {
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
}

// Changes only the header, so call it before the output file is created from that header.
void tagPanoramaExr(Imf::Header& header, const ShotTags& shot)
{
    Imf::addEnvmap(header, Imf::ENVMAP_LATLONG);
    // OpenEXR's date form, "YYYY:MM:DD hh:mm:ss", local time as the camera wrote it.
    if (shot.taken.isValid())
        Imf::addCapDate(header, shot.taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toStdString());
    for (const auto& [name, value] : {std::pair{"cameraMake", shot.make}, std::pair{"cameraModel", shot.model},
                                      std::pair{"lensModel", shot.lens}})
        if (!value.isEmpty())
            header.insert(name, Imf::StringAttribute(value.toStdString()));
}

}  // namespace quorbel::stitch
