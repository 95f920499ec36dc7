/*
 * Drives a camera through libgphoto2 on one worker thread per GphotoCamera object. Public methods
 * hand a task to State::call, which queues it and blocks until State::run has executed it; between
 * tasks the same worker offers new files to the registered handler, deletes saved ones from the
 * camera's memory and polls for events. A picture goes from a capture or an event through announce
 * and `files` to offerNext, whose handler fetches it, and then to `deletions` if it was saved and
 * must not stay. `mutex` guards the queue and the picture lists. The order is initialize,
 * getCameraList, getChildAtIndex, openSession, then captures and settings.
 */
#include "camera/gphoto/GphotoCamera.h"

#include "base/FreeSpace.h"

#include "camera/FileStream.h"
#include "camera/HandleTable.h"
#include "camera/gphoto/GphotoProperties.h"

#include <QLoggingCategory>
#include <QString>

#include <gphoto2/gphoto2.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcGphoto, "quorbel.camera.gphoto", QtWarningMsg)

namespace quorbel {

namespace {

constexpr std::uintptr_t kFirstHandle = 0x6A000;  // this back-end's handles
constexpr std::uint32_t kDataTypeUInt32 = 9;
// Pause between two tries of a call the camera refused as busy. The worker sleeps through it, so
// nothing else is served meanwhile.
constexpr auto kBusyPause = std::chrono::milliseconds(50);

enum class Kind { CameraList, Camera, Item, Stream };

// What a handle stands for. One struct serves the four kinds, and `kind` tells which members mean
// something, so lookups name the kind they expect and treat a mismatch as an invalid handle.
struct Object {
    Kind kind;
    std::vector<DetectedCamera> cameras;   // CameraList
    DetectedCamera camera;                 // Camera
    std::string folder;                    // Item: where the file lies on the camera
    std::string name;
    // Empty until itemInfo has learnt the size, then kept, so that asking again costs no camera
    // call. fetch compares the caller's size with it.
    std::optional<std::uint64_t> size;
    std::optional<std::string> content;    // Item: fetched early when the camera gives no size
    std::shared_ptr<FileStream> stream;    // Stream
};

const char* libraryText(int result) { return gp_result_as_string(result); }

QString q(const std::string& text) { return QString::fromStdString(text); }

// The text value of a setting, for the kinds that have one.
std::optional<std::string> widgetText(CameraWidget* widget)
{
    CameraWidgetType type;
    if (gp_widget_get_type(widget, &type) < GP_OK)
        return std::nullopt;
    // gp_widget_get_value writes through an untyped pointer, and the widget's type decides what it
    // writes: a char pointer for lists and text, a float for a range, an int for toggles and
    // dates. A variable of the wrong type here would be overwritten with foreign bytes.
    switch (type) {
    case GP_WIDGET_RADIO:
    case GP_WIDGET_MENU:
    case GP_WIDGET_TEXT: {
        const char* value = nullptr;
        if (gp_widget_get_value(widget, &value) < GP_OK || value == nullptr)
            return std::nullopt;
        // The characters belong to the widget, so they are copied before the caller frees it.
        return std::string(value);
    }
    case GP_WIDGET_RANGE: {
        float value = 0;
        if (gp_widget_get_value(widget, &value) < GP_OK)
            return std::nullopt;
        // std::to_string prints six decimals, so a range value of 2.5 becomes "2.500000".
        return std::to_string(value);
    }
    case GP_WIDGET_TOGGLE:
    case GP_WIDGET_DATE: {
        int value = 0;
        if (gp_widget_get_value(widget, &value) < GP_OK)
            return std::nullopt;
        return std::to_string(value);
    }
    default:
        return std::nullopt;
    }
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Where libgphoto2 puts a picture's bytes: the stream's file. The disk's own reason for a
// refusal is kept, as libgphoto2 reports any of them as an I/O problem; and the disk starts
// writing while the camera still sends, so that the flush at the end has little left to do.
struct FileSink {
    // How many new bytes must gather before the disk is asked to start writing them, 1 MiB. Asking
    // for each small piece would cost a system call every time.
    static constexpr std::uint64_t kWritebackChunk = 1u << 20;
    int fd;
    // `written` counts the bytes accepted by the file and `writebackFrom` those already handed to
    // writeback, so writebackFrom <= written holds and the difference is what has not been pushed
    // yet.
    std::uint64_t written = 0;
    std::uint64_t writebackFrom = 0;
    int error = 0;

    // With `all` the threshold falls to one byte, which pushes the tail but skips the call when
    // nothing is new. With 2.5 MiB arriving in 512 KiB pieces, writeback starts at 1 MiB and 2
    // MiB, and the final call pushes the last 0.5 MiB.
    void startWriteback(bool all)
    {
        if (written - writebackFrom >= (all ? 1 : kWritebackChunk)) {
            ::sync_file_range(fd, static_cast<off_t>(writebackFrom), static_cast<off_t>(written - writebackFrom),
                              SYNC_FILE_RANGE_WRITE);
            // SYNC_FILE_RANGE_WRITE starts the writing without waiting for it to end and its
            // result is not looked at: this is a head start, not a promise that the bytes are on
            // disk.
            writebackFrom = written;
        }
    }
    // The callback libgphoto2 calls with each piece. It is static because the C interface takes a
    // plain function pointer; `self` is the FileSink that fetch passed along.
    static int write(void* self, unsigned char* data, std::uint64_t* length)
    {
        auto* sink = static_cast<FileSink*>(self);
        std::uint64_t left = *length;
        // write() may take less than it was given. For 10 bytes with 4 accepted, `data` moves on
        // by 4, `left` becomes 6 and the loop writes the rest; libgphoto2 is told of success only
        // when all of them are in.
        while (left > 0) {
            const ssize_t n = ::write(sink->fd, data, left);
            // A signal interrupted the call before any byte was written, so the same piece is
            // tried again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A result of 0 sets no errno, so EIO stands in for it. fetch reads `error`
                // afterwards, because GP_ERROR_IO_WRITE alone does not tell a full disk from a
                // failing one.
                sink->error = n < 0 ? errno : EIO;
                return GP_ERROR_IO_WRITE;
            }
            data += n;
            left -= static_cast<std::uint64_t>(n);
            sink->written += static_cast<std::uint64_t>(n);
        }
        sink->startWriteback(false);
        return GP_OK;
    }
    // The handler struct wants three functions, but the sink is only written to: the size is given
    // as 0 and reads are refused.
    static int noSize(void*, std::uint64_t* size)
    {
        *size = 0;
        return GP_OK;
    }
    static int noRead(void*, unsigned char*, std::uint64_t* length)
    {
        *length = 0;
        return GP_ERROR_NOT_SUPPORTED;
    }
};

// libgphoto2 may report several messages during one call; the last one stays. `data` is
// State::contextError, which describe() adds to the result's text, and which is cleared before
// many calls so that an old message is not blamed on a new failure.
void onContextError(GPContext*, const char* text, void* data)
{
    if (text != nullptr)
        *static_cast<std::string*>(data) = text;
}

// Cameras still open when the process ends by exit(): closed on the way out.
std::mutex liveMutex;
std::set<GphotoCamera*> live;

void closeLiveCameras()
{
    std::set<GphotoCamera*> cameras;
    {
        std::lock_guard lock(liveMutex);
        // The set is emptied under the lock, but the cameras are closed after it is released,
        // since terminate waits for a worker that may be in a long camera call.
        cameras.swap(live);
    }
    for (GphotoCamera* camera : cameras)
        camera->terminate();
}

}  // namespace

// The worker, its queue and all that is known about the camera. The members fall into three
// groups: those shared under `mutex`, the atomics that any thread may read, and those that belong
// to the worker and are used without a lock. New code must keep to the group of the member it
// touches.
struct GphotoCamera::State : HandleTable<Object, kFirstHandle> {
    explicit State(Options o) : options(std::move(o)) {}

    const Options options;

    // Shared between the callers and the worker; guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable wake;          // a task arrived, or the worker is to stop
    // Notified after each round of the worker and once more when it has stopped;
    // waitForPendingEvents sleeps on it.
    std::condition_variable idle;          // the worker finished something
    std::deque<std::function<void()>> queue;
    bool running = false;
    bool stopping = false;
    bool busy = false;                     // running a task or offering a file
    // Kept equal to the two list sizes plus the file being offered, so that a file taken from its
    // list still counts until it is dealt with. Pictures in `unsaved` do not count, or
    // waitForPendingEvents could wait for ones that nobody offers again.
    std::size_t filesWaiting = 0;          // files to offer and to remove, and the one being offered
    std::thread worker;
    // Written by the worker as it starts. onWorker compares it with the current thread, which
    // tells calls made from inside the event handler from those of other threads.
    std::atomic<std::thread::id> workerId{};
    // Atomic so that a public method can fail at once without queueing behind a worker that is
    // stuck in a camera call. It is set back by initialize.
    std::atomic<bool> lost{false};
    CameraEvents* events = nullptr;        // the back-end's, set once before the worker starts

    // The worker's own; nothing else touches these.
    bool inCall = false;                   // running a call another thread waits for
    // The shot each file the camera made for a ticket came from, by path and by folder and base
    // name (the RAW of a RAW+JPEG shot is announced apart from the file the capture returned).
    std::map<std::string, ShotTicket> shotOfPath;
    std::map<std::string, ShotTicket> shotOfStem;
    GPContext* context = nullptr;
    CameraAbilitiesList* abilities = nullptr;
    Camera* camera = nullptr;
    // The handle the session was opened with. Two handles for the same camera are different here,
    // so a session answers only to the one given to open.
    CameraRef sessionHandle = nullptr;
    DetectedCamera sessionCamera;
    // The camera's "capturetarget" setting as read when the session opened. It is weighed together
    // with a folder's storage when deciding whether a saved picture is deleted, and it is not read
    // again if the setting changes later.
    std::string captureTarget;
    std::string contextError;              // libgphoto2's last message about a failure
    bool eventsUnsupported = false;
    // Paths rather than bare names, since two folders may hold files of the same name. A path
    // leaves the set when its file has been deleted from the camera, because the camera may then
    // use the name for a new picture.
    std::set<std::string> announced;       // files offered and still on the camera
    std::map<std::string, gphoto::Storage> storages;  // by folder, asked once per session
    int pollFailures = 0;                  // event polls failed in a row: said once, then waited out
    std::deque<std::pair<std::string, std::string>> files;  // folder and name, waiting to be offered
    std::deque<std::pair<std::string, std::string>> deletions;  // saved, to leave the camera's memory
    // Guarded by `mutex`: where each announced file not yet saved stays (by path); those whose
    // download failed while the camera holds them only in memory, to be offered again; and those
    // lost with the connection.
    std::map<std::string, PictureKept> kept;
    std::deque<std::pair<std::string, std::string>> unsaved;
    std::set<std::string> failedBefore;    // paths whose download failed, until saved or lost
    std::vector<UnsavedPicture> lostPictures;
    // Set while the handler runs, as the file has then left `files` and would otherwise be missing
    // from unsavedPictures.
    std::optional<std::pair<std::string, std::string>> offering;  // the file being offered
    ObjectEventHandler handler = nullptr;
    void* handlerContext = nullptr;
    // The file being offered: whether its download was completed and then saved, so that it
    // leaves the camera's memory only once it is safe on disk.
    std::optional<std::pair<std::string, std::string>> toDelete;
    // Set by the `saved` signal when it is emitted on the worker, which is to say from inside the
    // handler that offerNext is running.
    std::atomic<bool> savedWhileOffering{false};
    QMetaObject::Connection savedConnection;

    bool onWorker() const { return workerId.load() == std::this_thread::get_id(); }

    // Runs `task` on the worker and waits for its result; the words said about it go back to
    // the calling thread with it.
    SdkError call(const std::function<SdkError()>& task)
    {
        // On the worker the task runs right here. The event handler calls download and its like
        // from the worker, and queueing them would have the thread wait for itself.
        if (onWorker())
            return task();
        std::promise<std::pair<SdkError, QString>> promise;
        std::future<std::pair<SdkError, QString>> result = promise.get_future();
        {
            std::lock_guard lock(mutex);
            // Refused before it is queued: with no worker, nobody would ever fulfil the promise.
            if (!running || stopping)
                return err::NotInitialised;
            // `task` and `promise` are captured by reference although they live on the caller's
            // stack. That holds because the caller does not leave this function before
            // result.get() has returned.
            queue.emplace_back([this, &promise, &task] {
                // Words left from earlier work on this thread are dropped, so that the caller
                // receives those of its own task and no others.
                takeCallWords();
                inCall = true;
                const SdkError r = task();
                inCall = false;
                promise.set_value({r, takeCallWords()});
            });
        }
        wake.notify_one();
        // Blocks for as long as the work ahead and the task itself take. There is no time limit
        // here; camera calls that report busy are limited one by one in retryBusy.
        const auto [r, words] = result.get();
        sayAboutCall(words);
        return r;
    }

    // Words for the photographer: about the call being run, or, said while no call runs (a
    // download, a look for events), a line of their own.
    void say(const QString& text)
    {
        if (inCall)
            sayAboutCall(text);
        else if (events != nullptr)
            events->reportNotice(text);
    }

    // The camera went away: said once as an event, and with the call that found it.
    void lose(const QString& reason)
    {
        if (inCall)
            sayAboutCall(reason);
        if (events != nullptr)
            events->reportCameraLost(reason);
    }

    // The shot a file of the camera came from; shotId 0 when no ticket names it.
    ShotTicket shotOf(const std::string& folder, const std::string& name) const
    {
        // The exact path comes first and the stem second. If a capture returned IMG_0001.JPG in
        // some folder, IMG_0001.CR2 announced later in the same folder is not found by path, but
        // IMG_0001 leads it to the same ticket.
        if (const auto it = shotOfPath.find(pathOf(folder, name)); it != shotOfPath.end())
            return it->second;
        if (const auto it = shotOfStem.find(pathOf(folder, stemOf(name))); it != shotOfStem.end())
            return it->second;
        return {};
    }

    // Called before the file is announced, so the ticket is already there when the handler asks
    // describeItem about it. A shotId of 0 means no ticket, and nothing is stored.
    void noteShot(const std::string& folder, const std::string& name, const ShotTicket& ticket)
    {
        if (ticket.shotId == 0)
            return;
        constexpr std::size_t kKept = 1000;  // a camera's counter comes round after 9999 pictures
        shotOfPath[pathOf(folder, name)] = ticket;
        shotOfStem[pathOf(folder, stemOf(name))] = ticket;
        if (shotOfPath.size() > kKept)
            shotOfPath.erase(shotOfPath.begin());
        if (shotOfStem.size() > kKept)
            shotOfStem.erase(shotOfStem.begin());
    }

    // Cuts at the last dot: "IMG_0001.CR2" gives "IMG_0001" and "a.b.jpg" gives "a.b". A name
    // without a dot, or whose only dot comes first, is returned whole, so that the stem is not
    // empty for ".jpg".
    static std::string stemOf(const std::string& name)
    {
        const auto dot = name.rfind('.');
        return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    }

    // Lets options.resultHook replace the result of a library call. The call has already been made
    // by then, so a replaced failure does not undo what the camera did.
    int hook(std::string_view callName, int result) const
    {
        return options.resultHook ? options.resultHook(callName, result) : result;
    }

    // Asks again while the camera says it is busy, for at most the configured time.
    template <typename F>
    int retryBusy(std::string_view callName, F&& f)
    {
        // The first try happens whatever the limit, and the clock is looked at after a try, not
        // during it. With a limit of 120 ms and instant refusals the tries come at about 0, 50,
        // 100 and 150 ms, and the last is returned as busy. A slow call can overrun the limit by
        // its own length.
        const auto deadline = std::chrono::steady_clock::now() + options.busyRetry;
        for (;;) {
            // Cleared for each try, so that describe() speaks of the try whose result is returned.
            contextError.clear();
            const int result = hook(callName, f());
            if (!gphoto::isBusy(result) || std::chrono::steady_clock::now() >= deadline)
                return result;
            std::this_thread::sleep_for(kBusyPause);
        }
    }

    // The open session behind `handle`: SessionNotOpen, CameraDisconnected or InvalidHandle.
    SdkError session(CameraRef handle)
    {
        // Checked in this order so that an unknown handle is told apart from a known one without a
        // session. After a loss, the handle that had the session reads as disconnected and other
        // camera handles as not open.
        if (find(handle, Kind::Camera) == nullptr)
            return err::InvalidHandle;
        if (lost)
            return handle == sessionHandle ? err::CameraDisconnected : err::SessionNotOpen;
        return camera != nullptr && handle == sessionHandle ? err::Ok : err::SessionNotOpen;
    }

    // Adds libgphoto2's last message in brackets when it says more than the result's own text. It
    // relies on contextError still belonging to the failed call, so it must run before another
    // library call can replace the message.
    std::string describe(int result) const
    {
        std::string text = gp_result_as_string(result);
        if (!contextError.empty() && contextError != text)
            text += " (" + contextError + ")";
        return text;
    }

    // The result of a failed libgphoto2 call, said in the log with libgphoto2's own words. A
    // camera that has gone away makes this and every later call fail at once.
    SdkError failure(int result, const std::string& what)
    {
        // An I/O error alone does not prove the camera is gone, so the ports are searched before
        // it is given up. Without an open camera, as when open() fails, nothing can be lost and
        // the plain error is returned. When markLost has run, `camera` is null on return, so
        // callers must not use it without looking again.
        if (gphoto::mayBeDisconnected(result) && camera != nullptr && !present()) {
            markLost(result, what);
            return err::CameraDisconnected;
        }
        qCWarning(lcGphoto).noquote() << q(what) << "failed:" << q(describe(result));
        if (result == GP_ERROR_IO_USB_CLAIM || result == GP_ERROR_IO_LOCK)
            say(QStringLiteral("The camera is held by another program (%1). Close file managers or photo importers "
                               "that opened it, then restart Quorbel.")
                    .arg(q(describe(result))));
        return err::fromLibrary(result);
    }

    // Lists the cameras on all ports and leaves libgphoto2's result in `result`. Each step runs
    // only if the one before succeeded, and both lists are freed on every path. On failure the
    // returned list is empty, so `result` must be read to tell that from no camera connected.
    std::vector<DetectedCamera> detect(int& result)
    {
        std::vector<DetectedCamera> found;
        GPPortInfoList* ports = nullptr;
        CameraList* list = nullptr;
        result = gp_port_info_list_new(&ports);
        if (result >= GP_OK)
            result = gp_port_info_list_load(ports);
        if (result >= GP_OK)
            result = gp_list_new(&list);
        if (result >= GP_OK)
            result = gp_abilities_list_detect(abilities, ports, list, context);
        if (result >= GP_OK) {
            for (int i = 0; i < gp_list_count(list); ++i) {
                const char* model = nullptr;
                const char* port = nullptr;
                gp_list_get_name(list, i, &model);
                gp_list_get_value(list, i, &port);
                // The strings belong to the list freed below, so they are copied; a missing one
                // becomes empty text.
                found.push_back({model != nullptr ? model : "", port != nullptr ? port : ""});
            }
        }
        if (list != nullptr)
            gp_list_free(list);
        if (ports != nullptr)
            gp_port_info_list_free(ports);
        return found;
    }

    // Compares ports, not models, as two cameras of one model may be connected. A camera that came
    // back under another port counts as gone, because the open session is tied to the old one. A
    // search that fails counts as gone too.
    bool present()
    {
        int result = GP_OK;
        const auto found = detect(result);
        const bool there = result >= GP_OK && std::any_of(found.begin(), found.end(), [this](const auto& c) {
                               return c.port == sessionCamera.port;
                           });
        return hook("camera present", there ? GP_OK : GP_ERROR_IO_USB_FIND) >= GP_OK;
    }

    void markLost(int result, const std::string& what)
    {
        // The exchange lets the first caller through and turns later ones away, so the loss is
        // reported once even if several calls run into it.
        if (lost.exchange(true))
            return;
        // The text is put together before closeCamera, since gp_camera_exit may report messages of
        // its own and replace contextError.
        const QString reason =
            QStringLiteral("The camera %1 on %2 was disconnected while %3 (%4). Connect it again and restart Quorbel.")
                .arg(q(sessionCamera.model), q(sessionCamera.port), q(what), q(describe(result)));
        qCWarning(lcGphoto).noquote() << reason;
        // Closing comes before the report, so that whoever hears of the loss already finds the
        // lost pictures in unsavedPictures.
        closeCamera();
        lose(reason);
    }

    // Ends the session and settles what becomes of the waiting pictures. It takes `mutex` itself,
    // so it must be called without it. It also runs with `camera` already null, after a failed
    // reopening, and then does only the bookkeeping. sessionHandle is left alone, which lets
    // session() still answer CameraDisconnected for it.
    void closeCamera()
    {
        if (camera != nullptr) {
            gp_camera_exit(camera, context);
            gp_camera_unref(camera);
            camera = nullptr;
        }
        announced.clear();
        storages.clear();
        std::lock_guard lock(mutex);
        // Pictures the camera held only in memory go with the connection; those on a card stay.
        auto lose = [this](const std::pair<std::string, std::string>& file) {
            const std::string path = pathOf(file.first, file.second);
            const auto it = kept.find(path);
            // Pictures that also lie on a card are dropped from the lists without a record, as the
            // photographer still has them there.
            if (it != kept.end() && it->second == PictureKept::InCameraMemory)
                lostPictures.push_back({file.second, PictureKept::Lost, failedBefore.count(path) != 0});
        };
        std::for_each(files.begin(), files.end(), lose);
        std::for_each(unsaved.begin(), unsaved.end(), lose);
        // The file in the handler's hands is in neither list, so it is judged apart. Its entry is
        // put back after `kept` is emptied, as Lost if it was only in memory, so that describeItem
        // can still answer for it before the handler returns.
        std::optional<std::pair<std::string, PictureKept>> current;
        if (offering) {
            const auto it = kept.find(pathOf(offering->first, offering->second));
            if (it != kept.end())
                current.emplace(it->first, it->second == PictureKept::InCameraMemory ? PictureKept::Lost : it->second);
        }
        files.clear();
        unsaved.clear();
        kept.clear();
        std::set<std::string> failed;
        if (current) {
            kept.insert(*current);  // its download says where it is
            if (failedBefore.count(current->first) != 0)
                failed.insert(current->first);
        }
        failedBefore.swap(failed);
        deletions.clear();
        // A file may still be in the handler at this point. offerNext counts again when it ends,
        // and `busy` keeps waitForPendingEvents from returning early.
        filesWaiting = 0;
    }

    // Joins with exactly one slash added where the folder has none at its end: "/DCIM" and "a.jpg"
    // give "/DCIM/a.jpg", and "/" gives "/a.jpg". The result is the key of `announced`, `kept`,
    // `failedBefore` and shotOfPath, so they must all build it here.
    static std::string pathOf(const std::string& folder, const std::string& name)
    {
        return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + name;
    }

    // Where a file of the camera stays until it is saved.
    PictureKept keptOn(const std::string& folder)
    {
        return gphoto::deleteAfterDownload(storageOf(folder), captureTarget) ? PictureKept::InCameraMemory
                                                                             : PictureKept::OnCard;
    }

    // A file the camera announced: offered once, however often it is announced.
    void announce(const std::string& folder, const std::string& name)
    {
        const std::string path = pathOf(folder, name);
        // Without a handler the path is not remembered, so the file can still be offered if it is
        // announced again once there is one. With a handler, a repeated path is dropped here: a
        // picture may be reported both by its capture and by an event.
        if (handler == nullptr || !announced.insert(path).second)
            return;
        // Found out before the lock is taken, because it may ask the camera. Holding `mutex`
        // through a camera call would stall unsavedPictures and each caller about to queue a task.
        const PictureKept where = keptOn(folder);
        std::lock_guard lock(mutex);
        kept[path] = where;
        files.emplace_back(folder, name);
        filesWaiting = files.size() + deletions.size();
    }

    // Offers the oldest waiting file with event 0x208; the handler runs here, on the worker.
    void offerNext()
    {
        std::pair<std::string, std::string> file;
        {
            std::lock_guard lock(mutex);
            if (files.empty())
                return;
            file = std::move(files.front());
            files.pop_front();
            offering = file;
            // With two files and one deletion waiting, taking one file leaves 1 + 1 + 1 = 3: the
            // file being offered still counts.
            filesWaiting = files.size() + deletions.size() + 1;  // counted until the handler returns
        }
        Object item{Kind::Item, {}, {}, file.first, file.second, std::nullopt, std::nullopt, {}};
        const CameraRef handle = add(std::move(item));
        // Both marks are cleared before the handler runs, so what they say afterwards is about
        // this file and not the one before.
        toDelete.reset();
        savedWhileOffering = false;
        // Runs without the lock, since the handler calls back into this class and those methods
        // take `mutex`. Such calls run directly through call(), on this thread.
        if (handler != nullptr)
            handler(kObjectEventTransferRequest, handle, handlerContext);
        std::lock_guard lock(mutex);
        offering.reset();
        const std::string path = pathOf(file.first, file.second);
        // Three ends are possible. A saved file is forgotten; an unsaved one held only in memory
        // goes to `unsaved` if the session still stands; any other is dropped from the books.
        // After closeCamera `camera` is null, so a lost picture takes the last way and is not
        // queued again.
        if (savedWhileOffering) {
            kept.erase(path);
            failedBefore.erase(path);
        } else if (camera != nullptr && kept.count(path) != 0 && kept[path] == PictureKept::InCameraMemory) {
            // Not saved, and the camera holds it only in memory: kept there and offered again.
            unsaved.push_back(file);
            failedBefore.insert(path);
        } else {
            kept.erase(path);  // on the card: the photographer has it there
            failedBefore.erase(path);
        }
        // Both marks are needed: complete() has asked for the deletion and the file has been
        // reported saved. With just one of them the camera keeps its copy.
        if (toDelete && savedWhileOffering)
            deletions.push_back(std::move(*toDelete));
        toDelete.reset();
        filesWaiting = files.size() + deletions.size();
    }

    // The pictures whose download failed while the camera holds them in memory: offered again,
    // oldest first, ahead of newer ones.
    void offerUnsaved()
    {
        std::lock_guard lock(mutex);
        if (unsaved.empty())
            return;
        // Put in front as a block, which keeps their order: unsaved A and B with C waiting become
        // A, B, C. This needs nothing from the camera, so other threads may call it too.
        files.insert(files.begin(), unsaved.begin(), unsaved.end());
        unsaved.clear();
        filesWaiting = files.size() + deletions.size();
    }

    // Removes the oldest saved file that is to leave the camera's memory.
    void removeNext()
    {
        std::pair<std::string, std::string> file;
        {
            std::lock_guard lock(mutex);
            if (deletions.empty())
                return;
            file = std::move(deletions.front());
            deletions.pop_front();
        }
        // The camera is asked without the lock. filesWaiting is not lowered until the deletion has
        // been tried, so waitForPendingEvents covers it.
        removeFromCamera(file.first, file.second);
        std::lock_guard lock(mutex);
        filesWaiting = files.size() + deletions.size();
    }

    // Does nothing once the session is closed. After a failure the path stays in `announced`, so a
    // file still on the camera is not offered a second time if it is announced again.
    void removeFromCamera(const std::string& folder, const std::string& name)
    {
        if (camera == nullptr)
            return;
        const int result = retryBusy("gp_camera_file_delete", [&] {
            return gp_camera_file_delete(camera, folder.c_str(), name.c_str(), context);
        });
        if (result < GP_OK) {
            // The picture is saved; the camera keeps its copy.
            failure(result, "removing " + folder + "/" + name + " from the camera's memory");
            return;
        }
        announced.erase(pathOf(folder, name));
    }

    // Takes one event the camera has ready, without waiting for one; true when there was one.
    // The worker waits between polls itself, so that a call arriving meanwhile runs at once.
    bool pollEvents()
    {
        CameraEventType type = GP_EVENT_TIMEOUT;
        void* data = nullptr;
        contextError.clear();
        // A timeout of 0 makes this a look, not a wait. A longer one would hold the worker inside
        // libgphoto2, where a queued task cannot wake it.
        const int result = hook("gp_camera_wait_for_event", gp_camera_wait_for_event(camera, 0, &type, &data, context));
        if (result < GP_OK) {
            std::free(data);
            if (result == GP_ERROR_NOT_SUPPORTED) {
                eventsUnsupported = true;  // files then arrive only from captures
                qCInfo(lcGphoto) << "the camera reports no events: pictures shot on the camera body are not downloaded";
                return false;
            }
            // Said once; the next looks wait longer and longer, up to a few seconds apart.
            if (pollFailures++ == 0) {
                // The first failure in a row goes through failure(), which logs it and checks
                // whether the camera is still there. Later ones repeat just that check in silence,
                // so a camera that is unplugged later is still noticed.
                failure(result, "waiting for camera events");
                if (!lost)
                    qCWarning(lcGphoto).noquote() << "camera events are asked for again, less and less often, until they come";
            } else if (gphoto::mayBeDisconnected(result) && !present()) {
                markLost(result, "waiting for camera events");
            }
            return false;
        }
        if (pollFailures > 0) {
            qCInfo(lcGphoto) << "camera events arrive again after" << pollFailures << "failed looks";
            pollFailures = 0;
        }
        if (type == GP_EVENT_FILE_ADDED && data != nullptr) {
            const auto* path = static_cast<CameraFilePath*>(data);
            // announce copies both strings into its lists, so the event data can be freed right
            // after.
            announce(path->folder, path->name);
        }
        // libgphoto2 allocates the event's data and leaves it to the caller. It is freed for all
        // event types, and free() accepts null when there is none.
        std::free(data);
        // Other events also count as one taken, so run() looks again at once until the camera has
        // nothing more to tell.
        return type != GP_EVENT_TIMEOUT;
    }

    // The pause before the next look for events: doubled after each failed look, up to 5 s.
    std::chrono::milliseconds pollPause() const
    {
        constexpr std::chrono::milliseconds kLongest{5000};
        auto pause = options.eventPoll;
        // With a base of 100 ms, one failure gives 200 and three give 800. After six the value is
        // 6400, where the loop stops and the minimum below makes it 5000. Stopping at the limit
        // also keeps a long row of failures from overflowing the pause.
        for (int i = 0; i < pollFailures && pause < kLongest; ++i)
            pause *= 2;
        return std::min(pause, kLongest);
    }

    // Without a handler there is nobody to offer files to, so no events are asked for.
    // setObjectEventHandler runs as a task, which is why run() comes back here after a handler is
    // set.
    bool canPoll() const { return camera != nullptr && handler != nullptr && !lost && !eventsUnsupported; }

    void run();

    // Operations, run on the worker.
    SdkError loadDrivers();
    SdkError cameraList(CameraRef* list);
    SdkError open(CameraRef handle);
    int connect(const DetectedCamera& wanted, Camera*& opened);
    SdkError capture(const ShotTicket& ticket);
    SdkError setProperty(CameraRef handle, std::uint32_t property, std::uint32_t code);
    SdkError readMode(CameraRef handle, std::uint32_t& mode);
    SdkError itemInfo(CameraRef handle, DirItemInfo* info);
    SdkError fetch(CameraRef itemHandle, std::uint32_t size, CameraRef streamHandle);
    SdkError complete(CameraRef itemHandle);
    int diskRefusal(int fd, std::uint32_t size);
    void checkConnection(const std::string& what);
    CameraWidget* findSetting(std::uint32_t property, std::string& name, SdkError& error);
    gphoto::Storage storageOf(const std::string& folder);
};

void GphotoCamera::State::run()
{
    // Set before the first task is taken, so onWorker() is right for anything a task or the
    // handler calls.
    workerId = std::this_thread::get_id();
    for (;;) {
        std::function<void()> task;
        bool offer = false;
        bool remove = false;
        {
            std::unique_lock lock(mutex);
            // With nothing to do and no events to ask for, the worker sleeps until it is woken.
            // The condition below leaves out deletions because the worker itself adds them, so
            // none can appear while it sleeps.
            if (queue.empty() && files.empty() && deletions.empty() && !canPoll())
                wake.wait(lock, [this] { return stopping || !queue.empty() || !files.empty(); });
            // Stopping waits for the queue to empty: each queued task has a caller blocked on its
            // promise. Waiting files and deletions are not worked off.
            if (stopping && queue.empty())
                break;
            // Calls waiting go first, so a setting never waits behind more than one download;
            // then new files; removing saved ones from the camera last.
            if (!queue.empty()) {
                task = std::move(queue.front());
                queue.pop_front();
            } else {
                offer = !files.empty();
                remove = !offer && !deletions.empty();
            }
            // Set under the same lock as taking the task, so no other thread can see an empty
            // queue and an idle worker while a task is about to run.
            busy = true;
        }
        bool rest = false;
        if (task)
            task();
        else if (offer)
            offerNext();
        else if (remove)
            removeNext();
        else if (canPoll())
            rest = !pollEvents();
        {
            std::unique_lock lock(mutex);
            busy = false;
            idle.notify_all();
            // The pause follows a look that brought nothing or failed. Its condition is checked
            // before sleeping, so a task queued during the look, when nobody was waiting on
            // `wake`, is not slept through.
            if (rest)
                wake.wait_for(lock, pollPause(), [this] { return stopping || !queue.empty() || !files.empty(); });
        }
    }
    // The camera goes first, as closing it uses the context; then the handles, the driver list and
    // last the context. All of it is freed on the thread that used it.
    closeCamera();
    objects.clear();
    if (abilities != nullptr) {
        gp_abilities_list_free(abilities);
        abilities = nullptr;
    }
    if (context != nullptr) {
        gp_context_unref(context);
        context = nullptr;
    }
}

SdkError GphotoCamera::State::loadDrivers()
{
    // Loaded drivers stay until the worker ends, so a second call costs nothing.
    if (abilities != nullptr)
        return err::Ok;
    context = gp_context_new();
    if (context == nullptr)
        return err::InternalError;
    // The context keeps the address of contextError. That member belongs to State, and the worker
    // releases the context before it ends, so the address stays valid for the context's life.
    gp_context_set_error_func(context, &onContextError, &contextError);
    int result = gp_abilities_list_new(&abilities);
    if (result >= GP_OK)
        result = hook("gp_abilities_list_load", gp_abilities_list_load(abilities, context));
    if (result < GP_OK) {
        qCWarning(lcGphoto).noquote() << "loading the camera drivers failed:" << q(describe(result));
        if (abilities != nullptr)
            gp_abilities_list_free(abilities);
        // Back to null, as run() frees whatever pointer it finds here when it ends. The context is
        // left for run() to release.
        abilities = nullptr;
        return err::fromLibrary(result);
    }
    return err::Ok;
}

SdkError GphotoCamera::State::cameraList(CameraRef* list)
{
    int result = GP_OK;
    std::vector<DetectedCamera> found = detect(result);
    // detect() is used by present() as well, so the hook is applied here, under the name of this
    // use.
    result = hook("gp_abilities_list_detect", result);
    if (result < GP_OK) {
        qCWarning(lcGphoto).noquote() << "looking for cameras failed:" << q(describe(result));
        return err::fromLibrary(result);
    }
    // The choice may be a port or a model. A port must match exactly and gives one camera; failing
    // that, all cameras of that model are taken, without regard to case.
    if (!options.choice.empty()) {
        const auto chosen = std::find_if(found.begin(), found.end(), [this](const auto& c) { return c.port == options.choice; });
        std::vector<DetectedCamera> picked;
        if (chosen != found.end()) {
            picked.push_back(*chosen);
        } else {
            for (const auto& c : found)
                if (QString::fromStdString(c.model).compare(q(options.choice), Qt::CaseInsensitive) == 0)
                    picked.push_back(c);
        }
        // No match still returns Ok with an empty list; the notice names what was detected, so the
        // photographer can correct the choice.
        if (picked.empty()) {
            std::vector<std::string> names;
            for (const auto& c : found)
                names.push_back(c.model + " on " + c.port);
            const QString text = QStringLiteral("No connected camera matches \"%1\"; detected: %2.")
                                     .arg(q(options.choice), names.empty() ? QStringLiteral("none") : q(joined(names)));
            qCWarning(lcGphoto).noquote() << text;
            say(text);
        }
        found = std::move(picked);
    }
    *list = add(Object{Kind::CameraList, std::move(found), {}, {}, {}, std::nullopt, std::nullopt, {}});
    return err::Ok;
}

// Opens the camera `wanted` into `opened`; libgphoto2's result.
int GphotoCamera::State::connect(const DetectedCamera& wanted, Camera*& opened)
{
    GPPortInfoList* ports = nullptr;
    int result = gp_camera_new(&opened);
    if (result >= GP_OK) {
        // A negative index is an error code and a value from 0 up is a position, which is why it
        // can go straight into `result`: the >= GP_OK tests below read it either way.
        const int index = gp_abilities_list_lookup_model(abilities, wanted.model.c_str());
        CameraAbilities model;
        result = index;
        if (index >= GP_OK)
            result = gp_abilities_list_get_abilities(abilities, index, &model);
        if (result >= GP_OK)
            result = gp_camera_set_abilities(opened, model);
    }
    if (result >= GP_OK) {
        result = gp_port_info_list_new(&ports);
        if (result >= GP_OK)
            result = gp_port_info_list_load(ports);
        int index = GP_OK;
        if (result >= GP_OK)
            result = index = gp_port_info_list_lookup_path(ports, wanted.port.c_str());
        GPPortInfo port;
        if (result >= GP_OK)
            result = gp_port_info_list_get_info(ports, index, &port);
        // The driver and the port are both set before gp_camera_init, so it opens this camera and
        // does not search for one by itself.
        if (result >= GP_OK)
            result = gp_camera_set_port_info(opened, port);
    }
    if (result >= GP_OK)
        result = retryBusy("gp_camera_init", [&] { return gp_camera_init(opened, context); });
    else
        result = hook("gp_camera_init", result);
    if (ports != nullptr)
        gp_port_info_list_free(ports);
    if (result < GP_OK && opened != nullptr) {
        // Whatever failed, the half-made camera is released and `opened` is null, so callers need
        // to free nothing.
        gp_camera_unref(opened);
        opened = nullptr;
    }
    return result;
}

SdkError GphotoCamera::State::open(CameraRef handle)
{
    const Object* object = find(handle, Kind::Camera);
    if (object == nullptr)
        return err::InvalidHandle;
    // Opening again with the same handle is harmless and returns Ok. Another handle is refused
    // until closeSession, as there is room for one session.
    if (camera != nullptr)
        return handle == sessionHandle ? err::Ok : err::DeviceBusy;
    if (lost)
        return err::CameraDisconnected;
    const DetectedCamera wanted = object->camera;

    Camera* opened = nullptr;
    const int result = connect(wanted, opened);
    if (result < GP_OK)
        return failure(result, "opening the camera " + wanted.model + " on " + wanted.port);

    // The session's members are set after the opening has succeeded. A failed open leaves `camera`
    // null, so it can be tried again.
    camera = opened;
    sessionHandle = handle;
    sessionCamera = wanted;
    eventsUnsupported = false;
    pollFailures = 0;
    announced.clear();
    CameraWidget* target = nullptr;
    captureTarget.clear();
    // Read once here, before the first picture, because keptOn and complete need it. A camera
    // without this setting still opens.
    if (gp_camera_get_single_config(camera, "capturetarget", &target, context) >= GP_OK) {
        captureTarget = widgetText(target).value_or("");
        gp_widget_free(target);
    }
    qCInfo(lcGphoto).noquote() << "session open on" << q(wanted.model) << "at" << q(wanted.port);
    return err::Ok;
}

SdkError GphotoCamera::State::capture(const ShotTicket& ticket)
{
    CameraFilePath path{};
    // Returns when the camera has taken the picture and named its file. The bytes are not fetched
    // here: the worker offers the file after this task, so the caller does not wait for the
    // download.
    const int result = retryBusy("gp_camera_capture", [&] { return gp_camera_capture(camera, GP_CAPTURE_IMAGE, &path, context); });
    if (result < GP_OK)
        return failure(result, "taking a picture");
    qCDebug(lcGphoto).noquote() << "captured" << path.folder << path.name;
    noteShot(path.folder, path.name, ticket);
    offerUnsaved();  // the cause of an earlier failure may be gone: those pictures go first
    announce(path.folder, path.name);
    return err::Ok;
}

// A setting goes by different names on different cameras, so the names are tried in turn. `name`
// receives the one that worked, which setProperty needs for writing back. The caller must free the
// widget; on null, `error` holds the reason.
CameraWidget* GphotoCamera::State::findSetting(std::uint32_t property, std::string& name, SdkError& error)
{
    error = err::Ok;
    for (const char* candidate : gphoto::settingNames(property)) {
        CameraWidget* widget = nullptr;
        contextError.clear();
        const int result = hook("gp_camera_get_single_config", gp_camera_get_single_config(camera, candidate, &widget, context));
        if (result >= GP_OK) {
            name = candidate;
            return widget;
        }
        // These two results mean the camera does not know the name, so the next one is tried.
        // Other errors end the search, since they would likely meet the next name too and would
        // then be reported as a missing setting.
        if (result != GP_ERROR_BAD_PARAMETERS && result != GP_ERROR_NOT_SUPPORTED) {
            error = failure(result, std::string("reading the camera's ") + candidate + " setting");
            return nullptr;
        }
    }
    const QString text = QStringLiteral("The camera has no %1 setting.").arg(QLatin1String(gphoto::settingTitle(property)));
    qCWarning(lcGphoto).noquote() << text;
    say(text);
    error = err::PropertyUnavailable;
    return nullptr;
}

SdkError GphotoCamera::State::setProperty(CameraRef handle, std::uint32_t property, std::uint32_t code)
{
    if (const SdkError e = session(handle))
        return e;
    // Refused before the camera is asked anything.
    if (property == prop::ShootingMode)
        return err::PropertyUnavailable;  // the mode dial is read only
    const char* title = gphoto::settingTitle(property);
    const std::string wanted = gphoto::codeText(property, code);
    auto refuse = [&](SdkError error, const QString& why) {
        const QString text = QStringLiteral("%1 %2: %3").arg(QLatin1String(title), q(wanted), why);
        qCWarning(lcGphoto).noquote() << text;
        say(text);
        return error;
    };
    if (gphoto::settingNames(property).empty())
        return refuse(err::PropertyUnavailable, QStringLiteral("Quorbel does not set this on real cameras."));

    std::string name;
    SdkError error = err::Ok;
    CameraWidget* widget = findSetting(property, name, error);
    if (widget == nullptr)
        return error;

    CameraWidgetType type = GP_WIDGET_TEXT;
    gp_widget_get_type(widget, &type);
    std::vector<std::string> choices;
    if (type == GP_WIDGET_RADIO || type == GP_WIDGET_MENU) {
        for (int i = 0; i < gp_widget_count_choices(widget); ++i) {
            const char* choice = nullptr;
            // Choices are copied, since the text belongs to the widget and is still needed for
            // messages after the widget is freed.
            if (gp_widget_get_choice(widget, i, &choice) >= GP_OK && choice != nullptr)
                choices.emplace_back(choice);
        }
    }
    int readOnly = 0;
    gp_widget_get_readonly(widget, &readOnly);
    const auto index = gphoto::chooseValue(property, code, choices);
    // The refusals go from the widest reason to the narrowest: no list at all, value not in the
    // list, list present but locked now. Each path frees the widget before it returns.
    if (choices.empty()) {
        gp_widget_free(widget);
        return refuse(err::NotSupported, QStringLiteral("the camera's %1 setting offers no list to choose from.").arg(q(name)));
    }
    if (!index) {
        gp_widget_free(widget);
        return refuse(err::ValueUnavailable, QStringLiteral("the camera offers only %1.").arg(q(joined(choices))));
    }
    if (readOnly != 0) {
        gp_widget_free(widget);
        return refuse(err::PropertyUnavailable,
                      QStringLiteral("the camera does not let it be changed now (its mode dial may decide it)."));
    }
    // Changes the widget in memory only; gp_camera_set_single_config then sends it to the camera.
    // On a busy camera just the sending is repeated.
    int result = gp_widget_set_value(widget, choices[*index].c_str());
    if (result >= GP_OK)
        result = retryBusy("gp_camera_set_single_config",
                           [&] { return gp_camera_set_single_config(camera, name.c_str(), widget, context); });
    gp_widget_free(widget);
    if (result < GP_OK)
        return failure(result, std::string("setting ") + title + " " + wanted + " (" + name + " " + choices[*index] + ")");
    qCDebug(lcGphoto).noquote() << "set" << q(name) << "to" << q(choices[*index]) << "for" << q(wanted);
    return err::Ok;
}

SdkError GphotoCamera::State::readMode(CameraRef handle, std::uint32_t& mode)
{
    if (const SdkError e = session(handle))
        return e;
    std::string name;
    SdkError error = err::Ok;
    CameraWidget* widget = findSetting(prop::ShootingMode, name, error);
    if (widget == nullptr)
        return error;
    // The text is copied out before the widget is freed, and `mode` is written only when there was
    // one.
    const auto text = widgetText(widget);
    gp_widget_free(widget);
    if (!text)
        return err::PropertyUnavailable;
    mode = gphoto::shootingModeCode(*text);
    qCDebug(lcGphoto).noquote() << "shooting mode" << q(*text) << "reads as" << mode;
    return err::Ok;
}

SdkError GphotoCamera::State::itemInfo(CameraRef handle, DirItemInfo* info)
{
    Object* item = find(handle, Kind::Item);
    if (item == nullptr)
        return err::InvalidHandle;
    if (lost)
        return err::CameraDisconnected;
    if (camera == nullptr)
        return err::SessionNotOpen;
    // The first call settles the size and later calls reuse it.
    if (!item->size) {
        CameraFileInfo fileInfo{};
        const int result = retryBusy("gp_camera_file_get_info", [&] {
            return gp_camera_file_get_info(camera, item->folder.c_str(), item->name.c_str(), &fileInfo, context);
        });
        // A successful call can still leave the size out; the field flag tells whether `size` was
        // filled in.
        if (result >= GP_OK && (fileInfo.file.fields & GP_FILE_INFO_SIZE) != 0) {
            item->size = fileInfo.file.size;
        } else {
            // No size from the camera: fetch the file now and count its bytes.
            CameraFile* file = nullptr;
            int got = gp_file_new(&file);
            if (got >= GP_OK)
                got = retryBusy("gp_camera_file_get", [&] {
                    return gp_camera_file_get(camera, item->folder.c_str(), item->name.c_str(), GP_FILE_TYPE_NORMAL, file,
                                              context);
                });
            const char* data = nullptr;
            unsigned long size = 0;
            if (got >= GP_OK)
                got = gp_file_get_data_and_size(file, &data, &size);
            if (got >= GP_OK) {
                // The bytes are kept with the item, so that fetch can write them out without a
                // second transfer. The copy is needed because freeing the CameraFile frees its
                // data. The whole picture is in memory until the item is released.
                item->content = std::string(data, size);
                item->size = size;
            }
            if (file != nullptr)
                gp_file_free(file);
            if (got < GP_OK)
                return failure(got, "reading " + item->folder + "/" + item->name + " from the camera");
        }
    }
    // The size field handed out has 32 bits. A file of 5,000,000,000 bytes is refused here, as the
    // cast below would turn it into 705,032,704.
    if (*item->size > 0xFFFFFFFFu)
        return err::NotSupported;
    *info = DirItemInfo{};
    info->size = static_cast<std::uint32_t>(*item->size);
    // At most one byte less than the field is copied. DirItemInfo{} has zeroed the rest, so a name
    // that is cut still ends in a zero.
    std::memcpy(info->fileName, item->name.data(), std::min(item->name.size(), sizeof info->fileName - 1));
    return err::Ok;
}

SdkError GphotoCamera::State::fetch(CameraRef itemHandle, std::uint32_t size, CameraRef streamHandle)
{
    Object* item = find(itemHandle, Kind::Item);
    Object* stream = find(streamHandle, Kind::Stream);
    if (item == nullptr || stream == nullptr)
        return err::InvalidHandle;
    if (lost)
        return err::CameraDisconnected;
    if (camera == nullptr)
        return err::SessionNotOpen;
    // The caller must ask for the whole file, as itemInfo gave its size. When the size is not
    // known yet, this is not checked.
    if (item->size && size != *item->size)
        return err::InvalidParameter;
    if (item->content)
        return stream->stream->write(item->content->data(), item->content->size());

    // libgphoto2 hands the picture over piece by piece as the camera sends it; each piece goes
    // straight into the stream's file.
    const int fd = stream->stream->descriptor();
    int diskError = 0;
    const int result = retryBusy("gp_camera_file_get", [&] {
        // A retry starts the file again; the room held for it beyond its end stays held.
        struct stat st {};
        // Each try starts from an empty file at offset 0. Otherwise a picture broken off after 3
        // MB would be followed by its full bytes, or a shorter second try would leave old bytes at
        // the end.
        if (::fstat(fd, &st) != 0 || (st.st_size > 0 && ::ftruncate(fd, 0) != 0) || ::lseek(fd, 0, SEEK_SET) != 0) {
            diskError = errno;
            return GP_ERROR_IO_WRITE;
        }
        FileSink sink{fd};
        // Handler and sink live on this stack frame. The CameraFile that points to them is freed
        // before the frame ends.
        CameraFileHandler handler{&FileSink::noSize, &FileSink::noRead, &FileSink::write};
        CameraFile* file = nullptr;
        int got = gp_file_new_from_handler(&file, &handler, &sink);
        if (got < GP_OK)
            return got;
        got = gp_camera_file_get(camera, item->folder.c_str(), item->name.c_str(), GP_FILE_TYPE_NORMAL, file, context);
        gp_file_free(file);
        // Starts writing the tail that was shorter than a full chunk, after failed tries too.
        sink.startWriteback(true);
        // Overwritten by each try, so a disk error from an earlier one does not colour the last.
        diskError = sink.error;
        return got;
    });
    if (result < GP_OK) {
        // libgphoto2 says "I/O problem" for a disk that refused; the disk's own reason is told.
        if (diskError == 0 && result != GP_ERROR_CAMERA_BUSY)
            diskError = diskRefusal(fd, size);
        const std::string what = "downloading " + item->folder + "/" + item->name;
        // A disk error is told as such, not as a camera failure. The connection is still checked,
        // because the transfer broke off in the middle and the camera may not have recovered.
        if (diskError != 0) {
            qCWarning(lcGphoto).noquote() << q(what) << "failed:" << ::strerrordesc_np(diskError);
            checkConnection(what);
            return err::fromErrno(diskError);
        }
        const SdkError e = failure(result, what);
        // When failure() has found the camera gone, the session is already closed and there is
        // nothing left to check.
        if (e != err::CameraDisconnected)
            checkConnection(what);
        return e == err::CameraDisconnected ? e : err::fromLibrary(result);
    }
    return err::Ok;
}

// Looks for a reason on the disk when no write reported one. Returns an errno, or 0 when the disk
// gives none, in which case fetch reports libgphoto2's error.
int GphotoCamera::State::diskRefusal(int fd, std::uint32_t size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    // What the file still lacks, never below 0: for a size of 10 MB with 4 MB there, 6 MB must
    // fit. The comparison comes first because an unsigned subtraction would wrap round for a file
    // already larger.
    const unsigned long long missing = size > static_cast<unsigned long long>(st.st_size) ? size - st.st_size : 0;
    const base::FolderRoom room = base::roomOf(fd);
    // A full disk is said before a read-only one, as the camera's own transfer would meet it.
    if (const int full = base::refusal({0, room.freeBytes}, missing))
        return full;
    return room.unwritable;
}

// After a transfer that broke off, libgphoto2 may leave the connection unable to answer: then it
// is closed and opened again, and said. The camera keeps its copy of the picture either way.
void GphotoCamera::State::checkConnection(const std::string& what)
{
    if (camera == nullptr || lost)
        return;
    CameraStorageInformation* info = nullptr;
    int count = 0;
    contextError.clear();
    // Asking for the storage list is used as a sign of life; its content is thrown away. A camera
    // that does not support the question or says it is busy has answered, so the connection
    // stands.
    int result = hook("connection check", gp_camera_get_storageinfo(camera, &info, &count, context));
    std::free(info);
    if (result >= GP_OK || result == GP_ERROR_NOT_SUPPORTED || gphoto::isBusy(result))
        return;
    qCWarning(lcGphoto).noquote() << "the camera no longer answers after" << q(what) << ":" << q(describe(result));
    gp_camera_exit(camera, context);
    gp_camera_unref(camera);
    // Null before connect, so that a failed reopening leaves no freed pointer for closeCamera to
    // use.
    camera = nullptr;
    Camera* opened = nullptr;
    result = connect(sessionCamera, opened);
    if (result < GP_OK) {
        lost = true;  // every later call fails at once; the reason is said below
        const QString reason = QStringLiteral("The connection to the camera %1 on %2 broke after a failed transfer and "
                                              "could not be opened again (%3). Connect it again and restart Quorbel.")
                                   .arg(q(sessionCamera.model), q(sessionCamera.port), q(describe(result)));
        qCWarning(lcGphoto).noquote() << reason;
        closeCamera();
        lose(reason);
        return;
    }
    // Only the storages are asked for again. `announced`, `files`, `kept` and `unsaved` stay, so
    // waiting pictures survive the reopening and are not offered twice.
    camera = opened;
    storages.clear();
    pollFailures = 0;
    events->reportNotice(
        QStringLiteral("The connection to the camera %1 broke after a failed transfer; Quorbel opened it again. "
                       "The camera keeps its copy of the picture.")
            .arg(q(sessionCamera.model)));
}

gphoto::Storage GphotoCamera::State::storageOf(const std::string& folder)
{
    // A folder's storage does not change within a session: asked once, not for every picture.
    if (const auto known = this->storages.find(folder); known != this->storages.end())
        return known->second;
    if (camera == nullptr)
        return gphoto::Storage::None;
    CameraStorageInformation* storages = nullptr;
    int count = 0;
    // Not remembered on failure, so the next picture asks again. None stands for storage that is
    // not known.
    if (hook("gp_camera_get_storageinfo", gp_camera_get_storageinfo(camera, &storages, &count, context)) < GP_OK) {
        std::free(storages);
        return gphoto::Storage::None;
    }
    gphoto::Storage found = gphoto::Storage::None;
    for (int i = 0; i < count; ++i) {
        const CameraStorageInformation& s = storages[i];
        if ((s.fields & GP_STORAGEINFO_BASE) == 0)
            continue;
        const std::string base = s.basedir;
        // A folder is inside when it equals the base or goes on with a slash after it. For the
        // base "/card", "/card/DCIM" has a slash at position 5 and matches, while "/card2/DCIM"
        // has a 2 there and does not. Comparing the beginning alone would accept both.
        const bool inside = folder == base || (folder.size() > base.size() && folder.compare(0, base.size(), base) == 0
                                               && (base.back() == '/' || folder[base.size()] == '/'));
        // A base of "/" would match each folder and say nothing about which memory it lies in, so
        // it is passed over.
        if (!inside || base == "/")
            continue;
        if ((s.fields & GP_STORAGEINFO_STORAGETYPE) == 0) {
            found = gphoto::Storage::Card;  // unknown memory: treated as a card, never emptied
        } else {
            switch (s.type) {
            case GP_STORAGEINFO_ST_FIXED_RAM: found = gphoto::Storage::Internal; break;
            case GP_STORAGEINFO_ST_REMOVABLE_RAM: found = gphoto::Storage::Card; break;
            case GP_STORAGEINFO_ST_FIXED_ROM:
            case GP_STORAGEINFO_ST_REMOVABLE_ROM: found = gphoto::Storage::ReadOnly; break;
            default: found = gphoto::Storage::Card; break;
            }
        }
        // The first storage that contains the folder decides.
        break;
    }
    std::free(storages);
    this->storages[folder] = found;
    return found;
}

SdkError GphotoCamera::State::complete(CameraRef itemHandle)
{
    Object* item = find(itemHandle, Kind::Item);
    if (item == nullptr)
        return err::InvalidHandle;
    if (lost)
        return err::CameraDisconnected;
    if (camera == nullptr)
        return err::SessionNotOpen;
    // Removed from the camera's own memory once the handler has saved it, never from a card.
    if (gphoto::deleteAfterDownload(storageOf(item->folder), captureTarget))
        toDelete.emplace(item->folder, item->name);
    return err::Ok;
}

// Works without a GphotoCamera: it makes its own context and runs on the calling thread. Cameras
// found are added to those already in `cameras`, and `error` is written only on failure.
bool detectCameras(std::vector<DetectedCamera>& cameras, std::string& error)
{
    GPContext* context = gp_context_new();
    CameraList* list = nullptr;
    int result = gp_list_new(&list);
    if (result >= GP_OK)
        result = gp_camera_autodetect(list, context);
    if (result >= GP_OK) {
        for (int i = 0; i < gp_list_count(list); ++i) {
            const char* model = nullptr;
            const char* port = nullptr;
            gp_list_get_name(list, i, &model);
            gp_list_get_value(list, i, &port);
            cameras.push_back({model != nullptr ? model : "", port != nullptr ? port : ""});
        }
    } else {
        error = std::string("looking for cameras failed: ") + gp_result_as_string(result);
    }
    if (list != nullptr)
        gp_list_free(list);
    gp_context_unref(context);
    return result >= GP_OK;
}

GphotoCamera::GphotoCamera(Options options) : d_(std::make_unique<State>(std::move(options)))
{
    setLibraryErrorText(&libraryText);
    d_->events = &events();
    // Registered once for the process, by the first camera constructed. Exit handlers run in
    // reverse order with the destruction of statics, so one registered after `live` was built runs
    // before `live` is destroyed.
    static const bool closedAtExit = [] { return std::atexit(&closeLiveCameras) == 0; }();
    (void)closedAtExit;
    {
        std::lock_guard lock(liveMutex);
        live.insert(this);
    }
    State* state = d_.get();
    // The direct connection runs the function on the thread that emits the signal, before the
    // emission returns. That is what makes onWorker() meaningful here, and what sets the mark
    // before the handler returns to offerNext.
    d_->savedConnection = QObject::connect(
        &events(), &CameraEvents::saved, &events(),
        [state](const SavedFile&) {
            if (state->onWorker())
                state->savedWhileOffering = true;
        },
        Qt::DirectConnection);
}

GphotoCamera::~GphotoCamera()
{
    {
        std::lock_guard lock(liveMutex);
        // Taken out first, so that the exit handler does not reach a camera that is being
        // destroyed.
        live.erase(this);
    }
    if (!d_->onWorker())
        terminate();
    // The function captured a bare State pointer, so it is disconnected before `d_` is destroyed.
    QObject::disconnect(d_->savedConnection);
}

// Returns empty text for any failure as well, since the result of call() is not passed on. A
// caller cannot tell a missing setting from an empty one.
std::string GphotoCamera::readSetting(const std::string& name)
{
    std::string value;
    d_->call([&] {
        if (d_->camera == nullptr)
            return err::SessionNotOpen;
        CameraWidget* widget = nullptr;
        if (gp_camera_get_single_config(d_->camera, name.c_str(), &widget, d_->context) < GP_OK)
            return err::PropertyUnavailable;
        value = widgetText(widget).value_or("");
        gp_widget_free(widget);
        return err::Ok;
    });
    return value;
}

// Shared by listFiles and listFolders. The names come without their folder. On failure the list is
// empty and `error`, if given, holds the reason.
std::vector<std::string> GphotoCamera::listNames(const std::string& folder, bool folders, SdkError* error)
{
    std::vector<std::string> names;
    const SdkError result = d_->call([&] {
        if (d_->camera == nullptr)
            return err::SessionNotOpen;
        CameraList* list = nullptr;
        int listed = d_->hook("gp_list_new", gp_list_new(&list));
        if (listed >= GP_OK)
            listed = d_->hook(folders ? "gp_camera_folder_list_folders" : "gp_camera_folder_list_files",
                              folders ? gp_camera_folder_list_folders(d_->camera, folder.c_str(), list, d_->context)
                                      : gp_camera_folder_list_files(d_->camera, folder.c_str(), list, d_->context));
        if (listed >= GP_OK) {
            for (int i = 0; i < gp_list_count(list); ++i) {
                const char* name = nullptr;
                gp_list_get_name(list, i, &name);
                names.emplace_back(name != nullptr ? name : "");
            }
        }
        if (list != nullptr)
            gp_list_free(list);
        return listed >= GP_OK ? err::Ok : d_->failure(listed, "listing the camera's folder " + folder);
    });
    if (error != nullptr)
        *error = result;
    return names;
}

std::vector<std::string> GphotoCamera::listFiles(const std::string& folder, SdkError* error)
{
    return listNames(folder, false, error);
}

std::vector<std::string> GphotoCamera::listFolders(const std::string& folder, SdkError* error)
{
    return listNames(folder, true, error);
}

SdkError GphotoCamera::fireShutterOnBody()
{
    return d_->call([this] {
        if (d_->camera == nullptr)
            return err::SessionNotOpen;
        // Only triggers the shutter and returns no file name. The picture therefore reaches
        // announce through pollEvents, like one shot by hand, and has no ticket.
        const int result = gp_camera_trigger_capture(d_->camera, d_->context);
        return result < GP_OK ? d_->failure(result, "firing the shutter") : err::Ok;
    });
}

SdkError GphotoCamera::initialize()
{
    std::thread previous;
    {
        std::lock_guard lock(d_->mutex);
        if (d_->running)
            return err::Ok;
        // A handler may still be running while another thread stops the worker; restarting from
        // there would mean joining its own thread.
        if (d_->onWorker())
            return err::DeviceBusy;
        previous = std::move(d_->worker);
    }
    // Joined outside the lock, since the old worker needs `mutex` to finish. Assigning to a
    // std::thread that is still joinable would end the program.
    if (previous.joinable())
        previous.join();
    {
        std::lock_guard lock(d_->mutex);
        d_->stopping = false;
        d_->running = true;
        d_->lost = false;
        // Started under the lock, so the new worker cannot pass its first lock before `worker` has
        // been assigned.
        d_->worker = std::thread([state = d_.get()] { state->run(); });
    }
    // The drivers are loaded on the worker, as it owns the context. If that fails the worker is
    // stopped again, so a later initialize starts afresh.
    const SdkError result = d_->call([this] { return d_->loadDrivers(); });
    if (result != err::Ok)
        terminate();
    return result;
}

SdkError GphotoCamera::terminate()
{
    if (d_->onWorker())
        return err::DeviceBusy;  // from inside the event handler: the worker cannot wait for itself
    std::thread stopped;
    {
        std::lock_guard lock(d_->mutex);
        if (!d_->running)
            return err::NotInitialised;
        // From here call() refuses new tasks, while those already queued are still run before the
        // worker ends.
        d_->running = false;
        d_->stopping = true;
        // The thread is moved out under the lock, so of two threads calling at once one joins it
        // and the other gets NotInitialised.
        stopped = std::move(d_->worker);
    }
    d_->wake.notify_all();
    if (stopped.joinable())
        stopped.join();  // the worker closes the camera on its way out
    d_->idle.notify_all();
    return err::Ok;
}

SdkError GphotoCamera::release(CameraRef object)
{
    return d_->call([&] {
        const auto it = d_->objects.find(object);
        if (it == d_->objects.end())
            return err::InvalidHandle;
        // A camera stays known while its session is open.
        if (it->first != d_->sessionHandle)
            d_->objects.erase(it);
        // For the session's camera this is Ok too, although the handle was kept.
        return err::Ok;
    });
}

SdkError GphotoCamera::getCameraList(CameraRef* list)
{
    if (list == nullptr)
        return err::InvalidParameter;
    // The list is a snapshot: cameras connected later appear in a new list, not in this one.
    return d_->call([&] { return d_->cameraList(list); });
}

SdkError GphotoCamera::getChildCount(CameraRef list, std::uint32_t* count)
{
    if (count == nullptr)
        return err::InvalidParameter;
    return d_->call([&] {
        const Object* object = d_->find(list, Kind::CameraList);
        if (object == nullptr)
            return err::InvalidHandle;
        *count = static_cast<std::uint32_t>(object->cameras.size());
        return err::Ok;
    });
}

SdkError GphotoCamera::getChildAtIndex(CameraRef list, std::int32_t index, CameraRef* child)
{
    if (child == nullptr)
        return err::InvalidParameter;
    return d_->call([&] {
        const Object* object = d_->find(list, Kind::CameraList);
        if (object == nullptr)
            return err::InvalidHandle;
        if (index < 0 || static_cast<std::size_t>(index) >= object->cameras.size())
            return err::InvalidParameter;
        // Each call makes a new handle, even for the same index. As the session belongs to one
        // handle, the caller must go on using the one it opened.
        const DetectedCamera camera = object->cameras[static_cast<std::size_t>(index)];
        *child = d_->add(Object{Kind::Camera, {}, camera, {}, {}, std::nullopt, std::nullopt, {}});
        return err::Ok;
    });
}

SdkError GphotoCamera::openSession(CameraRef camera)
{
    return d_->call([&] { return d_->open(camera); });
}

SdkError GphotoCamera::closeSession(CameraRef camera)
{
    return d_->call([&] {
        if (d_->find(camera, Kind::Camera) == nullptr)
            return err::InvalidHandle;
        if (camera != d_->sessionHandle)
            return err::SessionNotOpen;
        // Also works after the camera was lost, when the closing has little left to do. Pictures
        // held only in the camera's memory are recorded as lost.
        d_->closeCamera();
        d_->sessionHandle = nullptr;
        return err::Ok;
    });
}

SdkError GphotoCamera::sendCommand(CameraRef camera, std::uint32_t command, std::int32_t param)
{
    // Answered on the calling thread, ahead of the queue. The session check inside the task is
    // still needed, as the camera may be lost while the task waits.
    if (d_->lost)
        return err::CameraDisconnected;
    return d_->call([&] {
        if (const SdkError e = d_->session(camera))
            return e;
        if (command != kCommandTakePicture || param != 0)
            return err::NotSupported;
        // An empty ticket: noteShot stores nothing for it, so the picture is later described
        // without a shot.
        return d_->capture(ShotTicket{});
    });
}

SdkError GphotoCamera::capture(CameraRef camera, const ShotTicket& ticket)
{
    if (d_->lost)
        return err::CameraDisconnected;
    return d_->call([&] {
        if (const SdkError e = d_->session(camera))
            return e;
        return d_->capture(ticket);
    });
}

SdkError GphotoCamera::setPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param, std::uint32_t size,
                                       const void* data)
{
    if (param != 0 || size != sizeof(std::uint32_t) || data == nullptr)
        return err::InvalidParameter;
    if (d_->lost)
        return err::CameraDisconnected;
    std::uint32_t code;
    // Copied byte by byte, because `data` need not be aligned for a 32-bit read.
    std::memcpy(&code, data, sizeof code);
    return d_->call([&] { return d_->setProperty(camera, property, code); });
}

SdkError GphotoCamera::getPropertySize(CameraRef camera, std::uint32_t property, std::int32_t param,
                                       std::uint32_t* dataType, std::uint32_t* size)
{
    if (param != 0 || dataType == nullptr || size == nullptr)
        return err::InvalidParameter;
    if (d_->lost)
        return err::CameraDisconnected;
    return d_->call([&] {
        if (const SdkError e = d_->session(camera))
            return e;
        // Asks the table of setting names, not the camera: a property with names there may still
        // be missing on this model.
        if (gphoto::settingNames(property).empty())
            return err::PropertyUnavailable;
        *dataType = kDataTypeUInt32;
        *size = sizeof(std::uint32_t);
        return err::Ok;
    });
}

SdkError GphotoCamera::getPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param, std::uint32_t size,
                                       void* data)
{
    if (param != 0 || data == nullptr)
        return err::InvalidParameter;
    if (size < sizeof(std::uint32_t))
        return err::BufferTooSmall;
    if (d_->lost)
        return err::CameraDisconnected;
    return d_->call([&] {
        // The shooting mode is the one value that can be read. Other properties with setting names
        // answer NotSupported, and those without any answer PropertyUnavailable.
        if (property != prop::ShootingMode)
            return gphoto::settingNames(property).empty() ? err::PropertyUnavailable : err::NotSupported;
        std::uint32_t mode = 0;
        const SdkError e = d_->readMode(camera, mode);
        if (e == err::Ok)
            std::memcpy(data, &mode, sizeof mode);
        return e;
    });
}

SdkError GphotoCamera::setObjectEventHandler(CameraRef camera, std::uint32_t event, ObjectEventHandler handler,
                                             void* context)
{
    return d_->call([&] {
        if (d_->find(camera, Kind::Camera) == nullptr)
            return err::InvalidHandle;
        if (event != kObjectEventAll && event != kObjectEventTransferRequest)
            return err::NotSupported;  // new files are the only object events this back-end raises
        // Set on the worker, so a handler is not exchanged while it runs in another thread's call.
        // A null handler stops the polling for events, and files announced meanwhile are not
        // queued.
        d_->handler = handler;
        d_->handlerContext = context;
        return err::Ok;
    });
}

SdkError GphotoCamera::getDirectoryItemInfo(CameraRef item, DirItemInfo* info)
{
    if (info == nullptr)
        return err::InvalidParameter;
    return d_->call([&] { return d_->itemInfo(item, info); });
}

SdkError GphotoCamera::createFileStream(const char* fileName, std::uint32_t disposition, std::uint32_t access,
                                        CameraRef* stream)
{
    if (fileName == nullptr || fileName[0] == '\0' || stream == nullptr)
        return err::InvalidParameter;
    // Only a new file opened for writing is offered, which fits fetch: it empties the file and
    // writes it from the start.
    if (disposition != kFileCreateNew || access != kFileAccessWrite)
        return err::NotSupported;
    return d_->call([&] {
        std::shared_ptr<FileStream> file;
        if (const SdkError e = FileStream::create(fileName, file))
            return e;
        *stream = d_->add(Object{Kind::Stream, {}, {}, {}, {}, std::nullopt, std::nullopt, std::move(file)});
        return err::Ok;
    });
}

SdkError GphotoCamera::download(CameraRef item, std::uint32_t size, CameraRef stream)
{
    if (d_->lost)
        return err::CameraDisconnected;
    // From the event handler this runs directly on the worker; from another thread it waits its
    // turn like any call.
    return d_->call([&] { return d_->fetch(item, size, stream); });
}

SdkError GphotoCamera::downloadComplete(CameraRef item)
{
    if (d_->lost)
        return err::CameraDisconnected;
    return d_->call([&] { return d_->complete(item); });
}

UnsavedPicture GphotoCamera::describeItem(CameraRef item)
{
    UnsavedPicture picture;
    d_->call([&] {
        const Object* object = d_->find(item, Kind::Item);
        if (object == nullptr)
            return err::InvalidHandle;
        picture.fileName = object->name;
        // Taking the lock inside a task does not deadlock, because run() gives it up before
        // running one.
        std::lock_guard lock(d_->mutex);
        const std::string path = State::pathOf(object->folder, object->name);
        const auto it = d_->kept.find(path);
        // A path no longer in `kept` has been settled, and the camera's card is given as its
        // place.
        const PictureKept where = it != d_->kept.end() ? it->second : PictureKept::OnCard;
        picture.kept = d_->lost && where == PictureKept::InCameraMemory ? PictureKept::Lost : where;
        picture.failedBefore = d_->failedBefore.count(path) != 0;
        picture.shot = d_->shotOf(object->folder, object->name);
        return err::Ok;
    });
    return picture;
}

std::vector<UnsavedPicture> GphotoCamera::unsavedPictures()
{
    // Read under the lock alone: a worker stuck in a camera call does not hold this up.
    std::lock_guard lock(d_->mutex);
    // Pictures lost with an earlier connection come first, then the one being offered, those
    // waiting, and those whose download failed.
    std::vector<UnsavedPicture> pictures = d_->lostPictures;
    auto add = [&](const std::pair<std::string, std::string>& file) {
        const std::string path = State::pathOf(file.first, file.second);
        const auto it = d_->kept.find(path);
        pictures.push_back({file.second, it != d_->kept.end() ? it->second : PictureKept::OnCard,
                            d_->failedBefore.count(path) != 0});
    };
    if (d_->offering)
        add(*d_->offering);
    std::for_each(d_->files.begin(), d_->files.end(), add);
    std::for_each(d_->unsaved.begin(), d_->unsaved.end(), add);
    return pictures;
}

void GphotoCamera::offerUnsavedAgain()
{
    // Only the lists under the lock change: the caller never waits behind a download running.
    d_->offerUnsaved();
    d_->wake.notify_all();
}

bool GphotoCamera::waitForPendingEvents(std::chrono::milliseconds limit)
{
    if (d_->onWorker())
        return false;  // called from the handler: that file is not finished until it returns
    std::unique_lock lock(d_->mutex);
    // True when all is done or the worker has stopped, false when the limit passed first. `busy`
    // covers a task that has left the queue, and filesWaiting covers files between the lists.
    // Pictures put aside in `unsaved` do not hold it up.
    return d_->idle.wait_for(lock, limit, [this] {
        return !d_->running || (d_->queue.empty() && !d_->busy && d_->filesWaiting == 0);
    });
}

}  // namespace quorbel
