/*
 * Keeps the back-end the program talks to, the words said about a call and the text for each
 * result code. The back-end and the library's text function are process-wide atomic pointers,
 * while the words are kept per thread. Until setActiveSdk() installs a back-end, or after it is
 * given null, activeSdk() returns one that refuses.
 */
#include "camera/CameraSdk.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace quorbel {

namespace {

// Answers every call with NotInitialised until a back-end is installed.
RefusingSdk noSdk(err::NotInitialised);
thread_local QString callWords;
std::atomic<CameraSdk*> installed{nullptr};
std::atomic<const char* (*)(int)> libraryText{nullptr};

}  // namespace

void sayAboutCall(const QString& words)
{
    if (words.isEmpty())
        return;
    // Words add up, parted by a space, until they are taken; a caller that leaves them there finds
    // them in front of the next call's.
    callWords += (callWords.isEmpty() ? QString() : QStringLiteral(" ")) + words;
}

QString takeCallWords() { return std::exchange(callWords, QString()); }

// Only the address is kept, so the back-end must stay alive for as long as it is installed.
void setActiveSdk(CameraSdk* sdk) { installed.store(sdk); }

void setLibraryErrorText(const char* (*text)(int result)) { libraryText.store(text); }

CameraSdk& activeSdk()
{
    // Loaded once, so that the test and the returned reference use the same pointer even if
    // another thread installs a different one meanwhile.
    CameraSdk* sdk = installed.load();
    return sdk != nullptr ? *sdk : noSdk;
}

const char* sdkErrorText(SdkError error)
{
    switch (error) {
    case err::Ok: return "no error";
    case err::Unspecified: return "the camera reported an unspecified error";
    case err::InternalError: return "internal error in the camera back-end";
    case err::NotInitialised: return "the camera library is not initialised";
    case err::InvalidHandle: return "the camera object is no longer valid";
    case err::InvalidParameter: return "the camera refused a parameter";
    case err::BufferTooSmall: return "the camera sent more data than expected";
    case err::NotSupported: return "the camera does not support this";
    case err::SessionNotOpen: return "no session is open on the camera";
    case err::PropertyUnavailable: return "the camera does not offer this setting";
    case err::FileExists: return "no free file name is left for the picture";
    case err::ValueUnavailable: return "the camera does not offer this value of the setting";
    case err::DeviceNotFound: return "no camera is connected";
    case err::DeviceBusy: return "the camera is busy";
    case err::TransferInterrupted: return "the transfer from the camera broke off";
    case err::CameraDisconnected: return "the camera was disconnected; connect it again and restart Quorbel";
    case err::SimulatedFault: return "simulated failure";
    default: break;
    }
    if (error > err::FileSystemBase && error < err::FileSystemBase + 0x1000)
        return ::strerrordesc_np(static_cast<int>(error - err::FileSystemBase));
    // fromLibrary() stores a negative result as a positive offset, so the sign is turned back
    // here: -53 travels as 0x20035 and reaches the text function as -53.
    if (error > err::LibraryBase && error < err::LibraryBase + 0x10000) {
        if (const auto text = libraryText.load())
            return text(-static_cast<int>(error - err::LibraryBase));
        return "the camera library reported an error";
    }
    return "unknown camera error";
}

}  // namespace quorbel
