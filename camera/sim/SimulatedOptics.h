#pragma once
// What the simulated camera offers the simulated head and the panel: which way it looks and
// through which lens. Set from any thread; each shot takes the values as it starts.

#include "ring/LensMaths.h"

namespace quorbel::sim {

struct Direction {
    double yawDegrees = 0;    // 0 at the centre of the world's panorama, growing to the right
    double pitchDegrees = 0;  // up is positive
    double focalMm = 18;      // behind a sensor 22.2 mm wide
    ring::LensType lensType = ring::LensType::Rectilinear;
};

class SimulatedOptics {
public:
    virtual ~SimulatedOptics() = default;
    virtual void lookAt(double yawDegrees, double pitchDegrees) = 0;
    virtual void setFocalLength(double millimetres) = 0;
    virtual void setLensType(ring::LensType type) = 0;
    virtual Direction direction() const = 0;
};

}  // namespace quorbel::sim
