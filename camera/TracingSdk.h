#pragma once
// Wraps any back-end and appends one line per SDK call to a trace file:
//   3.204 setPropertyData 0x405 0x0 4 0x30 -> 0x0
// seconds since the trace began, the operation, its arguments (codes and values in hex, sizes
// in decimal, names in double quotes), and the result. Lines stay whole when two threads call.
// The trace outlives the back-end it wraps: calls the back-end's own thread makes while it shuts
// down are traced too.

#include "camera/CameraSdk.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quorbel {

class TracingSdk final : public CameraSdk {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Told once, with the reason, when a line cannot be written; by default on stderr.
    using WriteFailure = std::function<void(const std::string& message)>;

    // Takes ownership of `inner`. `file` is opened for appending without waiting for anyone (a
    // pipe nobody reads from is refused at once); isOpen() tells if it could be, openError() why.
    TracingSdk(std::unique_ptr<CameraSdk> inner, const std::string& file, Clock clock = {},
               WriteFailure onWriteFailure = {});
    // Stops the back-end first (its thread may still call), then closes the trace.
    ~TracingSdk() override;

    bool isOpen() const { return out_ != nullptr; }
    const std::string& openError() const { return openError_; }
    CameraSdk& inner() { return *inner_; }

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

private:
    SdkError write(const char* operation, const std::string& arguments, SdkError result);

    std::string file_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::FILE* out_ = nullptr;
    std::string openError_;
    WriteFailure onWriteFailure_;
    bool writeFailed_ = false;  // guarded by mutex_
    std::mutex mutex_;
    // Last, so that everything above is still there while the back-end's thread stops.
    CameraSdk* inner_;
    std::unique_ptr<CameraSdk> owned_;
};

}  // namespace quorbel
