#pragma once
// The control points Hugin's finder and cleaner leave, judged against where the head put each
// position: pure functions of the ring's layout and the points, so they are tested without the
// tools. Points come numbered by stack (a middles-only project numbers its images so); what the
// optimiser is given is numbered by picture.

#include "stitch/HuginProject.h"

#include <set>
#include <vector>

namespace quorbel::stitch {

// A head is never this far off where it was told to point: a point pair that is, is a false match.
constexpr double kMaxPointErrorDegrees = 5.0;

// Within one pair of positions, a point this many of the pictures' pixels away from where the
// pair's other points put it is a mismatch the cleaner let through; squared by the optimiser, one
// such point outweighs hundreds of good ones and turns the ring.
constexpr double kMaxPointScatterPixels = 4.0;

// Fewer than this many control points between two neighbours: their known positions stand for them.
constexpr int kMinPointsPerPair = 3;

// The angle, in degrees, between the directions a point's two ends look in, each stack where its
// position puts it.
double degreesApartAtKnownPositions(const shoot::ProjectLayout& layout, const shoot::ControlPoint& point);

// The points between two different stacks of the layout whose ends look at most
// kMaxPointErrorDegrees apart, each turned to name its lower stack first. Repeated texture
// (windows, foliage) matches across the sliver where two positions apart barely overlap; the
// cleaner keeps such a coherent set, and it pulls the ring apart.
std::vector<shoot::ControlPoint> pointsTheHeadAllows(const shoot::ProjectLayout& layout,
                                                     const std::vector<shoot::ControlPoint>& points);

// The points of each pair of stacks (lower stack first), pair after pair: in a pair of three or
// more, a point further than kMaxPointScatterPixels from where the pair's median puts it is left out.
std::vector<shoot::ControlPoint> pointsAgreeingWithTheirPair(const shoot::ProjectLayout& layout,
                                                             const std::vector<shoot::ControlPoint>& points);

// Two neighbouring stacks with fewer than kMinPointsPerPair points between them.
struct WeakPair {
    int first = 0;    // stacks, as the ring's neighbours
    int second = 0;
    int found = 0;
};

struct PlacedPoints {
    std::vector<shoot::ControlPoint> points;   // between pictures of the layout, for the optimiser
    std::set<int> optimised;                   // stacks with a pair of enough points of their own
    std::vector<WeakPair> weakPairs;           // their known positions' points stand for theirs
    // Fewer than two stacks the points can move: the head's positions are used as they are.
    bool optimise() const { return optimised.size() >= 2; }
};

// From points that passed both filters: each moved onto its stacks' middle exposures, and for
// each pair of neighbours with too few, the points their known positions predict.
PlacedPoints placePoints(const shoot::ProjectLayout& layout, const std::vector<shoot::ControlPoint>& points);

// All three, in order, on what the cleaner left.
PlacedPoints filterControlPoints(const shoot::ProjectLayout& layout, const std::vector<shoot::ControlPoint>& cleaned);

}  // namespace quorbel::stitch
