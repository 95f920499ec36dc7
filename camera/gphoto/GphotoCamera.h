#pragma once
// Real cameras through libgphoto2. One worker thread owns libgphoto2's context and the open
// camera: every operation is handed to it and waited for, so calls never overlap and no other
// thread runs a libgphoto2 call. Between operations the worker polls the camera's events; every
// new file (after a capture, or a shot fired on the camera body) is offered with object event
// 0x208, and the registered handler runs on the worker.

#include "camera/CameraSdk.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel {

struct DetectedCamera {
    std::string model;
    std::string port;
};

// The cameras libgphoto2 detects, without opening any. On failure returns false and says why.
bool detectCameras(std::vector<DetectedCamera>& cameras, std::string& error);

class GphotoCamera final : public CameraSdk {
public:
    struct Options {
        // The camera to use, by port ("usb:001,004") or model; empty: the first detected.
        std::string choice;
        // How long a busy camera is asked again before its refusal is reported.
        std::chrono::milliseconds busyRetry{std::chrono::seconds(3)};
        // The pause between two looks for camera events while nothing else is to be done. A look
        // itself can take libgphoto2 up to a tenth of a second on a USB camera, and a call that
        // arrives meanwhile waits for it; pausing between looks keeps such waits rare.
        std::chrono::milliseconds eventPoll{std::chrono::milliseconds(100)};
        // Tests: sees, and may replace, each libgphoto2 result before it is used. `call` names
        // the libgphoto2 function; "camera present" is asked when a failure may mean that the
        // camera was unplugged, with GP_OK when it is still detected.
        std::function<int(std::string_view call, int result)> resultHook;
    };

    explicit GphotoCamera(Options options);
    ~GphotoCamera() override;

    // Tests and benchmarks: a setting's current value as libgphoto2 reads it from the open
    // camera; empty when there is none.
    std::string readSetting(const std::string& name);
    // Tests: the files in a folder of the open camera, and its folders; with `error`, why the
    // listing failed (Ok when it did not).
    std::vector<std::string> listFiles(const std::string& folder, SdkError* error = nullptr);
    std::vector<std::string> listFolders(const std::string& folder, SdkError* error = nullptr);
    // Tests: fires the shutter without waiting for the picture, as the camera body's own
    // button does; the picture then arrives as a camera event.
    SdkError fireShutterOnBody();

    SdkError initialize() override;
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
    std::vector<UnsavedPicture> unsavedPictures() override;
    void offerUnsavedAgain() override;
    // The take-picture command; the files the shot makes carry the ticket.
    SdkError capture(CameraRef camera, const ShotTicket& ticket) override;

    struct State;

private:
    std::vector<std::string> listNames(const std::string& folder, bool folders, SdkError* error);

    std::unique_ptr<State> d_;
};

}  // namespace quorbel
