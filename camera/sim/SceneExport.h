#pragma once
// The simulated world as an equirectangular OpenEXR image: the truth the simulated camera's
// pictures are views of, for tests, benchmarks and stitchers.

#include "camera/sim/World.h"

#include <QString>

namespace quorbel::sim {

constexpr int kExportWidthDefault = 4096;
constexpr int kExportWidthMax = 32768;

// Writes the world `width` x width/2 pixels (width even), linear half-float RGB in the radiance
// units pictures are exposed from, yaw -180 at the left edge, 0 at the centre, pitch +90 at the
// top. The file is written whole under a temporary name in the same folder and renamed, or not
// at all; `error` then says why, in the system's words. `sun`: where the world's sun stands.
bool exportScene(const QString& path, int width, QString& error, WorldPoint sun = World::sun());

}  // namespace quorbel::sim
