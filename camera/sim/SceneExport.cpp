/*
 * Renders the simulated world into an equirectangular EXR file. Yaw depends only on the pixel's
 * column and pitch only on its row, so the column data is computed once and reused for every row.
 * Rows are then rendered in blocks on two threads into one buffer, and each finished block is
 * written before the next one reuses the buffer.
 */
#include "camera/sim/SceneExport.h"

#include "base/ExrSaveStream.h"

#include "camera/sim/ParallelRows.h"
#include "camera/sim/World.h"


#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <vector>

namespace quorbel::sim {

namespace {

using base::ExrSaveStream;

}  // namespace

bool exportScene(const QString& path, int width, QString& error, WorldPoint sun)
{
    if (width < 2 || width > kExportWidthMax || width % 2 != 0) {
        error = QStringLiteral("the width must be an even number from 2 to %1").arg(kExportWidthMax);
        return false;
    }
    const int height = width / 2;
    // The file is made before the world is built: a folder that cannot take it is said at once.
    return base::saveExrWhole(path, [&](ExrSaveStream& stream) {
        const World& world = World::instance(sun);
        const World::Detail detail = world.detailFor(360.0 / width);
        constexpr double kPi = 3.14159265358979323846;
        std::vector<double> sinYaw(width), cosYaw(width), yawDegrees(width);
        std::vector<World::Column> columns(width);  // each column of the panorama keeps one yaw
        for (int x = 0; x < width; ++x) {
            // Yaw at the pixel's centre: with a width of 4 the columns stand at -135, -45, 45 and
            // 135 degrees.
            yawDegrees[x] = (x + 0.5) * 360.0 / width - 180.0;
            sinYaw[x] = std::sin(yawDegrees[x] * kPi / 180.0);
            cosYaw[x] = std::cos(yawDegrees[x] * kPi / 180.0);
            columns[x] = world.column(yawDegrees[x], detail);
        }

        Imf::Header header(width, height);
        // `out` has to end inside this callback, while `stream` is alive: its destructor completes
        // the file's table of line offsets.
        Imf::RgbaOutputFile out(stream, header, Imf::WRITE_RGB);
        constexpr int kRows = 64;
        std::vector<Imf::Rgba> block(std::size_t(width) * kRows);
        const std::atomic<bool> never{false};
        for (int top = 0; top < height; top += kRows) {
            // The last block may be shorter: a height of 100 is written as 64 and 36 rows.
            const int rows = std::min(kRows, height - top);
            // The threads fill separate rows of `block`, and the call returns only after both are
            // done, so writePixels sees a complete block; `never` stays false, so no rows are
            // skipped.
            forRowsOnTwoThreads(rows, never, [&](int first, int last) {
                for (int r = first; r < last; ++r) {
                    const int y = top + r;
                    const double pitch = 90.0 - (y + 0.5) * 180.0 / height;
                    const double sinPitch = std::sin(pitch * kPi / 180.0);
                    const double cosPitch = std::cos(pitch * kPi / 180.0);
                    Imf::Rgba* line = block.data() + std::size_t(r) * width;
                    for (int x = 0; x < width; ++x) {
                        const Ray ray{yawDegrees[x], pitch, sinYaw[x] * cosPitch, sinPitch, cosYaw[x] * cosPitch};
                        const Radiance value = world.radiance(columns[x], ray);
                        line[x] = Imf::Rgba(value.r, value.g, value.b, 1.0f);
                    }
                }
            });
            // The frame buffer is addressed by absolute row: shift it so row `top` is the block's first.
            out.setFrameBuffer(block.data() - std::ptrdiff_t(top) * width, 1, std::size_t(width));
            out.writePixels(rows);
        }
    }, error);
}

}  // namespace quorbel::sim
