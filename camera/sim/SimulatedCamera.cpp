// Placeholder until the simulated camera lands: every call fails.
#include "camera/sim/SimulatedCamera.h"
namespace quorbel {
struct SimulatedCamera::State {};
SimulatedCamera::SimulatedCamera(Options) : d_(std::make_unique<State>()) {}
SimulatedCamera::~SimulatedCamera() = default;
std::vector<SimulatedCamera::Received> SimulatedCamera::received() const { return {}; }
void SimulatedCamera::offerItem(const std::string&, QByteArray) {}
SdkError SimulatedCamera::initialize() { return err::NotSupported; }
SdkError SimulatedCamera::terminate() { return err::NotSupported; }
SdkError SimulatedCamera::release(CameraRef) { return err::NotSupported; }
SdkError SimulatedCamera::getCameraList(CameraRef*) { return err::NotSupported; }
SdkError SimulatedCamera::getChildCount(CameraRef, std::uint32_t*) { return err::NotSupported; }
SdkError SimulatedCamera::getChildAtIndex(CameraRef, std::int32_t, CameraRef*) { return err::NotSupported; }
SdkError SimulatedCamera::openSession(CameraRef) { return err::NotSupported; }
SdkError SimulatedCamera::closeSession(CameraRef) { return err::NotSupported; }
SdkError SimulatedCamera::sendCommand(CameraRef, std::uint32_t, std::int32_t) { return err::NotSupported; }
SdkError SimulatedCamera::setPropertyData(CameraRef, std::uint32_t, std::int32_t, std::uint32_t, const void*) { return err::NotSupported; }
SdkError SimulatedCamera::getPropertySize(CameraRef, std::uint32_t, std::int32_t, std::uint32_t*, std::uint32_t*) { return err::NotSupported; }
SdkError SimulatedCamera::getPropertyData(CameraRef, std::uint32_t, std::int32_t, std::uint32_t, void*) { return err::NotSupported; }
SdkError SimulatedCamera::setObjectEventHandler(CameraRef, std::uint32_t, ObjectEventHandler, void*) { return err::NotSupported; }
SdkError SimulatedCamera::getDirectoryItemInfo(CameraRef, DirItemInfo*) { return err::NotSupported; }
SdkError SimulatedCamera::createFileStream(const char*, std::uint32_t, std::uint32_t, CameraRef*) { return err::NotSupported; }
SdkError SimulatedCamera::download(CameraRef, std::uint32_t, CameraRef) { return err::NotSupported; }
SdkError SimulatedCamera::downloadComplete(CameraRef) { return err::NotSupported; }
bool SimulatedCamera::waitForPendingEvents(std::chrono::milliseconds) { return true; }
}
