#pragma once
// The panorama's JPEG, made from its HDR image: the blended radiance tone-mapped to a picture
// that looks like a well-exposed photograph. One remapping and one blend serve both files, and
// the JPEG shows the same light, placed the same, as the EXR.
//
// The map is global and smooth (no halos round the sun or along the horizon): each pixel's
// luminance is scaled by the key of the scene (its log-average) and compressed with a shoulder
// that reaches white at the brightest light but the sun's few pixels, colour kept as a ratio to
// the luminance (a little desaturated, as film does). The picture's levels are then set as a
// photograph's (see ToneLevels).

#include <QString>

#include <functional>

namespace quorbel::stitch {

// Where the scene's log-average luminance is put, of the linear range (a photograph's middle grey).
constexpr double kToneKey = 0.18;
// The share of the covered pixels, brightest first, left out of the white point: the sun's disc and its glare.
constexpr double kToneSunShare = 0.002;
// Colour kept as (channel / luminance) to this power: 1 keeps it all.
constexpr double kToneSaturation = 0.8;

// The JPEG `jpegPath`, of the EXR's whole canvas (its display window; what no layer covers is
// black), tone-mapped from the EXR at `exrPath`, its levels set, quality 95, written whole. The
// EXR is read a block of rows at a time (a full-size sphere does not fit in memory as floats).
// `tick` is called kToneTicks times along the way, for progress. False with the reason when the
// EXR cannot be read or the JPEG written.
constexpr int kToneTicks = 10;
bool toneMapToJpeg(const QString& exrPath, const QString& jpegPath, QString& error, const std::function<void()>& tick = {});

}  // namespace quorbel::stitch
