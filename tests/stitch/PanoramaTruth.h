#pragma once
// Measures a made panorama against the truth it was shot from: how far its features lie from
// where they should be, and its radiance error after one global scale. Also a ring of bracketed
// pictures shot by the simulated camera, and the world they show as the program exports it.
// Shared by the panorama tests and the benchmark.

#include "camera/CameraCodes.h"
#include "camera/sim/SceneExport.h"
#include "camera/sim/ShotRenderer.h"
#include "ring/LensMaths.h"
#include "shoot/BracketCheck.h"
#include "shoot/PictureReader.h"
#include "stitch/HuginProject.h"
#include "shoot/ShootTypes.h"

#include <ImfArray.h>
#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfRgbaFile.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <functional>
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

// ---- A ring shot by the simulated camera, and the world it saw.

// One frame of a bracketed set, as the camera's codes.
struct Frame {
    std::uint32_t shutterCode;
    std::uint32_t apertureCode = 0x48;  // f/16
    std::uint32_t isoCode = 0x48;       // ISO 100
};

// The factor from radiance to the camera's linear 0..1 for a frame.
inline double exposureFactor(const Frame& frame)
{
    const double n = codes::apertureFNumber(frame.apertureCode);
    return codes::shutterSeconds(frame.shutterCode) * codes::isoValue(frame.isoCode) / 100.0 / (n * n) * sim::kExposureScale;
}

// Five frames three stops apart, 1/4000 s to 1 s at f/16: the sun's disc unclipped in the
// shortest, the shadow inside the open door above black in the longest.
inline std::vector<Frame> fiveSlots()
{
    return {{0x98}, {0x80}, {0x68}, {0x50}, {0x38}};
}

// Five frames `spacing` stops apart at f/16 from `shortest` (1/4000 s by default) down; the
// shutter codes move 8 to a stop.
inline std::vector<Frame> fiveSlotsApart(int spacing, std::uint32_t shortest = 0x98)
{
    std::vector<Frame> frames;
    for (int k = 0; k < 5; ++k)
        frames.push_back({static_cast<std::uint32_t>(shortest - 8 * spacing * k)});
    return frames;
}

// What the bracket check says of each position of `ring` (its shortest and longest frames, as
// the shoot measures them); empty when every bracket is sound.
inline QStringList bracketCheck(const QDir& folder, const shoot::Panorama& ring)
{
    QStringList lines;
    for (const shoot::PositionSet& set : ring.sets) {
        const auto [shortest, longest] = std::minmax_element(set.pictures.begin(), set.pictures.end(),
                                                             [](const shoot::Picture& a, const shoot::Picture& b) {
                                                                 return a.exposureSeconds < b.exposureSeconds;
                                                             });
        const shoot::PictureLook s = shoot::readPicture(folder.filePath(shortest->fileName));
        const shoot::PictureLook l = shoot::readPicture(folder.filePath(longest->fileName));
        const auto label = [](double seconds) { return QStringLiteral("1/%1").arg(std::lround(1 / seconds)); };
        lines << shoot::bracketLines(set.position + 1,
                                     {label(shortest->exposureSeconds), s.clippedPercent - s.sunPercent, s.sunPercent > 0},
                                     {label(longest->exposureSeconds), l.blackPercent, false});
    }
    return lines;
}

inline std::vector<double> exposureFactors(const std::vector<Frame>& frames)
{
    std::vector<double> out;
    for (const Frame& f : frames)
        out.push_back(exposureFactor(f));
    return out;
}

// Shoots a ring with the simulated camera's renderer: at each of `positions`, looking level where
// the head would turn it (k x 360 / imageCount to the left), one picture per frame, `scale` of the Large size, IMG_<n>.JPG from 1 up.
inline shoot::Panorama shootRing(const QDir& folder, int imageCount, double focalMm, double scale,
                                 const std::vector<Frame>& frames, const std::vector<int>& positions, QString& error,
                                 sim::Tone tone = sim::Tone::Srgb)
{
    shoot::Panorama pano;
    pano.id = 1;
    pano.imageCount = imageCount;
    pano.focalMm = focalMm;
    const std::atomic<bool> cancel{false};
    int number = 1;
    for (int position : positions) {
        shoot::PositionSet set;
        set.position = position;
        set.setId = position + 1;
        int slot = -static_cast<int>(frames.size()) / 2;
        for (const Frame& frame : frames) {
            sim::ShotSettings settings;
            settings.shutterSpeed = frame.shutterCode;
            settings.aperture = frame.apertureCode;
            settings.isoSpeed = frame.isoCode;
            settings.tone = tone;
            settings.whiteBalance = 1;  // daylight
            settings.yawDegrees = ring::yawOfPosition(position, imageCount);
            settings.pitchDegrees = 0;
            settings.focalMm = focalMm;
            const std::vector<sim::RecordedFile> files = sim::recordShot(settings, number, scale, cancel, error);
            if (files.empty() || !error.isEmpty())
                return {};
            shoot::Picture p;
            p.fileName = QString::fromStdString(files.front().name);
            QFile f(folder.filePath(p.fileName));
            if (!f.open(QIODevice::WriteOnly) || f.write(files.front().content) != files.front().content.size()) {
                error = f.errorString();
                return {};
            }
            p.position = position;
            p.slot = slot++;
            p.setId = set.setId;
            p.exposureSeconds = codes::shutterSeconds(frame.shutterCode);
            p.fNumber = codes::apertureFNumber(frame.apertureCode);
            p.iso = codes::isoValue(frame.isoCode);
            p.focalMm = focalMm;
            set.pictures.push_back(p);
            ++number;
        }
        pano.sets.push_back(set);
    }
    return pano;
}

// Shoots a sphere with the simulated camera's renderer: at each of `positions` (indices into
// `aims`, the plan's positions in shooting order), one picture per frame through the lens, under
// the sun placed at `sun`; IMG_<n>.JPG from 1 up. A whole-sphere panorama of aims.size() positions.
inline shoot::Panorama shootSphere(const QDir& folder, const std::vector<head::Aim>& aims, double focalMm,
                                   ring::LensType lens, double scale, const std::vector<Frame>& frames,
                                   const std::vector<int>& positions, sim::WorldPoint sun, QString& error)
{
    shoot::Panorama pano;
    pano.id = 1;
    pano.imageCount = static_cast<int>(aims.size());
    pano.focalMm = focalMm;
    pano.lensType = lens;
    pano.kind = ring::PanoramaKind::WholeSphere;
    pano.wholeSphere = true;
    const std::atomic<bool> cancel{false};
    int number = 1;
    for (int position : positions) {
        shoot::PositionSet set;
        set.position = position;
        set.setId = position + 1;
        set.aim = aims[static_cast<std::size_t>(position)];
        int slot = -static_cast<int>(frames.size()) / 2;
        for (const Frame& frame : frames) {
            sim::ShotSettings settings;
            settings.shutterSpeed = frame.shutterCode;
            settings.aperture = frame.apertureCode;
            settings.isoSpeed = frame.isoCode;
            settings.whiteBalance = 1;  // daylight
            settings.yawDegrees = set.aim->yawDegrees;
            settings.pitchDegrees = set.aim->pitchDegrees;
            settings.focalMm = focalMm;
            settings.lensType = lens;
            settings.sun = sun;
            const std::vector<sim::RecordedFile> files = sim::recordShot(settings, number, scale, cancel, error);
            if (files.empty() || !error.isEmpty())
                return {};
            shoot::Picture p;
            p.fileName = QString::fromStdString(files.front().name);
            QFile f(folder.filePath(p.fileName));
            if (!f.open(QIODevice::WriteOnly) || f.write(files.front().content) != files.front().content.size()) {
                error = f.errorString();
                return {};
            }
            p.position = position;
            p.slot = slot++;
            p.setId = set.setId;
            p.exposureSeconds = codes::shutterSeconds(frame.shutterCode);
            p.fNumber = codes::apertureFNumber(frame.apertureCode);
            p.iso = codes::isoValue(frame.isoCode);
            p.focalMm = focalMm;
            set.pictures.push_back(p);
            ++number;
        }
        pano.sets.push_back(set);
    }
    return pano;
}

// The world as the program exports it, `width` x width/2, under the sun placed at `sun`.
inline bool worldTruth(const QDir& folder, int width, FloatImage& out, QString& error,
                       sim::WorldPoint sun = sim::World::sun())
{
    const QString path = folder.filePath(QStringLiteral("truth-%1.exr").arg(width));
    return sim::exportScene(path, width, error, sun) && readExr(path, out, error);
}

// The pitch either side of the horizon that a level ring of `focalMm` covers all round, less a margin.
inline double ringBand(double focalMm)
{
    const double halfHeight = sim::kSensorWidthMm / 2 * 2 / 3;
    // At a picture's corner the view reaches least far up.
    return std::atan(halfHeight / std::hypot(focalMm, sim::kSensorWidthMm / 2)) / kDeg - 2;
}

// ---- The comparison.

struct Comparison {
    double medianShiftPx = 0;   // in the result's pixels
    double maxShiftPx = 0;      // 95th percentile of the tiles, in the result's pixels
    double medianDx = 0, medianDy = 0;  // the signed shift's parts: where the result lies from the truth
    int tiles = 0;
    double medianErrorEv = 0;
    double sunPeakRatio = 0;    // result's brightest 3 x 3 mean / truth's, after the scale
    double scale = 0;
    std::size_t pixels = 0;

    // The band's pixels in ten groups by the truth's brightness, darkest first: the median of the
    // signed error (log2 of result / truth after the scale) over the pixels some frame exposed.
    struct Decile {
        double truthLow = 0, truthHigh = 0;   // the truth's luminance at the group's ends
        double medianEv = 0;
        std::size_t pixels = 0, exposed = 0;
        bool counted() const { return exposed * 2 >= pixels && exposed > 0; }   // most of it exposed
    };
    std::vector<Decile> deciles;
    // The sun's energy, summed over its disc above the sky around it, result / truth after the scale.
    double sunEnergyRatio = 0;
    // Each tile's shift and its parts, in the result's pixels, in no order.
    std::vector<double> tileShifts, tileDx, tileDy;
};

// The deciles as a table, one line each, with the sun's energy ratio last.
inline QString decileTable(const Comparison& c)
{
    QStringList lines{QStringLiteral("decile  truth luminance        median error  exposed")};
    for (std::size_t i = 0; i < c.deciles.size(); ++i) {
        const Comparison::Decile& d = c.deciles[i];
        lines << QStringLiteral("%1      %2 .. %3  %4 EV   %5%%6")
                     .arg(i + 1, 2)
                     .arg(d.truthLow, 9, 'g', 3).arg(d.truthHigh, -9, 'g', 3)
                     .arg(d.medianEv, 7, 'f', 3)
                     .arg(d.pixels ? 100.0 * double(d.exposed) / double(d.pixels) : 0.0, 5, 'f', 1)
                     .arg(d.counted() ? QString() : QStringLiteral("  (not counted: the bracket does not reach it)"));
    }
    lines << QStringLiteral("sun's energy: %1 of the truth's (%2 EV)")
                 .arg(c.sunEnergyRatio, 0, 'f', 3)
                 .arg(c.sunEnergyRatio > 0 ? std::log2(c.sunEnergyRatio) : -99.0, 0, 'f', 2);
    return lines.join(QLatin1Char('\n'));
}

// The sun's energy in `im`: the luminance summed over a disc around the truth's brightest pixel,
// wide enough to hold the sun however a resampler spread it, above the median of a ring of sky
// around that; each pixel weighed by its solid angle.
inline double sunEnergy(const FloatImage& im, const FloatImage& truth)
{
    const int w = truth.width, h = truth.height;
    int sx = 0, sy = 0;
    float peak = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (luminance(truth.at(x, y)) > peak) {
                peak = luminance(truth.at(x, y));
                sx = x;
                sy = y;
            }
    const double degreesPerPixel = 360.0 / w;
    // The disc is half a degree across: its sum reaches 1.5 degrees out; the sky is read from 2 to 3.
    const int reach = static_cast<int>(std::ceil(3.0 / degreesPerPixel));
    const double discRadius = 1.5 / degreesPerPixel, skyInner = 2.0 / degreesPerPixel, skyOuter = 3.0 / degreesPerPixel;
    std::vector<double> sky;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const double d = std::hypot(dx, dy);
            const int y = std::clamp(sy + dy, 0, h - 1);
            if (d >= skyInner && d <= skyOuter)
                sky.push_back(luminance(im.at((sx + dx + w) % w, y)));
        }
    std::nth_element(sky.begin(), sky.begin() + static_cast<std::ptrdiff_t>(sky.size() / 2), sky.end());
    const double skyLevel = sky[sky.size() / 2];
    double energy = 0;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const int y = std::clamp(sy + dy, 0, h - 1);
            if (std::hypot(dx, dy) <= discRadius)
                energy += (luminance(im.at((sx + dx + w) % w, y)) - skyLevel) * std::cos((90.0 - (y + 0.5) / h * 180.0) * kDeg);
        }
    return energy;
}

// Whether some frame exposed the truth's pixel between black and clipping, each frame given by
// its factor from radiance to the camera's linear 0..1.
inline bool exposedBy(const std::array<float, 3>& truthPixel, const std::vector<double>& exposures)
{
    for (double e : exposures) {
        float maxC = 0, minC = 1e30f;
        for (float ch : truthPixel) {
            maxC = std::max(maxC, float(ch * e));
            minC = std::min(minC, float(ch * e));
        }
        if (maxC < 0.95 && minC > 0.02)
            return true;
    }
    return false;
}

// `bandDegrees`: the pitch the ring covers, ±; `exposures`: each frame's factor from radiance to
// the camera's linear 0..1, so that a pixel counts when at least one frame exposed it between
// black and clipping.
// Which pixels (x, y) of the images a comparison takes in.
using PixelBand = std::function<bool(int x, int y)>;

inline Comparison compareWhere(const FloatImage& result, const FloatImage& truth, const PixelBand& inBand,
                               const std::vector<double>& exposures, bool tilesOnly = false);

inline Comparison compare(const FloatImage& result, const FloatImage& truth, double bandDegrees,
                          const std::vector<double>& exposures)
{
    const int h = result.height;
    return compareWhere(result, truth, [h, bandDegrees](int, int y) { return std::abs(90.0 - (y + 0.5) / h * 180.0) < bandDegrees; },
                        exposures);
}

// The same over the pixels `inBand` takes in; a tile counts when its four corners are in. With
// `tilesOnly`, only the tiles' shifts are measured.
inline Comparison compareWhere(const FloatImage& result, const FloatImage& truth, const PixelBand& inBand,
                               const std::vector<double>& exposures, bool tilesOnly)
{
    Comparison c;
    const int w = result.width, h = result.height;
    const auto logLum = [](const std::array<float, 3>& p) { return std::log2(std::max(1e-6f, luminance(p))); };

    // Alignment: tiles of the band with texture, best shift by least squares on log luminance. A
    // tile whose texture runs one way (a lone pole, a roof's edge) cannot tell a shift along it:
    // its least squares lie flat that way and wander to the search's end. A tile counts when its
    // texture's weaker direction holds a tenth of its stronger's: the eigenvalues of the truth's
    // gradient tensor over the tile.
    std::vector<double> shifts, dxs, dys;
    const int tile = std::max(16, w / 64), reach = 3;
    for (int ty = 0; ty + tile + 2 * reach < h; ty += tile) {
        for (int tx = reach; tx + tile + reach < w; tx += tile) {
            if (!inBand(tx, ty + reach) || !inBand(tx, ty + tile + reach) || !inBand(tx + tile, ty + reach)
                || !inBand(tx + tile, ty + tile + reach))
                continue;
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
            double gxx = 0, gxy = 0, gyy = 0;
            for (int y = ty + reach; y < ty + reach + tile; ++y)
                for (int x = tx; x < tx + tile; ++x) {
                    var += std::pow(logLum(truth.at(x, y)) - mean, 2);
                    const double gx = (logLum(truth.at(x + 1, y)) - logLum(truth.at(x - 1, y))) / 2;
                    const double gy = (logLum(truth.at(x, y + 1)) - logLum(truth.at(x, y - 1))) / 2;
                    gxx += gx * gx;
                    gxy += gx * gy;
                    gyy += gy * gy;
                }
            if (var / (tile * tile) < 0.05)
                continue;
            const double half = (gxx + gyy) / 2, spread = std::hypot((gxx - gyy) / 2, gxy);
            if (half - spread < 0.1 * (half + spread))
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
            dxs.push_back(fx);
            dys.push_back(fy);
        }
    }
    c.tiles = static_cast<int>(shifts.size());
    c.tileShifts = shifts;
    c.tileDx = dxs;
    c.tileDy = dys;
    if (!shifts.empty()) {
        std::sort(shifts.begin(), shifts.end());
        c.medianShiftPx = shifts[shifts.size() / 2];
        c.maxShiftPx = shifts[std::min(shifts.size() - 1, shifts.size() * 95 / 100)];
        std::sort(dxs.begin(), dxs.end());
        std::sort(dys.begin(), dys.end());
        c.medianDx = dxs[dxs.size() / 2];
        c.medianDy = dys[dys.size() / 2];
    }
    if (tilesOnly)
        return c;

    // Radiance: pixels some frame exposed between black and clipping.
    std::vector<double> ratios;
    std::vector<std::pair<float, float>> pairs;
    struct Seen {
        float r, t;
        bool exposed;
    };
    std::vector<Seen> seen;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!inBand(x, y))
                continue;
            const float r = luminance(result.at(x, y)), t = luminance(truth.at(x, y));
            if (r <= 0 || t <= 0)
                continue;
            const bool exposed = exposedBy(truth.at(x, y), exposures);
            seen.push_back({r, t, exposed});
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

    std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.t < b.t; });
    for (std::size_t k = 0; k < 10; ++k) {
        const std::size_t from = seen.size() * k / 10, to = seen.size() * (k + 1) / 10;
        Comparison::Decile d;
        if (to <= from) {
            c.deciles.push_back(d);
            continue;
        }
        d.truthLow = seen[from].t;
        d.truthHigh = seen[to - 1].t;
        d.pixels = to - from;
        std::vector<double> signedErrors;
        for (std::size_t i = from; i < to; ++i)
            if (seen[i].exposed)
                signedErrors.push_back(std::log2(c.scale * seen[i].r / seen[i].t));
        d.exposed = signedErrors.size();
        if (!signedErrors.empty()) {
            std::nth_element(signedErrors.begin(), signedErrors.begin() + static_cast<std::ptrdiff_t>(signedErrors.size() / 2),
                             signedErrors.end());
            d.medianEv = signedErrors[signedErrors.size() / 2];
        }
        c.deciles.push_back(d);
    }
    c.sunEnergyRatio = sunEnergy(result, truth) > 0 ? c.scale * sunEnergy(result, truth) / sunEnergy(truth, truth) : 0;

    // The sun's disc is a pixel or two across in a small result, where a single pixel's peak
    // depends on where the disc falls between pixels: both sides are read as 3 x 3 means.
    const auto mean3 = [w, h](const FloatImage& im, int x, int y) {
        float sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                sum += luminance(im.at((x + dx + w) % w, std::clamp(y + dy, 0, h - 1)));
        return sum / 9;
    };
    float peakResult = 0, peakTruth = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            peakResult = std::max(peakResult, mean3(result, x, y));
            peakTruth = std::max(peakTruth, mean3(truth, x, y));
        }
    c.sunPeakRatio = peakTruth > 0 ? c.scale * peakResult / peakTruth : 0;
    return c;
}

// ---- The whole sphere, band by band.

// The pitch at the centre of row y of an equirectangular image h rows high.
inline double rowPitch(int y, int h) { return 90.0 - (y + 0.5) / h * 180.0; }

// Where the direction seen at (x, y) of an image turned to look at (yaw, pitch) lies in the
// untouched sphere, as (yaw, pitch) in degrees: the turned image's centre is (yaw, pitch).
inline std::array<double, 2> untouchedDirection(int w, int h, int x, int y, double yawDegrees, double pitchDegrees)
{
    const double u = ((x + 0.5) / w * 360.0 - 180.0) * kDeg, v = rowPitch(y, h) * kDeg;
    const double cx = std::sin(u) * std::cos(v), cy = std::sin(v), cz = std::cos(u) * std::cos(v);
    const double p = pitchDegrees * kDeg, q = yawDegrees * kDeg;
    const double ty = cy * std::cos(p) + cz * std::sin(p), tz = cz * std::cos(p) - cy * std::sin(p);
    const double X = cx * std::cos(q) + tz * std::sin(q), Z = tz * std::cos(q) - cx * std::sin(q);
    return {std::atan2(X, Z) / kDeg, std::asin(std::clamp(ty, -1.0, 1.0)) / kDeg};
}

// Of an image w pixels wide, the pixels within `reachDegrees` of its centre, across and up.
inline bool nearCentre(int w, int h, int x, int y, double reachDegrees)
{
    const double reach = reachDegrees / 360.0 * w;
    return std::abs(x + 0.5 - w / 2.0) <= reach && std::abs(y + 0.5 - h / 2.0) <= reach;
}

// The image turned so that the direction (yaw, pitch) lies at its centre, bilinear, within
// `reachDegrees` of it (empty beyond): a stretch of the sphere far from the equator is then seen
// as near it, where tiles keep their shape.
inline FloatImage turned(const FloatImage& im, double yawDegrees, double pitchDegrees, double reachDegrees)
{
    FloatImage out;
    out.width = im.width;
    out.height = im.height;
    out.pixels.assign(im.pixels.size(), {0.f, 0.f, 0.f});
    const int w = im.width, h = im.height;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!nearCentre(w, h, x, y, reachDegrees))
                continue;
            const auto d = untouchedDirection(w, h, x, y, yawDegrees, pitchDegrees);
            const double fx = (d[0] + 180.0) / 360.0 * w - 0.5, fy = (90.0 - d[1]) / 180.0 * h - 0.5;
            const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
            const float tx = static_cast<float>(fx - x0), ty = static_cast<float>(fy - y0);
            const auto at = [&](int px, int py) -> const std::array<float, 3>& {
                return im.at(((px % w) + w) % w, std::clamp(py, 0, h - 1));
            };
            for (int k = 0; k < 3; ++k) {
                const float top = at(x0, y0)[k] * (1 - tx) + at(x0 + 1, y0)[k] * tx;
                const float bottom = at(x0, y0 + 1)[k] * (1 - tx) + at(x0 + 1, y0 + 1)[k] * tx;
                // A pixel beside an empty one is not whole: it stays empty, as the tiles test for.
                const bool hole = luminance(at(x0, y0)) <= 0 || luminance(at(x0 + 1, y0)) <= 0
                                  || luminance(at(x0, y0 + 1)) <= 0 || luminance(at(x0 + 1, y0 + 1)) <= 0;
                out.at(x, y)[k] = hole ? 0.f : top * (1 - ty) + bottom * ty;
            }
        }
    return out;
}

// The median of |log2(scale x result / truth)| over the pixels `inBand` takes in that some frame
// exposed between black and clipping; 0 with none.
inline double medianErrorEv(const FloatImage& result, const FloatImage& truth, const PixelBand& inBand,
                            const std::vector<double>& exposures, double scale, std::size_t& pixels)
{
    std::vector<double> errors;
    for (int y = 0; y < result.height; ++y)
        for (int x = 0; x < result.width; ++x) {
            if (!inBand(x, y))
                continue;
            const float r = luminance(result.at(x, y)), t = luminance(truth.at(x, y));
            if (r <= 0 || t <= 0)
                continue;
            if (exposedBy(truth.at(x, y), exposures))
                errors.push_back(std::abs(std::log2(scale * r / t)));
        }
    pixels = errors.size();
    if (errors.empty())
        return 0;
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
    return errors[errors.size() / 2];
}

// One band of pitch: its tiles' shifts, measured where the band was turned to the equator sector
// by sector, in the result's pixels; its radiance error after the whole sphere's one scale.
struct BandComparison {
    double low = 0, high = 0;
    std::vector<double> shifts, dxs, dys;
    double medianErrorEv = 0;
    std::size_t pixels = 0;

    static double at(std::vector<double> v, double q)
    {
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * q))];
    }
    double medianShift() const { return at(shifts, 0.5); }
    double shift95() const { return at(shifts, 0.95); }
    double medianDx() const { return at(dxs, 0.5); }
    double medianDy() const { return at(dys, 0.5); }
};

// The sphere in bands of `bandDegrees` of pitch from the nadir up; each band's tiles measured in
// eight sectors of yaw, each turned to the image's centre.
inline std::vector<BandComparison> compareBands(const FloatImage& result, const FloatImage& truth,
                                                const std::vector<double>& exposures, double bandDegrees = 30)
{
    std::vector<BandComparison> bands;
    const int w = result.width, h = result.height;
    constexpr int kSectors = 8;
    const double scale = compareWhere(result, truth, [](int, int) { return true; }, exposures).scale;
    for (double low = -90; low < 90 - 1e-9; low += bandDegrees) {
        BandComparison band;
        band.low = low;
        band.high = low + bandDegrees;
        const bool top = band.high >= 90 - 1e-9;
        band.medianErrorEv = medianErrorEv(result, truth, [&](int, int y) {
            const double pitch = rowPitch(y, h);
            return pitch >= band.low && (pitch < band.high || top);
        }, exposures, scale, band.pixels);
        const double middle = std::clamp((band.low + band.high) / 2, -75.0, 75.0);
        for (int s = 0; s < kSectors; ++s) {
            const double sectorYaw = -180.0 + (s + 0.5) * 360.0 / kSectors;
            // A band 30 degrees high and a sector of 45 lie within 25 degrees of their centre, turned.
            constexpr double kReach = 40;
            const FloatImage r = turned(result, sectorYaw, middle, kReach), t = turned(truth, sectorYaw, middle, kReach);
            const Comparison c = compareWhere(r, t, [&](int x, int y) {
                if (!nearCentre(w, h, x, y, kReach - 2))
                    return false;
                const auto d = untouchedDirection(w, h, x, y, sectorYaw, middle);
                const double yawFromSector = std::remainder(d[0] - sectorYaw, 360.0);
                return d[1] >= band.low && (d[1] < band.high || top) && yawFromSector >= -180.0 / kSectors
                       && yawFromSector < 180.0 / kSectors;
            }, exposures, true);
            band.shifts.insert(band.shifts.end(), c.tileShifts.begin(), c.tileShifts.end());
            band.dxs.insert(band.dxs.end(), c.tileDx.begin(), c.tileDx.end());
            band.dys.insert(band.dys.end(), c.tileDy.begin(), c.tileDy.end());
        }
        bands.push_back(std::move(band));
    }
    return bands;
}

// The share of the sphere `made` leaves empty where the world is not black, each pixel weighed by
// the solid angle it stands for. The world is black to a bracket where even its longest frame
// (`longestExposure`, as exposureFactor gives it) records less than 2% of white.
inline double emptyShare(const FloatImage& made, const FloatImage& truth, double longestExposure)
{
    double empty = 0, whole = 0;
    for (int y = 0; y < made.height; ++y) {
        const double weight = std::cos(rowPitch(y, made.height) * kDeg);
        for (int x = 0; x < made.width; ++x) {
            if (luminance(truth.at(x, y)) * longestExposure < 0.02)
                continue;
            whole += weight;
            if (!(luminance(made.at(x, y)) > 0))
                empty += weight;
        }
    }
    return whole > 0 ? empty / whole : 0;
}

// The bands as a table, one line each, shifts in pixels of a panorama `atWidth` wide.
inline QString bandTable(const std::vector<BandComparison>& bands, int resultWidth, int atWidth = 4096)
{
    const double toWidth = static_cast<double>(atWidth) / resultWidth;
    QStringList lines{QStringLiteral("pitch band      tiles  shift median  95%   (px at %1 wide)  offset x, y   error median").arg(atWidth)};
    for (const BandComparison& b : bands)
        lines << QStringLiteral("%1 .. %2  %3  %4      %5                   %6, %7   %8 EV")
                     .arg(b.low, 4, 'f', 0).arg(b.high, -4, 'f', 0).arg(b.shifts.size(), 8)
                     .arg(b.medianShift() * toWidth, 8, 'f', 2).arg(b.shift95() * toWidth, 6, 'f', 2)
                     .arg(b.medianDx() * toWidth, 6, 'f', 2).arg(b.medianDy() * toWidth, 6, 'f', 2)
                     .arg(b.medianErrorEv, 6, 'f', 3);
    return lines.join(QLatin1Char('\n'));
}

// ---- Seams: where neighbouring frames meet.

// Where two neighbouring level positions overlap: about the yaw midway between them,
// `reachDegrees` either side. A level picture reaches half the lens's field of view either side
// of its yaw, near enough alike at every pitch near the horizon, so the overlap is about as wide
// up and down the ring as at the horizon. The blender lays its seam somewhere in there, moved off
// the middle to where the pictures agree best (by as much as 19 degrees on the ring of six at
// 10 mm, its masks showed), so the whole overlap is read. The last position meets the first only
// when the ring is whole; a sphere's level ring is taken as whole, its positions evenly round.
struct Seam {
    double yawDegrees = 0;
    double reachDegrees = 0;
};

inline std::vector<Seam> levelSeams(const shoot::Panorama& pano)
{
    std::vector<double> yaws;
    for (const shoot::PositionSet& set : pano.sets) {
        if (!pano.wholeSphere)
            yaws.push_back(ring::yawOfPosition(set.position, pano.imageCount));
        else if (set.aim && set.aim->pitchDegrees == 0)
            yaws.push_back(std::fmod(set.aim->yawDegrees + 360.0, 360.0));
    }
    if (yaws.empty())
        return {};
    const double apart = 360.0 / (pano.wholeSphere ? static_cast<double>(yaws.size()) : pano.imageCount);
    const double reach = ring::fieldOfViewDegrees(pano.focalMm, pano.lensType) / 2 - apart / 2;
    std::sort(yaws.begin(), yaws.end());
    std::vector<Seam> seams;
    for (std::size_t i = 0; i < yaws.size(); ++i) {
        const double next = i + 1 < yaws.size() ? yaws[i + 1] : yaws.front() + 360.0;
        if (next - yaws[i] <= apart + 1e-9)
            seams.push_back({ring::signedYaw(yaws[i] + apart / 2), reach});
    }
    return seams;
}

// How a seam shows. Row by row across the overlap, the largest step between neighbouring pixels
// that the truth does not have, in stops of luminance and of the red/green and blue/green
// ratios: each step of the result is set against the truth's largest step, of either kind in
// either direction, within kSeamNear pixels, so that the world's own edges (a post, a roof
// against the sky) and the result's small misplacement of them do not count; both are read up
// to kSeamStepCap stops. A seam is a step where the world is smooth, and it runs the height of
// the overlap: the seam's figure is the step nine rows in ten stay within, so that a pixel or two
// of the remapper's ringing beside a bright edge (no light at all, for the false values' check
// to find) does not decide it, while a seam that shows over a tenth of its length does. Where
// the world's own steps are a stop or more (foliage, ground), a seam of a stop does not show in
// this measure. Only pairs of pixels some frame exposed count.
constexpr int kSeamNear = 4;
constexpr float kSeamStepCap = 3;

struct SeamSteps {
    double yawDegrees = 0;
    int rows = 0;
    double luminance = 0, colour = 0;   // stops
};

inline SeamSteps seamSteps(const FloatImage& result, const FloatImage& truth, const Seam& seam, double bandDegrees,
                           const std::vector<double>& exposures)
{
    const int w = result.width, h = result.height;
    const int first = static_cast<int>(std::lround((seam.yawDegrees - seam.reachDegrees + 180.0) / 360.0 * w));
    const int columns = static_cast<int>(std::lround(2 * seam.reachDegrees / 360.0 * w));
    const auto column = [w](int x) { return ((x % w) + w) % w; };
    const auto logOf = [](float v) { return std::log2(std::max(v, 1e-9f)); };
    // The step from (x, y) to (x + 1, y), or to (x, y + 1) `down`: luminance, colour; each up to the cap.
    const auto step = [&](const FloatImage& im, int x, int y, bool down = false) {
        const auto& a = im.at(column(x), y);
        const auto& b = im.at(column(x + (down ? 0 : 1)), y + (down ? 1 : 0));
        const float red = logOf(b[0]) - logOf(b[1]) - logOf(a[0]) + logOf(a[1]);
        const float blue = logOf(b[2]) - logOf(b[1]) - logOf(a[2]) + logOf(a[1]);
        return std::array<float, 2>{std::min(kSeamStepCap, std::abs(logOf(luminance(b)) - logOf(luminance(a)))),
                                    std::min(kSeamStepCap, std::max(std::abs(red), std::abs(blue)))};
    };
    const auto counts = [&](int x, int y) {
        const auto& p = result.at(column(x), y);
        return std::min({p[0], p[1], p[2]}) > 0 && exposedBy(truth.at(column(x), y), exposures);
    };
    // The rows of the band, and around them the truth's largest step at each pixel, then the
    // largest within kSeamNear of it: across first, then up and down.
    int top = h, bottom = -1;
    for (int y = kSeamNear + 1; y + kSeamNear + 1 < h; ++y)
        if (std::abs(rowPitch(y, h)) < bandDegrees) {
            top = std::min(top, y);
            bottom = y;
        }
    const int left = first - kSeamNear, wide = columns + 2 * kSeamNear, high = std::max(0, bottom - top + 1 + 2 * kSeamNear);
    std::vector<float> own(static_cast<std::size_t>(wide) * high), across(own.size()), world(own.size());
    const auto at = [wide](std::vector<float>& map, int x, int y) -> float& {
        return map[static_cast<std::size_t>(y) * wide + x];
    };
    for (int y = 0; y < high; ++y)
        for (int x = 0; x < wide; ++x) {
            const auto a = step(truth, left + x, top - kSeamNear + y, false), b = step(truth, left + x, top - kSeamNear + y, true);
            at(own, x, y) = std::max({a[0], a[1], b[0], b[1]});
        }
    for (int y = 0; y < high; ++y)
        for (int x = kSeamNear; x < wide - kSeamNear; ++x)
            for (int d = -kSeamNear; d <= kSeamNear; ++d)
                at(across, x, y) = std::max(at(across, x, y), at(own, x + d, y));
    for (int y = kSeamNear; y < high - kSeamNear; ++y)
        for (int x = kSeamNear; x < wide - kSeamNear; ++x)
            for (int d = -kSeamNear; d <= kSeamNear; ++d)
                at(world, x, y) = std::max(at(world, x, y), at(across, x, y + d));

    std::vector<float> luminanceRows, colourRows;
    for (int y = top; y <= bottom; ++y) {
        std::array<float, 2> row{-kSeamStepCap, -kSeamStepCap};
        bool any = false;
        for (int x = first; x < first + columns; ++x) {
            if (!counts(x, y) || !counts(x + 1, y))
                continue;
            const float there = at(world, x - left, y - top + kSeamNear);
            const auto r = step(result, x, y);
            row = {std::max(row[0], r[0] - there), std::max(row[1], r[1] - there)};
            any = true;
        }
        if (any) {
            luminanceRows.push_back(row[0]);
            colourRows.push_back(row[1]);
        }
    }
    SeamSteps s;
    s.yawDegrees = seam.yawDegrees;
    s.rows = static_cast<int>(luminanceRows.size());
    const auto ninth = [](std::vector<float>& v) {
        if (v.empty())
            return 0.0;
        const auto at = v.begin() + static_cast<std::ptrdiff_t>(v.size() * 9 / 10);
        std::nth_element(v.begin(), at, v.end());
        return double(*at);
    };
    s.luminance = ninth(luminanceRows);
    s.colour = ninth(colourRows);
    return s;
}

}  // namespace quorbel::truth
