/*
 * Builds the camera back-end from the start-up options. The simulated or real camera is made first
 * and then, if a trace file is named, moved into the tracing wrapper, so the caller holds one
 * pointer whichever was chosen.
 */
#include "camera/Backend.h"

#include "camera/TracingSdk.h"
#include "camera/gphoto/GphotoCamera.h"
#include "camera/sim/SimulatedCamera.h"

namespace quorbel {

CameraSdk& noCameraBackend()
{
    // There is no camera to ask.
    static RefusingSdk none(err::DeviceNotFound);
    return none;
}

std::unique_ptr<CameraSdk> createBackend(const BackendOptions& options, std::string& error,
                                         sim::SimulatedOptics** optics)
{
    std::unique_ptr<CameraSdk> backend;
    sim::SimulatedOptics* simulated = nullptr;
    if (options.simulate) {
        SimulatedCamera::Options sim;
        sim.cameras = options.simCameras;
        sim.shootingMode = options.simMode;
        sim.faults = options.simFaults;
        sim.shotLatency = std::chrono::milliseconds(options.simShotLatencyMs);
        sim.tone = options.simTone;
        sim.firstNumber = options.simFirstNumber;
        sim.sun = options.simSun;
        auto camera = std::make_unique<SimulatedCamera>(sim);
        // Taken before the move below empties camera. Moving the owning pointer leaves the object
        // where it is, so this address stays good inside the trace wrapper too.
        simulated = camera.get();
        backend = std::move(camera);
    } else {
        GphotoCamera::Options real;
        real.choice = options.camera;
        backend = std::make_unique<GphotoCamera>(real);
    }

    if (!options.traceFile.empty()) {
        auto traced = std::make_unique<TracingSdk>(std::move(backend), options.traceFile);
        if (!traced->isOpen()) {
            error = "cannot open the trace file " + options.traceFile + ": " + traced->openError();
            // Returning here destroys the wrapper and leaves *optics as the caller set it.
            return nullptr;
        }
        backend = std::move(traced);
    }
    if (optics != nullptr)
        *optics = simulated;
    return backend;
}

}  // namespace quorbel
