#pragma once
// Chooses the camera back-end once at start-up: a real camera through libgphoto2, or the
// simulated camera.

#include "camera/CameraSdk.h"
#include "camera/sim/FaultPlan.h"
#include "camera/sim/ShotRenderer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorbel {

struct BackendOptions {
    bool simulate = true;            // the simulated camera; false: real cameras
    std::string camera;              // real cameras: the one to use, by port or model; empty: the first
    int simCameras = 1;              // cameras the simulation reports connected
    std::uint32_t simMode = 3;       // shooting mode the simulated camera reports
    int simShotLatencyMs = 250;      // a simulated shot lasts its exposure time plus this
    sim::Tone simTone = sim::Tone::Srgb;  // the curve the simulated camera writes its JPEGs with
    int simFirstNumber = 1;          // the simulated camera's first picture number
    sim::WorldPoint simSun = sim::World::sun();  // where the sun stands in the simulated world
    std::vector<FaultRule> simFaults;
    std::string traceFile;           // empty: no trace
};

namespace sim {
class SimulatedOptics;
}

// The back-end of "no camera": every call refuses with DeviceNotFound, in words "no camera is
// connected". The access layer sends the calls for a camera that was never found here.
CameraSdk& noCameraBackend();

// The back-end, wrapped in a trace when one is asked for. On failure returns null and says why.
// With `optics`, it receives the simulated camera's direction and lens (null with a real camera),
// valid as long as the back-end lives.
std::unique_ptr<CameraSdk> createBackend(const BackendOptions& options, std::string& error,
                                         sim::SimulatedOptics** optics = nullptr);

}  // namespace quorbel
