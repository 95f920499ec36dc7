#pragma once
// The camera SDK as the rest of Quorbel sees it: sixteen operations plus closing a session.
// Back-ends (the simulated camera, real cameras, the recording fake of the tests) implement it.

#include "camera/CameraEvents.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quorbel {

struct SdkObject;                  // opaque: each back-end decides what stands behind a handle
using CameraRef = SdkObject*;      // camera list, camera, directory item or file stream
using SdkError = std::uint32_t;    // 0 is success

// Result codes. The back-ends and the access layer use these; sdkErrorText() explains each.
namespace err {
constexpr SdkError Ok = 0x0;
constexpr SdkError Unspecified = 0x1;
constexpr SdkError InternalError = 0x2;
constexpr SdkError NotInitialised = 0x3;
constexpr SdkError InvalidHandle = 0x4;
constexpr SdkError InvalidParameter = 0x5;
constexpr SdkError BufferTooSmall = 0x6;
constexpr SdkError NotSupported = 0x7;
constexpr SdkError SessionNotOpen = 0x8;
constexpr SdkError PropertyUnavailable = 0x9;
constexpr SdkError FileExists = 0xA;
constexpr SdkError ValueUnavailable = 0xB;     // the setting exists, the value does not
constexpr SdkError DeviceNotFound = 0x80;     // no camera connected
constexpr SdkError DeviceBusy = 0x81;
constexpr SdkError TransferInterrupted = 0x85;
constexpr SdkError CameraDisconnected = 0x86;  // the camera went away during the session
constexpr SdkError SimulatedFault = 0xF0;      // a failure asked for with --sim-fail
constexpr SdkError FileSystemBase = 0x10000;   // FileSystemBase + errno: the local file system refused
inline SdkError fromErrno(int e) { return FileSystemBase + static_cast<SdkError>(e); }
constexpr SdkError LibraryBase = 0x20000;      // LibraryBase + n: the camera library's result -n
inline SdkError fromLibrary(int result) { return LibraryBase + static_cast<SdkError>(-result); }
}  // namespace err

// What a result code means, in words a photographer can act on.
const char* sdkErrorText(SdkError error);
// The camera library's own words for its results (LibraryBase + n), installed by its back-end.
void setLibraryErrorText(const char* (*text)(int result));

// Property codes written and read by the access layer.
namespace prop {
constexpr std::uint32_t ImageQuality = 0x100;
constexpr std::uint32_t WhiteBalance = 0x106;
constexpr std::uint32_t ShootingMode = 0x400;
constexpr std::uint32_t IsoSpeed = 0x402;
constexpr std::uint32_t MeteringMode = 0x403;
constexpr std::uint32_t Aperture = 0x405;
constexpr std::uint32_t ShutterSpeed = 0x406;
}  // namespace prop

constexpr std::uint32_t kCommandTakePicture = 0x0;
constexpr std::uint32_t kObjectEventAll = 0x200;
constexpr std::uint32_t kObjectEventTransferRequest = 0x208;  // a directory item is ready for transfer
constexpr std::uint32_t kFileCreateNew = 1;                   // disposition: a new file, never an old one
constexpr std::uint32_t kFileAccessWrite = 2;

// The record that getDirectoryItemInfo fills: 272 bytes.
struct DirItemInfo {
    std::uint32_t size;        // bytes in the item
    std::uint8_t reserved[12];
    char fileName[256];        // zero-terminated; outside input, never trusted as a path
};
static_assert(sizeof(DirItemInfo) == 272);

using ObjectEventHandler = SdkError (*)(std::uint32_t event, CameraRef object, void* context);

// Where a picture the camera offered still is when it was not saved.
enum class PictureKept {
    OnCard,          // on the camera's card: nothing is lost
    InCameraMemory,  // only in the camera's working memory, until the camera is switched off
    Lost,            // nowhere any more (the camera went away while holding it only in memory)
};

// A picture the camera offered that is not saved yet.
struct UnsavedPicture {
    std::string fileName;
    PictureKept kept = PictureKept::OnCard;
    // Its download failed already, and that was said: it is waiting to be offered again.
    bool failedBefore = false;
    // The shot it came from; shotId 0 for a picture shot on the camera body.
    ShotTicket shot;
};

class CameraSdk {
public:
    virtual ~CameraSdk() = default;

    virtual SdkError initialize() = 0;
    virtual SdkError terminate() = 0;
    virtual SdkError release(CameraRef object) = 0;
    virtual SdkError getCameraList(CameraRef* list) = 0;
    virtual SdkError getChildCount(CameraRef list, std::uint32_t* count) = 0;
    virtual SdkError getChildAtIndex(CameraRef list, std::int32_t index, CameraRef* child) = 0;
    virtual SdkError openSession(CameraRef camera) = 0;
    virtual SdkError closeSession(CameraRef camera) = 0;
    virtual SdkError sendCommand(CameraRef camera, std::uint32_t command, std::int32_t param) = 0;
    virtual SdkError setPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param,
                                     std::uint32_t size, const void* data) = 0;
    virtual SdkError getPropertySize(CameraRef camera, std::uint32_t property, std::int32_t param,
                                     std::uint32_t* dataType, std::uint32_t* size) = 0;
    virtual SdkError getPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param,
                                     std::uint32_t size, void* data) = 0;
    virtual SdkError setObjectEventHandler(CameraRef camera, std::uint32_t event,
                                           ObjectEventHandler handler, void* context) = 0;
    virtual SdkError getDirectoryItemInfo(CameraRef item, DirItemInfo* info) = 0;
    virtual SdkError createFileStream(const char* fileName, std::uint32_t disposition,
                                      std::uint32_t access, CameraRef* stream) = 0;
    virtual SdkError download(CameraRef item, std::uint32_t size, CameraRef stream) = 0;
    virtual SdkError downloadComplete(CameraRef item) = 0;

    // Not an SDK operation: the take-picture command for the shot of `ticket`. The back-end names
    // the ticket with every file the shot makes (describeItem); the trace shows the command.
    virtual SdkError capture(CameraRef camera, const ShotTicket& ticket)
    {
        (void)ticket;
        return sendCommand(camera, kCommandTakePicture, 0);
    }
    // What the back-end tells outside the result of a call: it owns the object, which lives as
    // long as the back-end.
    virtual CameraEvents& events() { return events_; }

    // Not an SDK operation: waits until every object event the camera has announced has been
    // delivered to the handler (pictures shot but not yet offered). False when the limit passed.
    virtual bool waitForPendingEvents(std::chrono::milliseconds limit) { (void)limit; return true; }
    // Not an SDK operation: the picture behind a directory item, named even when its record could
    // not be read (empty when the back-end does not know it), and where it stays when its
    // download fails.
    virtual UnsavedPicture describeItem(CameraRef item) { (void)item; return {}; }
    // Not an SDK operation: the pictures offered whose download failed and that the camera still
    // holds only in its memory, to be offered again; and those announced but not yet offered.
    virtual std::vector<UnsavedPicture> unsavedPictures() { return {}; }
    // Not an SDK operation: offers again the pictures of unsavedPictures() that the camera still
    // holds (after the cause of their failure is gone). Returns without waiting for the camera;
    // waitForPendingEvents then waits for the offers.
    virtual void offerUnsavedAgain() {}

private:
    CameraEvents events_;
};

// The back-end's own words about the call it runs for the calling thread: why it refused, or
// what the caller should know although the call succeeded. Kept for that thread alone, like
// errno, until taken; words said on another thread (a download on the camera's own) never mix
// in. A back-end that runs calls on a thread of its own hands them back to the caller's thread.
void sayAboutCall(const QString& words);
QString takeCallWords();

// A back-end that refuses every call with one result, the same way each time: where there is no
// camera to ask, or no back-end installed yet.
class RefusingSdk final : public CameraSdk {
public:
    explicit RefusingSdk(SdkError refusal) : refusal_(refusal) {}
    SdkError initialize() override { return refusal_; }
    SdkError terminate() override { return refusal_; }
    SdkError release(CameraRef) override { return refusal_; }
    SdkError getCameraList(CameraRef*) override { return refusal_; }
    SdkError getChildCount(CameraRef, std::uint32_t*) override { return refusal_; }
    SdkError getChildAtIndex(CameraRef, std::int32_t, CameraRef*) override { return refusal_; }
    SdkError openSession(CameraRef) override { return refusal_; }
    SdkError closeSession(CameraRef) override { return refusal_; }
    SdkError sendCommand(CameraRef, std::uint32_t, std::int32_t) override { return refusal_; }
    SdkError setPropertyData(CameraRef, std::uint32_t, std::int32_t, std::uint32_t, const void*) override
    {
        return refusal_;
    }
    SdkError getPropertySize(CameraRef, std::uint32_t, std::int32_t, std::uint32_t*, std::uint32_t*) override
    {
        return refusal_;
    }
    SdkError getPropertyData(CameraRef, std::uint32_t, std::int32_t, std::uint32_t, void*) override
    {
        return refusal_;
    }
    SdkError setObjectEventHandler(CameraRef, std::uint32_t, ObjectEventHandler, void*) override { return refusal_; }
    SdkError getDirectoryItemInfo(CameraRef, DirItemInfo*) override { return refusal_; }
    SdkError createFileStream(const char*, std::uint32_t, std::uint32_t, CameraRef*) override { return refusal_; }
    SdkError download(CameraRef, std::uint32_t, CameraRef) override { return refusal_; }
    SdkError downloadComplete(CameraRef) override { return refusal_; }

private:
    SdkError refusal_;
};

// The SDK the access layer and the event handler talk to. Installed once at start-up, before
// any event can arrive; tests install their fakes here.
void setActiveSdk(CameraSdk* sdk);
CameraSdk& activeSdk();

}  // namespace quorbel
