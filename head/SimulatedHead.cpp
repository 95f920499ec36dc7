/*
 * Plays a motorised head by waiting on the caller's clock for as long as a turn would take, then
 * pointing the simulated optics at the target. The class stores no direction itself: both kinds of
 * turn start from what `optics_` reports and write the result back there, where measuredAim()
 * reads it. Each turn checks its target first, then a stop already requested, and only then moves.
 * A stop during the wait leaves the optics at the share of the turn that the elapsed time allows.
 */
#include "head/SimulatedHead.h"

#include <algorithm>
#include <cmath>

namespace quorbel::head {

namespace {

QString degrees(double yaw) { return QStringLiteral("%1°").arg(yaw, 0, 'f', 1); }

}  // namespace

Turn SimulatedHead::turnTo(int position, int imageCount, base::SequenceClock& clock, base::StopSignal& stop)
{
    // Must come before the division by `imageCount` further down.
    if (imageCount <= 0)
        return Turn::failed(QStringLiteral("the lens gives a ring of %1 pictures, so there is no position to turn to; "
                                           "enter a lens of 1 mm or more")
                                .arg(imageCount));
    // Positions count from 0 in code but from 1 in the message: 12 on a ring of 12 is reported as
    // position 13.
    if (position < 0 || position >= imageCount)
        return Turn::failed(QStringLiteral("position %1 is not on a ring of %2").arg(position + 1).arg(imageCount));
    if (stop.requested())
        return Turn::stopped(QStringLiteral("it stands at yaw %1").arg(degrees(optics_.direction().yawDegrees)));

    const double from = optics_.direction().yawDegrees;
    const double target = yawOfPosition(position, imageCount);
    const double turn = shortestTurn(from, target);
    // May be a fraction, since a stopped turn can leave the head between positions. On a ring of
    // 12 a position is 30 degrees, so 90 degrees is 3 positions, or 1500 ms at 500 ms each, and 15
    // degrees is 250 ms.
    const double positionsMoved = std::abs(turn) / (360.0 / imageCount);
    const auto duration = std::chrono::round<base::SteadyTime::duration>(
        std::chrono::duration<double, std::milli>(positionsMoved * static_cast<double>(perPosition_.count())));

    // When the head already stands at the target there is nothing to wait for.
    if (duration > base::SteadyTime::duration::zero()) {
        const base::SteadyTime start = clock.now();
        if (!clock.waitUntil(start + duration, stop)) {
            // The head stopped part of the way; the camera looks from where it got to.
            const double done = std::clamp(std::chrono::duration<double>(clock.now() - start).count()
                                               / std::chrono::duration<double>(duration).count(),
                                           0.0, 1.0);
            // fmod keeps the sign, hence the correction below: from 10, half of a -40 turn gives
            // -10, which becomes 350.
            double yaw = std::fmod(from + turn * done, 360.0);
            if (yaw < 0)
                yaw += 360.0;
            optics_.lookAt(yaw, 0.0);
            return Turn::stopped(QStringLiteral("it stands at yaw %1").arg(degrees(yaw)));
        }
    }
    optics_.lookAt(target, 0.0);
    return Turn::reached();
}

Turn SimulatedHead::turnToAim(Aim aim, base::SequenceClock& clock, base::StopSignal& stop)
{
    // The finite checks are needed because a NaN pitch would pass the comparison with 90. Yaw may
    // be any finite number; it is wrapped before it reaches the optics.
    if (!std::isfinite(aim.yawDegrees) || !std::isfinite(aim.pitchDegrees) || std::abs(aim.pitchDegrees) > 90.0)
        return Turn::failed(QStringLiteral("yaw %1, pitch %2 is not a direction the head can look in; "
                                           "pitch runs from -90° to 90°")
                                .arg(aim.yawDegrees)
                                .arg(aim.pitchDegrees));
    const sim::Direction now = optics_.direction();
    if (stop.requested())
        return Turn::stopped(QStringLiteral("it stands at yaw %1, pitch %2")
                                 .arg(degrees(now.yawDegrees), degrees(now.pitchDegrees)));

    const double yawTurn = shortestTurn(now.yawDegrees, aim.yawDegrees);
    // Pitch has no shorter way round, so a plain difference will do.
    const double pitchTurn = aim.pitchDegrees - now.pitchDegrees;
    // The longer turn sets the time and both axes share it, so they arrive together: 60 degrees of
    // yaw with 45 of pitch takes 60 / 30 * 500 = 1000 ms at the default rate.
    const double longer = std::max(std::abs(yawTurn), std::abs(pitchTurn));
    const auto duration = std::chrono::round<base::SteadyTime::duration>(std::chrono::duration<double, std::milli>(
        longer / kDegreesPerPosition * static_cast<double>(perPosition_.count())));
    // Brings a yaw into 0 up to 360: 370 becomes 10, -10 becomes 350.
    const auto wrapped = [](double yaw) {
        yaw = std::fmod(yaw, 360.0);
        return yaw < 0 ? yaw + 360.0 : yaw;
    };

    if (duration > base::SteadyTime::duration::zero()) {
        const base::SteadyTime start = clock.now();
        if (!clock.waitUntil(start + duration, stop)) {
            // Both axes stop part of the way; the camera looks from where they got to.
            const double done = std::clamp(std::chrono::duration<double>(clock.now() - start).count()
                                               / std::chrono::duration<double>(duration).count(),
                                           0.0, 1.0);
            const double yaw = wrapped(now.yawDegrees + yawTurn * done);
            // The same share of the way applies to both axes; stopped at half time, a pitch turn
            // from 0 to 40 stands at 20.
            const double pitch = now.pitchDegrees + pitchTurn * done;
            optics_.lookAt(yaw, pitch);
            return Turn::stopped(QStringLiteral("it stands at yaw %1, pitch %2").arg(degrees(yaw), degrees(pitch)));
        }
    }
    optics_.lookAt(wrapped(aim.yawDegrees), aim.pitchDegrees);
    return Turn::reached();
}

std::optional<Aim> SimulatedHead::measuredAim() const
{
    const sim::Direction d = optics_.direction();
    return Aim{d.yawDegrees, d.pitchDegrees};
}

}  // namespace quorbel::head
