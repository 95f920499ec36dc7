/*
 * Runs one capture job at a time on a worker thread. Each start method wraps its job in a body for
 * start(), which resets the stop signal and the counters, runs the body and emits finished. Within
 * the body a Target stands between CaptureSequence and everything else: it hands on the camera
 * calls, reads the slots under the mutex and turns the sequence's reports into signals. Head and
 * aims have to be set before a start, while slot changes and a stop may come during the run.
 */
#include "session/CaptureRunner.h"

#include "camera/AccessLayer.h"
#include "camera/CameraCodes.h"

#include <algorithm>
#include <chrono>

namespace quorbel::session {

// Lives on the stack of the run's thread for one run. Its plain members need no lock, because
// call() blocks until the queue's thread is done with them.
class CaptureRunner::Target final : public CaptureTarget {
public:
    explicit Target(CaptureRunner& runner) : runner_(runner) {}

    SlotState slot(int slot) override
    {
        std::lock_guard lock(runner_.slotsMutex_);
        return runner_.slots_.at(static_cast<std::size_t>(slot));
    }
    SdkError setShutterSpeed(std::uint32_t code) override
    {
        setting_ = QStringLiteral("shutter speed");
        speed_ = code;
        return call([camera = runner_.camera_, code] { return quorbel::setShutterSpeed(camera, code); });
    }
    SdkError takePicture(int slot) override
    {
        setting_.clear();
        emit runner_.shotStarting();
        // The clock starts before the call is queued, so time spent behind other camera calls
        // counts as well. With a 0.025 s exposure and a call of 1.225 s, beyond is 1.2 s. The
        // longest value of the run is kept.
        const auto start = std::chrono::steady_clock::now();
        const int position = runner_.ringPosition_;
        const SdkError result = call([this, camera = runner_.camera_, slot, position] {
            const TakenShot shot = takeShot(camera, slot, position);
            ticket_ = shot.ticket;
            return shot.result;
        });
        if (result == err::Ok) {
            // What the shot took beyond its exposure: the camera's own time, for the time lapse's estimate.
            const double beyond = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
                                  - codes::shutterSeconds(speed_);
            runner_.runShotSeconds_ = std::max(runner_.runShotSeconds_.load(), beyond);
        }
        return result;
    }
    bool hasCamera() override { return runner_.camera_ != nullptr; }
    QString reason(SdkError result) override
    {
        // detail_ holds only the last call's words, so a reason has to be asked for before the
        // next camera call. setting_ is empty after takePicture and names the shutter speed after
        // setShutterSpeed.
        return detail_.isEmpty() ? CaptureTarget::reason(result) : refusalReason(setting_, detail_);
    }
    void log(const QString& line) override { emit runner_.logLine(line); }
    void passDone() override { emit runner_.passDone(); }
    void headMeasured(int position, head::Aim aim) override { emit runner_.headMeasured(position, aim); }
    void ringMoved(int position) override
    {
        runner_.ringPosition_ = position;
        emit runner_.ringMoved(position);
    }
    void shotTaken(int pass, int slot, std::uint32_t code) override
    {
        shoot::ShotTaken shot;
        // The ticket is the one the last takePicture left, so a shot has to be reported before the
        // next one overwrites it.
        shot.shotId = ticket_.shotId;
        shot.position = runner_.ringPosition_;
        shot.imageCount = runner_.ringCount_;
        shot.pass = pass;
        shot.slot = slot;
        shot.shutterCode = code;
        shot.taken = QDateTime::currentDateTime();
        emit runner_.shotTaken(shot);
    }

private:
    SdkError call(const CameraCommands::Call& f)
    {
        const CallResult result = runner_.commands_ == nullptr ? runCall(f) : runner_.commands_->run(f);
        detail_ = result.detail;
        // Words the back-end said during a call that still succeeded are kept, as a line of their own.
        if (result.result == err::Ok && !detail_.isEmpty())
            log(detail_);
        return result.result;
    }

    CaptureRunner& runner_;
    QString detail_;   // the back-end's words about the last call
    std::uint32_t speed_ = 0;
    QString setting_;  // the setting the last call set, if any
    ShotTicket ticket_;  // the last shot's; written by the call, read after it returned
};

CaptureRunner::CaptureRunner(CameraRef camera, std::shared_ptr<base::SequenceClock> clock, CameraCommands* commands,
                             QObject* parent)
    : QObject(parent), camera_(camera), clock_(std::move(clock)), commands_(commands)
{
}

CaptureRunner::~CaptureRunner()
{
    // The body on the thread uses this object's members, so the thread has to end before they are
    // destroyed.
    stop();
    wait();
}

void CaptureRunner::setSlots(const std::array<SlotState, kSlots>& states)
{
    std::lock_guard lock(slotsMutex_);
    slots_ = states;
}

void CaptureRunner::setRing(int position, int imageCount)
{
    ringPosition_ = position;
    ringCount_ = imageCount;
}

void CaptureRunner::wait()
{
    // Deleting a QThread that still runs ends the program, so the reset comes after the wait.
    if (thread_) {
        thread_->wait();
        thread_.reset();
    }
}

bool CaptureRunner::start(std::function<bool()> body, int plannedSets)
{
    if (running_)
        return false;
    wait();  // the last run's thread has ended or is just returning
    // Cleared only after the old thread has ended, so a stop asked of the last run does not carry
    // over and is not taken from it too early.
    stop_.clear();
    running_ = true;
    currentSet_ = 0;
    // Known before the run's thread starts, so no one ever reads a set "of 0".
    plannedSets_ = plannedSets;
    runShotSeconds_ = 0;
    // The thread keeps its own share of the head, so the raw pointer that prepare() gives the
    // sequence stays valid to the end of the run.
    thread_.reset(QThread::create([this, body = std::move(body), head = head_] {
        const bool completed = body();
        // A head that holds a line closes it on the thread that used it; the next run reconnects.
        if (head)
            head->release();
        // A run that measured nothing above zero leaves the earlier figure in place for the next
        // estimate.
        if (runShotSeconds_ > 0)
            shotSeconds_ = runShotSeconds_.load();
        // Lowered before finished goes out, so whoever hears it can start the next run; start()
        // then waits for this thread's last steps.
        running_ = false;
        emit finished(completed);
    }));
    thread_->start();
    return true;
}

void CaptureRunner::prepare(CaptureSequence& sequence, int shotDelay)
{
    sequence.shotDelay = shotDelay;
    sequence.head = head_.get();
    sequence.setRing(ringPosition_, ringCount_);
    sequence.aims = aims_;
}

bool CaptureRunner::startSet(int shotDelay)
{
    return start([this, shotDelay] {
        Target target(*this);
        CaptureSequence sequence(target, *clock_, stop_);
        prepare(sequence, shotDelay);
        const bool completed = sequence.captureBracketSet();
        emit tally(sequence.shotsDue, sequence.shotsTaken);
        return completed;
    });
}

bool CaptureRunner::startTimeLapse(const TimeLapsePlan& plan, int shotDelay)
{
    // The slots are copied so that the estimate is worked out without holding the lock. It stays
    // fixed for the whole lapse, since shotSeconds_ changes only when a run ends.
    std::array<SlotState, kSlots> states;
    {
        std::lock_guard lock(slotsMutex_);
        states = slots_;
    }
    const double setSeconds = estimateSetSeconds(states, shotDelay, shotSeconds_);
    return start([this, plan, shotDelay, setSeconds] {
        Target target(*this);
        CaptureSequence sequence(target, *clock_, stop_);
        prepare(sequence, shotDelay);
        sequence.timeLapse = true;
        TimeLapse lapse(*clock_, stop_, [&target](const QString& line) { target.log(line); });
        lapse.estimatedSetSeconds = setSeconds;
        // While waiting between sets, the set due next is the one under way.
        int started = 0;
        currentSet_ = 1;
        const bool completed = lapse.run(plan, [&, sets = plan.sets] {
            // With three sets, currentSet() gives 1 until the first is done, 2 from then to the
            // end of the second, then 3, where it stays because started is no longer below sets.
            currentSet_ = ++started;
            const bool done = sequence.captureBracketSet();
            if (done && started < sets)
                currentSet_ = started + 1;
            return done;
        });
        emit tally(sequence.shotsDue, sequence.shotsTaken);
        return completed;
    }, plan.sets);
}

bool CaptureRunner::startPanorama(std::vector<PlannedPosition> plan, int shotDelay)
{
    return start([this, plan = std::move(plan), shotDelay] {
        Target target(*this);
        CaptureSequence sequence(target, *clock_, stop_);
        prepare(sequence, shotDelay);
        const bool completed = sequence.shootPanorama(plan);
        emit tally(sequence.shotsDue, sequence.shotsTaken);
        return completed;
    });
}

bool CaptureRunner::startPanoramaLapse(std::vector<PlannedPosition> plan, const TimeLapsePlan& lapsePlan, int shotDelay)
{
    return start([this, plan = std::move(plan), lapsePlan, shotDelay] {
        Target target(*this);
        CaptureSequence sequence(target, *clock_, stop_);
        prepare(sequence, shotDelay);
        TimeLapse lapse(*clock_, stop_, [&target](const QString& line) { target.log(line); });
        lapse.unit = QStringLiteral("panorama");
        // Each panorama is named by its start: the wall clock at the run's start plus the run's own clock since.
        const QDateTime wallStart = lapse.wallClock();
        // Setting the system clock during a run does not shift the names: in a run begun at
        // 14:00:00, a panorama that starts 600 s later is given 14:10:00.
        const base::SteadyTime steadyStart = clock_->now();
        int started = 0;
        currentSet_ = 1;
        const bool completed = lapse.run(lapsePlan, [&, sets = lapsePlan.sets] {
            currentSet_ = ++started;
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now() - steadyStart);
            emit panoramaBegins(started, wallStart.addMSecs(since.count()));
            bool done = sequence.shootPanorama(plan);
            // Back to the first position while waiting, so the next panorama starts on time.
            if (done && started < sets && !plan.empty())
                done = sequence.returnTo(plan.front());
            // A failed or stopped return has made done false, so the set number stays at the
            // panorama just shot.
            if (done && started < sets)
                currentSet_ = started + 1;
            return done;
        });
        emit tally(sequence.shotsDue, sequence.shotsTaken);
        return completed;
    }, lapsePlan.sets);
}

}  // namespace quorbel::session
