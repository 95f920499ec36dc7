/*
 * Decides, shot by shot, what head and camera do for a bracket set or a planned panorama.
 * captureBracketSet and shootPanorama choose their positions differently, but both shoot through
 * shootPass and shootSlot and finish with restoreBaseSpeed. A false result means a stop or a head
 * that could not be used, and it ends the work at each level above; a camera that refuses a call
 * costs only that slot. setRing has to come first, since turns and log lines rely on the position
 * and ring size it stores.
 */
#include "session/CaptureSequence.h"

#include "camera/CameraCodes.h"
#include "session/PanelTables.h"

#include <cmath>

namespace quorbel::session {

namespace {

constexpr int kLastSlot = kSlots - 1;
constexpr std::array<const char*, kSlots> kTaken{"Picture -2 Taken...", "Picture -1 Taken...", "Base Picture Taken...",
                                                 "Picture +1 Taken...", "Picture +2 Taken..."};
constexpr std::array<const char*, kSlots> kFailed{"Failed to take picture -2...", "Failed to take picture -1...",
                                                  "Failed to take base picture...", "Failed to take picture +1...",
                                                  "Failed to take picture +2..."};
constexpr std::array<const char*, kSlots> kNames{"Picture -2", "Picture -1", "Base picture", "Picture +1",
                                                 "Picture +2"};

bool settlesAfterShot(int slot) { return slot == 0 || slot == 1; }

}  // namespace

QString CaptureTarget::reason(SdkError result) { return QString::fromUtf8(sdkErrorText(result)); }
void CaptureTarget::shotTaken(int, int, std::uint32_t) {}
void CaptureTarget::ringMoved(int) {}
void CaptureTarget::headMeasured(int, head::Aim) {}

int nextRingPosition(int position, int imageCount)
{
    // Positions count from 0: on a ring of 8, 6 gives 7 and 7 gives 0. An image count of 0 gives 0
    // instead of dividing by zero.
    return imageCount > 0 ? (position + 1) % imageCount : 0;
}

QString nextPositionLine(int position, const std::vector<head::Aim>& aims)
{
    if (position < 0 || position >= static_cast<int>(aims.size()))
        return {};
    const head::Aim& aim = aims[static_cast<std::size_t>(position)];
    const QString where = QStringLiteral("Next: position %1 of %2").arg(position + 1).arg(aims.size());
    if (aim.pitchDegrees >= 90.0)
        return where + QStringLiteral(", the zenith (straight up)");
    if (aim.pitchDegrees <= -90.0)
        return where + QStringLiteral(", the nadir (straight down)");
    // Only the plus sign is added by hand, as a negative number brings its own minus: 44.6 gives
    // +45, -44.6 gives -45 and 0.3 gives 0.
    const long pitch = std::lround(aim.pitchDegrees);
    return where + QStringLiteral(", row %1%2°, yaw %3°")
                       .arg(pitch > 0 ? QStringLiteral("+") : QString())
                       .arg(pitch)
                       .arg(std::lround(aim.yawDegrees));
}

QString takenLine(int slot) { return QString::fromLatin1(kTaken.at(static_cast<std::size_t>(slot))); }
QString failedLine(int slot) { return QString::fromLatin1(kFailed.at(static_cast<std::size_t>(slot))); }
QString slotName(int slot) { return QString::fromLatin1(kNames.at(static_cast<std::size_t>(slot))); }

QString shutterLabel(std::uint32_t code)
{
    for (const auto& s : codes::shutterSpeeds)
        if (s.code == code)
            return QString::fromUtf8(s.label);
    return QStringLiteral("code %1").arg(code);
}

bool CaptureSequence::waitSeconds(int n)
{
    // The stop is looked at even without a wait, so with a shotDelay of 0 it still ends the pass
    // between slots.
    if (n <= 0)
        return !stop_.requested();
    return clock_.waitUntil(clock_.now() + std::chrono::seconds(n), stop_);
}

bool CaptureSequence::shootSlot(int slot, const SlotState& state)
{
    // Counted before the checks, so a skipped slot is due but not taken. Skips and refusals return
    // true, and the pass goes on with the next slot.
    ++shotsDue;
    if (!target_.hasCamera()) {
        target_.log(QStringLiteral("%1 skipped: no camera is connected").arg(slotName(slot)));
        return true;
    }
    // A slot is shot only at its own speed: a camera left at the previous slot's speed would
    // give a frame at the wrong exposure, and the log would call it taken.
    if (state.code == 0) {
        target_.log(QStringLiteral("%1 skipped: its list shows no shutter speed").arg(slotName(slot)));
        return true;
    }
    const SdkError refused = target_.setShutterSpeed(state.code);
    // After a refusal this still holds the speed last accepted, which restoreBaseSpeed compares
    // with the base speed.
    if (refused == err::Ok)
        cameraSpeed_ = state.code;
    if (refused != err::Ok) {
        target_.log(QStringLiteral("%1 skipped: shutter speed %2 could not be set: %3")
                        .arg(slotName(slot), shutterLabel(state.code), target_.reason(refused)));
        return true;
    }
    const SdkError result = target_.takePicture(slot);
    // The wait follows a failed shot as well. Its result is held back until the shot is counted,
    // reported and logged, so a stop during the wait ends the pass without losing the shot's line.
    const bool waited = settlesAfterShot(slot) ? waitSeconds(kSettleSeconds) : true;
    if (result == err::Ok) {
        ++shotsTaken;
        target_.shotTaken(pass_, slot, state.code);
        target_.log(takenLine(slot));
    } else {
        target_.log(failedLine(slot));
        target_.log(QStringLiteral("%1: %2").arg(slotName(slot), target_.reason(result)));
    }
    return waited;
}

void CaptureSequence::setRing(int position, int imageCount)
{
    position_ = position;
    imageCount_ = imageCount;
}

void CaptureSequence::moveOn()
{
    position_ = nextRingPosition(position_, imageCount_);
    target_.ringMoved(position_);
}

// Positions are said counted from 1, as a photographer counts the pictures of a ring.
bool CaptureSequence::turnHead()
{
    // A position without an aim of its own is turned to by its index on the ring. The caller has
    // made sure that head is set.
    const bool aimed = position_ >= 0 && position_ < static_cast<int>(aims.size());
    const head::Turn turn = aimed ? head->turnToAim(aims[static_cast<std::size_t>(position_)], clock_, stop_)
                                  : head->turnTo(position_, imageCount_, clock_, stop_);
    const QString where = QStringLiteral("position %1 of %2").arg(position_ + 1).arg(imageCount_);
    switch (turn.outcome) {
    case head::Turn::Outcome::Reached:
        return true;
    case head::Turn::Outcome::Stopped:
        target_.log(QStringLiteral("The head was stopped on its way to %1: %2.").arg(where, turn.reason));
        return false;
    case head::Turn::Outcome::Failed:
        target_.log(QStringLiteral("The head could not turn to %1: %2. Nothing more is shot.").arg(where, turn.reason));
        return false;
    }
    return false;
}

bool CaptureSequence::captureBracketSet()
{
    // Forgetting the earlier speed makes restoreBaseSpeed act only on what this set changed. That
    // step runs after a stop too.
    cameraSpeed_ = 0;
    const bool completed = shootPasses();
    restoreBaseSpeed();
    return completed;
}

void CaptureSequence::restoreBaseSpeed()
{
    const std::uint32_t base = target_.slot(kBaseSlot).code;
    // The base speed counts even when its slot is not ticked. If the base slot was the last one
    // set, no call is made; if +2 followed at another speed, one call puts the base speed back.
    if (cameraSpeed_ == 0 || base == 0 || base == cameraSpeed_)
        return;
    const SdkError refused = target_.setShutterSpeed(base);
    // A camera that went away has been said already; every call to it fails.
    if (refused != err::Ok && refused != err::CameraDisconnected)
        target_.log(QStringLiteral("The base speed %1 could not be set again on the camera after the set: %2")
                        .arg(shutterLabel(base), target_.reason(refused)));
}

bool CaptureSequence::shootPasses()
{
    // On a ring of 8 starting at 6, a motorised head shoots one pass at 6 and one at 7, then moves
    // on to 0. By hand both passes are shot at 6 and the ring moves on to 7.
    const bool motorised = head != nullptr && head->isMotorised();
    // The highlight counts only what was shot: a pass or set that took no picture stays put.
    const int takenBeforeSet = shotsTaken;
    for (int pass = 0; pass < kPasses; ++pass) {
        const int takenBeforePass = shotsTaken;
        if (motorised) {
            // No shot starts before the head stands still at the pass's position.
            if (stop_.requested() || !turnHead())
                return false;
        }
        // A stopped pass returns before moveOn even if it took some shots, so the ring position
        // stays where it was.
        if (!shootPass())
            return false;
        // A time lapse is shot from one place: its sets show the same view over time.
        if (motorised && !timeLapse && shotsTaken > takenBeforePass)
            moveOn();
    }
    // By hand, both passes belong to one place; the photographer turns on by one position after.
    if (!motorised && !timeLapse && shotsTaken > takenBeforeSet) {
        moveOn();
        if (!aims.empty())
            target_.log(nextPositionLine(position_, aims));
    }
    return true;
}

bool CaptureSequence::shootPass()
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (stop_.requested())
            return false;
        const SlotState state = target_.slot(slot);
        if (state.ticked && !shootSlot(slot, state))
            return false;
        // With a shotDelay of 1 and all five slots shot, a pass waits 4 s between slots plus 2 s
        // after each of the first two shots: 8 s beyond the camera's own time.
        if (slot != kLastSlot && !waitSeconds(shotDelay))
            return false;
    }
    // Reached only by a full pass; a stopped one sends no passDone and is not counted.
    ++pass_;
    target_.passDone();
    return true;
}

namespace {

// A head's reason as a line of its own: "The head on /dev/ttyUSB0 does not answer (...)".
QString asLine(QString reason)
{
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    return reason;
}

QString degrees(double value) { return QStringLiteral("%1°").arg(value, 0, 'f', 1); }

}  // namespace

bool CaptureSequence::shootPanorama(const std::vector<PlannedPosition>& plan)
{
    cameraSpeed_ = 0;
    const int count = static_cast<int>(plan.size());
    int shot = 0;
    bool completed = head != nullptr && head->isMotorised();
    // Without a motorised head the loop breaks at its first position, and the closing line gives
    // the whole plan as left.
    if (!completed)
        target_.log(QStringLiteral("Shoot Panorama needs a motorised head; this one is turned by hand."));
    for (const PlannedPosition& planned : plan) {
        // A stop is seen here only while positions remain. One that comes during the +2 shot of
        // the last position still leaves the panorama completed.
        if (!completed || stop_.requested()) {
            completed = false;
            break;
        }
        // Announced before the turn, since the runner stamps each shot with the position last
        // reported.
        position_ = planned.position;
        target_.ringMoved(position_);
        const QString where = QStringLiteral("position %1 of %2").arg(position_ + 1).arg(imageCount_);
        // The number left includes the position about to be shot, so the first of a plan of 26
        // says 26 left.
        target_.log(QStringLiteral("Shoot Panorama: %1 (%2 left), yaw %3, pitch %4")
                        .arg(where)
                        .arg(count - shot)
                        .arg(degrees(planned.aim.yawDegrees), degrees(planned.aim.pitchDegrees)));
        const head::Turn turn = planned.onRing ? head->turnTo(position_, imageCount_, clock_, stop_)
                                               : head->turnToAim(planned.aim, clock_, stop_);
        if (turn.outcome == head::Turn::Outcome::Failed) {
            target_.log(asLine(turn.reason));
            completed = false;
            break;
        }
        if (turn.outcome == head::Turn::Outcome::Stopped) {
            target_.log(QStringLiteral("The head was stopped on its way to %1: %2.").arg(where, turn.reason));
            completed = false;
            break;
        }
        target_.headMeasured(position_, head->measuredAim().value_or(planned.aim));
        if (!shootPass()) {
            completed = false;
            // Stopped within the fourth of 26, the log says 4 shot and 22 left. A turn that fails
            // on the way to the fourth breaks out earlier and gives 3 and 23.
            ++shot;  // the position's set is kept as far as it went
            break;
        }
        ++shot;
    }
    restoreBaseSpeed();
    if (completed)
        target_.log(QStringLiteral("Shoot Panorama: every position is shot (%1 this time).").arg(shot));
    else if (count > 0)
        target_.log(QStringLiteral("Shoot Panorama stopped: %1 of %2 positions shot; press Shoot Panorama to go on "
                                   "with the %3 left.")
                        .arg(shot)
                        .arg(count)
                        .arg(count - shot));
    return completed;
}

bool CaptureSequence::returnTo(const PlannedPosition& first)
{
    if (head == nullptr || stop_.requested())
        return false;
    position_ = first.position;
    const QString where = QStringLiteral("position %1 of %2").arg(position_ + 1).arg(imageCount_);
    target_.log(QStringLiteral("Shoot Panorama: the head returns to %1 for the next panorama").arg(where));
    const head::Turn turn = first.onRing ? head->turnTo(position_, imageCount_, clock_, stop_)
                                         : head->turnToAim(first.aim, clock_, stop_);
    if (turn.outcome == head::Turn::Outcome::Failed) {
        target_.log(asLine(turn.reason));
        return false;
    }
    if (turn.outcome == head::Turn::Outcome::Stopped) {
        target_.log(QStringLiteral("The head was stopped on its way to %1: %2.").arg(where, turn.reason));
        return false;
    }
    // Unlike in shootPanorama, the position is reported only once the head has arrived, so after a
    // failed return the target still holds the position last reported.
    target_.ringMoved(position_);
    return true;
}

}  // namespace quorbel::session
