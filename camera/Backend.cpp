#include "camera/Backend.h"

#include "camera/TracingSdk.h"
#include "camera/gphoto/GphotoCamera.h"
#include "camera/sim/SimulatedCamera.h"

namespace quorbel {

namespace {

// Refuses every call, the same way each time: there is no camera to ask.
class NoCamera final : public CameraSdk {
public:
    SdkError initialize() override { return err::DeviceNotFound; }
    SdkError terminate() override { return err::DeviceNotFound; }
    SdkError release(CameraRef) override { return err::DeviceNotFound; }
    SdkError getCameraList(CameraRef*) override { return err::DeviceNotFound; }
    SdkError getChildCount(CameraRef, std::uint32_t*) override { return err::DeviceNotFound; }
    SdkError getChildAtIndex(CameraRef, std::int32_t, CameraRef*) override { return err::DeviceNotFound; }
    SdkError openSession(CameraRef) override { return err::DeviceNotFound; }
    SdkError closeSession(CameraRef) override { return err::DeviceNotFound; }
    SdkError sendCommand(CameraRef, std::uint32_t, std::int32_t) override { return err::DeviceNotFound; }
    SdkError setPropertyData(CameraRef, std::uint32_t, std::int32_t, std::uint32_t, const void*) override
    {
        return err::DeviceNotFound;
    }
    SdkError getPropertySize(CameraRef, std::uint32_t, std::int32_t, std::uint32_t*, std::uint32_t*) override
    {
        return err::DeviceNotFound;
    }
    SdkError getPropertyData(CameraRef, std::uint32_t, std::int32_t, std::uint32_t, void*) override
    {
        return err::DeviceNotFound;
    }
    SdkError setObjectEventHandler(CameraRef, std::uint32_t, ObjectEventHandler, void*) override
    {
        return err::DeviceNotFound;
    }
    SdkError getDirectoryItemInfo(CameraRef, DirItemInfo*) override { return err::DeviceNotFound; }
    SdkError createFileStream(const char*, std::uint32_t, std::uint32_t, CameraRef*) override
    {
        return err::DeviceNotFound;
    }
    SdkError download(CameraRef, std::uint32_t, CameraRef) override { return err::DeviceNotFound; }
    SdkError downloadComplete(CameraRef) override { return err::DeviceNotFound; }
};

}  // namespace

CameraSdk& noCameraBackend()
{
    static NoCamera none;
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
        auto camera = std::make_unique<SimulatedCamera>(sim);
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
            return nullptr;
        }
        backend = std::move(traced);
    }
    if (optics != nullptr)
        *optics = simulated;
    return backend;
}

}  // namespace quorbel
