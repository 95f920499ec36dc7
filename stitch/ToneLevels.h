#pragma once
// The panorama JPEG's levels. A tone map of a wide range keeps every part of the view but
// leaves the picture dull: its whites grey and its middle low. Its levels are set as a
// photograph's: the brightest values but the sun's few stretched to near white, then a curve
// that brings the middle toward the middle of the range, lifting shadows with it. What no picture
// covers stays black and is left out of the measure.

#include <QImage>

namespace quorbel::stitch {

// The share of covered pixels, brightest first, that may reach white: the sun and its glare.
constexpr double kToneWhiteShare = 0.005;
// Where the rest's brightest value is set, of 255, and where the median goes, of 1.
constexpr int kToneWhiteCode = 250;
constexpr double kToneMiddle = 0.46;
// A stretch and a curve this far at most: a darker picture holds too few values to lift further.
constexpr double kToneMostStretch = 4.0;
constexpr double kToneLeastGamma = 0.5;
constexpr double kToneMostGamma = 1.25;

struct ToneLevels {
    double stretch = 1;   // each value times this, before the curve
    double gamma = 1;     // then (value / 255) to this power
};

// The levels `image` needs, measured over its covered pixels (any channel above 0).
ToneLevels measureToneLevels(const QImage& image);
// `image` (RGB32 or RGB888) with `levels` applied to every channel.
void applyToneLevels(QImage& image, const ToneLevels& levels);
}  // namespace quorbel::stitch
