#pragma once
// The capture sequence behind the Capture button, as logic without widgets: two passes over the
// five bracket slots (-2, -1, base, +1, +2), each ticked slot shot at its own shutter code, one
// status line per slot, waits on a monotonic clock between slots, and the ring position moved on
// as the head allows: a motorised head is turned before each pass and moves on one position a
// pass; a head turned by hand moves on one position a set; a time lapse, with either head, is
// shot from one place and does not move at all. Only
// what was shot moves it: a pass or set that took no picture leaves it where it is. The camera, the slots' state and the log are handed in, so the sequence
// runs wherever its caller puts it (the panel runs it on a worker thread) and tests run it
// against a recording camera and a clock whose waits return at once.

#include "camera/CameraSdk.h"
#include "head/PanoramicHead.h"
#include "base/SequenceClock.h"
#include "session/ShootPlan.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace quorbel::session {

// What a slot's "Use:" box and list show as the slot comes up.
struct SlotState {
    bool ticked = false;
    std::uint32_t code = 0;  // the slot's shutter code; 0 when its list shows no entry
};

// What the sequence works on. Called on the thread that runs the sequence.
class CaptureTarget {
public:
    virtual ~CaptureTarget() = default;
    virtual SlotState slot(int slot) = 0;
    virtual SdkError setShutterSpeed(std::uint32_t code) = 0;
    // Fires the shutter for `slot`; the pictures the shot gives are known by that slot.
    virtual SdkError takePicture(int slot) = 0;
    virtual void log(const QString& line) = 0;
    // Why the last camera call failed with `result`, in the camera's own words where it gave any.
    virtual QString reason(SdkError result);
    // A pass is over.
    virtual void passDone() = 0;
    // The ring position the next pass belongs to is now `position`: the preview highlights it.
    virtual void ringMoved(int position);
    // The camera took the shot of `slot` in pass `pass` of the set, at shutter code `code`.
    virtual void shotTaken(int pass, int slot, std::uint32_t code);
    // False when there is no camera at all: every shot is skipped, saying so.
    virtual bool hasCamera() { return true; }
    // Shoot Panorama: the head stands at `position`, where it measures `aim` (or where it was sent,
    // when it cannot tell). The one place a position's measured aim is handed on.
    virtual void headMeasured(int position, head::Aim aim);
};

constexpr int kSlots = 5;
constexpr int kPasses = 2;
constexpr int kSettleSeconds = 2;  // after the shots of slots -2 and -1, before their lines

// The status lines of a slot: "Picture -2 Taken...", "Failed to take picture -2...".
QString takenLine(int slot);
QString failedLine(int slot);
// How the log names a slot in lines of its own: "Picture -2", "Base picture".
QString slotName(int slot);
// A shutter code as the lists show it ("1/40", "30\""), or the code itself when no list has it.
QString shutterLabel(std::uint32_t code);
// The position after `position` on a ring of `imageCount`: after the last comes 0.
int nextRingPosition(int position, int imageCount);
// Where a head turned by hand goes next on a plan of `aims`, counted from 1:
// "Next: position 14 of 26, row +45°, yaw 90°"; the poles are named as such.
QString nextPositionLine(int position, const std::vector<head::Aim>& aims);

class CaptureSequence {
public:
    CaptureSequence(CaptureTarget& target, base::SequenceClock& clock, base::StopSignal& stop)
        : target_(target), clock_(clock), stop_(stop)
    {
    }

    // Seconds waited after every slot but +2, ticked or not.
    int shotDelay = 1;
    // The head the camera stands on; null: one turned by hand.
    head::PanoramicHead* head = nullptr;
    // The sets are a time lapse, shot from one place: the head stays where it is.
    bool timeLapse = false;

    // Where the first pass stands on the ring; later passes and sets move on from there.
    void setRing(int position, int imageCount);
    // The aim of every position of a plan with rows (imageCount of them, in shooting order): a
    // motorised head is aimed at each, and one turned by hand is told where to go next. Empty: a
    // level ring, whose positions the head turns to as always.
    std::vector<head::Aim> aims;
    int ringPosition() const { return position_; }

    // Shoots the set. A stop ends it after the shot in progress (whose line is still written);
    // nothing more is shot. With a motorised head, each pass first turns it to the pass's position:
    // a stop during the turn ends the set before any shot there, and a turn that fails ends it too,
    // with the reason in the log. Then, if the set left the camera at another speed, the base
    // slot's speed is set again, so a shot fired on the camera body has the exposure the panel
    // shows. Returns false when it was stopped or a turn failed.
    bool captureBracketSet();

    // Shoot Panorama: for each planned position in turn, the head turns to its aim (and settles),
    // then one pass over the slots shoots the position's bracketed set; the log names each
    // position. A stop ends it after the shot in progress; a turn that fails ends it before any
    // shot there, with the head's own line. Either way it says how many positions are left for
    // the next press. Returns false when it was stopped or a turn failed.
    bool shootPanorama(const std::vector<PlannedPosition>& plan);
    // A time lapse of panoramas: the head turns back to `first` to wait there for the next
    // panorama, saying so. False, with the head's line, when the turn fails or is stopped.
    bool returnTo(const PlannedPosition& first);

    // Over every set this sequence shot: the ticked slots that came up, and the shots taken.
    int shotsDue = 0;
    int shotsTaken = 0;

    // Waits n seconds on the monotonic clock; n <= 0 does not wait. False when a stop cut it short.
    bool waitSeconds(int n);

private:
    bool shootPasses();
    // One pass over the five slots; false when a stop cut it short.
    bool shootPass();
    // Shoots one ticked slot; false when a stop came during its wait.
    bool shootSlot(int slot, const SlotState& state);
    bool turnHead();
    void moveOn();
    void restoreBaseSpeed();
    int pass_ = 0;  // counts on through the sets of a time lapse
    int position_ = 0;
    int imageCount_ = 0;
    std::uint32_t cameraSpeed_ = 0;  // the speed this set last set on the camera; 0: none
    CaptureTarget& target_;
    base::SequenceClock& clock_;
    base::StopSignal& stop_;
};

}  // namespace quorbel::session
