#pragma once
// What the preview draws for a ring of pictures, as plain data: the window turns this list into
// OpenGL calls, and tests read it without a rendering context.

#include "ring/SpherePlan.h"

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
// Coverage: a picture that could not be read fills its frame in a grey darker than the
// background; a warned frame gets a yellow outline; the part of a frame its picture leaves
// uncovered, and a picture still on its way to the display, are near black.
inline constexpr SceneColour unreadableColour{0.35f, 0.35f, 0.35f};
inline constexpr SceneColour warningColour{1.0f, 1.0f, 0.0f};
inline constexpr SceneColour matColour{0.08f, 0.08f, 0.08f};
// Width of one outline band along a frame's edges, in the scene's units.
inline constexpr float frameOutlineWidth = 1.0f;

struct SceneFrame {
    int index = 0;       // counted from 0 at angle 0
    int angle = 0;       // degrees about the vertical axis, from the x axis
    SceneColour colour;
    bool highlighted = false;
    float pitch = 0;     // degrees up from the ring's plane, turned after the angle
};

struct ScenePrimitives {
    std::vector<SceneFrame> frames;
    bool hasPyramid = false;
    float pyramidAngle = 0;   // degrees about the vertical axis, step × currentImage
    float pyramidPitch = 0;   // degrees up, for a plan with rows
    // Half the width and height of every frame (and the pyramid's base), in the scene's units.
    float frameHalfWidth = sceneFrameHalfWidth;
    float frameHalfHeight = sceneFrameHalfHeight;
};

// The ring for `imageCount` pictures a turn: a frame at every whole multiple of 360 / imageCount
// degrees below 360 (one more than imageCount when the step does not divide 360; the extra frame
// overlaps the first), with the frame of the highlighted position in green and the camera
// pyramid turned to it. Counts outside 1 to 360 have no step that closes the ring; they give an
// empty scene.
ScenePrimitives scenePrimitives(int imageCount, int currentImage);

// A plan with rows: a frame for each planned position (the plan's order), turned to its yaw and
// tilted to its pitch, the zenith's and the nadir's lying flat over and under the camera; frames
// sized from what the lens sees, small enough that neighbours do not cover each other. An empty
// scene for a plan of no positions.
ScenePrimitives planPrimitives(const ring::ShootPlan& plan, int currentImage);

// The ring position the preview highlights: currentImage modulo imageCount, from 0 up, so that a
// capture run that carries currentImage past the ring comes round to position 0. 0 when the
// count has no ring.
int highlightedPosition(int currentImage, int imageCount);

// Where ">" and "<" move the highlighted picture: up to imageCount and round to 1, and down to 1
// and round to imageCount. Values left beyond the ring by a capture run come back the same way.
int nextImageIndex(int currentImage, int imageCount);
int previousImageIndex(int currentImage, int imageCount);

}  // namespace quorbel
