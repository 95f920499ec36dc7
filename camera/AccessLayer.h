#pragma once
// The free functions through which Quorbel talks to the camera. They keep no state: each takes
// the handle it works on and returns the SDK's result, or 0x80 when no camera is connected.

#include "camera/CameraSdk.h"

#include <cstdint>

namespace quorbel {

SdkError findFirstCamera(CameraRef& camera);
SdkError handleObjectEvent(std::uint32_t event, CameraRef object, void* context);
SdkError downloadImage(CameraRef item);
SdkError takePicture(CameraRef camera);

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

}  // namespace quorbel
