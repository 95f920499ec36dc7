/*
 * Measures how far a picture's levels can be lifted, and applies the result through a 256-entry
 * table. The measure fills two histograms: one of brightest channels, which sets the stretch, and
 * one of luma, whose stretched median then sets the gamma. Applying runs the three colour channels
 * through one shared curve, where 0 stays 0 for a positive gamma.
 */
#include "stitch/ToneLevels.h"


#include <algorithm>
#include <array>
#include <cmath>

namespace quorbel::stitch {

namespace {

// The value below which `share` of the histogram's count lies.
int valueAt(const std::array<qint64, 256>& histogram, qint64 total, double share)
{
    const double wanted = share * static_cast<double>(total);
    qint64 below = 0;
    for (int v = 0; v < 256; ++v) {
        below += histogram[static_cast<std::size_t>(v)];
        if (static_cast<double>(below) >= wanted)
            return v;
    }
    return 255;
}

}  // namespace

ToneLevels measureToneLevels(const QImage& source)
{
    const QImage image = source.format() == QImage::Format_RGB888 ? source : source.convertToFormat(QImage::Format_RGB888);
    std::array<qint64, 256> brightest{};   // each pixel's brightest channel: what clips first
    std::array<qint64, 256> luma{};
    qint64 covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
            const int top = std::max({r, g, b});
            if (top == 0)
                continue;
            ++covered;
            ++brightest[static_cast<std::size_t>(top)];
            ++luma[static_cast<std::size_t>(std::clamp(int(std::lround(0.2126 * r + 0.7152 * g + 0.0722 * b)), 0, 255))];
        }
    }
    ToneLevels levels;
    if (covered == 0)
        return levels;
    // At least 1, as it divides below. A white of 200 gives a stretch of 250 / 200 = 1.25; a white
    // of 255 gives 0.98, which is raised to 1.
    const int white = std::max(1, valueAt(brightest, covered, 1.0 - kToneWhiteShare));
    // Never darker: a picture whose whites already reach white keeps them.
    levels.stretch = std::clamp(double(kToneWhiteCode) / white, 1.0, kToneMostStretch);
    // Kept off 0 and 1: their logarithms, minus infinity and 0, would spoil the division below.
    const double middle = std::clamp(levels.stretch * std::max(1, valueAt(luma, covered, 0.5)) / 255.0, 1.0 / 255, 254.0 / 255);
    // Solves middle ^ gamma = 0.46: a middle of 0.25 gives 0.777 / 1.386 = 0.56, which brightens.
    levels.gamma = std::clamp(std::log(kToneMiddle) / std::log(middle), kToneLeastGamma, kToneMostGamma);
    return levels;
}

void applyToneLevels(QImage& image, const ToneLevels& levels)
{
    std::array<uchar, 256> curve{};
    for (int v = 0; v < 256; ++v) {
        const double stretched = std::min(1.0, v * levels.stretch / 255.0);
        curve[static_cast<std::size_t>(v)] = static_cast<uchar>(std::lround(255.0 * std::pow(stretched, levels.gamma)));
    }
    const bool packed = image.format() == QImage::Format_RGB888;
    if (!packed && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        // Packed rows are plain channel bytes, so channel order does not matter; bytes past 3 *
        // width are row padding and stay untouched.
        if (packed) {
            for (int i = 0; i < 3 * image.width(); ++i)
                row[i] = curve[row[i]];
            continue;
        }
        auto* pixels = reinterpret_cast<QRgb*>(row);
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = pixels[x];
            pixels[x] = qRgb(curve[std::size_t(qRed(p))], curve[std::size_t(qGreen(p))], curve[std::size_t(qBlue(p))]);
        }
    }
}

}  // namespace quorbel::stitch
