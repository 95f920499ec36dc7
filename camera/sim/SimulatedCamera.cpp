/*
 * Plays a tethered camera in software: callers get integer-coded errors and opaque handles, while
 * pictures are made on a worker thread. A take-picture command copies the camera's properties and
 * the current view into a job, waits out the exposure and queues the job. The worker renders it,
 * files each result as an item in the handle table and calls the camera's handler, which may
 * download the item, mark it complete and release it. One mutex guards the shared state and is
 * dropped for rendering, file writes, handler calls and joins. Calls need initialize first;
 * commands and property access also need an open session.
 */
#include "camera/sim/SimulatedCamera.h"

#include "camera/CameraCodes.h"
#include "camera/FileStream.h"
#include "camera/HandleTable.h"
#include "camera/sim/ShotRenderer.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

// Only warnings and worse are logged unless the logging rules say otherwise, so rendering errors
// show by default.
Q_LOGGING_CATEGORY(lcSim, "quorbel.camera.sim", QtWarningMsg)

namespace quorbel {

namespace {

constexpr std::uintptr_t kFirstHandle = 0x51000;  // this back-end's handles

// The property data type reported for every property: an unsigned 32-bit integer.
constexpr std::uint32_t kDataTypeUInt32 = 9;

// Properties the camera knows, with their values before anything is written.
const std::map<std::uint32_t, std::uint32_t>& defaultProperties()
{
    // These keys also decide what setPropertyData accepts, as it refuses codes missing from a
    // camera's map. runCommand reads each of them with at(), which throws on a missing key, so
    // removing one here breaks taking pictures. The shooting mode is added by initialize from the
    // options.
    static const std::map<std::uint32_t, std::uint32_t> defaults{
        {prop::ImageQuality, 0x00120000},  // Large Normal
        {prop::WhiteBalance, 0},           // Auto
        {prop::IsoSpeed, 0x48},            // ISO 100
        {prop::MeteringMode, 3},           // Evaluative
        {prop::Aperture, 0x30},            // f/5.6
        {prop::ShutterSpeed, 0x63},        // 1/40 s
    };
    return defaults;
}

// A picture on the camera's card. The content is never changed once recorded.
struct Item {
    std::string fileName;
    QByteArray content;
    int camera = 0;
    // Together with the reference count this decides the item's lifetime: the table entry goes
    // once the item is off the card and unreferenced, whichever happens last.
    bool onCard = true;  // until downloadComplete
    ShotTicket shot;     // the shot it came from; shotId 0 for an item offered from outside
};

enum class Kind { CameraList, Camera, Item, Stream };

// What a handle stands for; `kind` says which of the later fields are meaningful. Objects are
// built by position in this file, so a new or moved field means changing those initialisers too.
// The stream is shared so that a running download keeps it alive after its entry is erased.
struct Object {
    Kind kind;
    // References the client holds. Lists and streams start at 1 for the caller that receives them,
    // cameras at 0 until getChildAtIndex hands them out, and items at 1 or 0 depending on whether
    // a handler is told of them.
    int refs = 1;
    int camera = -1;                    // Camera: its index
    std::vector<CameraRef> cameras;     // CameraList: the cameras it lists
    std::shared_ptr<Item> item;         // Item
    std::shared_ptr<FileStream> stream; // Stream
};

// One connected camera. Its position in State::cameras is the index that Object, Item and Job
// carry. Closing the session leaves the properties and the handler as they were.
struct CameraUnit {
    CameraRef handle = nullptr;
    bool sessionOpen = false;
    std::map<std::uint32_t, std::uint32_t> properties;
    ObjectEventHandler handler = nullptr;
    void* context = nullptr;
};

// A shot waiting to be rendered, or an item offered from outside.
struct Job {
    int camera = 0;
    // Set for a shot to render; empty when `offered` already holds the finished file.
    std::optional<sim::ShotSettings> shot;
    int number = 0;
    ShotTicket ticket;  // the shot as its caller named it
    sim::RecordedFile offered;
};

}  // namespace

// The handle table plus everything the caller's threads and the worker share. Pointers got from
// lookUp or camera point into containers that terminate empties, so they must not be used after
// the lock has been let go, even inside a condition wait.
struct SimulatedCamera::State : HandleTable<Object, kFirstHandle> {
    explicit State(Options o) : options(std::move(o)), faults(options.faults) {}

    const Options options;
    // Must stay declared after `options`: members are initialised in declaration order, and this
    // one is built from options.faults. It is consulted before the mutex is taken.
    FaultPlan faults;

    mutable std::mutex mutex;                 // guards everything below but `cancel`
    std::condition_variable workReady;        // the worker has a job, or is to stop
    std::condition_variable idle;             // the worker finished a job
    std::condition_variable stopping;         // `cancel` was raised: shots in progress end
    bool initialised = false;
    std::thread worker;
    std::deque<Job> queue;
    // Changed under the same lock as the pop from the queue, so a waiter never sees an empty queue
    // and an idle worker while a job is still being delivered.
    bool busy = false;                        // the worker holds a job it took from the queue
    std::atomic<bool> cancel{false};          // the worker is to stop; read while rendering
    std::vector<CameraUnit> cameras;
    int nextNumber = 1;
    std::vector<Received> received;
    // Shared by all cameras and kept across terminate and initialize.
    sim::Direction view;                      // where the next shot looks

    // The object of the given kind behind a handle, in `object`; NotInitialised or
    // InvalidHandle otherwise.
    SdkError lookUp(CameraRef handle, Kind kind, Object*& object)
    {
        if (!initialised)
            return err::NotInitialised;
        object = find(handle, kind);
        return object == nullptr ? err::InvalidHandle : err::Ok;
    }

    // The camera behind a handle, in `unit`; InvalidHandle or SessionNotOpen otherwise.
    SdkError camera(CameraRef handle, bool needSession, CameraUnit*& unit)
    {
        Object* object = nullptr;
        if (const SdkError e = lookUp(handle, Kind::Camera, object))
            return e;
        // The index is valid because terminate clears the objects and the cameras under one lock.
        unit = &cameras[static_cast<std::size_t>(object->camera)];
        return needSession && !unit->sessionOpen ? err::SessionNotOpen : err::Ok;
    }

    // A thread object that was moved from or never started has an id that matches no running
    // thread, so this is false once the worker has been handed over for joining. Call it with the
    // mutex held.
    bool onWorkerThread() const { return worker.get_id() == std::this_thread::get_id(); }

    // Stops the worker: queued jobs are dropped, a shot being rendered is abandoned, a handler
    // that is running finishes (its calls now fail). Returns the thread to join outside the lock.
    std::thread stopWorker()
    {
        // The caller holds the mutex. Raising `cancel` under it means that a thread between
        // testing its wait condition and falling asleep cannot miss the notifications below.
        queue.clear();
        cancel = true;
        workReady.notify_all();
        stopping.notify_all();
        std::thread stopped;
        // A thread cannot join itself. When a handler ends the camera, the thread stays in
        // `worker` and the result is not joinable; a later initialize or the destructor collects
        // it.
        if (!onWorkerThread())
            stopped = std::move(worker);
        return stopped;
    }

    void run();
    void deliver(Job& job);
};

// The worker's loop: takes one job at a time in queue order and delivers it with the lock
// released. `cancel` is tested before the queue, so a stop wins over waiting work.
void SimulatedCamera::State::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        workReady.wait(lock, [this] { return cancel || !queue.empty(); });
        if (cancel)
            break;
        Job job = std::move(queue.front());
        queue.pop_front();
        busy = true;
        lock.unlock();
        deliver(job);
        lock.lock();
        busy = false;
        idle.notify_all();
    }
    // stopWorker may have emptied the queue without a job finishing, so threads in
    // waitForPendingEvents are woken here once more.
    busy = false;
    idle.notify_all();
}

// Renders a shot if the job is one, then offers each file with event 0x208. Runs without the
// lock: the handler calls back into the camera.
void SimulatedCamera::State::deliver(Job& job)
{
    std::vector<sim::RecordedFile> files;
    if (job.shot) {
        QString error;
        // `cancel` is passed by reference so that a raised flag can end the rendering early. An
        // error does not mean there are no files: a picture kept without its Exif is still
        // offered.
        files = sim::recordShot(*job.shot, job.number, options.pixelScale, cancel, error);
        if (!error.isEmpty())
            qCWarning(lcSim).noquote() << "picture" << job.number << ":" << error;
    } else {
        files.push_back(std::move(job.offered));
    }

    // A shot with several files gives each its own item and event, all with the same ticket.
    for (auto& file : files) {
        ObjectEventHandler handler = nullptr;
        void* context = nullptr;
        CameraRef handle = nullptr;
        {
            std::lock_guard lock(mutex);
            // Checked afresh for each file, since the camera may have been terminated during
            // rendering or by the handler of the file before. The remaining files are then
            // dropped.
            if (cancel || !initialised || static_cast<std::size_t>(job.camera) >= cameras.size())
                return;
            const CameraUnit& unit = cameras[static_cast<std::size_t>(job.camera)];
            // Read per file, so a handler replaced between two files gets the second. An item
            // recorded while there was no handler is not announced later.
            handler = unit.handler;
            context = unit.context;
            auto item =
                std::make_shared<Item>(Item{std::move(file.name), std::move(file.content), job.camera, true, job.ticket});
            // The handler's reference; without a handler the item only waits on the card.
            handle = add(Object{Kind::Item, handler != nullptr ? 1 : 0, -1, {}, std::move(item), {}});
        }
        // A handler that had been fetched before a terminate from another thread is still called;
        // its use of the handle then fails with NotInitialised.
        if (handler != nullptr)
            handler(kObjectEventTransferRequest, handle, context);
    }
}

SimulatedCamera::SimulatedCamera(Options options) : d_(std::make_unique<State>(std::move(options))) {}

// The worker uses the state through a raw pointer, so it must be joined before `d_` goes. The join
// is outside the lock because the worker needs the mutex to leave its loop.
SimulatedCamera::~SimulatedCamera()
{
    std::thread stopped;
    {
        std::lock_guard lock(d_->mutex);
        stopped = d_->stopWorker();
    }
    if (stopped.joinable())
        stopped.join();
}

std::vector<SimulatedCamera::Received> SimulatedCamera::received() const
{
    std::lock_guard lock(d_->mutex);
    return d_->received;
}

// Applies to shots begun afterwards; one already waiting out its exposure took its copy of the
// view at the start.
void SimulatedCamera::lookAt(double yawDegrees, double pitchDegrees)
{
    std::lock_guard lock(d_->mutex);
    d_->view.yawDegrees = yawDegrees;
    d_->view.pitchDegrees = pitchDegrees;
}

void SimulatedCamera::setFocalLength(double millimetres)
{
    std::lock_guard lock(d_->mutex);
    d_->view.focalMm = millimetres;
}

void SimulatedCamera::setLensType(ring::LensType type)
{
    std::lock_guard lock(d_->mutex);
    d_->view.lensType = type;
}

sim::Direction SimulatedCamera::direction() const
{
    std::lock_guard lock(d_->mutex);
    return d_->view;
}

// Items count until downloadComplete, whether or not their handle has been released. Sorting by
// handle value makes the result independent of the table's own order.
std::vector<std::string> SimulatedCamera::itemsOnCard() const
{
    std::lock_guard lock(d_->mutex);
    std::vector<std::pair<std::uintptr_t, std::string>> items;
    for (const auto& [handle, object] : d_->objects)
        if (object.kind == Kind::Item && object.item->onCard)
            items.emplace_back(reinterpret_cast<std::uintptr_t>(handle), object.item->fileName);
    std::sort(items.begin(), items.end());
    std::vector<std::string> names;
    for (auto& item : items)
        names.push_back(std::move(item.second));
    return names;
}

// Queues a ready-made file as if the first camera had recorded it, behind shots already waiting.
// It carries no shot ticket, and it is silently dropped when the camera is not initialised or
// there are no cameras.
void SimulatedCamera::offerItem(const std::string& fileName, QByteArray content)
{
    std::lock_guard lock(d_->mutex);
    if (!d_->initialised || d_->cameras.empty())
        return;
    Job job;
    job.offered = {fileName, std::move(content)};
    d_->queue.push_back(std::move(job));
    d_->workReady.notify_one();
}

// Starts the cameras and the worker; calling it again while initialised does nothing and succeeds.
// A worker left over from a terminate inside a handler is joined first, without the lock, because
// it needs the mutex to finish.
SdkError SimulatedCamera::initialize()
{
    if (d_->faults.fails("initialize"))
        return err::SimulatedFault;
    std::thread previous;
    {
        std::lock_guard lock(d_->mutex);
        if (d_->initialised)
            return err::Ok;
        if (d_->worker.joinable() && d_->onWorkerThread())
            return err::DeviceBusy;  // terminated from a handler that is still running
        previous = std::move(d_->worker);
    }
    if (previous.joinable())
        previous.join();

    std::lock_guard lock(d_->mutex);
    // Lowered only after the previous worker has been joined; otherwise that thread could miss the
    // stop and go on taking jobs.
    d_->cancel = false;
    // Keeps the first number within four digits: 0 becomes 1, 12000 becomes 9999.
    d_->nextNumber = std::clamp(d_->options.firstNumber, 1, 9999);
    d_->cameras.assign(static_cast<std::size_t>(std::max(0, d_->options.cameras)), CameraUnit{});
    for (std::size_t i = 0; i < d_->cameras.size(); ++i) {
        d_->cameras[i].properties = defaultProperties();
        d_->cameras[i].properties[prop::ShootingMode] = d_->options.shootingMode;
        d_->cameras[i].handle = d_->add(Object{Kind::Camera, 0, static_cast<int>(i), {}, {}, {}});
    }
    // The new thread blocks on the mutex held here, so it sees `initialised` already set when it
    // starts.
    d_->worker = std::thread([state = d_.get()] { state->run(); });
    d_->initialised = true;
    return err::Ok;
}

// Invalidates every handle, drops queued jobs and wakes commands that are waiting out an exposure,
// which then return NotInitialised. Called from a handler it returns without a join, and
// initialize answers DeviceBusy on that thread until the handler has returned.
SdkError SimulatedCamera::terminate()
{
    if (d_->faults.fails("terminate"))
        return err::SimulatedFault;
    std::thread stopped;
    {
        std::lock_guard lock(d_->mutex);
        if (!d_->initialised)
            return err::NotInitialised;
        d_->initialised = false;
        // Streams still being written by a running download close when that download returns.
        d_->objects.clear();
        d_->cameras.clear();
        stopped = d_->stopWorker();
    }
    if (stopped.joinable())
        stopped.join();
    return err::Ok;
}

// Gives back one reference. Lists and streams disappear with the last one, while a picture still
// on the card stays in the table and can be completed by its handle.
SdkError SimulatedCamera::release(CameraRef object)
{
    if (d_->faults.fails("release"))
        return err::SimulatedFault;
    std::lock_guard lock(d_->mutex);
    if (!d_->initialised)
        return err::NotInitialised;
    const auto it = d_->objects.find(object);
    if (it == d_->objects.end())
        return err::InvalidHandle;
    Object& o = it->second;
    switch (o.kind) {
    case Kind::Camera:
        o.refs = std::max(0, o.refs - 1);  // a connected camera stays valid
        break;
    case Kind::Item:
        if (o.refs == 0)
            return err::InvalidHandle;  // the handle was never handed out, or already released
        if (--o.refs == 0 && !o.item->onCard)
            d_->objects.erase(it);
        break;
    case Kind::CameraList:
    case Kind::Stream:
        if (--o.refs == 0)
            d_->objects.erase(it);
        break;
    }
    return err::Ok;
}

// The list is a snapshot that the caller owns and must release; it adds no references to the
// cameras in it.
SdkError SimulatedCamera::getCameraList(CameraRef* list)
{
    if (d_->faults.fails("getCameraList"))
        return err::SimulatedFault;
    if (list == nullptr)
        return err::InvalidParameter;
    std::lock_guard lock(d_->mutex);
    if (!d_->initialised)
        return err::NotInitialised;
    Object object{Kind::CameraList, 1, -1, {}, {}, {}};
    for (const auto& unit : d_->cameras)
        object.cameras.push_back(unit.handle);
    *list = d_->add(std::move(object));
    return err::Ok;
}

SdkError SimulatedCamera::getChildCount(CameraRef list, std::uint32_t* count)
{
    if (d_->faults.fails("getChildCount"))
        return err::SimulatedFault;
    if (count == nullptr)
        return err::InvalidParameter;
    std::lock_guard lock(d_->mutex);
    Object* object = nullptr;
    if (const SdkError e = d_->lookUp(list, Kind::CameraList, object))
        return e;
    *count = static_cast<std::uint32_t>(object->cameras.size());
    return err::Ok;
}

SdkError SimulatedCamera::getChildAtIndex(CameraRef list, std::int32_t index, CameraRef* child)
{
    if (d_->faults.fails("getChildAtIndex"))
        return err::SimulatedFault;
    if (child == nullptr)
        return err::InvalidParameter;
    std::lock_guard lock(d_->mutex);
    Object* object = nullptr;
    if (const SdkError e = d_->lookUp(list, Kind::CameraList, object))
        return e;
    if (index < 0 || static_cast<std::size_t>(index) >= object->cameras.size())
        return err::InvalidParameter;
    const CameraRef camera = object->cameras[static_cast<std::size_t>(index)];
    // The lookup cannot fail: release keeps camera objects in the table, and terminate removes
    // lists and cameras together. The caller gets a reference of its own, separate from the
    // list's.
    d_->find(camera, Kind::Camera)->refs++;
    *child = camera;
    return err::Ok;
}

SdkError SimulatedCamera::openSession(CameraRef camera)
{
    if (d_->faults.fails("openSession"))
        return err::SimulatedFault;
    std::lock_guard lock(d_->mutex);
    CameraUnit* unit = nullptr;
    if (const SdkError e = d_->camera(camera, false, unit))
        return e;
    unit->sessionOpen = true;
    return err::Ok;
}

SdkError SimulatedCamera::closeSession(CameraRef camera)
{
    if (d_->faults.fails("closeSession"))
        return err::SimulatedFault;
    std::lock_guard lock(d_->mutex);
    CameraUnit* unit = nullptr;
    if (const SdkError e = d_->camera(camera, true, unit))
        return e;
    unit->sessionOpen = false;
    return err::Ok;
}

SdkError SimulatedCamera::sendCommand(CameraRef camera, std::uint32_t command, std::int32_t param)
{
    return runCommand(camera, command, param, ShotTicket{});
}

SdkError SimulatedCamera::capture(CameraRef camera, const ShotTicket& ticket)
{
    return runCommand(camera, kCommandTakePicture, 0, ticket);
}

// Shared by sendCommand and capture, so both fall under the "sendCommand" fault. It holds the
// caller for the length of the shot, then queues the job for the worker.
SdkError SimulatedCamera::runCommand(CameraRef camera, std::uint32_t command, std::int32_t param, const ShotTicket& ticket)
{
    if (d_->faults.fails("sendCommand"))
        return err::SimulatedFault;
    std::unique_lock lock(d_->mutex);
    CameraUnit* unit = nullptr;
    if (const SdkError e = d_->camera(camera, true, unit))
        return e;
    // Recorded before the command is judged, so unsupported commands appear in received() too, but
    // those refused for a bad handle or a closed session do not.
    d_->received.push_back({"sendCommand", command, static_cast<std::uint32_t>(param)});
    if (command != kCommandTakePicture)
        return err::NotSupported;

    // Only the settings are taken here; the picture is made on the camera's own thread.
    const auto& p = unit->properties;
    Job job;
    job.camera = static_cast<int>(unit - d_->cameras.data());
    // Filled by position, so the order must match the first eight fields of ShotSettings. Copying
    // now means that property changes during the exposure do not touch this shot.
    job.shot = sim::ShotSettings{p.at(prop::ImageQuality), p.at(prop::WhiteBalance), p.at(prop::IsoSpeed),
                                 p.at(prop::MeteringMode), p.at(prop::Aperture),     p.at(prop::ShutterSpeed),
                                 p.at(prop::ShootingMode), QDateTime::currentDateTime()};
    job.shot->yawDegrees = d_->view.yawDegrees;
    job.shot->pitchDegrees = d_->view.pitchDegrees;
    job.shot->focalMm = d_->view.focalMm;
    job.shot->lensType = d_->view.lensType;
    job.shot->sun = d_->options.sun;
    job.shot->tone = d_->options.tone;
    // The number is taken before the wait, which releases the lock, so shots started at the same
    // time on different threads get different numbers. After 41 comes 42; after 9999, 9999 % 9999
    // + 1 gives 1.
    job.number = d_->nextNumber;
    job.ticket = ticket;
    d_->nextNumber = d_->nextNumber % 9999 + 1;  // a camera's counter runs 0001..9999

    // The command returns when the shot is over, as a camera's does; the picture is offered
    // after that. Downloads go on meanwhile; terminating the camera ends the shot at once.
    // Codes off the scale would ask for minutes; the camera's longest speed is 30 seconds.
    const auto exposure = std::chrono::duration<double>(std::min(30.0, codes::shutterSeconds(job.shot->shutterSpeed))
                                                        * d_->options.exposureTimeScale);
    // With the default 1/40 s, a time scale of 1 and a latency of 100 ms, the shot ends 125 ms
    // from now. The 30-second cap applies before scaling, so a larger scale can still wait longer.
    const auto shotEnds = std::chrono::steady_clock::now() + d_->options.shotLatency
                          + std::chrono::duration_cast<std::chrono::steady_clock::duration>(exposure);
    // The wait lets go of the mutex, so terminate may have cleared the cameras by now. `unit` and
    // `p` must not be used from here on; the job holds what is needed.
    if (d_->stopping.wait_until(lock, shotEnds, [this] { return d_->cancel.load(); }) || !d_->initialised)
        return err::NotInitialised;
    d_->queue.push_back(std::move(job));
    d_->workReady.notify_one();
    return err::Ok;
}

SdkError SimulatedCamera::setPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param,
                                          std::uint32_t size, const void* data)
{
    if (d_->faults.fails("setPropertyData"))
        return err::SimulatedFault;
    std::lock_guard lock(d_->mutex);
    CameraUnit* unit = nullptr;
    if (const SdkError e = d_->camera(camera, true, unit))
        return e;
    if (param != 0 || size != sizeof(std::uint32_t) || data == nullptr)
        return err::InvalidParameter;
    std::uint32_t value;
    std::memcpy(&value, data, sizeof value);
    // Recorded before the property is checked, so a refused write is listed as well; calls with a
    // wrong size or null data are not.
    d_->received.push_back({"setPropertyData", property, value});
    if (property == prop::ShootingMode || unit->properties.count(property) == 0)
        return err::PropertyUnavailable;  // the mode dial is read only
    unit->properties[property] = value;
    return err::Ok;
}

SdkError SimulatedCamera::getPropertySize(CameraRef camera, std::uint32_t property, std::int32_t param,
                                          std::uint32_t* dataType, std::uint32_t* size)
{
    if (d_->faults.fails("getPropertySize"))
        return err::SimulatedFault;
    std::lock_guard lock(d_->mutex);
    CameraUnit* unit = nullptr;
    if (const SdkError e = d_->camera(camera, true, unit))
        return e;
    if (param != 0 || dataType == nullptr || size == nullptr)
        return err::InvalidParameter;
    if (unit->properties.count(property) == 0)
        return err::PropertyUnavailable;
    *dataType = kDataTypeUInt32;
    *size = sizeof(std::uint32_t);
    return err::Ok;
}

SdkError SimulatedCamera::getPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param,
                                          std::uint32_t size, void* data)
{
    if (d_->faults.fails("getPropertyData"))
        return err::SimulatedFault;
    std::lock_guard lock(d_->mutex);
    CameraUnit* unit = nullptr;
    if (const SdkError e = d_->camera(camera, true, unit))
        return e;
    if (param != 0 || data == nullptr)
        return err::InvalidParameter;
    const auto it = unit->properties.find(property);
    if (it == unit->properties.end())
        return err::PropertyUnavailable;
    // A larger buffer is accepted, and only its first four bytes are written.
    if (size < sizeof(std::uint32_t))
        return err::BufferTooSmall;
    std::memcpy(data, &it->second, sizeof(std::uint32_t));
    return err::Ok;
}

// Needs no open session. A null handler turns events off, and later pictures then just stay on the
// card.
SdkError SimulatedCamera::setObjectEventHandler(CameraRef camera, std::uint32_t event, ObjectEventHandler handler,
                                                void* context)
{
    if (d_->faults.fails("setObjectEventHandler"))
        return err::SimulatedFault;
    std::lock_guard lock(d_->mutex);
    CameraUnit* unit = nullptr;
    if (const SdkError e = d_->camera(camera, false, unit))
        return e;
    if (event != kObjectEventAll && event != kObjectEventTransferRequest)
        return err::NotSupported;  // transfer requests are the only object events this camera raises
    unit->handler = handler;
    unit->context = context;
    return err::Ok;
}

SdkError SimulatedCamera::getDirectoryItemInfo(CameraRef item, DirItemInfo* info)
{
    if (d_->faults.fails("getDirectoryItemInfo"))
        return err::SimulatedFault;
    if (info == nullptr)
        return err::InvalidParameter;
    std::lock_guard lock(d_->mutex);
    Object* object = nullptr;
    if (const SdkError e = d_->lookUp(item, Kind::Item, object))
        return e;
    *info = DirItemInfo{};
    info->size = static_cast<std::uint32_t>(object->item->content.size());
    const std::string& name = object->item->fileName;
    // The name is cut to leave at least one byte of the cleared structure as its terminating zero.
    std::memcpy(info->fileName, name.data(), std::min(name.size(), sizeof info->fileName - 1));
    return err::Ok;
}

SdkError SimulatedCamera::createFileStream(const char* fileName, std::uint32_t disposition, std::uint32_t access,
                                           CameraRef* stream)
{
    if (d_->faults.fails("createFileStream"))
        return err::SimulatedFault;
    if (fileName == nullptr || fileName[0] == '\0' || stream == nullptr)
        return err::InvalidParameter;
    if (disposition != kFileCreateNew || access != kFileAccessWrite)
        return err::NotSupported;
    {
        // Tested before the file is made, so that a camera not initialised creates none. The lock
        // is released during the file access, which is why the state is tested again afterwards.
        std::lock_guard lock(d_->mutex);
        if (!d_->initialised)
            return err::NotInitialised;
    }
    std::shared_ptr<FileStream> file;
    if (const SdkError e = FileStream::create(fileName, file))
        return e;
    std::lock_guard lock(d_->mutex);
    if (!d_->initialised) {
        ::unlink(fileName);  // terminated meanwhile: leave nothing behind
        return err::NotInitialised;
    }
    *stream = d_->add(Object{Kind::Stream, 1, -1, {}, {}, std::move(file)});
    return err::Ok;
}

// Writes the first `size` bytes of the item to the stream. The lock covers only the fetching of
// both, so other calls and the worker go on during the write, and a release or terminate meanwhile
// does not pull the data away.
SdkError SimulatedCamera::download(CameraRef item, std::uint32_t size, CameraRef stream)
{
    // Asked first but acted on late: an injected fault has to leave a partial file, so for a
    // 1000-byte request 500 bytes are written before the error. It also replaces the errors for
    // bad handles, but not the one for an excessive size.
    const bool broken = d_->faults.fails("download");
    std::shared_ptr<FileStream> file;
    QByteArray content;  // shares the item's bytes, no copy
    {
        std::lock_guard lock(d_->mutex);
        if (!d_->initialised)
            return broken ? err::TransferInterrupted : err::NotInitialised;
        const Object* itemObject = d_->find(item, Kind::Item);
        const Object* streamObject = d_->find(stream, Kind::Stream);
        if (itemObject == nullptr || streamObject == nullptr)
            return broken ? err::TransferInterrupted : err::InvalidHandle;
        content = itemObject->item->content;
        file = streamObject->stream;
    }
    if (size > static_cast<std::uint64_t>(content.size()))
        return err::InvalidParameter;
    if (broken) {
        // The cable came loose halfway: the stream holds part of the picture.
        file->write(content.constData(), size / 2);
        return err::TransferInterrupted;
    }
    return file->write(content.constData(), size);
}

// Takes the picture off the card. If the handler's reference is still held, the handle stays valid
// until release; if it was released before, the item goes now.
SdkError SimulatedCamera::downloadComplete(CameraRef item)
{
    if (d_->faults.fails("downloadComplete"))
        return err::SimulatedFault;
    std::lock_guard lock(d_->mutex);
    if (!d_->initialised)
        return err::NotInitialised;
    const auto it = d_->objects.find(item);
    if (it == d_->objects.end() || it->second.kind != Kind::Item)
        return err::InvalidHandle;
    it->second.item->onCard = false;
    if (it->second.refs == 0)
        d_->objects.erase(it);
    return err::Ok;
}

// Reports no error: an unknown handle, or one of another kind, gives a default-constructed
// description.
UnsavedPicture SimulatedCamera::describeItem(CameraRef item)
{
    std::lock_guard lock(d_->mutex);
    const Object* object = d_->find(item, Kind::Item);
    if (object == nullptr)
        return {};
    // The simulated camera has a card.
    return {object->item->fileName, PictureKept::OnCard, false, object->item->shot};
}

std::vector<UnsavedPicture> SimulatedCamera::unsavedPictures()
{
    std::vector<UnsavedPicture> pictures;
    // itemsOnCard takes the mutex itself, and a std::mutex cannot be locked twice by one thread,
    // so this method must not hold it.
    for (const std::string& name : itemsOnCard())
        pictures.push_back({name, PictureKept::OnCard});
    return pictures;
}

// True once the queue is empty and the last handler has returned, false if `limit` passes first. A
// shot still in its exposure is not queued yet and is not waited for, so call this after the
// command has returned.
bool SimulatedCamera::waitForPendingEvents(std::chrono::milliseconds limit)
{
    std::unique_lock lock(d_->mutex);
    if (d_->worker.joinable() && d_->onWorkerThread())
        return false;  // called from a handler: that event is not delivered until it returns
    return d_->idle.wait_for(lock, limit, [this] { return d_->queue.empty() && !d_->busy; });
}

}  // namespace quorbel
