#pragma once
// How much of the sphere an equirectangular panorama leaves empty: the pixels no picture reached
// (no coverage, or no light at all), each weighed by the solid angle it stands for, so the rows
// near the poles count as little as they show.

#include <QString>

namespace quorbel::stitch {

// The empty share (0..1) of the sphere in the equirectangular OpenEXR image at `path`. False when
// the file cannot be read, with the reason in `error`.
bool emptyShareOfSphere(const QString& path, double& share, QString& error);

// The log line for a whole sphere's panorama: the share left empty and, when positions were not
// shot (counted from 1), that they are why. Empty when the sphere is whole (at most 0.1% empty).
QString emptySphereLine(double share, const QString& notShotPositions);

}  // namespace quorbel::stitch
