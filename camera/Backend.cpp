#include "camera/Backend.h"

#include "camera/TracingSdk.h"
#include "camera/sim/SimulatedCamera.h"

namespace quorbel {

std::unique_ptr<CameraSdk> createBackend(const BackendOptions& options, std::string& error)
{
    SimulatedCamera::Options sim;
    sim.cameras = options.simCameras;
    sim.shootingMode = options.simMode;
    sim.faults = options.simFaults;
    sim.shotLatency = std::chrono::milliseconds(options.simShotLatencyMs);
    std::unique_ptr<CameraSdk> backend = std::make_unique<SimulatedCamera>(sim);

    if (!options.traceFile.empty()) {
        auto traced = std::make_unique<TracingSdk>(std::move(backend), options.traceFile);
        if (!traced->isOpen()) {
            error = "cannot open trace file " + options.traceFile;
            return nullptr;
        }
        backend = std::move(traced);
    }
    return backend;
}

}  // namespace quorbel
