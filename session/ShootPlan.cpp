#include "session/ShootPlan.h"

namespace quorbel::session {

std::vector<PlannedPosition> positionsToShoot(int imageCount, int start, const std::function<bool(int position)>& shot)
{
    std::vector<PlannedPosition> plan;
    if (imageCount <= 0)
        return plan;
    const int first = ((start % imageCount) + imageCount) % imageCount;
    for (int k = 0; k < imageCount; ++k) {
        const int position = (first + k) % imageCount;
        if (shot && shot(position))
            continue;
        plan.push_back({position, {ring::yawOfPosition(position, imageCount), 0.0}});
    }
    return plan;
}

}  // namespace quorbel::session
