#pragma once
// What the preview draws for a ring of pictures, as plain data: the window turns this list into
// OpenGL calls, and tests read it without a rendering context.

#include <vector>

namespace quorbel {

// Distance of every frame from the ring's vertical axis, in the scene's units.
inline constexpr float ringRadius = 30;
// Frames are 14 units wide and 21 high; the pyramid's base has the same size.
inline constexpr float sceneFrameHalfWidth = 7;
inline constexpr float sceneFrameHalfHeight = sceneFrameHalfWidth * 1.5f;

struct SceneColour {
    float red = 0;
    float green = 0;
    float blue = 0;
    bool operator==(const SceneColour&) const = default;
};

// An ordinary frame is given a red of 8, which the fixed-function pipeline clamps to full red.
inline constexpr SceneColour frameColour{8.0f, 0.0f, 0.0f};
inline constexpr SceneColour highlightColour{0.0f, 0.8f, 0.0f};
inline constexpr SceneColour pyramidColour{0.0f, 0.0f, 0.0f};

struct SceneFrame {
    int index = 0;       // counted from 0 at angle 0
    int angle = 0;       // degrees about the vertical axis, from the x axis
    SceneColour colour;
    bool highlighted = false;
};

struct ScenePrimitives {
    std::vector<SceneFrame> frames;
    bool hasPyramid = false;
    float pyramidAngle = 0;   // degrees about the vertical axis, step × currentImage
};

// The ring for `imageCount` pictures a turn, with picture `currentImage` highlighted: a frame at
// every whole multiple of 360 / imageCount degrees below 360 (one more than imageCount when the
// step does not divide 360; the extra frame overlaps the first), and the camera pyramid turned
// to where frame `currentImage` stands. Counts outside 1 to 360 have no step that closes the
// ring; they give an empty scene.
ScenePrimitives scenePrimitives(int imageCount, int currentImage);

// Where ">" and "<" move the highlighted picture: up to imageCount and round to 1, and down to 1
// and round to imageCount. Values left beyond the ring by a capture run come back the same way.
int nextImageIndex(int currentImage, int imageCount);
int previousImageIndex(int currentImage, int imageCount);

}  // namespace quorbel
