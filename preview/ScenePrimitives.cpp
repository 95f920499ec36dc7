#include "preview/ScenePrimitives.h"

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
