#pragma once
// What Shoot Panorama shoots: which positions, in which order, and where the head aims for each.
// One function answers it, so a plan of another shape (a whole sphere) can take the ring's place.

#include "head/PanoramicHead.h"
#include "ring/SpherePlan.h"

#include <functional>
#include <vector>

namespace quorbel::session {

struct PlannedPosition {
    int position = 0;  // from 0, as the record and the preview count them
    head::Aim aim;
    // A position of the level ring, which every motorised head turns to (turnTo); any other aim
    // goes to the head as an aim (turnToAim).
    bool onRing = true;
};

// Every position of a ring of `imageCount` not yet shot (`shot` says which are), in the ring's
// order from `start` round to the one before it, each at its yaw, level.
std::vector<PlannedPosition> positionsToShoot(int imageCount, int start, const std::function<bool(int position)>& shot);
// The same for a plan: a ring's as above; a whole sphere's positions not yet shot, in the plan's
// order from `start` round, each at its planned aim.
std::vector<PlannedPosition> positionsToShoot(const ring::ShootPlan& plan, int start,
                                              const std::function<bool(int position)>& shot);

}  // namespace quorbel::session
