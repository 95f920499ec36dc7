#include "camera/AccessLayer.h"

#include "base/FreeSpace.h"
#include "base/WholeFile.h"
#include "camera/DownloadMonitor.h"
#include "camera/FileNames.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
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
    if (camera == nullptr)
        return kNoCamera;  // never a camera to ask: said as such, not as a stale handle
    std::uint32_t copy = value;
    return activeSdk().setPropertyData(camera, property, 0, sizeof copy, &copy);
}

DiskProbe& diskProbe()
{
    static DiskProbe probe;
    return probe;
}

int folderWritable()
{
    if (const DiskProbe& probe = diskProbe(); probe.writable)
        return probe.writable();
    return base::roomIn(QStringLiteral(".")).unwritable;
}

long long folderFreeBytes()
{
    if (const DiskProbe& probe = diskProbe(); probe.freeBytes)
        return probe.freeBytes();
    return base::roomIn(QStringLiteral(".")).freeBytes;
}

// Holds the room for the whole picture before the transfer, without changing the file's size, so
// that a disk that fills meanwhile refuses now and in its own words. File systems that cannot
// hold room ahead are left to workingFolderTakes.
SdkError reserveRoom(const std::string& temp, std::uint32_t announced)
{
    if (announced == 0)
        return err::Ok;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return err::Ok;  // the back-end's stream is elsewhere: it says what goes wrong there
    SdkError result = err::Ok;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(announced)) != 0
        && (errno == ENOSPC || errno == EDQUOT))
        result = err::fromErrno(errno);
    ::close(fd);
    return result;
}

// Where a failed picture still is, in the words of the download monitor.
DownloadFailure::Copy copyOf(PictureKept kept)
{
    switch (kept) {
    case PictureKept::OnCard: return DownloadFailure::Copy::OnCard;
    case PictureKept::InCameraMemory: return DownloadFailure::Copy::InCameraMemory;
    case PictureKept::Lost: return DownloadFailure::Copy::Lost;
    }
    return DownloadFailure::Copy::OnCard;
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

// The temporary file's bytes and size reach the disk, and it holds exactly what the camera
// announced. Its name is flushed with the folder once it has its final one.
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
    else if (const int e = base::flushFileData(fd))
        result = err::fromErrno(e);
    ::close(fd);
    return result;
}

// The new name reaches the disk: after a power cut the picture is found under it.
SdkError flushDirectory()
{
    const int e = base::flushFolder(".");
    return e == 0 ? err::Ok : err::fromErrno(e);
}

// Gives the finished file its name without ever replacing an existing file: the first free
// name of IMG_0001.JPG, IMG_0001-1.JPG, ... is taken atomically.
SdkError commitFile(const std::string& temp, const std::string& wanted, std::string& finalName)
{
    const int e = base::placeAtFreeName(
        temp, [&](int n) { return numberedFileName(wanted, n); }, 10000, finalName);
    if (e == EEXIST)
        return err::FileExists;
    return e == 0 ? err::Ok : err::fromErrno(e);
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
        result = workingFolderTakes(info.size);
    }
    if (result == err::Ok) {
        for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
            temp = temporaryName();
            result = sdk.createFileStream(temp.c_str(), kFileCreateNew, kFileAccessWrite, &stream);
            if (!isClash(result))
                break;
        }
        created = result == err::Ok;
    }
    if (result == err::Ok)
        result = reserveRoom(temp, info.size);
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

    const UnsavedPicture picture = result == err::Ok ? UnsavedPicture{} : sdk.describeItem(item);
    const std::string cameraName = info.fileName[0] != '\0' ? std::string(info.fileName) : picture.fileName;
    if (wanted.empty() && !cameraName.empty())
        wanted = safeFileName(cameraName.c_str());
    const QString shown = QString::fromStdString(wanted.empty() ? std::string("(unknown item)") : wanted);
    const int slot = monitor.shotSlotOf(cameraName, saved);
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
        DownloadFailure failure;
        failure.fileName = shown;
        failure.reason = QString::fromUtf8(sdkErrorText(result));
        failure.slot = slot;
        failure.repeats = repeatsForEveryPicture(result);
        failure.copy = copyOf(picture.kept);
        failure.again = picture.failedBefore;
        failure.bytes = info.size;
        monitor.reportFailure(failure);
    }
    monitor.end();
    return result;
}

void setDiskProbe(DiskProbe probe)
{
    diskProbe() = std::move(probe);
}

SdkError workingFolderTakes(std::uint64_t bytes)
{
    if (const int e = folderWritable())
        return err::fromErrno(e);
    const long long free = folderFreeBytes();
    if (free >= 0 && static_cast<unsigned long long>(free) < bytes)
        return err::fromErrno(ENOSPC);
    return err::Ok;
}

std::string workingFolderProblem()
{
    const int e = folderWritable();
    if (e == 0)
        return {};
    const std::string reason = base::errorWords(e).toStdString();
    char* here = ::getcwd(nullptr, 0);
    const std::string folder = here != nullptr ? here : ".";
    std::free(here);
    return "Pictures cannot be saved in " + folder + ": " + reason;
}

bool repeatsForEveryPicture(SdkError error)
{
    if (error <= err::FileSystemBase || error >= err::FileSystemBase + 0x1000)
        return false;
    switch (static_cast<int>(error - err::FileSystemBase)) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOENT:  // the working folder was removed
        return true;
    default:
        return false;
    }
}

void setDiskStepObserver(DiskStepObserver observer)
{
    diskStepObserver() = std::move(observer);
}

SdkError takePicture(CameraRef camera)
{
    if (camera == nullptr)
        return kNoCamera;
    return activeSdk().sendCommand(camera, kCommandTakePicture, 0);
}

SdkError takePicture(CameraRef camera, int slot)
{
    DownloadMonitor& monitor = DownloadMonitor::instance();
    monitor.setShotSlot(slot);
    const SdkError result = takePicture(camera);
    monitor.setShotSlot(-1);
    return result;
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
    if (camera == nullptr)
        return kNoCamera;
    SdkError result = sdk.getPropertySize(camera, prop::ShootingMode, 0, &dataType, &dataSize);
    if (result == err::Ok && dataSize > bufferSize)
        result = err::BufferTooSmall;
    if (result == err::Ok)
        result = sdk.getPropertyData(camera, prop::ShootingMode, 0, dataSize, mode);
    return result;
}

}  // namespace quorbel
