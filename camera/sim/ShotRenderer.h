#pragma once
// What the simulated camera records for one shot: a view of the simulated world from the shot's
// direction through its lens (a pinhole, or an equidistant full-frame fisheye), exposed by the shot's shutter, aperture and ISO codes,
// written as a camera would, a JPEG with Exif and, for raw qualities, a 16-bit PNG of linear
// sensor data.

#include "camera/sim/World.h"
#include "ring/LensMaths.h"

#include <QByteArray>
#include <QDateTime>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace quorbel::sim {

// The curve the camera writes its JPEGs with: plain sRGB, or a picture style's S-shaped "filmic"
// curve, with a toe that deepens the shadows and a shoulder that rolls the highlights off softly.
enum class Tone { Srgb, Filmic };

// The tone's name on the command line ("srgb", "filmic"), and the tone a name gives; false for
// an unknown name.
const char* toneName(Tone tone);
bool toneFromName(const std::string& name, Tone& tone);

// The JPEG's value, 0..1 before it is made a byte, for a white-balanced linear value 0..1.
double tonedValue(Tone tone, double linear);

// The camera's settings at the moment of the shot, as codes.
struct ShotSettings {
    std::uint32_t imageQuality = 0x00120000;  // Large Normal
    std::uint32_t whiteBalance = 0;           // Auto
    std::uint32_t isoSpeed = 0x48;            // ISO 100
    std::uint32_t meteringMode = 3;           // Evaluative
    std::uint32_t aperture = 0x30;            // f/5.6
    std::uint32_t shutterSpeed = 0x63;        // 1/40 s
    std::uint32_t shootingMode = 3;           // manual
    QDateTime taken;
    // Where the camera looked and through which lens, as the shot began.
    double yawDegrees = 0;    // 0 at the centre of the world's panorama, growing to the right
    double pitchDegrees = 0;  // up is positive
    double focalMm = 18;      // behind a sensor 22.2 mm wide
    ring::LensType lensType = ring::LensType::Rectilinear;
    WorldPoint sun = World::sun();  // where the world's sun stands
    Tone tone = Tone::Srgb;   // the picture style's curve; the Exif's contrast says which (filmic: hard)
};

struct RecordedFile {
    std::string name;
    QByteArray content;
};

using ring::kSensorWidthMm;

// A pixel's linear value is radiance x seconds x ISO / 100 / f-number^2 x kExposureScale, clipped
// at 1: the sky near the zenith (18) is 18 % grey at 1/40 s, f/5.6, ISO 100, so the world's
// ~20 stops overflow any single frame at both ends.
constexpr double kExposureScale = 12.5;

using ring::focalLength35mm;

// Pixel size of a picture: size class 0 Large (3072x2048), 1 Medium, 2 Small, times `scale`.
QSize pictureSize(int sizeClass, double scale);

// Camera file name of picture `number`: "IMG_0001.JPG" for 1 and "JPG".
std::string cameraFileName(int number, const char* extension);

// The files one shot records, JPEG first. Empty when `cancel` was raised meanwhile or the
// picture could not be encoded. `error` says what went wrong, also when a file was kept
// without its Exif.
std::vector<RecordedFile> recordShot(const ShotSettings& settings, int number, double scale,
                                     const std::atomic<bool>& cancel, QString& error);

}  // namespace quorbel::sim
