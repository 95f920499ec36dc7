#pragma once
// The simulated camera's renderer as it was before the pictures became views of a whole world:
// one fixed picture of a house, a tree and the sun. Kept here only so the render benchmark can
// time the present renderer against it in the same run.

#include "camera/sim/ShotRenderer.h"

namespace quorbel::present {

using sim::RecordedFile;
using sim::ShotSettings;
using sim::pictureSize;
using sim::cameraFileName;

std::vector<RecordedFile> recordShot(const ShotSettings& settings, int number, double scale,
                                     const std::atomic<bool>& cancel, QString& error);

}  // namespace quorbel::present
