#pragma once
// Measures a made panorama against the truth it was shot from: how far its features lie from
// where they should be, and its radiance error after one global scale. Also a small synthetic
// world and ring of bracketed pinhole pictures (JPEG with Exif) to make panoramas from, where no
// simulated world is at hand. Shared by the panorama tests and the benchmark.

#include "shoot/HuginProject.h"
#include "shoot/ShootTypes.h"

#include <ImfArray.h>
#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>
#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <vector>

namespace quorbel::truth {

constexpr double kDeg = std::numbers::pi / 180.0;

struct FloatImage {
    int width = 0;
    int height = 0;
    std::vector<std::array<float, 3>> pixels;
    bool halfFloat = false;   // every channel of the file is half float
    std::array<float, 3>& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    const std::array<float, 3>& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline float luminance(const std::array<float, 3>& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

inline bool readExr(const QString& path, FloatImage& out, QString& error)
{
    try {
        {
            Imf::InputFile probe(QFile::encodeName(path).constData());
            out.halfFloat = true;
            for (auto it = probe.header().channels().begin(); it != probe.header().channels().end(); ++it)
                out.halfFloat = out.halfFloat && it.channel().type == Imf::HALF;
        }
        Imf::RgbaInputFile file(QFile::encodeName(path).constData());
        const Imath::Box2i dw = file.dataWindow();
        const Imath::Box2i disp = file.displayWindow();
        out.width = disp.max.x - disp.min.x + 1;
        out.height = disp.max.y - disp.min.y + 1;
        const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
        Imf::Array2D<Imf::Rgba> px(h, w);
        file.setFrameBuffer(&px[0][0] - dw.min.x - dw.min.y * w, 1, w);
        file.readPixels(dw.min.y, dw.max.y);
        out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, {0.f, 0.f, 0.f});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int X = x + dw.min.x - disp.min.x, Y = y + dw.min.y - disp.min.y;
                if (X < 0 || Y < 0 || X >= out.width || Y >= out.height)
                    continue;
                const Imf::Rgba& p = px[y][x];
                out.at(X, Y) = {float(p.r) * (p.a > 0 ? 1.f : 0.f), float(p.g) * (p.a > 0 ? 1.f : 0.f),
                                float(p.b) * (p.a > 0 ? 1.f : 0.f)};
            }
        return true;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
}

// ---- A synthetic world: sky with a sun, clouds, a skyline of textured blocks, textured ground.

inline double hash(int x, int y, int salt)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u
                      + static_cast<std::uint32_t>(salt) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xFFFFFF) / double(0xFFFFFF);
}

inline double noise(double u, double v, int salt)
{
    const int x = static_cast<int>(std::floor(u)), y = static_cast<int>(std::floor(v));
    double fx = u - x, fy = v - y;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    const double a = hash(x, y, salt), b = hash(x + 1, y, salt), c = hash(x, y + 1, salt), d = hash(x + 1, y + 1, salt);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

struct SyntheticWorld {
    double sunYaw = 35, sunPitch = 42, sunRadius = 0.6, sunRadiance = 6;

    std::array<float, 3> radiance(double yaw, double pitch) const
    {
        yaw = std::remainder(yaw, 360.0);
        const double wrapYaw = yaw < 0 ? yaw + 360.0 : yaw;   // textures continue across ±180
        const double dy = std::remainder(yaw - sunYaw, 360.0) * std::cos(pitch * kDeg);
        if (std::hypot(dy, pitch - sunPitch) < sunRadius)
            return {float(sunRadiance), float(sunRadiance * 0.95), float(sunRadiance * 0.85)};
        // The skyline: blocks 6..20° wide, up to 18° high, with lit windows.
        const int block = static_cast<int>(wrapYaw / 9.0);
        const double top = 2 + 16 * hash(block, 7, 3);
        const auto tex = [&](double scale, int salt) {
            return 0.55 * noise(wrapYaw * scale, pitch * scale, salt) + 0.3 * noise(wrapYaw * scale * 2.7, pitch * scale * 2.7, salt + 1)
                   + 0.15 * noise(wrapYaw * scale * 7.1, pitch * scale * 7.1, salt + 2);
        };
        if (pitch > top || (pitch > 0 && hash(block, 1, 9) < 0.2)) {
            const double cloud = std::clamp((tex(0.12, 11) - 0.45) * 2.5, 0.0, 1.0);
            const double sky = 0.6 + 0.8 * std::max(0.0, 1 - pitch / 90.0);
            const double r = sky * (0.5 + 0.5 * cloud), g = sky * (0.7 + 0.3 * cloud), b = sky;
            return {float(r), float(g), float(b)};
        }
        if (pitch > 0) {
            const double wall = 0.08 + 0.5 * hash(block, 2, 5);
            const double t = tex(1.3, 21);
            const bool window = std::fmod(wrapYaw * 1.5, 1.0) < 0.45 && std::fmod(pitch * 1.5, 1.0) < 0.5;
            const double lit = window ? (hash(int(wrapYaw * 1.5), int(pitch * 1.5), 4) < 0.2 ? 3.0 : 0.25) : 1.0;
            const double v = wall * (0.4 + 0.9 * t) * lit;
            return {float(v), float(v * 0.92), float(v * 0.85)};
        }
        // Ground: lit texture with shadows cast in bands.
        const double t = tex(0.9, 31);
        const bool shade = noise(wrapYaw * 0.08, pitch * 0.2, 41) < 0.45;
        const double v = (shade ? 0.03 : 0.5) * (0.3 + 1.2 * t);
        return {float(v * 0.9), float(v), float(v * 0.8)};
    }

    // Mean radiance over a pixel footprint, n × n samples.
    template <class Ray>
    std::array<float, 3> sample(Ray&& ray, int n) const
    {
        std::array<double, 3> sum{0, 0, 0};
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const auto [yaw, pitch] = ray((i + 0.5) / n, (j + 0.5) / n);
                const auto c = radiance(yaw, pitch);
                for (int k = 0; k < 3; ++k)
                    sum[k] += c[k];
            }
        return {float(sum[0] / (n * n)), float(sum[1] / (n * n)), float(sum[2] / (n * n))};
    }

    FloatImage equirectangular(int width, int samples = 3) const
    {
        FloatImage out;
        out.width = width;
        out.height = width / 2;
        out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                out.at(x, y) = sample(
                    [&](double du, double dv) {
                        return std::pair((x + du) / width * 360.0 - 180.0, 90.0 - (y + dv) / out.height * 180.0);
                    },
                    samples);
        return out;
    }
};

// Exposure as the simulated camera applies it: radiance × t × ISO/100 / N² × kExposureScale,
// clipped, sRGB-encoded.
constexpr double kExposureScale = 64.0 * 30.0;

inline double exposureFactor(double seconds, double fNumber, int iso)
{
    return seconds * iso / 100.0 / (fNumber * fNumber) * kExposureScale;
}

inline int srgb(double linear)
{
    linear = std::clamp(linear, 0.0, 1.0);
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(v * 255.0));
}

struct Frame {
    double seconds;
    double fNumber = 8;
    int iso = 100;
};

inline bool writeJpegWithExif(const QImage& image, const QString& path, const Frame& frame, double focalMm, QString& error)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 95)) {
        error = QStringLiteral("JPEG encoding failed");
        return false;
    }
    try {
        auto exifImage = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()), data.size());
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Quorbel";
        exif["Exif.Image.Model"] = "Synthetic";
        const long inverse = std::lround(1.0 / frame.seconds);
        exif["Exif.Photo.ExposureTime"] = frame.seconds < 1 ? Exiv2::URational(1, static_cast<std::uint32_t>(inverse))
                                                            : Exiv2::URational(static_cast<std::uint32_t>(frame.seconds), 1);
        exif["Exif.Photo.FNumber"] = Exiv2::URational(static_cast<std::uint32_t>(std::lround(frame.fNumber * 10)), 10);
        exif["Exif.Photo.ISOSpeedRatings"] = static_cast<std::uint16_t>(frame.iso);
        exif["Exif.Photo.FocalLength"] = Exiv2::URational(static_cast<std::uint32_t>(std::lround(focalMm * 10)), 10);
        exif["Exif.Photo.FocalLengthIn35mmFilm"] =
            static_cast<std::uint16_t>(std::lround(focalMm * 36.0 / (2 * shoot::kSensorHalfWidthMm)));
        exif["Exif.Photo.ColorSpace"] = std::uint16_t(1);
        exifImage->setExifData(exif);
        exifImage->writeMetadata();
        Exiv2::BasicIo& io = exifImage->io();
        io.seek(0, Exiv2::BasicIo::beg);
        QByteArray out(static_cast<qsizetype>(io.size()), Qt::Uninitialized);
        io.read(reinterpret_cast<Exiv2::byte*>(out.data()), out.size());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size()) {
            error = f.errorString();
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
}

// Shoots a ring: for each position, one picture per frame, named IMG_<n>.JPG from 1 up.
inline shoot::Panorama shootRing(const SyntheticWorld& world, const QDir& folder, int imageCount, double focalMm,
                                 int width, const std::vector<Frame>& frames, const std::vector<int>& positions,
                                 QString& error, int samples = 2)
{
    shoot::Panorama pano;
    pano.id = 1;
    pano.imageCount = imageCount;
    pano.focalMm = focalMm;
    const int height = width * 2 / 3;
    const double f = width / 2.0 / std::tan(shoot::fieldOfViewDegrees(focalMm) / 2 * kDeg);
    int number = 1;
    for (int position : positions) {
        const double yaw0 = position * 360.0 / imageCount;
        // Radiance once per position; each frame exposes it.
        FloatImage view;
        view.width = width;
        view.height = height;
        view.pixels.resize(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                view.at(x, y) = world.sample(
                    [&](double du, double dv) {
                        const double X = x + du - width / 2.0, Y = y + dv - height / 2.0;
                        return std::pair(yaw0 + std::atan2(X, f) / kDeg, -std::atan2(Y, std::hypot(X, f)) / kDeg);
                    },
                    samples);
        shoot::PositionSet set;
        set.position = position;
        set.setId = position + 1;
        int slot = 0;
        for (const Frame& frame : frames) {
            const double e = exposureFactor(frame.seconds, frame.fNumber, frame.iso);
            QImage image(width, height, QImage::Format_RGB32);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const auto& c = view.at(x, y);
                    image.setPixel(x, y, qRgb(srgb(c[0] * e), srgb(c[1] * e), srgb(c[2] * e)));
                }
            shoot::Picture p;
            p.fileName = QStringLiteral("IMG_%1.JPG").arg(number++, 4, 10, QLatin1Char('0'));
            p.position = position;
            p.slot = slot++;
            p.setId = set.setId;
            p.exposureSeconds = frame.seconds;
            p.fNumber = frame.fNumber;
            p.iso = frame.iso;
            p.focalMm = focalMm;
            if (!writeJpegWithExif(image, folder.filePath(p.fileName), frame, focalMm, error))
                return {};
            set.pictures.push_back(p);
        }
        pano.sets.push_back(set);
    }
    return pano;
}

// ---- The comparison.

struct Comparison {
    double medianShiftPx = 0;   // in the result's pixels
    double maxShiftPx = 0;      // 95th percentile of the tiles, in the result's pixels
    int tiles = 0;
    double medianErrorEv = 0;
    double sunPeakRatio = 0;    // result's brightest pixel / truth's, after the scale
    double scale = 0;
    std::size_t pixels = 0;
};

// `bandDegrees`: the pitch the ring covers, ±; `exposures`: each frame's factor from radiance to
// the camera's linear 0..1, so that a pixel counts when at least one frame exposed it between
// black and clipping.
inline Comparison compare(const FloatImage& result, const FloatImage& truth, double bandDegrees,
                          const std::vector<double>& exposures)
{
    Comparison c;
    const int w = result.width, h = result.height;
    const auto inBand = [&](int y) { return std::abs(90.0 - (y + 0.5) / h * 180.0) < bandDegrees; };
    const auto logLum = [](const std::array<float, 3>& p) { return std::log2(std::max(1e-6f, luminance(p))); };

    // Alignment: tiles of the band with texture, best shift by least squares on log luminance.
    std::vector<double> shifts;
    const int tile = std::max(16, w / 64), reach = 3;
    for (int ty = 0; ty + tile + 2 * reach < h; ty += tile) {
        if (!inBand(ty + reach) || !inBand(ty + tile + reach))
            continue;
        for (int tx = reach; tx + tile + reach < w; tx += tile) {
            double mean = 0, var = 0;
            bool covered = true;
            for (int y = ty + reach; y < ty + reach + tile && covered; ++y)
                for (int x = tx; x < tx + tile; ++x) {
                    if (luminance(result.at(x, y)) <= 0)
                        covered = false;
                    mean += logLum(truth.at(x, y));
                }
            if (!covered)
                continue;
            mean /= tile * tile;
            for (int y = ty + reach; y < ty + reach + tile; ++y)
                for (int x = tx; x < tx + tile; ++x)
                    var += std::pow(logLum(truth.at(x, y)) - mean, 2);
            if (var / (tile * tile) < 0.05)
                continue;
            double best = 1e300;
            int bx = 0, by = 0;
            std::vector<double> cost((2 * reach + 1) * (2 * reach + 1));
            for (int sy = -reach; sy <= reach; ++sy)
                for (int sx = -reach; sx <= reach; ++sx) {
                    double ssd = 0, offset = 0;
                    for (int y = ty + reach; y < ty + reach + tile; ++y)
                        for (int x = tx; x < tx + tile; ++x)
                            offset += logLum(result.at(x + sx, y + sy)) - logLum(truth.at(x, y));
                    offset /= tile * tile;   // the scale between them does not count
                    for (int y = ty + reach; y < ty + reach + tile; ++y)
                        for (int x = tx; x < tx + tile; ++x)
                            ssd += std::pow(logLum(result.at(x + sx, y + sy)) - logLum(truth.at(x, y)) - offset, 2);
                    cost[(sy + reach) * (2 * reach + 1) + sx + reach] = ssd;
                    if (ssd < best) {
                        best = ssd;
                        bx = sx;
                        by = sy;
                    }
                }
            const auto at = [&](int sx, int sy) { return cost[(sy + reach) * (2 * reach + 1) + sx + reach]; };
            const auto refine = [](double l, double m, double r) {
                const double d = l - 2 * m + r;
                return d > 0 ? 0.5 * (l - r) / d : 0.0;
            };
            double fx = bx, fy = by;
            if (std::abs(bx) < reach)
                fx += refine(at(bx - 1, by), at(bx, by), at(bx + 1, by));
            if (std::abs(by) < reach)
                fy += refine(at(bx, by - 1), at(bx, by), at(bx, by + 1));
            shifts.push_back(std::hypot(fx, fy));
        }
    }
    c.tiles = static_cast<int>(shifts.size());
    if (!shifts.empty()) {
        std::sort(shifts.begin(), shifts.end());
        c.medianShiftPx = shifts[shifts.size() / 2];
        c.maxShiftPx = shifts[std::min(shifts.size() - 1, shifts.size() * 95 / 100)];
    }

    // Radiance: pixels some frame exposed between black and clipping.
    const double lo = 0.02, hi = 0.95;
    std::vector<double> ratios;
    std::vector<std::pair<float, float>> pairs;
    for (int y = 0; y < h; ++y) {
        if (!inBand(y))
            continue;
        for (int x = 0; x < w; ++x) {
            const float r = luminance(result.at(x, y)), t = luminance(truth.at(x, y));
            if (r <= 0 || t <= 0)
                continue;
            bool exposed = false;
            for (double e : exposures) {
                float maxC = 0, minC = 1e30f;
                for (float ch : truth.at(x, y)) {
                    maxC = std::max(maxC, float(ch * e));
                    minC = std::min(minC, float(ch * e));
                }
                exposed = exposed || (maxC < hi && minC > lo);
            }
            if (!exposed)
                continue;
            pairs.emplace_back(r, t);
            ratios.push_back(double(t) / r);
        }
    }
    c.pixels = pairs.size();
    if (ratios.empty())
        return c;
    std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
    c.scale = ratios[ratios.size() / 2];
    std::vector<double> errors;
    errors.reserve(pairs.size());
    for (const auto& [r, t] : pairs)
        errors.push_back(std::abs(std::log2(c.scale * r / t)));
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
    c.medianErrorEv = errors[errors.size() / 2];

    float peakResult = 0, peakTruth = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            peakResult = std::max(peakResult, luminance(result.at(x, y)));
            peakTruth = std::max(peakTruth, luminance(truth.at(x, y)));
        }
    c.sunPeakRatio = peakTruth > 0 ? c.scale * peakResult / peakTruth : 0;
    return c;
}

}  // namespace quorbel::truth
