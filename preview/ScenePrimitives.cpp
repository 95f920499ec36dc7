#include "preview/ScenePrimitives.h"

namespace quorbel {

ScenePrimitives scenePrimitives(int imageCount, int currentImage)
{
    ScenePrimitives scene;
    if (imageCount < 1 || imageCount > 360)
        return scene;
    const int step = 360 / imageCount;
    for (int index = 0, angle = 0; angle < 360; ++index, angle += step) {
        const bool highlighted = index == currentImage;
        scene.frames.push_back({index, angle, highlighted ? highlightColour : frameColour, highlighted});
    }
    scene.hasPyramid = true;
    // A capture run raises currentImage without bound; the product is kept out of int overflow.
    scene.pyramidAngle = static_cast<float>(static_cast<long long>(step) * currentImage);
    return scene;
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
