/*
 * Throws out control points that contradict the positions the head was sent to, then readies the
 * rest for the optimiser. filterControlPoints chains the three stages, and their order matters:
 * the first drops unusable stack numbers and puts the lower stack first, the second groups points
 * by that order and holds each against its pair's median, and the third looks stacks up by number
 * without checking them. Points go in numbered by stack and come out numbered by picture, while
 * the optimised set and the weak pairs keep stack numbers.
 */
#include "stitch/PointFilters.h"

#include "ring/LensMaths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

namespace quorbel::stitch {

using shoot::ControlPoint;
using shoot::ProjectLayout;

namespace {

// Where a point's end in a stack looks, with the stack where its position puts it (points on
// the middle exposures, numbered by stack).
std::array<double, 3> knownDirection(const ProjectLayout& layout, int stackIndex, double x, double y)
{
    return layout.directionAt(stackIndex, x, y);
}

// How far the second end looks from the first, in degrees: the same for every point of a pair
// when the pair's positions are off by a turn of the head. On a ring as yaw and pitch; placed by
// aims, as the difference of the two directions, which keeps its meaning at the zenith and nadir.
std::array<double, 3> offsetFromKnownPositions(const ProjectLayout& layout, const ControlPoint& p)
{
    const auto a = knownDirection(layout, p.first, p.x1, p.y1);
    const auto b = knownDirection(layout, p.second, p.x2, p.y2);
    // Between unit directions a small difference is close to the angle in radians, so the factor
    // turns it into degrees that compare with the yaw and pitch case.
    if (layout.placedByAims())
        return {(b[0] - a[0]) * 180.0 / M_PI, (b[1] - a[1]) * 180.0 / M_PI, (b[2] - a[2]) * 180.0 / M_PI};
    const auto yaw = [](const std::array<double, 3>& d) { return std::atan2(d[0], d[2]) * 180.0 / M_PI; };
    const auto pitch = [](const std::array<double, 3>& d) { return std::asin(std::clamp(d[1], -1.0, 1.0)) * 180.0 / M_PI; };
    // The remainder takes yaw the short way round: from 179 to -179 the plain difference is -358,
    // and this gives 2. The third value stays 0 so both cases feed the same three-way distance.
    return {std::remainder(yaw(b) - yaw(a), 360.0), pitch(b) - pitch(a), 0.0};
}

// Takes a copy because nth_element reorders it, and the caller's offsets must stay lined up with
// their points. Needs at least one value; of an even count it gives the upper middle, so 1, 2, 3,
// 4 gives 3.
double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

using Pair = std::pair<int, int>;

// The key keeps the order of the two stacks, so 1-2 and 2-1 would be separate groups with separate
// medians; pointsTheHeadAllows must have turned the points first. No group is ever empty, which
// median relies on.
std::map<Pair, std::vector<ControlPoint>> byPair(const std::vector<ControlPoint>& points)
{
    std::map<Pair, std::vector<ControlPoint>> pairs;
    for (const ControlPoint& p : points)
        pairs[{p.first, p.second}].push_back(p);
    return pairs;
}

}  // namespace

double degreesApartAtKnownPositions(const ProjectLayout& layout, const ControlPoint& point)
{
    const auto a = knownDirection(layout, point.first, point.x1, point.y1);
    const auto b = knownDirection(layout, point.second, point.x2, point.y2);
    // Rounding can carry the product of two equal directions just past 1, where acos gives NaN; a
    // NaN compares false with the limit and would not be judged by it.
    const double dot = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0);
    return std::acos(dot) * 180.0 / M_PI;
}

std::vector<ControlPoint> pointsTheHeadAllows(const ProjectLayout& layout, const std::vector<ControlPoint>& points)
{
    const int stackCount = static_cast<int>(layout.stacks.size());
    std::vector<ControlPoint> allowed;
    for (ControlPoint p : points) {
        // Comes before the angle is measured, since that looks both stacks up by number. A point
        // with both ends in one stack ties nothing together.
        if (p.first < 0 || p.second < 0 || p.first >= stackCount || p.second >= stackCount || p.first == p.second)
            continue;
        if (degreesApartAtKnownPositions(layout, p) > kMaxPointErrorDegrees)
            continue;
        // The coordinates must change places with the stacks, or each end would be looked up in
        // the wrong picture.
        if (p.first > p.second) {
            std::swap(p.first, p.second);
            std::swap(p.x1, p.x2);
            std::swap(p.y1, p.y2);
        }
        allowed.push_back(p);
    }
    return allowed;
}

std::vector<ControlPoint> pointsAgreeingWithTheirPair(const ProjectLayout& layout, const std::vector<ControlPoint>& points)
{
    if (layout.images.empty())
        return {};
    // The allowance is in pixels but offsets are in degrees. With a 90 degree view 6000 pixels
    // wide, a pixel is 0.015 degrees and four pixels are 0.06.
    const double degreesPerPixel = layout.hfov / std::max(1, layout.images.front().width);
    std::vector<ControlPoint> agreeing;
    for (const auto& [pair, candidates] : byPair(points)) {
        std::array<std::vector<double>, 3> offsets;
        for (const ControlPoint& p : candidates) {
            const auto offset = offsetFromKnownPositions(layout, p);
            for (std::size_t k = 0; k < 3; ++k)
                offsets[k].push_back(offset[k]);
        }
        const std::array<double, 3> middle{median(offsets[0]), median(offsets[1]), median(offsets[2])};
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const double apart = std::hypot(offsets[0][i] - middle[0], offsets[1][i] - middle[1], offsets[2][i] - middle[2]);
            // One or two points have no majority to judge by, so they pass here and placePoints
            // later treats their pair as thin. The median itself is taken from all candidates,
            // mismatches included.
            if (candidates.size() >= 3 && apart > kMaxPointScatterPixels * degreesPerPixel)
                continue;
            agreeing.push_back(candidates[i]);
        }
    }
    return agreeing;
}

PlacedPoints placePoints(const ProjectLayout& layout, const std::vector<ControlPoint>& points)
{
    PlacedPoints placed;
    std::map<Pair, int> found;
    for (ControlPoint p : points) {
        // Counted before the next lines overwrite the stack numbers with picture numbers.
        found[{std::min(p.first, p.second), std::max(p.first, p.second)}] += 1;
        p.first = layout.stacks[static_cast<std::size_t>(p.first)].middle;
        p.second = layout.stacks[static_cast<std::size_t>(p.second)].middle;
        placed.points.push_back(p);
    }
    for (const auto& [pair, count] : found) {
        if (count >= kMinPointsPerPair) {
            placed.optimised.insert(pair.first);
            placed.optimised.insert(pair.second);
        }
    }
    for (const auto& [a, b] : layout.neighbourStacks()) {
        // The neighbours may be named in either order, so the key is built lower first, as it was
        // when counting.
        const auto it = found.find({std::min(a, b), std::max(a, b)});
        const int count = it == found.end() ? 0 : it->second;
        if (count >= kMinPointsPerPair)
            continue;
        // Predicted points join the found ones instead of replacing them: with 2 found, both stay,
        // the prediction is added and the weak pair records 2. They do not put their stacks into
        // the optimised set.
        const std::vector<ControlPoint> known = shoot::geometricPoints(layout, a, b);
        placed.points.insert(placed.points.end(), known.begin(), known.end());
        placed.weakPairs.push_back({a, b, count});
    }
    return placed;
}

PlacedPoints filterControlPoints(const ProjectLayout& layout, const std::vector<ControlPoint>& cleaned)
{
    return placePoints(layout, pointsAgreeingWithTheirPair(layout, pointsTheHeadAllows(layout, cleaned)));
}

}  // namespace quorbel::stitch
