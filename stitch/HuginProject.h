#pragma once
// The Hugin project of a panorama: which picture goes where, read from what the shoot already
// knows (the ring position of each set, the lens, each frame's exposure), written as a .pto file
// that Hugin's tools and Hugin itself open as it is. No widgets.

#include "shoot/ShootTypes.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <set>
#include <vector>

namespace quorbel::shoot {

// Hugin's exposure value of a frame: log2(N² / t) − log2(ISO / 100).
double exposureValue(double exposureSeconds, double fNumber, int iso);

// A name a project line can hold: a plain file name (no folder), without a double quote or a
// control character, which the project's quoted names cannot carry. Empty when it can;
// otherwise why not.
QString unsafeNameReason(const QString& fileName);

struct ProjectImage {
    QString fileName;   // as in the working folder
    int width = 0;
    int height = 0;
    int stack = 0;      // index into ProjectLayout::stacks
    double eev = 0;
};

struct ProjectStack {
    int position = 0;
    int first = 0;      // index of its first image
    int count = 0;
    int middle = 0;     // index of its middle exposure
    std::optional<head::Aim> aim;  // where the head aimed; unset: the ring's yaw of the position, level
    std::optional<head::Aim> measured;  // where the head measured itself; the project starts from it
};

// A control point between two images (indices of ProjectLayout::images), in pixels.
struct ControlPoint {
    int first = 0;
    int second = 0;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct ProjectLayout {
    QString name;                       // <first>-<last>: the first and last pictures' base names
    int imageCount = 0;                 // positions of the ring
    double focalMm = 0;
    double hfov = 0;
    std::vector<ProjectImage> images;   // stack after stack, each in slot order
    std::vector<ProjectStack> stacks;   // positions shot, ascending
    QStringList notes;                  // what was left out and why, for the log
    std::vector<int> missingPositions;
    ring::LensType lensType = ring::LensType::Rectilinear;
    bool wholeSphere = false;           // the whole sphere was planned

    // Pairs of stacks whose positions are neighbours in the ring; with aims, every pair whose
    // pictures overlap by a tenth of a picture or more, in a row or across rows.
    std::vector<std::pair<int, int>> neighbourStacks() const;
    // The panorama's width at the pictures' own scale, even; its height is half of it.
    int naturalWidth() const;

    // Where stack `stack` looks: where the head measured itself, else its aim, else the ring's yaw
    // of its position, level.
    head::Aim aimOf(int stack) const;
    // The stacks are placed by their aims or the lens is a fisheye: the geometry is the sphere's,
    // not the level ring's.
    bool placedByAims() const;
    // The pictures' focal length in pixels (of the first picture's width).
    double focalPixels() const;
    // The unit direction (x right at yaw 90, y up, z ahead at yaw 0) a pixel of stack `stack`'s
    // pictures looks along, the stack where its aim puts it.
    std::array<double, 3> directionAt(int stack, double x, double y) const;
    // Where the direction falls in stack `stack`'s pictures; nullopt behind the lens.
    std::optional<std::pair<double, double>> pixelOf(int stack, const std::array<double, 3>& direction) const;
};

struct LayoutResult {
    std::optional<ProjectLayout> layout;
    QString error;   // why there is none: a refusal the photographer can act on
};

// One image per picture of each position's latest set. Pictures whose files cannot be read or
// whose names a project cannot hold are left out with a note; fewer than two positions left is
// refused.
LayoutResult layoutPanorama(const Panorama& panorama, const QDir& folder);

// Points the known positions predict between the middle exposures of two stacks: a grid in
// their overlap, where a feature seen in one falls in the other. None when they do not overlap.
std::vector<ControlPoint> geometricPoints(const ProjectLayout& layout, int stackA, int stackB);

struct ProjectOptions {
    QString imagePrefix;               // before each file name, such as "../" from a folder inside
    bool middlesOnly = false;          // one image per stack: its middle exposure
    std::vector<ControlPoint> points;  // indices into layout.images
    std::set<int> optimiseStacks;      // stacks whose yaw, pitch and roll the optimiser may move
    int width = 0;                     // 0: naturalWidth()
    // Only this stack's pictures, each unturned and the output their own rectilinear view: the
    // remapper then turns them into linear radiance pixel for pixel, to be merged before they are
    // resampled. -1: every stack, placed in the panorama.
    int ownGeometryStack = -1;
    std::optional<double> outputExposure;  // the output's exposure value; unset: the middles' mean
    // Each picture i as <linearPrefix>NNNN.png in the working folder instead, NNNN = i: its
    // frame already turned into linear light, so the project says the response is linear.
    QString linearPrefix;
    double linearExposureShift = 0;    // added to each linear frame's exposure value: log2 of its white
};

// The text of the project. Image i of a middles-only project is stack i's middle exposure.
QByteArray projectText(const ProjectLayout& layout, const ProjectOptions& options);

// Control points of a project written by Hugin's tools.
std::vector<ControlPoint> readControlPoints(const QByteArray& projectText);
// The output size of a project ("p" line); nullopt when there is none.
std::optional<std::pair<int, int>> readOutputSize(const QByteArray& projectText);

// The output's exposure value of a project ("p" line); nullopt when there is none.
std::optional<double> readOutputExposure(const QByteArray& projectText);

// Yaw, pitch and roll of every image of a project written by Hugin's tools, links followed.
struct ImagePlacement {
    double yaw = 0, pitch = 0, roll = 0;
};
std::vector<ImagePlacement> readPlacements(const QByteArray& projectText);

// A project of each stack's merged radiance (`stackFiles[s]`: an HDR image in the stack's own
// geometry, at the placed project's output exposure), placed where `placedProject` puts the
// stack's first picture, with the placed project's output: the remapper's input for the HDR
// panorama. Empty when the placed project lacks an image or its output line.
QByteArray mergedStacksProjectText(const ProjectLayout& layout, const QByteArray& placedProject, const QStringList& stackFiles);

// Writes a file whole: a temporary name in the same folder, flushed, renamed into place, never
// over an existing file. Empty when written; otherwise why not.
QString writeWholeFile(const QString& path, const QByteArray& data);

// The project as Quorbel writes it next to the pictures: every picture, the known positions,
// points the positions predict between neighbours (so every image is connected), the
// panorama's outputs set to the HDR image and the fused JPEG.
QByteArray keptProjectText(const ProjectLayout& layout);

}  // namespace quorbel::shoot
