#include "camera/AccessLayer.h"

#include "base/FreeSpace.h"
#include "base/WholeFile.h"
#include "camera/Backend.h"
#include "camera/FileNames.h"

#include <QFile>
#include <QLoggingCategory>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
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

// Where a call for `camera` goes: a camera never found (no handle) reaches the back-end of no
// camera, which says so, never the installed back-end as a stale handle.
CameraSdk& backendFor(CameraRef camera)
{
    return camera != nullptr ? activeSdk() : noCameraBackend();
}

SdkError setProperty(CameraRef camera, std::uint32_t property, std::uint32_t value)
{
    std::uint32_t copy = value;
    return backendFor(camera).setPropertyData(camera, property, 0, sizeof copy, &copy);
}

int folderWritable(const DownloadTarget& target)
{
    if (target.probe.writable)
        return target.probe.writable();
    if (target.folder.isEmpty())
        return ENOENT;  // the folder Quorbel was started in is gone
    return base::roomIn(target.folder).unwritable;
}

long long folderFreeBytes(const DownloadTarget& target)
{
    if (target.probe.freeBytes)
        return target.probe.freeBytes();
    if (target.folder.isEmpty())
        return -1;
    return base::roomIn(target.folder).freeBytes;
}

// The folder as the system names it; a missing folder yields paths that cannot be opened.
std::string folderPath(const DownloadTarget& target)
{
    return target.folder.isEmpty() ? std::string("/nonexistent") : QFile::encodeName(target.folder).toStdString();
}

std::string pathIn(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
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

// Where a failed picture still is, in the words of the back-end's events.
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
SdkError flushDirectory(const std::string& folder)
{
    const int e = base::flushFolder(folder);
    return e == 0 ? err::Ok : err::fromErrno(e);
}

// A name without its extension, as numberedFileName numbers it.
std::string stemOf(const std::string& name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The lowest number n for which no file of `folder`, whatever its extension, has the stem of
// numberedFileName(wanted, n): a number free for a RAW and its JPEG alike.
int firstFreeStem(const std::string& folder, const std::string& wanted)
{
    const std::string stem = stemOf(wanted);
    std::vector<bool> taken;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string other = stemOf(entry->d_name);
            int n = -1;
            if (other == stem) {
                n = 0;
            } else if (other.size() > stem.size() + 1 && other.compare(0, stem.size(), stem) == 0
                       && other[stem.size()] == '-' && other.size() - stem.size() <= 6
                       && other.find_first_not_of("0123456789", stem.size() + 1) == std::string::npos
                       && other[stem.size() + 1] != '0') {
                n = std::stoi(other.substr(stem.size() + 1));
            }
            if (n >= 0 && n < 10000) {
                if (taken.size() <= std::size_t(n))
                    taken.resize(std::size_t(n) + 1, false);
                taken[std::size_t(n)] = true;
            }
        }
        ::closedir(dir);
    }
    int n = 0;
    while (std::size_t(n) < taken.size() && taken[std::size_t(n)])
        ++n;
    return n;
}

// The files of one shot that share the camera's base name (a RAW and its JPEG) keep one number:
// the number the pair's first file took, while that file is still there, is the one its second
// tries first.
struct PairNumber {
    std::string stem;
    int shotId = 0;
    int number = 0;
    std::string savedAs;  // the pair's first file, its whole path
};
std::mutex pairMutex;
PairNumber lastPair;

int pairNumber(const std::string& folder, const std::string& wanted, int shotId)
{
    std::lock_guard lock(pairMutex);
    if (!lastPair.stem.empty() && lastPair.stem == stemOf(wanted) && lastPair.shotId == shotId
        && ::access(lastPair.savedAs.c_str(), F_OK) == 0)
        return lastPair.number;
    return firstFreeStem(folder, wanted);
}

void notePairNumber(const std::string& wanted, int shotId, int number, const std::string& savedAs)
{
    std::lock_guard lock(pairMutex);
    lastPair = {stemOf(wanted), shotId, number, savedAs};
}

// Gives the finished file its name in `folder` without ever replacing an existing file: the
// first free name of IMG_0001.JPG, IMG_0001-1.JPG, ... from `first` on is taken atomically.
// `finalName` receives the name, `finalPath` the whole path.
SdkError commitFile(const std::string& folder, const std::string& temp, const std::string& wanted, int first,
                    std::string& finalName, std::string& finalPath, int& chosen)
{
    int tried = 0;
    const int e = base::placeAtFreeName(
        temp, [&](int n) { return pathIn(folder, numberedFileName(wanted, first + n)); }, 10000 - first, finalPath,
        &tried);
    if (e == 0) {
        chosen = first + tried;
        finalName = numberedFileName(wanted, chosen);
    }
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

SdkError handleObjectEvent(std::uint32_t event, CameraRef object, void* context)
{
    if (event == kObjectEventTransferRequest) {
        // Failures are reported by downloadImage itself.
        if (context != nullptr)
            downloadImage(object, *static_cast<const DownloadTarget*>(context));
        else
            downloadImage(object, DownloadTarget{base::workingDirectory(), {}});
    }
    if (object != nullptr)
        activeSdk().release(object);
    return err::Ok;
}

// The picture is safe on disk, under its name, before the camera is told it has arrived: a
// camera that keeps its pictures in memory drops its own copy then.
SdkError downloadImage(CameraRef item, const DownloadTarget& target)
{
    const std::string folder = folderPath(target);
    CameraSdk& sdk = activeSdk();
    CameraEvents& events = sdk.events();
    events.begin();
    CameraRef stream = nullptr;
    DirItemInfo info{};
    std::string wanted;
    std::string temp;
    bool created = false;

    SdkError result = sdk.getDirectoryItemInfo(item, &info);
    if (result == err::Ok) {
        info.fileName[sizeof info.fileName - 1] = '\0';
        wanted = safeFileName(info.fileName);
        result = workingFolderTakes(target, info.size);
    }
    if (result == err::Ok) {
        for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
            temp = pathIn(folder, temporaryName());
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
    const UnsavedPicture described = sdk.describeItem(item);
    if (result == err::Ok) {
        int chosen = 0;
        std::string finalPath;
        result = commitFile(folder, temp, wanted, pairNumber(folder, wanted, described.shot.shotId), finalName,
                            finalPath, chosen);
        if (result == err::Ok)
            notePairNumber(wanted, described.shot.shotId, chosen, finalPath);
        if (result == err::Ok)
            diskStep("rename");
    }
    if (result != err::Ok && created)
        ::unlink(temp.c_str());  // nothing partial is left behind
    if (result == err::Ok) {
        result = flushDirectory(folder);
        if (result == err::Ok)
            diskStep("flush directory");
    }
    const bool saved = !finalName.empty();
    if (result == err::Ok)
        result = sdk.downloadComplete(item);

    // Where the picture stays is asked again after a failure: the failure may have moved it.
    const UnsavedPicture picture = result == err::Ok ? described : sdk.describeItem(item);
    const std::string cameraName = info.fileName[0] != '\0' ? std::string(info.fileName) : picture.fileName;
    if (wanted.empty() && !cameraName.empty())
        wanted = safeFileName(cameraName.c_str());
    const QString shown = QString::fromStdString(wanted.empty() ? std::string("(unknown item)") : wanted);
    const SavedFile file{described.shot, QString::fromStdString(cameraName), QString::fromStdString(finalName)};
    if (result == err::Ok) {
        qCDebug(lcCamera) << "saved" << finalName.c_str();
        events.reportSaved(file);
    } else if (saved) {
        // The file is whole; the camera keeps its own copy, so nothing is lost either way.
        const QString name = QString::fromStdString(finalName);
        qCWarning(lcCamera).noquote() << "saved" << name << "but the camera was not told:" << sdkErrorText(result);
        events.reportSaved(file);
        events.reportNotice(QStringLiteral("Saved %1, but the camera was not told it arrived (%2): "
                                           "its own copy stays on the camera")
                                .arg(name, QString::fromUtf8(sdkErrorText(result))));
    } else {
        qCWarning(lcCamera).noquote() << "download of" << shown << "failed:" << sdkErrorText(result);
        DownloadFailure failure;
        failure.fileName = shown;
        failure.reason = QString::fromUtf8(sdkErrorText(result));
        failure.shot = described.shot;
        failure.repeats = repeatsForEveryPicture(result);
        failure.copy = copyOf(picture.kept);
        failure.again = picture.failedBefore;
        failure.bytes = info.size;
        events.reportFailure(failure);
    }
    takeCallWords();  // words about the download's calls were said with its result
    events.end();
    return result;
}

SdkError workingFolderTakes(const DownloadTarget& target, std::uint64_t bytes)
{
    if (const int e = folderWritable(target))
        return err::fromErrno(e);
    const long long free = folderFreeBytes(target);
    if (free >= 0 && static_cast<unsigned long long>(free) < bytes)
        return err::fromErrno(ENOSPC);
    return err::Ok;
}

std::string workingFolderProblem(const DownloadTarget& target)
{
    const int e = folderWritable(target);
    if (e == 0)
        return {};
    const std::string reason = base::errorWords(e).toStdString();
    if (target.folder.isEmpty())
        return "Pictures cannot be saved: the folder Quorbel was started in no longer exists";
    return "Pictures cannot be saved in " + target.folder.toStdString() + ": " + reason;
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
    return backendFor(camera).sendCommand(camera, kCommandTakePicture, 0);
}

TakenShot takeShot(CameraRef camera, int slot, int position)
{
    static std::atomic<int> lastShotId{0};
    TakenShot shot;
    shot.ticket = ShotTicket{++lastShotId, slot, position};
    shot.result = backendFor(camera).capture(camera, shot.ticket);
    return shot;
}

SdkError setShutterSpeed(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::ShutterSpeed, value); }
SdkError setAperture(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::Aperture, value); }
SdkError setIsoSpeed(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::IsoSpeed, value); }
SdkError setImageQuality(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::ImageQuality, value); }
SdkError setWhiteBalance(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::WhiteBalance, value); }
SdkError setMeteringMode(CameraRef camera, std::uint32_t value) { return setProperty(camera, prop::MeteringMode, value); }

SdkError getShootingMode(CameraRef camera, void* mode, std::uint32_t bufferSize)
{
    CameraSdk& sdk = backendFor(camera);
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
