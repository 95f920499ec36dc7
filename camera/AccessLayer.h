#pragma once
// The free functions through which Quorbel talks to the camera. Each takes the handle it works
// on and returns the SDK's result, or 0x80 when no camera is connected; the back-end's words
// about a call are taken on the calling thread with takeCallWords().

#include "camera/CameraSdk.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quorbel {

// What the working folder can take, asked before each download and at start-up. Tests replace
// it; by default the file system is asked. `writable` gives 0 or the errno why nothing can be
// written; `freeBytes` the bytes still free, or -1 when the file system does not say.
struct DiskProbe {
    std::function<int()> writable;
    std::function<long long()> freeBytes;
};

// Where downloads go: the working folder, decided once at start-up as an absolute path (empty:
// the folder Quorbel was started in no longer exists, and nothing can be saved), and what it can
// take. The object-event handler's context points at one; it must outlive the camera's session.
struct DownloadTarget {
    QString folder;
    DiskProbe probe;  // empty: the file system is asked
};

SdkError findFirstCamera(CameraRef& camera);
// `context` is the DownloadTarget the picture is saved into; null: the current directory, for
// callers that name no folder.
SdkError handleObjectEvent(std::uint32_t event, CameraRef object, void* context);
SdkError downloadImage(CameraRef item, const DownloadTarget& target);
SdkError takePicture(CameraRef camera);

// A shot Quorbel asked for: the command's result and the shot's ticket.
struct TakenShot {
    SdkError result = 0;
    ShotTicket ticket;
};
// Takes the picture of bracket slot `slot` for ring position `position`. The ticket gets a shot
// id of its own (never 0), and every file the shot makes is reported saved or failed with it.
TakenShot takeShot(CameraRef camera, int slot, int position);

SdkError setShutterSpeed(CameraRef camera, std::uint32_t value);
SdkError setAperture(CameraRef camera, std::uint32_t value);
SdkError setIsoSpeed(CameraRef camera, std::uint32_t value);
SdkError setImageQuality(CameraRef camera, std::uint32_t value);
SdkError setWhiteBalance(CameraRef camera, std::uint32_t value);
SdkError setMeteringMode(CameraRef camera, std::uint32_t value);

// Reads the shooting mode into the caller's buffer of bufferSize bytes. A camera that reports
// more data than the buffer holds gets BufferTooSmall and the buffer is left untouched.
SdkError getShootingMode(CameraRef camera, void* mode, std::uint32_t bufferSize);
inline SdkError getShootingMode(CameraRef camera, std::uint32_t& mode)
{
    return getShootingMode(camera, &mode, sizeof mode);
}

// Told of each step downloadImage takes on disk, in order: "flush" (the file's bytes are on the
// disk), "rename" (the file has its name), "flush directory" (the name is on the disk). For tests
// that check the order against the camera's calls; set it while no download runs.
// The disk's own refusal before a byte is fetched: a working folder that cannot be written, or
// too little room in it for `bytes`; Ok when the picture would fit.
SdkError workingFolderTakes(const DownloadTarget& target, std::uint64_t bytes);
// Why pictures cannot be saved in the working folder, in a whole line for the status log
// ("Pictures cannot be saved in /path: Read-only file system"); empty when they can.
std::string workingFolderProblem(const DownloadTarget& target);
// Errors of the local disk that the next picture meets too: the disk is full, the folder
// read-only, gone or closed to Quorbel.
bool repeatsForEveryPicture(SdkError error);

using DiskStepObserver = std::function<void(const char* step)>;
void setDiskStepObserver(DiskStepObserver observer);

}  // namespace quorbel
