#include "camera/AccessLayer.h"

#include "camera/DownloadMonitor.h"
#include "camera/FileNames.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcCamera, "quorbel.camera", QtWarningMsg)

namespace quorbel {

namespace {

constexpr SdkError kNoCamera = 0x80;
constexpr int kTemporaryNameTries = 16;

SdkError setProperty(CameraRef camera, std::uint32_t property, std::uint32_t value)
{
    std::uint32_t copy = value;
    return activeSdk().setPropertyData(camera, property, 0, sizeof copy, &copy);
}

DiskStepObserver& diskStepObserver()
{
    static DiskStepObserver observer;
    return observer;
}

void diskStep(const char* step)
{
    if (const DiskStepObserver& observe = diskStepObserver())
        observe(step);
}

// A name no camera file can take and nobody can guess: a stale file under a name of an earlier
// run, or another program's file, never stands in the way for long.
std::string temporaryName()
{
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        static std::random_device device;
        bits = (std::uint64_t(device()) << 32) ^ device();
    }
    char name[40];
    std::snprintf(name, sizeof name, ".quorbel-%016" PRIx64 ".part", bits);
    return name;
}

bool isClash(SdkError result)
{
    return result == err::FileExists || result == err::fromErrno(EEXIST);
}

// The temporary file's bytes reach the disk, and it holds exactly what the camera announced.
SdkError checkAndFlush(const std::string& temp, std::uint32_t announced)
{
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return err::fromErrno(errno);
    SdkError result = err::Ok;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        result = err::fromErrno(errno);
    else if (static_cast<std::uint64_t>(st.st_size) != announced)
        result = err::TransferInterrupted;
    else if (::fsync(fd) != 0)
        result = err::fromErrno(errno);
    ::close(fd);
    return result;
}

// The new name reaches the disk: after a power cut the picture is found under it.
SdkError flushDirectory()
{
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return err::fromErrno(errno);
    const SdkError result = ::fsync(fd) == 0 || errno == EINVAL ? err::Ok : err::fromErrno(errno);
    ::close(fd);
    return result;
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

// The picture is safe on disk, under its name, before the camera is told it has arrived: a
// camera that keeps its pictures in memory drops its own copy then.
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
        for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
            temp = temporaryName();
            result = sdk.createFileStream(temp.c_str(), kFileCreateNew, kFileAccessWrite, &stream);
            if (!isClash(result))
                break;
        }
        created = result == err::Ok;
    }
    if (result == err::Ok)
        result = sdk.download(item, info.size, stream);
    if (stream != nullptr) {
        sdk.release(stream);  // the back-end has written all it holds
        stream = nullptr;
    }

    if (result == err::Ok) {
        result = checkAndFlush(temp, info.size);
        if (result == err::Ok)
            diskStep("flush");
    }
    std::string finalName;
    if (result == err::Ok) {
        result = commitFile(temp, wanted, finalName);
        if (result == err::Ok)
            diskStep("rename");
    }
    if (result != err::Ok && created)
        ::unlink(temp.c_str());  // nothing partial is left behind
    if (result == err::Ok) {
        result = flushDirectory();
        if (result == err::Ok)
            diskStep("flush directory");
    }
    const bool saved = !finalName.empty();
    if (result == err::Ok)
        result = sdk.downloadComplete(item);

    const QString shown = QString::fromStdString(wanted.empty() ? std::string("(unknown item)") : wanted);
    if (result == err::Ok) {
        qCDebug(lcCamera) << "saved" << finalName.c_str();
        monitor.reportSaved(QString::fromStdString(finalName));
    } else if (saved) {
        // The file is whole; the camera keeps its own copy, so nothing is lost either way.
        const QString name = QString::fromStdString(finalName);
        qCWarning(lcCamera).noquote() << "saved" << name << "but the camera was not told:" << sdkErrorText(result);
        monitor.reportSaved(name);
        monitor.reportNotice(QStringLiteral("Saved %1, but the camera was not told it arrived (%2): "
                                            "its own copy stays on the camera")
                                 .arg(name, QString::fromUtf8(sdkErrorText(result))));
    } else {
        qCWarning(lcCamera).noquote() << "download of" << shown << "failed:" << sdkErrorText(result);
        monitor.reportFailed(shown, QString::fromUtf8(sdkErrorText(result)));
    }
    monitor.end();
    return result;
}

void setDiskStepObserver(DiskStepObserver observer)
{
    diskStepObserver() = std::move(observer);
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
