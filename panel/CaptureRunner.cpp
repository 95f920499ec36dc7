/*
 * Runs a bracket set or a time lapse on a thread of its own and reports its progress to the panel
 * through signals. startSet and startTimeLapse each wrap a CaptureSequence in a body for start,
 * which lets one run go at a time. The sequence reaches the runner through Target, which reads the
 * slots, makes the camera calls and emits the signals. The slots are shared under a mutex, and
 * stop_ is passed to each run.
 */
#include "panel/CaptureRunner.h"

#include "camera/AccessLayer.h"

namespace quorbel::panel {

class CaptureRunner::Target final : public CaptureTarget {
public:
    explicit Target(CaptureRunner& runner) : runner_(runner) {}

    SlotState slot(int slot) override
    {
        std::lock_guard lock(runner_.slotsMutex_);
        // The slot is copied under the lock, so a setSlots during a run counts from the next read.
        // A slot out of range throws.
        return runner_.slots_.at(static_cast<std::size_t>(slot));
    }
    SdkError setShutterSpeed(std::uint32_t code) override
    {
        setting_ = QStringLiteral("shutter speed");
        return call([camera = runner_.camera_, code] { return quorbel::setShutterSpeed(camera, code); });
    }
    SdkError takePicture() override
    {
        // With no setting named, refusalReason cuts nothing before the colon.
        setting_.clear();
        return call([camera = runner_.camera_] { return quorbel::takePicture(camera); });
    }
    QString reason(SdkError result) override
    {
        // The words belong to the last call only, so ask before the next one. "Shutter speed
        // refused: Busy now" becomes "busy now".
        return detail_.isEmpty() ? CaptureTarget::reason(result) : refusalReason(setting_, detail_);
    }
    void log(const QString& line) override { emit runner_.logLine(line); }
    void passDone() override { emit runner_.passDone(); }
    void ringMoved(int position) override
    {
        runner_.ringPosition_ = position;
        emit runner_.ringMoved(position);
    }
    void shotTaken(int pass, int slot, std::uint32_t code) override
    {
        shoot::ShotTaken shot;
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
        if (runner_.commands_ == nullptr) {
            // Words from an earlier call must not explain this one.
            detail_.clear();
            return f();
        }
        const CallResult result = runner_.commands_->run(f);
        detail_ = result.detail;
        // Words the back-end said during a call that still succeeded are kept, as a line of their own.
        if (result.result == err::Ok && !detail_.isEmpty())
            log(detail_);
        return result.result;
    }

    CaptureRunner& runner_;
    QString detail_;   // the back-end's words about the last call
    QString setting_;  // the setting the last call set, if any
};

CaptureRunner::CaptureRunner(CameraRef camera, std::shared_ptr<SequenceClock> clock, CameraCommands* commands,
                             QObject* parent)
    : QObject(parent), camera_(camera), clock_(std::move(clock)), commands_(commands)
{
}

CaptureRunner::~CaptureRunner()
{
    // Stop comes first, or the join would last until the run ended by itself. A std::thread
    // destroyed while joinable ends the program.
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
    if (thread_.joinable())
        thread_.join();
}

bool CaptureRunner::start(std::function<bool()> body)
{
    if (running_)
        return false;
    // Assigning to a thread that is still joinable would end the program.
    wait();  // the last run's thread has ended or is just returning
    stop_.clear();
    running_ = true;
    thread_ = std::thread([this, body = std::move(body)] {
        const bool completed = body();
        // Lowered before the signal, so that a receiver on another thread can start the next run
        // at once.
        running_ = false;
        emit finished(completed);
    });
    return true;
}

void CaptureRunner::prepare(CaptureSequence& sequence, int shotDelay)
{
    sequence.shotDelay = shotDelay;
    sequence.head = head_.get();
    sequence.setRing(ringPosition_, ringCount_);
}

bool CaptureRunner::startSet(int shotDelay)
{
    return start([this, shotDelay] {
        Target target(*this);
        CaptureSequence sequence(target, *clock_, stop_);
        prepare(sequence, shotDelay);
        return sequence.captureBracketSet();
    });
}

bool CaptureRunner::startTimeLapse(const TimeLapsePlan& plan, int shotDelay)
{
    return start([this, plan, shotDelay] {
        Target target(*this);
        CaptureSequence sequence(target, *clock_, stop_);
        prepare(sequence, shotDelay);
        sequence.timeLapse = true;
        TimeLapse lapse(*clock_, stop_, [&target](const QString& line) { target.log(line); });
        // One sequence serves each set of the lapse, and prepare gives it the ring position just
        // once, before the first.
        return lapse.run(plan, [&sequence] { return sequence.captureBracketSet(); });
    });
}

}  // namespace quorbel::panel
