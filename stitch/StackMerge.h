#pragma once
// One stack's frames merged to radiance in the pictures' own geometry, before anything is
// resampled: each pixel from the frames that hold it well, each frame turned into light through
// the camera's response. The weights are the pictures' own values, not their light: where a
// curve is steep or flat (the toe, the shoulder, a clip) a value says little, whatever its light.

#include "stitch/CameraResponse.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace quorbel::stitch {

// A picture's value at or above which a channel counts as clipped (a JPEG's white rings below
// 255), and at or below which the frame's darkest channel counts as black.
constexpr int kMergeClipCode = 250;
constexpr int kMergeBlackCode = 3;

// How much a frame's pixel counts in the merge, from its channels' values: 0 where it is
// clipped or black, most in the middle of the curve.
float mergeWeight(int red, int green, int blue);

struct StackFrame {
    QString path;
    double exposureValue = 0;   // Hugin's: higher is darker
};

// What the bracket held of a stack's view.
struct StackCoverage {
    qint64 pixels = 0;
    qint64 dark = 0;           // black even in the longest frame
    qint64 clipped = 0;        // clipped even in the shortest frame
    qint64 sunClipped = 0;     // of those, in a clipped sun (see shoot::clippedSunPercent)
};

struct MergedStack {
    QString error;             // empty when written
    StackCoverage coverage;
    QString shortest;          // the shortest frame's file name
};

// Merges `frames` (one view, all of one size) through `curve` into a float OpenEXR image at
// `exrPath`, written whole, its values light at `outputExposure` (1 is the light a frame of that
// exposure value records as the curve's 1). A pixel no frame holds well takes the longest
// frame's value where it is dark and the shortest's where it is clipped, and is counted so.
MergedStack mergeStack(const std::vector<StackFrame>& frames, const ResponseCurve& curve, double outputExposure,
                       const QString& exrPath);

// A stack's coverage at its ring position (counted from 0), and its shortest frame's file name.
struct StackReach {
    int position = 0;
    StackCoverage coverage;
    QString shortest;
};

// What the brackets did not reach, as the log says it: a sun clipped even in the shortest frame,
// position by position, and the shares black even in the longest or clipped even in the
// shortest frame (above 0.1% of a view) whose light the panorama holds only as a bound.
QStringList stackReachLines(const std::vector<StackReach>& reaches);

}  // namespace quorbel::stitch
