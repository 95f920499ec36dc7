/*
 * Measures how much of an equirectangular OpenEXR image holds no light and words the result for
 * the log. emptyShareOfSphere reads the file band by band, weighs each row's lit pixels by the
 * row's share of the sphere and sets them against the weight of the whole display window.
 * emptySphereLine turns such a share into a sentence, or into nothing when the sphere counts as
 * whole.
 */
#include "stitch/SphereCoverage.h"

#include <QFile>

#include <ImathBox.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numbers>
#include <vector>

namespace quorbel::stitch {

namespace {

// Rows read at a time: a full-size panorama does not fit in memory as pixels.
constexpr int kRows = 64;
// Up to this share a sphere counts as whole: stray pixels where the blender's seams meet.
constexpr double kWholeShare = 0.001;

// One finite, positive channel is enough to count as lit; NaN and infinity do not count as light.
bool empty(const Imf::Rgba& p)
{
    const auto lit = [](float v) { return std::isfinite(v) && v > 0.0f; };
    return float(p.a) <= 0.0f || !(lit(p.r) || lit(p.g) || lit(p.b));
}

}  // namespace

bool emptyShareOfSphere(const QString& path, double& share, QString& error)
{
    try {
        Imf::RgbaInputFile file(QFile::encodeName(path).constData());
        const Imath::Box2i display = file.displayWindow();
        const Imath::Box2i data = file.dataWindow();
        const int width = display.max.x - display.min.x + 1, height = display.max.y - display.min.y + 1;
        if (width < 1 || height < 1) {
            error = QStringLiteral("the image has no pixels");
            return false;
        }
        // The cosine of the latitude at the row's centre. With 4 rows, the top one lies at 67.5
        // degrees and weighs 0.38, the next at 22.5 degrees and weighs 0.92.
        const auto rowWeight = [height](int y) { return std::cos(((y + 0.5) / height - 0.5) * std::numbers::pi); };
        double whole = 0, filled = 0;
        for (int y = 0; y < height; ++y)
            whole += rowWeight(y) * width;
        // Rows outside the data window hold nothing: only those inside can be filled.
        const int dataWidth = data.max.x - data.min.x + 1;
        std::vector<Imf::Rgba> block(std::size_t(dataWidth) * kRows);
        for (int top = data.min.y; top <= data.max.y; top += kRows) {
            const int last = std::min(top + kRows - 1, data.max.y);
            // OpenEXR addresses pixels by their absolute coordinates, so the base is moved back
            // until column data.min.x of row top falls on the block's first element. The block is
            // reused, so this must be set anew for each band.
            file.setFrameBuffer(block.data() - data.min.x - std::ptrdiff_t(top) * dataWidth, 1, std::size_t(dataWidth));
            file.readPixels(top, last);
            for (int y = top; y <= last; ++y) {
                const int row = y - display.min.y;
                // A data window may reach beyond the display window; what lies outside is not part
                // of the sphere and would make it look fuller than it is.
                if (row < 0 || row >= height)
                    continue;
                int lit = 0;
                for (int x = 0; x < dataWidth; ++x) {
                    const int column = x + data.min.x - display.min.x;
                    if (column >= 0 && column < width && !empty(block[std::size_t(y - top) * dataWidth + x]))
                        ++lit;
                }
                filled += rowWeight(row) * lit;
            }
        }
        share = std::clamp(1.0 - filled / whole, 0.0, 1.0);
        return true;
    } catch (const std::exception& e) {
        // OpenEXR reports failures by throwing. The share is left untouched then, so callers must
        // look at the result first.
        error = QString::fromLocal8Bit(e.what());
        return false;
    }
}

QString emptySphereLine(double share, const QString& notShotPositions)
{
    if (share <= kWholeShare)
        return {};
    // Small shares get a second decimal: 0.004 reads 0.40 and 0.123 reads 12.3.
    const QString percent = QString::number(share * 100.0, 'f', share < 0.01 ? 2 : 1);
    if (!notShotPositions.isEmpty())
        return QStringLiteral("The panorama leaves %1% of the sphere empty, where position%2 %3 %4 not shot")
            .arg(percent, notShotPositions.contains(QLatin1Char(',')) ? QStringLiteral("s") : QString(), notShotPositions,
                 notShotPositions.contains(QLatin1Char(',')) ? QStringLiteral("were") : QStringLiteral("was"));
    return QStringLiteral("The panorama leaves %1% of the sphere empty, where no picture reaches or no frame records light").arg(percent);
}

}  // namespace quorbel::stitch
