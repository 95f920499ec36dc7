/*
 * Walks the positions once round from a wrapped start and drops those already shot; a ring plan
 * goes through the count-based overload, any other takes its aims from the plan.
 */
#include "session/ShootPlan.h"

namespace quorbel::session {

std::vector<PlannedPosition> positionsToShoot(int imageCount, int start, const std::function<bool(int position)>& shot)
{
    std::vector<PlannedPosition> plan;
    if (imageCount <= 0)
        return plan;
    // The second wrap handles a negative start: with 8 positions, -1 gives -1, then 7; 10 gives 2.
    const int first = ((start % imageCount) + imageCount) % imageCount;
    for (int k = 0; k < imageCount; ++k) {
        const int position = (first + k) % imageCount;
        // With an empty `shot`, no position is skipped.
        if (shot && shot(position))
            continue;
        plan.push_back({position, {ring::yawOfPosition(position, imageCount), 0.0}});
    }
    return plan;
}

std::vector<PlannedPosition> positionsToShoot(const ring::ShootPlan& plan, int start,
                                              const std::function<bool(int position)>& shot)
{
    const int count = plan.positionCount();
    if (plan.kind == ring::PanoramaKind::Ring)
        return positionsToShoot(count, start, shot);
    std::vector<PlannedPosition> positions;
    if (count <= 0)
        return positions;
    const int first = ((start % count) + count) % count;
    for (int k = 0; k < count; ++k) {
        const int position = (first + k) % count;
        if (shot && shot(position))
            continue;
        const ring::PlannedPosition& p = plan.positions[std::size_t(position)];
        // `onRing` is false even for a position at pitch 0, so `yawDegrees` is aimed at as
        // planned.
        positions.push_back({position, {p.yawDegrees, p.pitchDegrees}, false});
    }
    return positions;
}

}  // namespace quorbel::session
