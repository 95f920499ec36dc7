#pragma once
// The camera's response: how a picture's 8-bit values stand for the light that made them. The
// panorama's radiance is only as true as this curve: each frame is turned into linear light with
// it before the stacks are merged.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace quorbel::stitch {

// For each channel, a picture's value 0..255 as linear light, 1 where the standard curve puts white.
struct ResponseCurve {
    std::array<std::array<float, 256>, 3> linear{};
};

// The sRGB curve most cameras' JPEGs are written with: the standard a shoot falls back to.
ResponseCurve standardResponse();

// Why `curve` cannot be used (a channel that falls or stays flat where light grows); empty when it can.
QString unusableResponseReason(const ResponseCurve& curve);

// One stack's frames, all of one view, with their exposure values (Hugin's: higher is darker).
struct BracketFrames {
    std::vector<QImage> frames;
    std::vector<double> exposureValues;
};

struct ResponseEstimate {
    std::optional<ResponseCurve> curve;   // none: `why`
    QString why;
    int stacks = 0;                       // the stacks it was measured from
};

// The least span of exposures, in stops, that the response can be measured from.
constexpr double kLeastMeasuredSpan = 2.0;

// How far apart, in stops, the frames of each stack put the same pixel's light through `curve`:
// the mean over every pair of frames, pixel and channel both hold well (each value weighed by
// how well its frame holds it). A curve true to the camera puts them together but for noise.
// Stacks whose exposures differ from the first's are passed over; -1 when no pixel is held twice.
double bracketMismatchStops(const std::vector<BracketFrames>& stacks, const ResponseCurve& curve);

// A measured curve that puts the frames further apart than the standard curve does, by more
// than this, is not used: the calibration has bent it where the brackets hold too little.
constexpr double kMismatchOverStandardStops = 0.08;

// Measures the response from brackets of one camera (OpenCV's Debevec calibration, on the
// stacks that share the first's exposures, side by side), scaled to meet the standard curve at
// mid grey. None with the reason when the brackets span too little or the result is unusable,
// or fits the brackets worse than the standard curve (see kMismatchOverStandardStops).
ResponseEstimate measureResponse(const std::vector<BracketFrames>& stacks);

}  // namespace quorbel::stitch
