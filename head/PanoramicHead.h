#pragma once
// A panoramic head: what turns the camera to the positions of a ring. The ring runs to the
// left, as the preview draws it: position k of a ring of n looks k x 360 / n degrees left of
// position 0, pitch 0 (yawOfPosition; yaw 0 is the centre of the panorama and grows to the
// right). A motorised head is turned by the capture sequence before each pass; a head turned
// by hand is the photographer's to move.

#include "base/SequenceClock.h"
#include "ring/LensMaths.h"

#include <QString>

#include <optional>
#include <utility>

namespace quorbel::head {

// How a turn ended; with Stopped or Failed, `reason` says why in words for the status log.
struct Turn {
    enum class Outcome { Reached, Stopped, Failed };
    Outcome outcome = Outcome::Reached;
    QString reason;

    static Turn reached() { return {}; }
    static Turn stopped(QString why) { return {Outcome::Stopped, std::move(why)}; }
    static Turn failed(QString why) { return {Outcome::Failed, std::move(why)}; }
};

using ring::shortestTurn;
using ring::yawOfPosition;

// Where the camera looks, in degrees: yaw in the panorama's sense (0 at its centre, growing to the
// right), pitch 0 at the horizon, growing up to 90 at the zenith.
struct Aim {
    double yawDegrees = 0;
    double pitchDegrees = 0;
};

class PanoramicHead {
public:
    virtual ~PanoramicHead() = default;
    // True when the program turns the head; false when the photographer does.
    virtual bool isMotorised() const = 0;
    // Turns the camera to `position` of a ring of `imageCount` and returns when it stands there,
    // when `stop` is requested (the head stays where it got to), or when the turn cannot be made.
    // Waits on `clock`; called on the thread that runs the capture.
    virtual Turn turnTo(int position, int imageCount, base::SequenceClock& clock, base::StopSignal& stop) = 0;
    // Turns the camera to look at `aim` (a position of any plan, rows and poles included), with the
    // same waits and endings as turnTo. A head that cannot aim so says why.
    virtual Turn turnToAim(Aim aim, base::SequenceClock& clock, base::StopSignal& stop);
    // Where the head says it stands after its last turn, as it measures it (a motorised head reads
    // its own position back); nothing when it cannot tell, as with a head turned by hand.
    virtual std::optional<Aim> measuredAim() const { return std::nullopt; }
    // The run that turned the head is over: a head that holds a line closes it, on the thread
    // that used it, and reconnects at the next turn.
    virtual void release() {}
};

}  // namespace quorbel::head
