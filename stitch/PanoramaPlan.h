#pragma once
// The steps that make a ring's panorama with Hugin's tools, as a plan: control points between the
// middle exposures of neighbouring positions, cleaned and judged against the head's positions;
// positions optimised; the canvas sized; each stack merged to radiance in its own geometry; the
// merged stacks remapped and blended into the HDR image; the JPEG tone-mapped from it. The plan
// is built from the layout alone, without the tools; steps that need what an earlier one wrote make their commands when their
// turn comes, from the findings the earlier steps' reading left.

#include "stitch/CameraResponse.h"
#include "stitch/HuginProject.h"
#include "stitch/PointFilters.h"
#include "stitch/StepRunner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorbel::stitch {

// What the steps read from their outputs, for the steps after them.
struct PanoramaFindings {
    QByteArray allowed;                           // the finder's project with the points the head allows, for the cleaner
    PlacedPoints placed;                          // the cleaned points, judged: what the optimiser is given
    QByteArray sized;                             // the project with the canvas Hugin computed
    std::optional<std::pair<int, int>> canvas;    // its output size
    std::optional<double> outputExposure;         // its output exposure value
    QByteArray merged;                            // the merged stacks' project
    std::optional<ResponseCurve> response;        // the camera's response the stacks are merged with
};

struct PanoramaPlan {
    std::vector<Step> steps;
    std::shared_ptr<PanoramaFindings> findings;   // filled in as the steps are read
};

// The plan for `layout`, run in a folder inside the pictures' folder (they are named "../<file>"),
// leaving <name>_hdr.exr and <name>.jpg there.
PanoramaPlan planPanorama(const shoot::ProjectLayout& layout, const QString& name);

// The positions not shot, counted from 1 as the photographer counts them; empty when all were shot.
QString notShotLine(const shoot::ProjectLayout& layout);
// What follows from the judged points: pairs whose known positions stand for them, positions
// that stay where the head put them, or no optimising at all. Positions counted from 1.
QStringList placedPointsLines(const shoot::ProjectLayout& layout, const PlacedPoints& placed);

// The stacks' layers in the order they are blended, row by row (stack indices): each row of the
// plan from the centre round to the right by yaw; the level row first, then the rows by their
// distance from the horizon (the upper one of a pair first), the zenith and the nadir last. A
// ring is one row.
std::vector<std::vector<int>> blendRows(const shoot::ProjectLayout& layout);

// How many rows may be blended at once on a canvas of `canvasPixels` with `memoryBytes` of
// memory: as many as fit in half of it (the blender holds about kBlendBytesPerPixel a pixel of
// the canvas), at least one and at most four; two where the memory is not known (0).
constexpr qint64 kBlendBytesPerPixel = 32;
int rowBlendsAtOnce(qint64 canvasPixels, qint64 memoryBytes);

}  // namespace quorbel::stitch
