/*
 * Renders one fixed scene as a simulated shot and returns it as picture files held in memory.
 * recordShot turns the settings into one exposure factor, noise levels and a tint, then asks Scene
 * for linear radiance row by row. Each noisy pixel goes unchanged in tone to a 16-bit PNG, through
 * the tint and ToneCurve to an 8-bit JPEG, or to both. The finished images are compressed by
 * encode, and addExif then rewrites those bytes with the shot's metadata. Scene texture and noise
 * come from a hash of position and seed, so equal inputs give equal pixels.
 */
#include "bench/PresentRenderer.h"

#include "camera/CameraCodes.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace quorbel::present {

namespace {

// The picture is made exactly as the simulated camera made it before its world.

// Exposure constant: radiance 300 (bright sky near the zenith) gives 18 % grey at 1/40 s, f/5.6,
// ISO 100, so the scene's ~17 stops overflow any single frame at both ends.
constexpr float kExposureScale = 0.75f;
constexpr int kJpegQualityNormal = 75;
constexpr int kJpegQualityFine = 92;
// Qt's PNG writer turns quality 85 into zlib level 1: noisy 16-bit data hardly compresses
// further, and level 9 (its default) takes seconds per picture.
constexpr int kPngQuality = 85;

// Linear light with no upper limit: the sun stays far above 1 after exposure, and clipping waits
// until a pixel is stored.
struct Rgb {
    float r, g, b;
};

Rgb operator*(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb mix(Rgb a, Rgb b, float t) { return a * (1.0f - t) + b * t; }

// A repeatable value in [0, 1) for integer coordinates; scene texture and sensor noise.
float hash01(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    // Unsigned arithmetic wraps by definition, which the hash relies on. A different multiplier
    // for each input keeps (x, y) and (y, x) from sharing a value.
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    // Multiplication carries only upwards, so the shifts bring high bits back down between the
    // steps; otherwise neighbouring cells would show patterns.
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return static_cast<float>(h) * (1.0f / 4294967296.0f);
}

// Texture in scene coordinates, so a picture looks the same at every pixel size.
float grain(float u, float v, float cellsU, float cellsV, std::uint32_t seed)
{
    // Truncation gives all points of a cell one value: with 700 cells, u = 0.5 falls in cell 350.
    // The coordinates must not be negative, which pixel centres guarantee.
    return hash01(static_cast<std::uint32_t>(u * cellsU), static_cast<std::uint32_t>(v * cellsV), seed);
}

// Linear scene radiance. u runs 0..1 left to right, v 0..1 top to bottom; the sun disc is about
// 1e5, the sky 3e2..2e3, lit ground 1e2, the shadowed house front, tree and shadows 1..15.
class Scene {
public:
    // The horizon depends on the column alone, so its sines are worked out once here instead of
    // once per pixel. Both sizes must be positive.
    Scene(int width, int height) : width_(width), height_(height), aspect_(float(width) / float(height))
    {
        u_.resize(width);
        horizon_.resize(width);
        for (int x = 0; x < width; ++x) {
            // Samples pixel centres: a width of 4 gives 0.125, 0.375, 0.625 and 0.875.
            const float u = (float(x) + 0.5f) / float(width);
            u_[x] = u;
            // The waves keep this between about 0.56 and 0.64, so neither horizon nor 1 - horizon,
            // both used as divisors below, comes near zero.
            horizon_[x] = 0.60f + 0.025f * std::sin(u * 7.0f + 1.0f) + 0.012f * std::sin(u * 23.0f + 0.3f);
        }
    }

    // The caller provides room for width_ values. Solid objects are tried first because they hide
    // whatever sky or ground lies behind them.
    void row(int y, Rgb* out) const
    {
        const float v = (float(y) + 0.5f) / float(height_);
        for (int x = 0; x < width_; ++x) {
            const float u = u_[x];
            const float horizon = horizon_[x];
            if (!solid(u, v, horizon, out[x]))
                out[x] = v < horizon ? sky(u, v, horizon) : ground(u, v, horizon);
        }
    }

private:
    // The tree and the house, both seen against the sun and so in their own shade.
    bool solid(float u, float v, float horizon, Rgb& c) const
    {
        // Scaling by the aspect ratio measures both distances in picture heights, so the crown
        // stays round in a wide picture.
        const float dx = (u - 0.16f) * aspect_;
        const float dy = v - 0.33f;
        const float d2 = dx * dx + dy * dy;
        // A cheap test that spares most pixels the atan2. The wavy radius reaches at most 0.14 *
        // 1.11 = 0.155, so this circle cuts nothing off.
        if (d2 < 0.17f * 0.17f) {
            const float angle = std::atan2(dy, dx);
            // The angle jumps from pi to -pi on one side; whole-number multiples of it make the
            // outline meet there without a seam.
            const float radius = 0.14f * (1.0f + 0.07f * std::sin(7.0f * angle) + 0.04f * std::sin(13.0f * angle + 1.0f));
            const float leaf = grain(u, v, 700.0f, 450.0f, 1);
            if (d2 < radius * radius && leaf > 0.07f) {  // a few gaps let the sky through
                c = Rgb{0.45f, 0.8f, 0.35f} * (6.0f * (0.5f + leaf));
                return true;
            }
        }
        // Tested after the crown, so leaves cover the trunk's top and the trunk shows through
        // their gaps. It runs 0.04 past the horizon to stand in the ground.
        if (std::abs(u - 0.16f) < 0.008f && v > 0.40f && v < horizon + 0.04f) {
            c = Rgb{0.7f, 0.55f, 0.4f} * 3.0f;
            return true;
        }
        // The half-width grows with the distance below the ridge, from 0 to 0.12 at v = 0.45. The
        // wall's half-width is 0.10, so the eaves overhang it by 0.02 on each side.
        if (v >= 0.33f && v < 0.45f && std::abs(u - 0.5f) < v - 0.33f) {
            // Each course of tiles is 1/160 of the picture high, and its top 15 % is darkened as a
            // joint.
            const float tiles = std::fmod(v * 160.0f, 1.0f) < 0.15f ? 0.6f : 1.0f;
            c = Rgb{1.2f, 0.55f, 0.45f} * (180.0f * tiles * (0.9f + 0.2f * grain(u, v, 300.0f, 160.0f, 2)));
            return true;
        }
        if (v >= 0.45f && v < 0.66f && u >= 0.40f && u < 0.60f) {
            // Door and windows lie inside the wall's rectangle, so they must be tested before the
            // plain wall colour.
            if (u >= 0.485f && u < 0.515f && v >= 0.54f)
                c = Rgb{0.8f, 0.8f, 0.85f} * 1.0f;  // open door, the darkest place
            else if (v >= 0.50f && v < 0.56f && u >= 0.42f && u < 0.46f)
                c = Rgb{1.4f, 1.0f, 0.55f} * 45.0f;  // a lamp behind the window
            else if (v >= 0.50f && v < 0.56f && u >= 0.54f && u < 0.58f)
                c = Rgb{0.7f, 0.75f, 0.8f} * 2.0f;
            else
                c = Rgb{0.95f, 0.88f, 0.8f} * (14.0f * (0.85f + 0.3f * grain(u, v, 200.0f, 500.0f, 3)));
            return true;
        }
        // Here c has not been written; row() fills the pixel with sky or ground.
        return false;
    }

    Rgb sky(float u, float v, float horizon) const
    {
        const float t = std::clamp(v / horizon, 0.0f, 1.0f);
        Rgb c = Rgb{0.45f + 0.4f * t, 0.7f + 0.22f * t, 1.35f - 0.25f * t} * (350.0f + 850.0f * t * t);

        // Centre and extent in scene coordinates. The extent is a falloff scale, not an edge:
        // density drops by a factor e at one width or height from the centre.
        struct Cloud {
            float u, v, width, height;
        };
        static constexpr std::array<Cloud, 3> clouds{{{0.30f, 0.12f, 0.14f, 0.035f},
                                                      {0.52f, 0.07f, 0.10f, 0.03f},
                                                      {0.93f, 0.16f, 0.12f, 0.04f}}};
        for (const Cloud& cloud : clouds) {
            const float cx = (u - cloud.u) / cloud.width;
            const float cy = (v - cloud.v) / cloud.height;
            // At three extents the density is below 1.6 * exp(-9), about 0.0002, so skipping the
            // rest leaves no visible edge.
            if (std::abs(cx) > 3.0f || std::abs(cy) > 3.0f)
                continue;
            const float puffs = 0.75f + 0.25f * std::sin(u * 90.0f + v * 30.0f) * std::sin(v * 170.0f);
            // The factor 1.6 pushes the middle past 1, where the clamp makes it opaque: puffs of
            // 0.75 give 1.2, hence 1.
            const float density = std::clamp(1.6f * std::exp(-(cx * cx + cy * cy)) * puffs, 0.0f, 1.0f);
            // v grows downwards, so a positive cy is the lower half, which darkens from 2200 to
            // 1320 over one cloud height.
            const float underside = 1.0f - 0.4f * std::clamp(cy, 0.0f, 1.0f);
            c = mix(c, Rgb{1.0f, 1.0f, 1.0f} * (2200.0f * underside), density);
        }

        const float sx = (u - 0.74f) * aspect_;
        const float sy = v - 0.20f;
        const float d = std::sqrt(sx * sx + sy * sy);
        constexpr float sunRadius = 0.018f;
        // Returning here leaves clouds and glare out of the disc, which keeps one uniform
        // radiance.
        if (d < sunRadius)
            return Rgb{1.0f, 0.97f, 0.9f} * 1.0e5f;
        // A narrow, strong halo plus a wide, faint one. At d = 0.118 the first has fallen from
        // 30000 to about 1.4, while the second still adds about 370.
        const float glare = 3.0e4f * std::exp(-(d - sunRadius) / 0.01f) + 1200.0f * std::exp(-d / 0.1f);
        return c + Rgb{1.0f, 0.9f, 0.75f} * glare;
    }

    Rgb ground(float u, float v, float horizon) const
    {
        const float depth = (v - horizon) / (1.0f - horizon);
        // Dividing by depth makes the furrows converge on the middle of the horizon. The 0.15
        // keeps the divisor above zero there and limits how fine the lines get.
        const float furrows = 0.9f + 0.1f * std::sin((u - 0.5f) * 60.0f / (depth + 0.15f));
        Rgb c = Rgb{0.8f, 1.0f, 0.5f} * (100.0f * furrows * (0.85f + 0.3f * grain(u, v, 500.0f, 330.0f, 4)));

        if (v > 0.66f) {  // a dirt path from the door towards the viewer
            // Runs from 0 at the doorstep to 1 at the bottom edge. The path starts as wide as the
            // door (0.485 to 0.515) and bends right: at t = 0.5 its centre is 0.55 and its
            // half-width 0.055.
            const float t = (v - 0.66f) / 0.34f;
            if (std::abs(u - (0.5f + 0.2f * t * t)) < 0.015f + 0.08f * t)
                c = Rgb{1.1f, 0.95f, 0.75f} * 160.0f;
        }
        // The shadows come after the path so that they darken it as well as the grass.
        const float tx = (u - 0.30f) / 0.17f;
        const float ty = (v - 0.78f) / 0.06f;
        if (tx * tx + ty * ty < 1.0f)
            c = c * 0.05f;  // the tree's shadow
        // Where this overlaps the tree's shadow both factors apply, leaving 0.003 of the light.
        if (v >= 0.66f && v < 0.73f && u >= 0.36f && u < 0.58f)
            c = c * 0.06f;  // the house's shadow
        return c;
    }

    int width_;
    int height_;
    float aspect_;
    std::vector<float> u_;
    std::vector<float> horizon_;
};

// sRGB transfer curve for linear values 0..1, sampled finely enough for the deepest shadows.
class ToneCurve {
public:
    // One step is 1/16383 of full scale. On the curve's steepest part, slope 12.92, that is about
    // 0.2 of an 8-bit level, so no dark level is skipped.
    static constexpr int kSize = 16384;

    ToneCurve()
    {
        for (int i = 0; i < kSize; ++i) {
            const double x = double(i) / (kSize - 1);
            const double y = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
            table_[i] = static_cast<std::uint8_t>(std::lround(std::clamp(y, 0.0, 1.0) * 255.0));
        }
    }

    std::uint8_t operator()(float linear) const
    {
        // Noise can make a value negative and bright parts exceed 1; without the clamp the index
        // would leave the table.
        const float clipped = std::clamp(linear, 0.0f, 1.0f);
        // Adding 0.5 rounds to the nearest entry: 0.18 reads entry 2949, which holds 118, and 1.0
        // reads the last one, 16383.
        return table_[static_cast<int>(clipped * (kSize - 1) + 0.5f)];
    }

private:
    std::array<std::uint8_t, kSize> table_{};
};

const ToneCurve& toneCurve()
{
    // Built on the first call; C++ makes this initialisation happen once even when several threads
    // arrive together.
    static const ToneCurve curve;
    return curve;
}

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
    // An unknown code is treated as Auto, so that entry must stay first in the table.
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

// Exif ExposureProgram for the camera's shooting modes: program, Tv, Av, manual.
std::uint16_t exifExposureProgram(std::uint32_t mode)
{
    constexpr std::array<std::uint16_t, 4> programs{2, 4, 3, 1};
    // The mode is the index into the table, so the order matters: mode 1 gives 4, shutter
    // priority. Larger modes give 0, Exif's "not defined".
    return mode < programs.size() ? programs[mode] : 0;
}

Exiv2::URational exposureTimeRational(double seconds)
{
    if (seconds > 0.0 && seconds < 1.0) {
        const double inverse = 1.0 / seconds;
        const long n = std::lround(inverse);
        // Accepts 1/n only within 2 %: 0.004 s becomes 1/250, but 0.3 s (3.33 against 3) goes on
        // to the reduced thousandths and becomes 3/10.
        if (n > 0 && std::abs(inverse - double(n)) < 0.02 * inverse)
            return {1, static_cast<std::uint32_t>(n)};
    }
    // At least one thousandth, so a zero time is written as 1/1000. For 2.5 s, 2500/1000 reduces
    // to 5/2.
    const long thousandths = std::max(1L, std::lround(seconds * 1000.0));
    const long g = std::gcd(thousandths, 1000L);
    return {static_cast<std::uint32_t>(thousandths / g), static_cast<std::uint32_t>(1000 / g)};
}

// Writes the shot's Exif into an encoded JPEG or PNG held in memory.
bool addExif(QByteArray& file, const ShotSettings& s, QSize size, bool linear, QString& error)
{
    // Exiv2 reports failures by throwing; they end here as false plus a text. The caller's bytes
    // are replaced only after the whole result is read back, so a failure leaves the picture as it
    // was.
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(file.constData()), file.size());
        if (image.get() == nullptr) {
            error = QStringLiteral("Exif: unknown image format");
            return false;
        }
        const std::string stamp = s.taken.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toStdString();
        const auto& wb = whiteBalanceInfo(s.whiteBalance);
        // The ISO tag holds 16 bits; ISO 102400 would wrap to 36864 without this limit.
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
        // 0 is Exif's "unknown", so for Auto the tag is left out.
        if (wb.lightSource != 0)
            exif["Exif.Photo.LightSource"] = wb.lightSource;
        // 1 declares sRGB, true of the tone-curved JPEG; 0xFFFF means uncalibrated, for the linear
        // PNG.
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
    // A negative quality keeps Qt's default for the format.
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image)) {
        error = QStringLiteral("%1 encoding failed: %2").arg(QLatin1String(format), writer.errorString());
        return false;
    }
    return true;
}

}  // namespace

// An empty result means cancelled, failed or no format requested; cancelling leaves error
// untouched. The text alone doesn't signal failure, since an Exif problem sets it although the
// picture is still returned.
std::vector<RecordedFile> recordShot(const ShotSettings& settings, int number, double scale,
                                     const std::atomic<bool>& cancel, QString& error)
{
    const codes::QualityInfo quality = codes::qualityInfo(settings.imageQuality);
    const QSize size = pictureSize(quality.size, scale);
    const int width = size.width();
    const int height = size.height();

    const double fNumber = codes::apertureFNumber(settings.aperture);
    const double isoGain = codes::isoValue(settings.isoSpeed) / 100.0;
    // For the reference exposure the factor is about 0.0006, so radiance above roughly 1670 clips
    // to white.
    const float exposure = static_cast<float>(codes::shutterSeconds(settings.shutterSpeed) * isoGain
                                              / (fNumber * fNumber) * kExposureScale);
    // Sensor noise grows with the ISO gain and, as shot noise, with the signal.
    const float noiseFloor = static_cast<float>(0.0008 * std::sqrt(isoGain));
    const float shotNoise = static_cast<float>(0.004 * std::sqrt(isoGain));
    const Rgb tint = whiteBalanceInfo(settings.whiteBalance).gain;
    const ToneCurve& curve = toneCurve();

    QImage picture;
    QImage raw;
    if (quality.jpeg)
        picture = QImage(size, QImage::Format_RGB888);
    if (quality.raw)
        raw = QImage(size, QImage::Format_RGBX64);
    // QImage signals a failed allocation by being null. An image that was not requested is null
    // too, hence the check of each flag.
    if ((quality.jpeg && picture.isNull()) || (quality.raw && raw.isNull())) {
        error = QStringLiteral("no memory for a %1x%2 picture").arg(width).arg(height);
        return {};
    }

    const Scene scene(width, height);
    std::vector<Rgb> radiance(width);
    // The shot number seeds the noise: repeating a number repeats its grain, while the scene's own
    // texture does not depend on it.
    const auto seed = static_cast<std::uint32_t>(number);
    for (int y = 0; y < height; ++y) {
        // Checked once per row, so cancelling acts quickly while rendering but not during
        // encoding. Relaxed order suffices because only the flag itself is read.
        if (cancel.load(std::memory_order_relaxed))
            return {};
        scene.row(y, radiance.data());
        // QImage may pad its rows, so each row's address is asked for. A null pointer marks a
        // format that is not wanted.
        std::uint8_t* jpegLine = quality.jpeg ? picture.scanLine(y) : nullptr;
        auto* rawLine = quality.raw ? reinterpret_cast<QRgba64*>(raw.scanLine(y)) : nullptr;
        for (int x = 0; x < width; ++x) {
            Rgb e = radiance[x] * exposure;
            const float n = hash01(x, y, seed);
            // Green stands for the pixel's brightness. Capping it at 1 stops the noise from
            // growing further in parts that are clipped anyway.
            const float sigma = noiseFloor + shotNoise * std::sqrt(std::min(e.g, 1.0f));
            // 3.46 is about the square root of 12, which scales a uniform value of width 1 to unit
            // deviation. One value serves all three channels, so the grain is mostly grey.
            const float noise = (n - 0.5f) * 3.46f * sigma;  // uniform, standard deviation sigma
            e = {e.r + noise, e.g + noise * 0.8f, e.b + noise * 1.2f};
            if (rawLine != nullptr) {
                auto sensor = [](float value) {
                    // Clamping comes first because the sun's value would not fit 16 bits; 1.0
                    // becomes 65535.
                    return static_cast<quint16>(std::clamp(value, 0.0f, 1.0f) * 65535.0f + 0.5f);
                };
                rawLine[x] = QRgba64::fromRgba64(sensor(e.r), sensor(e.g), sensor(e.b), 0xFFFF);
            }
            if (jpegLine != nullptr) {
                // Only the JPEG takes the tint. It is applied to linear light, before the curve,
                // so it acts as a channel gain.
                jpegLine[3 * x] = curve(e.r * tint.r);
                jpegLine[3 * x + 1] = curve(e.g * tint.g);
                jpegLine[3 * x + 2] = curve(e.b * tint.b);
            }
        }
    }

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
        // A failed PNG also discards the finished JPEG: a shot gives all its requested files or
        // none.
        if (!encode(raw, "png", kPngQuality, png.content, error))
            return {};
        addExif(png.content, settings, size, true, error);
        files.push_back(std::move(png));
    }
    return files;
}

}  // namespace quorbel::present
