#include "preview/ScenePrimitives.h"

#include <algorithm>
#include <cmath>

namespace quorbel {

ScenePrimitives scenePrimitives(int imageCount, int currentImage)
{
    ScenePrimitives scene;
    if (imageCount < 1 || imageCount > 360)
        return scene;
    const int step = 360 / imageCount;
    const int position = highlightedPosition(currentImage, imageCount);
    for (int index = 0, angle = 0; angle < 360; ++index, angle += step) {
        const bool highlighted = index == position;
        scene.frames.push_back({index, angle, highlighted ? highlightColour : frameColour, highlighted});
    }
    scene.hasPyramid = true;
    scene.pyramidAngle = static_cast<float>(step * position);
    return scene;
}

ScenePrimitives planPrimitives(const ring::ShootPlan& plan, int currentImage)
{
    ScenePrimitives scene;
    const int count = plan.positionCount();
    if (count < 1)
        return scene;
    // Two fifths of what the lens sees each way: the plan's neighbours overlap by about half.
    const auto half = [&](double halfSpanMm) {
        const double degrees = std::min(ring::fieldOfViewDegrees(plan.focalMm, plan.lensType, halfSpanMm) * 0.2, 60.0);
        return static_cast<float>(ringRadius * std::tan(degrees * M_PI / 180.0));
    };
    scene.frameHalfWidth = half(ring::kSensorHalfWidthMm);
    scene.frameHalfHeight = half(ring::kSensorHalfHeightMm);
    const int position = highlightedPosition(currentImage, count);
    for (int index = 0; index < count; ++index) {
        const ring::PlannedPosition& p = plan.positions[static_cast<std::size_t>(index)];
        const bool highlighted = index == position;
        // The scene turns counter-clockwise seen from above, as the ring's frames do; a yaw grows to
        // the right, so a frame stands at the turn of its yaw the other way.
        const int angle = static_cast<int>((360 - std::lround(p.yawDegrees) % 360) % 360);
        scene.frames.push_back({index, angle, highlighted ? highlightColour : frameColour, highlighted,
                                static_cast<float>(p.pitchDegrees)});
        if (highlighted) {
            scene.pyramidAngle = static_cast<float>(angle);
            scene.pyramidPitch = static_cast<float>(p.pitchDegrees);
        }
    }
    scene.hasPyramid = true;
    return scene;
}

int highlightedPosition(int currentImage, int imageCount)
{
    if (imageCount < 1)
        return 0;
    return (currentImage % imageCount + imageCount) % imageCount;
}

int nextImageIndex(int currentImage, int imageCount)
{
    return currentImage < imageCount ? currentImage + 1 : 1;
}

int previousImageIndex(int currentImage, int imageCount)
{
    return currentImage > 1 ? currentImage - 1 : imageCount;
}

}  // namespace quorbel
