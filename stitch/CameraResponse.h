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

// Measures the response from brackets of one camera (OpenCV's Debevec calibration, on the
// stacks that share the first's exposures, side by side), scaled to meet the standard curve at
// mid grey. None with the reason when the brackets span too little or the result is unusable.
ResponseEstimate measureResponse(const std::vector<BracketFrames>& stacks);

}  // namespace quorbel::stitch
