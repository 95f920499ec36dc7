/*
 * Merges one bracketed stack into a float image of light and words what the brackets could not
 * hold. mergeStack loads all frames, brings each to the output exposure and averages every pixel
 * by mergeWeight; where all weights are zero it takes one frame's value and counts the pixel as
 * dark or clipped. Those counts, carried in StackReach, are what stackReachLines reports. A frame
 * that cannot be read or differs in size ends the merge before anything is written, and all
 * pictures and light planes are in memory together.
 */
#include "stitch/StackMerge.h"

#include "base/ExrSaveStream.h"
#include "shoot/BracketCheck.h"
#include "shoot/PictureReader.h"

#include <QFileInfo>
#include <QImage>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorbel::stitch {

// The brightest channel decides for all three, so one clipped channel rules the pixel out and the
// colours are averaged from the same frames. The weight is a tent: 0 at 3, 1 at 128 and 0 again at
// 250, so 65 gives 62/125, about 0.5, and 189 gives 61/122, which is 0.5.
float mergeWeight(int red, int green, int blue)
{
    const int high = std::max({red, green, blue});
    if (high >= kMergeClipCode || high <= kMergeBlackCode)
        return 0;
    constexpr float middle = 128;
    return high < middle ? (high - kMergeBlackCode) / (middle - kMergeBlackCode) : (kMergeClipCode - high) / (kMergeClipCode - middle);
}

MergedStack mergeStack(const std::vector<StackFrame>& frames, const ResponseCurve& curve, double outputExposure,
                       const QString& exrPath)
{
    MergedStack merged;
    if (frames.empty()) {
        merged.error = QStringLiteral("a stack without frames cannot be merged");
        return merged;
    }
    std::vector<QImage> pictures;
    std::vector<float> scale;   // each frame's light per unit of the curve, at the output's exposure
    for (const StackFrame& frame : frames) {
        QString unread;
        QImage picture = shoot::readImage(frame.path, &unread);
        if (picture.isNull()) {
            merged.error = QStringLiteral("%1 cannot be read as an image").arg(QFileInfo(frame.path).fileName());
            // A link or a device at its name is said as such.
            if (!unread.isEmpty() && !unread.contains(QStringLiteral("cannot be read as an image")))
                merged.error += QStringLiteral(" (%1)").arg(unread);
            return merged;
        }
        // The merge steps three bytes per pixel in red, green, blue order and uses each byte as an
        // index into the curve, so every picture must be in this format.
        picture.convertTo(QImage::Format_RGB888);
        // One x and y serves all frames, so a smaller picture would be read past its end.
        if (!pictures.empty() && picture.size() != pictures.front().size()) {
            merged.error = QStringLiteral("%1 is %2 × %3 and %4 is %5 × %6: a stack's pictures must be of one size")
                               .arg(QFileInfo(frame.path).fileName()).arg(picture.width()).arg(picture.height())
                               .arg(QFileInfo(frames.front().path).fileName()).arg(pictures.front().width())
                               .arg(pictures.front().height());
            return merged;
        }
        pictures.push_back(std::move(picture));
        // A higher exposure value is a darker frame, whose values stand for more light: a frame at
        // 12 merged to an output at 10 is scaled by 4.
        scale.push_back(static_cast<float>(std::exp2(frame.exposureValue - outputExposure)));
    }
    const auto byExposure = std::minmax_element(frames.begin(), frames.end(), [](const StackFrame& a, const StackFrame& b) {
        return a.exposureValue < b.exposureValue;
    });
    // The lowest exposure value is the longest exposure and the highest the shortest. With a
    // single frame both are the same one.
    const std::size_t longest = static_cast<std::size_t>(byExposure.first - frames.begin());
    const std::size_t shortest = static_cast<std::size_t>(byExposure.second - frames.begin());

    merged.shortest = QFileInfo(frames[shortest].path).fileName();

    const int width = pictures.front().width(), height = pictures.front().height();
    std::array<std::vector<float>, 3> light;
    for (auto& channel : light)
        channel.assign(std::size_t(width) * std::size_t(height), 0.0f);
    merged.coverage.pixels = qint64(width) * height;
    for (int y = 0; y < height; ++y) {
        std::vector<const uchar*> rows;
        // Rows are fetched picture by picture because QImage pads its lines to four bytes: a row 5
        // pixels wide holds 15 bytes but takes 16.
        for (const QImage& picture : pictures)
            rows.push_back(picture.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            std::array<float, 3> sum{};
            float weights = 0;
            for (std::size_t k = 0; k < rows.size(); ++k) {
                const uchar* p = rows[k] + 3 * x;
                const float w = mergeWeight(p[0], p[1], p[2]);
                if (w <= 0)
                    continue;
                // Light is averaged, not picture values, since only light is comparable between
                // exposures. Light of 0.50 at weight 1 and 0.54 at weight 0.5 gives 0.77 / 1.5,
                // about 0.51.
                for (std::size_t c = 0; c < 3; ++c)
                    sum[c] += w * curve.linear[c][p[c]] * scale[k];
                weights += w;
            }
            const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x);
            if (weights > 0) {
                for (std::size_t c = 0; c < 3; ++c)
                    light[c][at] = sum[c] / weights;
                continue;
            }
            // Held by no frame: clipped even in the shortest, or black even in the longest.
            const uchar* s = rows[shortest] + 3 * x;
            // The shortest frame alone settles which way the pixel is lost. If it is clipped
            // there, its value is the highest light the bracket can vouch for; otherwise the
            // longest frame is used and the pixel counts as dark.
            const bool clipped = std::max({s[0], s[1], s[2]}) >= kMergeClipCode;
            const std::size_t k = clipped ? shortest : longest;
            const uchar* p = rows[k] + 3 * x;
            for (std::size_t c = 0; c < 3; ++c)
                light[c][at] = curve.linear[c][p[c]] * scale[k];
            ++(clipped ? merged.coverage.clipped : merged.coverage.dark);
        }
    }

    // Turns a percentage of the shortest picture into pixels, so it can be taken from the clipped
    // count later: 0.02% of 24,000,000 is 4800.
    merged.coverage.sunClipped = std::llround(shoot::clippedSunPercent(pictures[shortest]) / 100.0 * double(merged.coverage.pixels));

    QString error;
    const bool written = base::saveExrWhole(exrPath, [&](base::ExrSaveStream& stream) {
        Imf::Header header(width, height);
        Imf::FrameBuffer buffer;
        const char* names[3] = {"R", "G", "B"};
        for (std::size_t c = 0; c < 3; ++c) {
            header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
            // Each channel is its own plane, so the step between pixels is one float and between
            // rows one width of floats. The header's window starts at 0, 0, so the plane's first
            // element is the base. The slices only point at the planes, which must live until
            // writePixels is done.
            buffer.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(light[c].data()), sizeof(float),
                                               sizeof(float) * std::size_t(width)));
        }
        Imf::OutputFile out(stream, header);
        out.setFrameBuffer(buffer);
        out.writePixels(height);
    }, error);
    // The coverage and the shortest frame's name are already filled in here, so only the error
    // tells a failed write from a good one.
    if (!written)
        merged.error = QStringLiteral("%1 cannot be written: %2").arg(QFileInfo(exrPath).fileName(), error);
    return merged;
}

namespace {

// Shares below this are a few stray pixels, not a part of the view the bracket missed.
constexpr double kLeastSaidPercent = 0.1;

// The whole must be above zero, which the caller checks. Below 1% it shows two decimals: 0.25% but
// 12.3%.
QString percentText(qint64 part, qint64 whole)
{
    const double percent = 100.0 * double(part) / double(whole);
    return QStringLiteral("%1%").arg(percent, 0, 'f', percent < 1 ? 2 : 1);
}

}  // namespace

// Sun lines come first, one for each position affected; dark and clipped shares are gathered over
// all positions into one line each. Positions count from 0 inside and from 1 in the text.
QStringList stackReachLines(const std::vector<StackReach>& reaches)
{
    QStringList lines, dark, clipped;
    for (const StackReach& r : reaches) {
        const StackCoverage& c = r.coverage;
        // A stack without pixels has no share to state and would divide by zero below.
        if (c.pixels <= 0)
            continue;
        // A clipped sun is told from the first pixel, without the threshold the other shares must
        // pass, since a tiny area can hold much of the light.
        if (c.sunClipped > 0)
            lines << QStringLiteral("Position %1: the sun is clipped even in the shortest frame (%2) on %3 pixels: the panorama "
                                    "holds its light only up to the clip, too dark by the light above it, which no frame "
                                    "measured; add a shorter exposure, a smaller aperture or an ND filter")
                         .arg(r.position + 1).arg(r.shortest).arg(c.sunClipped);
        if (100.0 * double(c.dark) / double(c.pixels) > kLeastSaidPercent)
            dark << QStringLiteral("%1 of position %2").arg(percentText(c.dark, c.pixels)).arg(r.position + 1);
        // The sun's pixels are taken off so they are not reported twice: 1.50% clipped with 1.45%
        // in the sun leaves 0.05%, which is below the threshold and not mentioned.
        if (100.0 * double(c.clipped - c.sunClipped) / double(c.pixels) > kLeastSaidPercent)
            clipped << QStringLiteral("%1 of position %2").arg(percentText(c.clipped - c.sunClipped, c.pixels)).arg(r.position + 1);
    }
    if (!dark.isEmpty())
        lines << QStringLiteral("Black even in the longest frame: %1; the bracket does not reach there, and the panorama holds "
                                "at most the light shown")
                     .arg(dark.join(QStringLiteral(", ")));
    if (!clipped.isEmpty())
        lines << QStringLiteral("Clipped even in the shortest frame: %1; the bracket does not reach there, and the panorama holds "
                                "at least the light shown")
                     .arg(clipped.join(QStringLiteral(", ")));
    return lines;
}

}  // namespace quorbel::stitch
