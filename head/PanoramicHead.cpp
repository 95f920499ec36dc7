/*
 * Gives heads without free aiming a default turnToAim that moves nothing and fails, naming the aim
 * in its reason.
 */
#include "head/PanoramicHead.h"

namespace quorbel::head {

Turn PanoramicHead::turnToAim(Aim aim, base::SequenceClock&, base::StopSignal&)
{
    return Turn::failed(QStringLiteral("this head turns only to the positions of a level ring, not to yaw %1°, pitch %2°")
                            .arg(aim.yawDegrees, 0, 'f', 1)
                            .arg(aim.pitchDegrees, 0, 'f', 1));
}

}  // namespace quorbel::head
