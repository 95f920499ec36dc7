#include "camera/sim/ShotRenderer.h"

#include "camera/CameraCodes.h"
#include "camera/sim/ParallelRows.h"
#include "camera/sim/World.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace quorbel::sim {

namespace {

constexpr int kJpegQualityNormal = 75;
constexpr int kJpegQualityFine = 92;
// Qt's PNG writer turns quality 85 into zlib level 1: noisy 16-bit data hardly compresses
// further, and level 9 (its default) takes seconds per picture.
constexpr int kPngQuality = 85;
constexpr double kDegrees = 180.0 / 3.14159265358979323846;

constexpr float kDegreesFloat = static_cast<float>(kDegrees);

struct Rgb {
    float r, g, b;
};

// atan for 0 <= t <= 1 to single precision: a short series after folding onto |z| <= tan(pi/8).
float atanUnitFloat(float t)
{
    const bool folded = t > 0.41421356f;
    const float z = folded ? (t - 1.0f) / (t + 1.0f) : t;
    const float z2 = z * z;
    const float p = z * (1.0f + z2 * (-1.0f / 3 + z2 * (1.0f / 5 + z2 * (-1.0f / 7 + z2 * (1.0f / 9 + z2 * (-1.0f / 11
                    + z2 * (1.0f / 13 + z2 * (-1.0f / 15))))))));
    return folded ? 0.78539816f + p : p;
}

// The S-shaped picture style: a logistic contrast curve laid over the sRGB encoding and scaled to
// keep black at 0 and the sensor's saturation at 1. Its slope is ~0.5 at black (the toe), ~1.5
// at mid-grey and ~0.33 at white (the shoulder); it rises everywhere, so every value stays
// distinct for an HDR merge to undo.
constexpr double kFilmicContrast = 5.0;
constexpr double kFilmicPivot = 0.45;

double srgbEncoded(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

double filmicEncoded(double linear)
{
    auto logistic = [](double t) { return 1.0 / (1.0 + std::exp(-kFilmicContrast * (t - kFilmicPivot))); };
    const double low = logistic(0.0), high = logistic(1.0);
    return (logistic(srgbEncoded(linear)) - low) / (high - low);
}

// A tone curve for linear values 0..1, sampled finely enough for the deepest shadows.
class ToneCurve {
public:
    static constexpr int kSize = 16384;

    explicit ToneCurve(Tone tone)
    {
        for (int i = 0; i < kSize; ++i) {
            const double y = tonedValue(tone, double(i) / (kSize - 1));
            table_[i] = static_cast<std::uint8_t>(std::lround(y * 255.0));
        }
    }

    // Where a linear value falls in the table, and the value there.
    static std::int32_t index(float linear)
    {
        return static_cast<std::int32_t>(std::clamp(linear, 0.0f, 1.0f) * (kSize - 1) + 0.5f);
    }
    std::uint8_t operator[](std::int32_t index) const { return table_[index]; }

private:
    std::array<std::uint8_t, kSize> table_{};
};

const ToneCurve& toneCurve(Tone tone)
{
    static const ToneCurve srgb(Tone::Srgb);
    static const ToneCurve filmic(Tone::Filmic);
    return tone == Tone::Filmic ? filmic : srgb;
}

// What the sensor adds to a picture: its exposure factor and its noise.
struct Sensor {
    float exposure;
    float noiseFloor;  // the noise's standard deviation in the dark
    float shotNoise;   // and its growth with the square root of the signal
    std::uint32_t seed;
};

struct WhiteBalanceInfo {
    std::uint32_t code;
    Rgb gain;               // the tint a daylight scene takes under this setting
    std::uint16_t lightSource;  // Exif LightSource
};

// Auto and Daylight leave the daylight scene neutral; the others tint it as a camera would.
constexpr std::array<WhiteBalanceInfo, 8> kWhiteBalances{{
    {0, {1.0f, 1.0f, 1.0f}, 0},       // Auto
    {1, {1.0f, 1.0f, 1.0f}, 1},       // Daylight
    {8, {1.10f, 1.0f, 0.86f}, 11},    // Shade
    {2, {1.06f, 1.0f, 0.92f}, 10},    // Cloudy
    {3, {0.78f, 0.94f, 1.30f}, 3},    // Tungsten
    {4, {0.90f, 1.0f, 1.12f}, 15},    // White fluorescent
    {5, {1.03f, 1.0f, 0.96f}, 4},     // Flash
    {6, {1.0f, 1.0f, 1.0f}, 255},     // Custom
}};

const WhiteBalanceInfo& whiteBalanceInfo(std::uint32_t code)
{
    for (const auto& wb : kWhiteBalances)
        if (wb.code == code)
            return wb;
    return kWhiteBalances[0];
}

// Exif MeteringMode for the camera's metering codes: evaluative, partial, centre-weighted.
std::uint16_t exifMeteringMode(std::uint32_t code)
{
    switch (code) {
    case 3: return 5;
    case 4: return 6;
    case 5: return 2;
    default: return 0;
    }
}

// Exif ExposureProgram for the camera's shooting modes, as the panel names them: aperture
// priority, shutter priority, program, manual, bulb (manual), the depth-of-field modes (creative),
// full auto (program), night, sports (action), portrait, landscape, close-up; 0 for the rest.
std::uint16_t exifExposureProgram(std::uint32_t mode)
{
    constexpr std::array<std::uint16_t, 15> programs{3, 4, 2, 1, 1, 5, 5, 5, 0, 2, 0, 6, 7, 8, 0};
    return mode < programs.size() ? programs[mode] : 0;
}

Exiv2::URational exposureTimeRational(double seconds)
{
    if (seconds > 0.0 && seconds < 1.0) {
        const double inverse = 1.0 / seconds;
        const long n = std::lround(inverse);
        if (n > 0 && std::abs(inverse - double(n)) < 0.02 * inverse)
            return {1, static_cast<std::uint32_t>(n)};
    }
    const long thousandths = std::max(1L, std::lround(seconds * 1000.0));
    const long g = std::gcd(thousandths, 1000L);
    return {static_cast<std::uint32_t>(thousandths / g), static_cast<std::uint32_t>(1000 / g)};
}

// Writes the shot's Exif into an encoded JPEG or PNG held in memory.
bool addExif(QByteArray& file, const ShotSettings& s, QSize size, bool linear, QString& error)
{
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(file.constData()), file.size());
        if (image.get() == nullptr) {
            error = QStringLiteral("Exif: unknown image format");
            return false;
        }
        const std::string stamp = s.taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toStdString();
        const auto& wb = whiteBalanceInfo(s.whiteBalance);
        const int iso = std::clamp(codes::isoValue(s.isoSpeed), 1, 65535);

        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Quorbel";
        exif["Exif.Image.Model"] = "Simulated Camera";
        exif["Exif.Image.Software"] = "Quorbel";
        exif["Exif.Image.Orientation"] = std::uint16_t(1);
        exif["Exif.Image.DateTime"] = stamp;
        exif["Exif.Photo.ExposureTime"] = exposureTimeRational(codes::shutterSeconds(s.shutterSpeed));
        exif["Exif.Photo.FNumber"] = Exiv2::URational(
            static_cast<std::uint32_t>(std::lround(codes::apertureFNumber(s.aperture) * 10.0)), 10);
        exif["Exif.Photo.ExposureProgram"] = exifExposureProgram(s.shootingMode);
        exif["Exif.Photo.ISOSpeedRatings"] = static_cast<std::uint16_t>(iso);
        exif["Exif.Photo.DateTimeOriginal"] = stamp;
        exif["Exif.Photo.DateTimeDigitized"] = stamp;
        exif["Exif.Photo.MeteringMode"] = exifMeteringMode(s.meteringMode);
        exif["Exif.Photo.WhiteBalance"] = std::uint16_t(s.whiteBalance == 0 ? 0 : 1);
        if (wb.lightSource != 0)
            exif["Exif.Photo.LightSource"] = wb.lightSource;
        // The picture style, as cameras write it: a curve measured for one is not another's.
        exif["Exif.Photo.Contrast"] = std::uint16_t(s.tone == Tone::Filmic ? 2 : 0);  // hard, normal
        // The lens, with its 35 mm equivalent, from which stitchers take the field of view.
        exif["Exif.Photo.FocalLength"] = Exiv2::URational(
            static_cast<std::uint32_t>(std::lround(std::clamp(s.focalMm, 0.0, 1.0e5) * 10.0)), 10);
        exif["Exif.Photo.FocalLengthIn35mmFilm"] = static_cast<std::uint16_t>(focalLength35mm(s.focalMm));
        // The 35 mm figure is a whole number, some 1 % off at short lenses; the sensor's size, as
        // pixels a centimetre, gives stitchers the exact field of view.
        const auto perCentimetre = Exiv2::URational(static_cast<std::uint32_t>(size.width()) * 100u,
                                                    static_cast<std::uint32_t>(std::lround(kSensorWidthMm * 10.0)));
        exif["Exif.Photo.FocalPlaneXResolution"] = perCentimetre;
        exif["Exif.Photo.FocalPlaneYResolution"] = perCentimetre;
        exif["Exif.Photo.FocalPlaneResolutionUnit"] = std::uint16_t(3);
        exif["Exif.Photo.ColorSpace"] = std::uint16_t(linear ? 0xFFFF : 1);
        exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(size.width());
        exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(size.height());
        image->setExifData(exif);
        image->writeMetadata();

        Exiv2::BasicIo& io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        QByteArray out(static_cast<qsizetype>(io.size()), Qt::Uninitialized);
        if (static_cast<qsizetype>(io.read(reinterpret_cast<Exiv2::byte*>(out.data()), out.size())) != out.size()) {
            error = QStringLiteral("Exif: short read of the written picture");
            return false;
        }
        file = std::move(out);
        return true;
    } catch (const std::exception& e) {
        error = QStringLiteral("Exif: %1").arg(QString::fromLocal8Bit(e.what()));
        return false;
    }
}

bool encode(const QImage& image, const char* format, int quality, QByteArray& out, QString& error)
{
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image)) {
        error = QStringLiteral("%1 encoding failed: %2").arg(QLatin1String(format), writer.errorString());
        return false;
    }
    return true;
}

// Where the processor has them (AVX2), the row passes below run eight pixels at a time; others
// take the same sums four at a time. Floating-point contraction is off for this file, so both
// give the same picture. The ThreadSanitizer build keeps one path: the choice is made while the
// program is loaded, before that checker's runtime is ready, and its checked code would crash there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QUORBEL_ROW_PASS __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define QUORBEL_ROW_PASS
#endif

// A level picture's rays along a row whose height on the image plane is |up| <= 1: each pixel's
// pitch in degrees, its sine and cosine. Single precision is ample here: it places a ray to a
// few millionths of a degree, a thousandth of the finest texture's texel.
QUORBEL_ROW_PASS void levelRays(int width, double up, const float* level, const float* levelSquared,
                                const float* inverseLevel, float* sinPitches, float* cosPitches, double* pitches)
{
    const float upFloat = static_cast<float>(up);
    const float upSquared = static_cast<float>(up * up);
    for (int x = 0; x < width; ++x) {
        const float inverse = 1.0f / std::sqrt(levelSquared[x] + upSquared);
        sinPitches[x] = upFloat * inverse;
        cosPitches[x] = level[x] * inverse;
    }
    for (int x = 0; x < width; ++x) {
        const float t = upFloat * inverseLevel[x];  // the pitch's tangent
        pitches[x] = std::copysign(atanUnitFloat(std::abs(t)), t) * kDegreesFloat;
    }
}

// The exposure: radiance to linear sensor values with the sensor's noise, in place.
QUORBEL_ROW_PASS void expose(int width, std::uint32_t y, const Sensor& sensor, float* red, float* green, float* blue)
{
    const float exposure = sensor.exposure, noiseFloor = sensor.noiseFloor, shotNoise = sensor.shotNoise;
    const std::uint32_t seed = sensor.seed;
    for (int x = 0; x < width; ++x) {
        const float r = red[x] * exposure, g = green[x] * exposure, b = blue[x] * exposure;
        const float n = hash01(std::uint32_t(x), y, seed);
        const float sigma = noiseFloor + shotNoise * std::sqrt(std::clamp(g, 0.0f, 1.0f));
        const float noise = (n - 0.5f) * 3.46f * sigma;  // uniform, standard deviation sigma
        red[x] = r + noise;
        green[x] = g + noise * 0.8f;
        blue[x] = b + noise * 1.2f;
    }
}

// Where the white-balanced linear values fall in the tone curve.
QUORBEL_ROW_PASS void toneIndices(int width, Rgb tint, const float* red, const float* green, const float* blue,
                                  std::int32_t* redIndex, std::int32_t* greenIndex, std::int32_t* blueIndex)
{
    for (int x = 0; x < width; ++x) {
        redIndex[x] = ToneCurve::index(red[x] * tint.r);
        greenIndex[x] = ToneCurve::index(green[x] * tint.g);
        blueIndex[x] = ToneCurve::index(blue[x] * tint.b);
    }
}

#undef QUORBEL_ROW_PASS

}  // namespace

const char* toneName(Tone tone)
{
    return tone == Tone::Filmic ? "filmic" : "srgb";
}

bool toneFromName(const std::string& name, Tone& tone)
{
    for (const Tone candidate : {Tone::Srgb, Tone::Filmic}) {
        if (name == toneName(candidate)) {
            tone = candidate;
            return true;
        }
    }
    return false;
}

double tonedValue(Tone tone, double linear)
{
    const double x = std::clamp(linear, 0.0, 1.0);
    return std::clamp(tone == Tone::Filmic ? filmicEncoded(x) : srgbEncoded(x), 0.0, 1.0);
}

QSize pictureSize(int sizeClass, double scale)
{
    static constexpr std::array<QSize, 3> sizes{QSize(3072, 2048), QSize(2048, 1365), QSize(1536, 1024)};
    const QSize full = sizes[std::clamp(sizeClass, 0, 2)];
    return {std::max(1, int(std::lround(full.width() * scale))), std::max(1, int(std::lround(full.height() * scale)))};
}

std::string cameraFileName(int number, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.%s", number, extension);
    return name;
}

std::vector<RecordedFile> recordShot(const ShotSettings& settings, int number, double scale,
                                     const std::atomic<bool>& cancel, QString& error)
{
    const codes::QualityInfo quality = codes::qualityInfo(settings.imageQuality);
    const QSize size = pictureSize(quality.size, scale);
    const int width = size.width();
    const int height = size.height();

    const double fNumber = codes::apertureFNumber(settings.aperture);
    const double isoGain = codes::isoValue(settings.isoSpeed) / 100.0;
    const float exposure = static_cast<float>(codes::shutterSeconds(settings.shutterSpeed) * isoGain
                                              / (fNumber * fNumber) * kExposureScale);
    // Sensor noise grows with the ISO gain and, as shot noise, with the signal.
    const Sensor sensor{exposure, static_cast<float>(0.0008 * std::sqrt(isoGain)),
                        static_cast<float>(0.004 * std::sqrt(isoGain)), static_cast<std::uint32_t>(number)};
    const Rgb tint = whiteBalanceInfo(settings.whiteBalance).gain;
    const ToneCurve& curve = toneCurve(settings.tone);

    QImage picture;
    QImage raw;
    if (quality.jpeg)
        picture = QImage(size, QImage::Format_RGB888);
    if (quality.raw)
        raw = QImage(size, QImage::Format_RGBX64);
    if ((quality.jpeg && picture.isNull()) || (quality.raw && raw.isNull())) {
        error = QStringLiteral("no memory for a %1x%2 picture").arg(width).arg(height);
        return {};
    }

    // A lens looking along (yaw, pitch): pixel centres to rays, the row direction level.
    const double focal = std::clamp(settings.focalMm, 1.0, 10000.0);
    const double focalPixels = width * focal / kSensorWidthMm;
    const bool fisheye = settings.lensType == ring::LensType::Fisheye;
    const World& world = World::instance(settings.sun);
    const World::Detail detail = world.detailFor(kDegrees / focalPixels);
    const double yaw = settings.yawDegrees / kDegrees;
    const double pitch = settings.pitchDegrees / kDegrees;
    const double cosYaw = std::cos(yaw), sinYaw = std::sin(yaw);
    const double cosPitch = std::cos(pitch), sinPitch = std::sin(pitch);
    std::vector<double> across(width);
    for (int x = 0; x < width; ++x)
        across[x] = (x + 0.5 - 0.5 * width) / focalPixels;

    // Looking level, each column keeps one yaw and only the pitch changes down it: the common
    // case, worth its own path.
    const bool level = settings.pitchDegrees == 0.0 && !fisheye;
    std::vector<double> columnLevel(width);
    std::vector<float> columnLevelFloat(width), columnLevelSquared(width), columnInverseLevel(width);
    std::vector<World::Column> columns(level ? width : 0);
    for (int x = 0; x < width && level; ++x) {
        const double a = across[x];
        double yawDegrees = settings.yawDegrees + std::atan(a) * kDegrees;
        yawDegrees -= 360.0 * std::floor((yawDegrees + 180.0) / 360.0);
        columnLevel[x] = std::sqrt(1.0 + a * a);
        columnLevelFloat[x] = static_cast<float>(columnLevel[x]);
        columnLevelSquared[x] = static_cast<float>(1.0 + a * a);
        columnInverseLevel[x] = static_cast<float>(1.0 / columnLevel[x]);
        columns[x] = world.column(yawDegrees, detail);
    }

    // A row is made in passes, each a plain loop over the row the compiler can run several
    // pixels at a time: the rays, the world along them, the exposure, the camera's bytes.
    forRowsOnTwoThreads(height, cancel, [&](int first, int last) {
        const int width = size.width();  // a local: the loops' stores cannot change it
        std::vector<double> pitches(width);
        std::vector<float> sinPitches(width), cosPitches(width);
        std::vector<float> red(width), green(width), blue(width);
        std::vector<std::int32_t> redIndex(width), greenIndex(width), blueIndex(width);
        for (int y = first; y < last; ++y) {
            const double up = (0.5 * height - (y + 0.5)) / focalPixels;
            if (level) {
                // The pitch is atan(up / level); the ratio is at most 1 wherever |up| is.
                if (std::abs(up) <= 1.0) {
                    levelRays(width, up, columnLevelFloat.data(), columnLevelSquared.data(), columnInverseLevel.data(),
                              sinPitches.data(), cosPitches.data(), pitches.data());
                } else {
                    const float upSquared = static_cast<float>(up * up);
                    for (int x = 0; x < width; ++x) {
                        const float inverse = 1.0f / std::sqrt(columnLevelSquared[x] + upSquared);
                        sinPitches[x] = static_cast<float>(up) * inverse;
                        cosPitches[x] = columnLevelFloat[x] * inverse;
                        pitches[x] = atan2Degrees(up, columnLevel[x]);
                    }
                }
                world.radiance(columns.data(), pitches.data(), sinPitches.data(), cosPitches.data(), width, red.data(),
                               green.data(), blue.data());
            } else if (fisheye) {
                // Equidistant: a pixel's distance from the centre, over the focal length, is its
                // angle from the axis; past 90 degrees it looks behind the camera.
                for (int x = 0; x < width; ++x) {
                    const double a = across[x];
                    const double angle = std::sqrt(a * a + up * up);
                    const double along = angle > 0.0 ? std::sin(angle) / angle : 1.0;
                    const double cx = a * along, cy = up * along, cz = std::cos(angle);
                    const double y = cy * cosPitch + cz * sinPitch;
                    const double z = cz * cosPitch - cy * sinPitch;
                    const Radiance r = world.radiance(rayFromVector(cx * cosYaw + z * sinYaw, y, z * cosYaw - cx * sinYaw), detail);
                    red[x] = r.r;
                    green[x] = r.g;
                    blue[x] = r.b;
                }
            } else {
                const double rowY = up * cosPitch + sinPitch;
                const double rowZ = cosPitch - up * sinPitch;
                for (int x = 0; x < width; ++x) {
                    const double a = across[x];
                    const Radiance r =
                        world.radiance(rayFromVector(a * cosYaw + rowZ * sinYaw, rowY, rowZ * cosYaw - a * sinYaw), detail);
                    red[x] = r.r;
                    green[x] = r.g;
                    blue[x] = r.b;
                }
            }
            expose(width, std::uint32_t(y), sensor, red.data(), green.data(), blue.data());
            if (quality.raw) {
                auto* rawLine = reinterpret_cast<QRgba64*>(raw.scanLine(y));
                auto sixteenBits = [](float value) {
                    return static_cast<quint16>(std::clamp(value, 0.0f, 1.0f) * 65535.0f + 0.5f);
                };
                for (int x = 0; x < width; ++x)
                    rawLine[x] = QRgba64::fromRgba64(sixteenBits(red[x]), sixteenBits(green[x]), sixteenBits(blue[x]), 0xFFFF);
            }
            if (quality.jpeg) {
                toneIndices(width, tint, red.data(), green.data(), blue.data(), redIndex.data(), greenIndex.data(),
                            blueIndex.data());
                std::uint8_t* jpegLine = picture.scanLine(y);
                for (int x = 0; x < width; ++x) {
                    jpegLine[3 * x] = curve[redIndex[x]];
                    jpegLine[3 * x + 1] = curve[greenIndex[x]];
                    jpegLine[3 * x + 2] = curve[blueIndex[x]];
                }
            }
        }
    });
    if (cancel.load(std::memory_order_relaxed))
        return {};

    std::vector<RecordedFile> files;
    if (quality.jpeg) {
        RecordedFile jpeg{cameraFileName(number, "JPG"), {}};
        if (!encode(picture, "jpeg", quality.fine ? kJpegQualityFine : kJpegQualityNormal, jpeg.content, error))
            return {};
        addExif(jpeg.content, settings, size, false, error);  // without Exif the picture is still worth keeping
        files.push_back(std::move(jpeg));
    }
    if (quality.raw) {
        RecordedFile png{cameraFileName(number, "PNG"), {}};
        if (!encode(raw, "png", kPngQuality, png.content, error))
            return {};
        addExif(png.content, settings, size, true, error);
        files.push_back(std::move(png));
    }
    return files;
}

}  // namespace quorbel::sim
