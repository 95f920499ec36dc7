#include "camera/AccessLayer.h"

#include "camera/DownloadMonitor.h"
#include "camera/FileNames.h"

#include <QLoggingCategory>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCamera, "quorbel.camera", QtWarningMsg)

namespace quorbel {

namespace {

constexpr SdkError kNoCamera = 0x80;

SdkError setProperty(CameraRef camera, std::uint32_t property, std::uint32_t value)
{
    std::uint32_t copy = value;
    return activeSdk().setPropertyData(camera, property, 0, sizeof copy, &copy);
}

// A name no camera file can take, unique in this process, in the working directory.
std::string temporaryName()
{
    static std::atomic<unsigned> counter{0};
    return ".quorbel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
}

// Gives the finished file its name without ever replacing an existing file: the first free
// name of IMG_0001.JPG, IMG_0001-1.JPG, ... is taken atomically.
SdkError commitFile(const std::string& temp, const std::string& wanted, std::string& finalName)
{
    for (int n = 0; n < 10000; ++n) {
        const std::string candidate = numberedFileName(wanted, n);
        if (::link(temp.c_str(), candidate.c_str()) == 0) {
            ::unlink(temp.c_str());
            finalName = candidate;
            return err::Ok;
        }
        if (errno == EEXIST)
            continue;
        if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
            // A file system without hard links: fall back to an exclusive rename.
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
                finalName = candidate;
                return err::Ok;
            }
            if (errno == EEXIST)
                continue;
            if (errno == EINVAL) {
                // No exclusive rename either: take the name only when nothing stands there.
                struct stat st {};
                if (::lstat(candidate.c_str(), &st) == 0)
                    continue;
                if (::rename(temp.c_str(), candidate.c_str()) == 0) {
                    finalName = candidate;
                    return err::Ok;
                }
            }
        }
        return err::fromErrno(errno);
    }
    return err::FileExists;
}

}  // namespace

SdkError findFirstCamera(CameraRef& camera)
{
    CameraRef cameraList = nullptr;
    std::uint32_t count = 0;
    CameraSdk& sdk = activeSdk();

    SdkError result = sdk.getCameraList(&cameraList);
    if (result == err::Ok) {
        result = sdk.getChildCount(cameraList, &count);
        if (count == 0)
            result = kNoCamera;  // also when the count query itself failed
    }
    if (result == err::Ok)
        result = sdk.getChildAtIndex(cameraList, 0, &camera);
    if (cameraList != nullptr) {
        sdk.release(cameraList);
        cameraList = nullptr;
    }
    return result;
}

SdkError handleObjectEvent(std::uint32_t event, CameraRef object, void* /*context*/)
{
    if (event == kObjectEventTransferRequest)
        downloadImage(object);  // failures are reported by downloadImage itself
    if (object != nullptr)
        activeSdk().release(object);
    return err::Ok;
}

SdkError downloadImage(CameraRef item)
{
    DownloadMonitor& monitor = DownloadMonitor::instance();
    monitor.begin();
    CameraSdk& sdk = activeSdk();
    CameraRef stream = nullptr;
    DirItemInfo info{};
    std::string wanted;
    std::string temp;
    bool created = false;

    SdkError result = sdk.getDirectoryItemInfo(item, &info);
    if (result == err::Ok) {
        info.fileName[sizeof info.fileName - 1] = '\0';
        wanted = safeFileName(info.fileName);
        temp = temporaryName();
        result = sdk.createFileStream(temp.c_str(), kFileCreateNew, kFileAccessWrite, &stream);
        created = result == err::Ok;
    }
    if (result == err::Ok)
        result = sdk.download(item, info.size, stream);
    if (result == err::Ok)
        result = sdk.downloadComplete(item);
    if (stream != nullptr) {
        sdk.release(stream);
        stream = nullptr;
    }

    if (result == err::Ok) {
        // The camera must have delivered every byte it announced before the file takes its name.
        struct stat st {};
        if (::stat(temp.c_str(), &st) != 0)
            result = err::fromErrno(errno);
        else if (static_cast<std::uint64_t>(st.st_size) != info.size)
            result = err::TransferInterrupted;
    }
    std::string finalName;
    if (result == err::Ok)
        result = commitFile(temp, wanted, finalName);
    if (result != err::Ok && created)
        ::unlink(temp.c_str());  // nothing partial is left behind

    const QString shown = QString::fromStdString(wanted.empty() ? std::string("(unknown item)") : wanted);
    if (result == err::Ok) {
        qCDebug(lcCamera) << "saved" << finalName.c_str();
        monitor.reportSaved(QString::fromStdString(finalName));
    } else {
        qCWarning(lcCamera).noquote() << "download of" << shown << "failed:" << sdkErrorText(result);
        monitor.reportFailed(shown, QString::fromUtf8(sdkErrorText(result)));
    }
    monitor.end();
    return result;
}

SdkError takePicture(CameraRef camera)
{
    return activeSdk().sendCommand(camera, kCommandTakePicture, 0);
}

SdkError setShutterSpeed(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::ShutterSpeed, value); }
SdkError setAperture(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::Aperture, value); }
SdkError setIsoSpeed(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::IsoSpeed, value); }
SdkError setImageQuality(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::ImageQuality, value); }
SdkError setWhiteBalance(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::WhiteBalance, value); }
SdkError setMeteringMode(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::MeteringMode, value); }

SdkError getShootingMode(CameraRef camera, void* mode, std::uint32_t bufferSize)
{
    CameraSdk& sdk = activeSdk();
    std::uint32_t dataType = 0;
    std::uint32_t dataSize = 0;
    SdkError result = sdk.getPropertySize(camera, prop::ShootingMode, 0, &dataType, &dataSize);
    if (result == err::Ok && dataSize > bufferSize)
        result = err::BufferTooSmall;
    if (result == err::Ok)
        result = sdk.getPropertyData(camera, prop::ShootingMode, 0, dataSize, mode);
    return result;
}

}  // namespace quorbel
