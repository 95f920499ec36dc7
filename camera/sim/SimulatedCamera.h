#pragma once
// A camera of Quorbel's own, for trying the program without one and for tests. A shot renders a
// real picture of a high-contrast scene at the exposure the camera's settings give, writes it
// as a camera would (IMG_0001.JPG, ...), and offers it with object event 0x208 from a thread of
// the camera's own. Everything written to it is kept, so tests can read what it received.

#include "camera/CameraSdk.h"
#include "camera/sim/FaultPlan.h"
#include "camera/sim/ShotRenderer.h"
#include "camera/sim/SimulatedOptics.h"

#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorbel {

class SimulatedCamera final : public CameraSdk, public sim::SimulatedOptics {
public:
    struct Options {
        int cameras = 1;                 // how many cameras the camera list reports
        std::uint32_t shootingMode = 3;  // the value of property 0x400
        std::vector<FaultRule> faults;   // operations that fail, see FaultPlan
        double pixelScale = 1.0;         // tests shrink the pictures; 1.0 is the camera's size
        // The take-picture command returns when the shot is over: after the exposure time times
        // exposureTimeScale, plus shotLatency. Tests set both to 0.
        std::chrono::milliseconds shotLatency{250};
        double exposureTimeScale = 1.0;
        sim::Tone tone = sim::Tone::Srgb;  // the curve its JPEGs are written with
        int firstNumber = 1;  // its first picture's number, 1 to 9999: numbering goes on across sessions
        sim::WorldPoint sun = sim::World::sun();  // where the sun stands in the world it shoots
    };

    // A property write or a command, as the camera received it: every well-formed 4-byte write
    // and every command that reached an open session, kept in order, taken or refused. Calls
    // failed by a fault plan never reached the camera and are not kept.
    struct Received {
        std::string operation;   // "setPropertyData" or "sendCommand"
        std::uint32_t code;      // property code, or command
        std::uint32_t value;     // 32-bit value written, or the command's parameter
    };

    explicit SimulatedCamera(Options options);
    // Stops and joins the camera's thread; not to be called from inside its event handler.
    ~SimulatedCamera() override;

    std::vector<Received> received() const;
    // Offers an item with the given name and content as if the camera had just recorded it:
    // queued behind the shots and raised with event 0x208 on the camera's thread. Ignored
    // while the camera is not initialised or none is connected.
    void offerItem(const std::string& fileName, QByteArray content);
    // Names of the items still in the camera's memory (not yet downloadComplete), oldest first.
    std::vector<std::string> itemsOnCard() const;

    // Where the next shots look and through which lens; a shot takes them as it starts.
    void lookAt(double yawDegrees, double pitchDegrees) override;
    void setFocalLength(double millimetres) override;
    void setLensType(ring::LensType type) override;
    sim::Direction direction() const override;

    SdkError initialize() override;
    // Drops the shots not yet offered and stops the camera's thread. A handler running there
    // finishes first; its calls into the camera fail with NotInitialised from now on.
    SdkError terminate() override;
    SdkError release(CameraRef object) override;
    SdkError getCameraList(CameraRef* list) override;
    SdkError getChildCount(CameraRef list, std::uint32_t* count) override;
    SdkError getChildAtIndex(CameraRef list, std::int32_t index, CameraRef* child) override;
    SdkError openSession(CameraRef camera) override;
    SdkError closeSession(CameraRef camera) override;
    SdkError sendCommand(CameraRef camera, std::uint32_t command, std::int32_t param) override;
    SdkError setPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param,
                             std::uint32_t size, const void* data) override;
    SdkError getPropertySize(CameraRef camera, std::uint32_t property, std::int32_t param,
                             std::uint32_t* dataType, std::uint32_t* size) override;
    SdkError getPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param,
                             std::uint32_t size, void* data) override;
    SdkError setObjectEventHandler(CameraRef camera, std::uint32_t event, ObjectEventHandler handler,
                                   void* context) override;
    SdkError getDirectoryItemInfo(CameraRef item, DirItemInfo* info) override;
    SdkError createFileStream(const char* fileName, std::uint32_t disposition, std::uint32_t access,
                              CameraRef* stream) override;
    SdkError download(CameraRef item, std::uint32_t size, CameraRef stream) override;
    SdkError downloadComplete(CameraRef item) override;
    bool waitForPendingEvents(std::chrono::milliseconds limit) override;
    UnsavedPicture describeItem(CameraRef item) override;
    // The pictures on the card that were not downloaded.
    std::vector<UnsavedPicture> unsavedPictures() override;
    // The take-picture command; the shot's files carry the ticket.
    SdkError capture(CameraRef camera, const ShotTicket& ticket) override;

private:
    SdkError runCommand(CameraRef camera, std::uint32_t command, std::int32_t param, const ShotTicket& ticket);

    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace quorbel
