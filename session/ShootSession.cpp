#include "session/ShootSession.h"

#include "camera/AccessLayer.h"
#include "camera/CameraEvents.h"
#include "session/CameraCommands.h"
#include "session/CaptureRunner.h"
#include "session/PanelTables.h"
#include "session/ShootPlan.h"
#include "session/ShootKeeper.h"
#include "session/UnsavedRetry.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace quorbel::session {

namespace {

// Where a picture that could not be saved still is.
QString whereItIs(const DownloadFailure& failure)
{
    switch (failure.copy) {
    case DownloadFailure::Copy::OnCard: return QStringLiteral("on the camera's card");
    case DownloadFailure::Copy::InCameraMemory: return QStringLiteral("still in the camera's memory");
    case DownloadFailure::Copy::Lost: return QStringLiteral("lost: the camera kept it only in its memory");
    }
    return {};
}

// The line a shot of the capture sequence ends with.
bool isShotLine(const QString& line)
{
    for (int slot = 0; slot < session::kSlots; ++slot)
        if (line == session::takenLine(slot) || line == session::failedLine(slot))
            return true;
    return false;
}

}  // namespace

ShootSession::ShootSession(PanelSession setup, QObject* parent) : QObject(parent), setup_(std::move(setup))
{
    // The camera's back-end speaks from its own thread; its words arrive here queued.
    commands_ = std::make_unique<session::CameraCommands>();
    CameraEvents& events = activeSdk().events();
    connect(&events, &CameraEvents::notice, this, &ShootSession::say, Qt::QueuedConnection);
    connect(&events, &CameraEvents::cameraLost, this, &ShootSession::onCameraLost, Qt::QueuedConnection);
    // Downloads run on the camera's thread; what they save or fail arrives here queued, in order.
    connect(&events, &CameraEvents::saved, this, &ShootSession::onPictureSaved);
    connect(&events, &CameraEvents::downloadFailed, this, &ShootSession::onDownloadFailed);

    summaryTimer_ = new QTimer(this);
    summaryTimer_->setSingleShot(true);
    connect(summaryTimer_, &QTimer::timeout, this, &ShootSession::writeSummary);
}

ShootSession::~ShootSession()
{
    runner_.reset();        // a run still going ends after the shot in progress
    unsavedRetry_.reset();  // the application's last offer at quit takes over
    commands_.reset();      // the calls still asked for are made before the camera is closed
}

std::shared_ptr<base::SequenceClock> ShootSession::theClock()
{
    if (!clock)
        clock = std::make_shared<base::SteadyClock>();
    return clock;
}

shoot::ShotSettings ShootSession::settings() const { return shotSettings ? shotSettings() : shoot::ShotSettings{}; }

// Everything the session says goes through here; during start-up it waits for the panel's lines.
void ShootSession::say(const QString& line)
{
    if (startingUp_)
        startLines_ << line;
    else
        emit logLine(line);
}

void ShootSession::startUpSaid()
{
    if (!std::exchange(startingUp_, false))
        return;
    for (const QString& line : std::exchange(startLines_, {}))
        emit logLine(line);
}

// ---- Camera calls

// A refusal leaves the choice shown and says so: the camera keeps its previous setting.
void ShootSession::askCamera(std::function<SdkError()> call, const QString& setting, const QString& value)
{
    const auto answered = [this, setting, value](const session::CallResult& result) {
        if (result.result != err::Ok || !result.detail.isEmpty())
            reportRefused(setting, value, result);
    };
    if (startingUp_)
        answered(commands_->run(std::move(call)));
    else
        commands_->post(std::move(call), this, answered);
}

session::CallResult ShootSession::runNow(std::function<SdkError()> call) { return commands_->run(std::move(call)); }

void ShootSession::drainCameraCalls() { commands_->drain(); }

// Where a call's refusal is read: the back-end's words caught during the call, or the camera gone.
void ShootSession::reportRefused(const QString& setting, const QString& value, const session::CallResult& result)
{
    if (!result.lostReason.isEmpty() || (result.result == err::CameraDisconnected && cameraLost_)) {
        onCameraLost(result.lostReason);
        return;
    }
    // Words the back-end said about a call that still succeeded are kept, as a line of their own.
    const QString line = result.result == err::Ok ? result.detail
                                                  : session::refusedLine(setting, value, result.result, result.detail);
    if (startingUp_ && setup_.sdkError != err::Ok)
        return;
    say(line);
}

void ShootSession::onCameraLost(const QString& reason)
{
    if (std::exchange(cameraLost_, true))
        return;
    QString line = reason.trimmed();
    if (!line.contains(QStringLiteral("Connect it again"), Qt::CaseInsensitive)) {
        if (line.isEmpty())
            line = QStringLiteral("the camera no longer answers");
        if (!line.endsWith(QLatin1Char('.')))
            line += QLatin1Char('.');
        line = QStringLiteral("Camera disconnected: %1 Connect it again and restart Quorbel.").arg(line);
    }
    say(line);
    emit cameraGone();
    // Every later camera call would fail: the run ends after the shot in progress.
    if (capturing_)
        runner().stop();
}

// ---- The shoot record

session::ShootKeeper& ShootSession::shootKeeper()
{
    if (!keeper_) {
        keeper_ = std::make_unique<session::ShootKeeper>();
        connect(keeper_.get(), &session::ShootKeeper::logLine, this, &ShootSession::sayAfterShot);
        connect(keeper_.get(), &session::ShootKeeper::framePicture, this, &ShootSession::framePicture);
        connect(keeper_.get(), &session::ShootKeeper::frameUnreadable, this, &ShootSession::frameUnreadable);
        connect(keeper_.get(), &session::ShootKeeper::frameWarning, this, &ShootSession::frameWarning);
        connect(keeper_.get(), &session::ShootKeeper::framesCleared, this, &ShootSession::framesCleared);
        connect(keeper_.get(), &session::ShootKeeper::ringRestored, this, &ShootSession::ringRestored);
        connect(keeper_.get(), &session::ShootKeeper::planRestored, this, [this](const ring::ShootPlan& plan) {
            plan_ = plan;
            emit planRestored(plan);
        });
    }
    return *keeper_;
}

shoot::Panorama ShootSession::currentPanorama() const
{
    return keeper_ ? keeper_->record().panorama() : shoot::Panorama{};
}

void ShootSession::openShoot(int imageCount, double focalMm)
{
    session::ShootKeeper& keeper = shootKeeper();
    bool restored = false;
    const QMetaObject::Connection heard =
        connect(&keeper, &session::ShootKeeper::ringRestored, this, [&restored] { restored = true; });
    keeper.open(folder(), imageCount, focalMm);
    disconnect(heard);
    if (!restored)
        return;
    // The next press shoots the first position not yet shot, not one shot already.
    const shoot::ShootRecord& record = keeper.record();
    if (record.positionsShot() > 0 && record.ring().exposures)
        emit exposuresRestored(*record.ring().exposures);
    for (int position = 0; position < record.ring().imageCount; ++position) {
        if (record.currentSetAt(position) == 0 || record.isIncomplete(record.currentSetAt(position))) {
            emit ringMoved(position);
            return;
        }
    }
}

void ShootSession::ringChanged(int imageCount, double focalMm) { shootKeeper().ringChanged(imageCount, focalMm); }

void ShootSession::newPanorama()
{
    shootKeeper().newPanorama();
    // A new panorama starts at its first position; a motorised head turns there before the next shot.
    emit ringMoved(0);
}

void ShootSession::setPlan(const ring::ShootPlan& plan) { plan_ = plan; }

void ShootSession::planChanged(const ring::ShootPlan& plan) { shootKeeper().planChanged(plan); }

namespace {

// A ring's positions are turned to as they always were; only a plan with rows is aimed.
std::vector<head::Aim> aimsOf(const ring::ShootPlan& plan)
{
    std::vector<head::Aim> aims;
    if (plan.kind != ring::PanoramaKind::WholeSphere)
        return aims;
    for (const ring::PlannedPosition& p : plan.positions)
        aims.push_back({p.yawDegrees, p.pitchDegrees});
    return aims;
}

}  // namespace

// ---- Runs

session::CaptureRunner& ShootSession::runner()
{
    if (!runner_) {
        runner_ = std::make_unique<session::CaptureRunner>(setup_.camera, theClock(), commands_.get());
        runner_->setHead(setup_.head);
        runner_->setSlots(slots_);
        // Emitted on the run's thread, delivered here queued, in the order written.
        connect(runner_.get(), &session::CaptureRunner::logLine, this, &ShootSession::onRunLine);
        connect(runner_.get(), &session::CaptureRunner::shotStarting, this, [this] { shotLineDue_ = true; });
        connect(runner_.get(), &session::CaptureRunner::tally, this, [this](int due, int taken) {
            count_.due = due;
            count_.taken = taken;
        });
        // The run moves the highlight as the head allows: a pass, a set, or not at all.
        connect(runner_.get(), &session::CaptureRunner::ringMoved, this, &ShootSession::ringMoved);
        connect(runner_.get(), &session::CaptureRunner::finished, this, &ShootSession::onRunFinished);
        connect(runner_.get(), &session::CaptureRunner::shotTaken, this, [this](const shoot::ShotTaken& shot) {
            if (shot.shotId != 0 && !filedEarly_.remove(shot.shotId))
                awaitingFiles_.insert(shot.shotId);
            shootKeeper().shotTaken(shot, settings());
        });
        connect(runner_.get(), &session::CaptureRunner::passDone, this, [this] { shootKeeper().passDone(); });
        connect(runner_.get(), &session::CaptureRunner::headMeasured, this, &ShootSession::onHeadMeasured);
        connect(runner_.get(), &session::CaptureRunner::panoramaBegins, this, &ShootSession::onPanoramaBegins);
    }
    return *runner_;
}

// The sequence reads each slot's box and code as the slot comes up; the panel hands them over
// whenever they change.
void ShootSession::setSlots(const std::array<session::SlotState, session::kSlots>& states)
{
    slots_ = states;
    if (runner_)
        runner_->setSlots(states);
}

bool ShootSession::begin(bool timeLapse, bool panorama)
{
    if (capturing_)
        return false;
    runner();
    writeSummary();  // the last run's, if its downloads are still awaited
    releaseScheduleLines();
    awaitingFiles_.clear();
    filedEarly_.clear();
    count_ = RunCount{};
    count_.counting = true;
    count_.timeLapse = timeLapse;
    shotLineDue_ = false;
    if (std::none_of(slots_.begin(), slots_.end(), [](const session::SlotState& s) { return s.ticked; }))
        say(QStringLiteral("No 'Use:' box is ticked: nothing to shoot"));
    noteExposures();
    capturing_ = true;
    timeLapse_ = timeLapse;
    panorama_ = panorama;
    // A time lapse of panoramas is stopped by Shoot Panorama's own button.
    emit runStarted(timeLapse && !panorama);
    return true;
}

bool ShootSession::startSet(int position, int imageCount, int shotDelay)
{
    if (!begin(false))
        return false;
    runner().setRing(position, imageCount);
    runner().setAims(plan_.positionCount() == imageCount ? aimsOf(plan_) : std::vector<head::Aim>{});
    return runner().startSet(shotDelay);
}

bool ShootSession::startTimeLapse(const session::TimeLapsePlan& plan, int position, int imageCount, int shotDelay)
{
    if (!begin(true))
        return false;
    plannedSets_ = plan.sets;
    runner().setRing(position, imageCount);
    runner().setAims(plan_.positionCount() == imageCount ? aimsOf(plan_) : std::vector<head::Aim>{});
    return runner().startTimeLapse(plan, shotDelay);
}

// A press shot at other exposures than the panorama's other positions gives stacks that do not
// match theirs: said before the shot, and the shoot goes on as asked.
void ShootSession::noteExposures()
{
    if (!shootExposures)
        return;
    const shoot::ShootExposures now = shootExposures();
    session::ShootKeeper& keeper = shootKeeper();
    const std::optional<shoot::ShootExposures>& kept = keeper.record().ring().exposures;
    if (keeper.record().positionsShot() > 0 && kept && !kept->sameAs(now))
        say(QStringLiteral("These exposures (%1) differ from those this panorama's other positions were shot with "
                           "(%2): their stacks will not match")
                .arg(session::exposuresText(now), session::exposuresText(*kept)));
    keeper.pressExposures(now);
}

bool ShootSession::saidNoMotorisedHead()
{
    if (headIsMotorised())
        return false;
    say(QStringLiteral("Shoot Panorama needs a motorised head: choose one with Head... in the panel's menu, "
                       "or start Quorbel with --head"));
    return true;
}

// A shoot of many positions with no frame to take at each would turn the head all round for
// nothing and end as if every position were shot.
bool ShootSession::saidNothingToShoot()
{
    if (std::any_of(slots_.begin(), slots_.end(), [](const session::SlotState& s) { return s.ticked; }))
        return false;
    say(QStringLiteral("No 'Use:' box is ticked: Shoot Panorama has nothing to shoot and does not start (tick the "
                       "exposures to shoot at each position)"));
    return true;
}

bool ShootSession::startPanorama(int position, int imageCount, int shotDelay)
{
    if (capturing_)
        return false;
    if (saidNoMotorisedHead() || saidNothingToShoot())
        return false;
    const shoot::ShootRecord* record = keeper_ ? &keeper_->record() : nullptr;
    // A whole sphere's positions at their planned aims; a ring's at its yaws.
    const auto shotAt = [record](int p) { return record != nullptr && record->currentSetAt(p) != 0; };
    std::vector<session::PlannedPosition> plan = plan_.kind == ring::PanoramaKind::WholeSphere
                                                     ? session::positionsToShoot(plan_, position, shotAt)
                                                     : session::positionsToShoot(imageCount, position, shotAt);
    if (plan.empty()) {
        say(QStringLiteral("Every position of the ring is shot: nothing left for Shoot Panorama (New Panorama "
                           "begins another)"));
        return false;
    }
    if (!begin(false, true))
        return false;
    runner().setRing(plan.front().position, imageCount);
    return runner().startPanorama(std::move(plan), shotDelay);
}

void ShootSession::setHead(std::shared_ptr<head::PanoramicHead> head)
{
    if (capturing_)
        return;
    setup_.head = std::move(head);
    if (runner_)
        runner_->setHead(setup_.head);
}

// Where a position's measured aim goes on from; the record's per-position aim takes it here.
void ShootSession::onHeadMeasured(int position, head::Aim aim)
{
    measuredAims_.insert(position, aim);
    shootKeeper().headMeasured(position, aim);
}

void ShootSession::stop()
{
    if (runner_)
        runner_->stop();
}

QString ShootSession::closeQuestion() const
{
    if (panorama_)
        return QStringLiteral("Shoot Panorama is running. Stop it and close?");
    if (!timeLapse_ || !runner_)
        return QStringLiteral("A set is running. Stop it and close?");
    return QStringLiteral("A time lapse is running (set %1 of %2). Stop it and close?")
        .arg(std::max(runner_->currentSet(), 1))
        .arg(plannedSets_);
}

void ShootSession::onRunFinished()
{
    if (runner_)
        runner_->wait();
    capturing_ = false;
    releaseHeldLines();
    // A pass still open when the run ended was stopped part-way: said before the run's last line.
    shootKeeper().passCutShort(static_cast<int>(
        std::count_if(slots_.begin(), slots_.end(), [](const session::SlotState& s) { return s.ticked; })));
    count_.ended = true;
    summaryIfComplete();
    if (count_.counting)
        summaryTimer_->start(downloadWait);
    shootKeeper().runFinished(settings());
    emit runEnded();
}

// ---- Held lines

void ShootSession::onRunLine(const QString& line)
{
    const bool schedule = line.startsWith(QLatin1String("Next set ")) || line.startsWith(QLatin1String("Next panorama "))
                          || line.startsWith(QLatin1String("Time lapse finished"));
    if (schedule && !awaitingFiles_.isEmpty()) {
        scheduleLines_ << line;
        return;
    }
    releaseScheduleLines();
    say(line);
    if (shotLineDue_ && isShotLine(line))
        releaseHeldLines();
}

void ShootSession::sayAfterShot(const QString& line)
{
    if (shotLineDue_ && capturing_)
        heldLines_ << line;
    else
        say(line);
}

void ShootSession::fileArrived(int shotId)
{
    if (shotId == 0)
        return;
    if (!awaitingFiles_.remove(shotId)) {
        filedEarly_.insert(shotId);
        return;
    }
    if (awaitingFiles_.isEmpty())
        releaseScheduleLines();
}

void ShootSession::releaseScheduleLines()
{
    for (const QString& line : std::exchange(scheduleLines_, {}))
        say(line);
}

void ShootSession::releaseHeldLines()
{
    shotLineDue_ = false;
    for (const QString& line : std::exchange(heldLines_, {}))
        say(line);
}

// ---- Downloads: the tally, the record, and the failure policy

void ShootSession::onPictureSaved(const SavedFile& file)
{
    // The picture's own line comes before what its arrival completes: the run's last lines.
    shootKeeper().pictureSaved(file.fileName, capturing_, settings(), file.shot.shotId);
    if (count_.counting) {
        ++count_.saved;
        summaryIfComplete();
    }
    fileArrived(file.shot.shotId);
}

session::UnsavedRetry& ShootSession::unsavedRetry()
{
    if (!unsavedRetry_)
        unsavedRetry_ = std::make_unique<session::UnsavedRetry>(
            activeSdk(), theClock(), [](const QString& line) { activeSdk().events().reportNotice(line); },
            setup_.downloads);
    return *unsavedRetry_;
}

// A picture that could not be saved is said with its slot; when the next one would fail the same
// way (the disk is full, the folder read-only or gone), the run stops after the shot in progress.
void ShootSession::onDownloadFailed(const DownloadFailure& failure)
{
    if (failure.copy == DownloadFailure::Copy::InCameraMemory)
        unsavedRetry().downloadFailed(failure.bytes);
    // Said once: an offer again that fails the same way adds nothing, and the run it falls in
    // did not shoot it.
    if (failure.again)
        return;
    const int slot = failure.shot.slot;
    const QString name = slot >= 0 && slot < session::kSlots
                             ? QStringLiteral("%1 (%2)").arg(failure.fileName, session::slotName(slot).toLower())
                             : failure.fileName;
    sayAfterShot(QStringLiteral("Download of %1 failed: %2").arg(name, failure.reason));
    if (count_.counting) {
        count_.notSaved << QStringLiteral("%1 (%2)").arg(failure.fileName, whereItIs(failure));
        if (failure.repeats && capturing_ && !count_.stopping) {
            count_.stopping = true;
            sayAfterShot(QStringLiteral("Stopping after the shot in progress: pictures cannot be saved: %1")
                             .arg(failure.reason));
            runner().stop();
            emit runStopping();
        }
        summaryIfComplete();
    }
    shootKeeper().downloadFailed(failure.fileName, failure.shot.shotId);
    fileArrived(failure.shot.shotId);
}

// ---- The run's tally and summary

void ShootSession::summaryIfComplete()
{
    if (count_.counting && count_.ended && count_.saved + count_.notSaved.size() >= count_.taken)
        writeSummary();
}

// The last line of a run whose shots failed or whose pictures were not all saved: how many of how
// many were taken and saved, and where each picture not saved still is.
void ShootSession::writeSummary()
{
    summaryTimer_->stop();
    releaseScheduleLines();  // files that never came hold the schedule no longer
    if (!std::exchange(count_.counting, false))
        return;
    RunCount& c = count_;
    if (c.taken >= c.due && c.notSaved.isEmpty())
        return;
    c.saved = std::min(c.saved, c.taken);  // pictures shot on the camera body meanwhile are not the run's
    const QString run = c.timeLapse ? QStringLiteral("Time lapse") : panorama_ ? QStringLiteral("Panorama") : QStringLiteral("Set");
    QString line = c.taken >= c.due
                       ? QStringLiteral("%1: %2 of %3 pictures saved").arg(run).arg(c.saved).arg(c.taken)
                       : QStringLiteral("%1: %2 of %3 pictures taken, %4 saved").arg(run).arg(c.taken).arg(c.due).arg(c.saved);
    const int waiting = c.taken - c.saved - static_cast<int>(c.notSaved.size());
    if (waiting > 0)
        line += QStringLiteral(", %1 not downloaded yet").arg(waiting);
    if (!c.notSaved.isEmpty())
        line += QStringLiteral("; not saved: %1").arg(c.notSaved.join(QStringLiteral(", ")));
    say(line);
}

}  // namespace quorbel::session
