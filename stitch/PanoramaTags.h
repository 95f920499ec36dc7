#pragma once
// What viewers and renderers read of a finished panorama. The JPEG carries the base frame's
// Exif (camera, lens, date, exposure) and the photo-sphere XMP tags that 360° viewers and sharing
// sites look for; the EXR carries OpenEXR's standard environment-map attribute (latitude-longitude)
// and the camera and the date it was shot.

#include <QDateTime>
#include <QString>

#include <ImfForward.h>

namespace quorbel::stitch {

// The camera's words about the base frame; empty where its Exif says nothing.
struct ShotTags {
    QString make;
    QString model;
    QString lens;
    QDateTime taken;
};

// Read from the picture at `path`, opened as every picture is (see base::FolderFile).
ShotTags shotTagsOf(const QString& path);

// Gives the JPEG at `jpegPath` (an equirectangular panorama of the whole sphere) the Exif of the
// picture at `baseFramePath`, its sizes made the panorama's and its thumbnail and orientation
// dropped, and the photo-sphere XMP tags. False with `error` set when it cannot be written.
bool tagPanoramaJpeg(const QString& jpegPath, const QString& baseFramePath, QString& error);

// Adds the latitude-longitude environment map and the shot's camera and date to `header`.
void tagPanoramaExr(Imf::Header& header, const ShotTags& shot);

}  // namespace quorbel::stitch
