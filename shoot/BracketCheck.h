#pragma once
// Whether a bracketed set held the whole light of its direction: the shortest frame should clip
// next to nothing and the longest should leave next to nothing black. Pure functions on small
// pictures (the thumbnails), so they run wherever the pictures are decoded.

#include <QImage>
#include <QString>
#include <QStringList>

namespace quorbel::shoot {

// A pixel is clipped when any of its channels reaches the top of the range.
constexpr int kClippedLevel = 255;
// A pixel is black when every channel is at or below this level (of 255): shadow detail the
// longest frame did not lift above the noise floor of an 8-bit picture.
constexpr int kBlackLevel = 3;
// Shares of the picture above which a set's ends are said not to hold, in per cent.
constexpr double kMaxClippedPercent = 0.1;
constexpr double kMaxBlackPercent = 1.0;

// Per cent of the pixels with any channel at kClippedLevel; 0 for an empty picture.
double clippedPercent(const QImage& image);
// Per cent of the pixels with every channel at or below kBlackLevel; 0 for an empty picture.
double blackPercent(const QImage& image);

// The sun holds most of a scene's light on a few pixels, so its clipping is said whatever its
// share. A clipped sun is a compact group of touching (diagonals too) clipped or white pixels
// (every channel at kSunWhiteLevel or above: the sun's disc and its glints are white, a clipped
// blue sky or red flower is not) that holds a white one, fills at least half of its bounding
// box, is at most twice as long as wide and no larger than a quarter of the picture each way.
// Larger or ragged clipped areas (a sky, a white wall) are left to the share.
constexpr int kSunWhiteLevel = 230;
constexpr int kSunMaxFraction = 4;
// Per cent of the pixels that are clipped and in a clipped sun; 0 when there is none.
double clippedSunPercent(const QImage& image);

// One end of a set, as measured: the frame's shutter label as the lists show it and its share;
// for the shortest frame, whether it clips the sun (and the share then counts the rest).
struct BracketEnd {
    QString shutter;
    double percent = 0;
    bool sunClipped = false;
};

// The log lines of a set at `shownPosition` (as the photographer counts the ring) whose shortest
// frame clips the sun or `shortest.percent` besides and whose longest leaves `longest.percent`
// black; none when both ends hold.
QStringList bracketLines(int shownPosition, const BracketEnd& shortest, const BracketEnd& longest);

}  // namespace quorbel::shoot
