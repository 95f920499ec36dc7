#include "stitch/CameraResponse.h"

#include "stitch/StackMerge.h"

#include <opencv2/core.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace quorbel::stitch {

ResponseCurve standardResponse()
{
    ResponseCurve curve;
    for (int v = 0; v < 256; ++v) {
        const double c = v / 255.0;
        const double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        for (auto& channel : curve.linear)
            channel[static_cast<std::size_t>(v)] = static_cast<float>(l);
    }
    return curve;
}

QString unusableResponseReason(const ResponseCurve& curve)
{
    static const char* names[3] = {"red", "green", "blue"};
    for (std::size_t c = 0; c < 3; ++c) {
        const auto& ch = curve.linear[c];
        for (std::size_t v = 1; v < ch.size(); ++v)
            if (!(ch[v] > ch[v - 1]) || !std::isfinite(ch[v]))
                return QStringLiteral("its %1 channel does not rise with the light (at %2 of 255)").arg(QLatin1String(names[c])).arg(v);
        if (!(ch[0] >= 0))
            return QStringLiteral("its %1 channel starts below black").arg(QLatin1String(names[c]));
    }
    return {};
}

namespace {

constexpr int kSamples = 300;
constexpr float kSmoothness = 300.0f;
// The spacing, in stops, the smoothing above is right for.
constexpr double kWideSpacing = 3.0;

// The largest step between neighbouring exposures of a bracket, in stops.
double widestStep(std::vector<double> exposures)
{
    std::sort(exposures.begin(), exposures.end());
    double widest = 0;
    for (std::size_t k = 1; k < exposures.size(); ++k)
        widest = std::max(widest, exposures[k] - exposures[k - 1]);
    return widest;
}

}  // namespace

double bracketMismatchStops(const std::vector<BracketFrames>& stacks, const ResponseCurve& curve)
{
    if (stacks.empty())
        return -1;
    const std::vector<double>& exposures = stacks.front().exposureValues;
    std::array<std::array<double, 256>, 3> stops{};
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t v = 0; v < 256; ++v)
            stops[c][v] = std::log2(std::max(1e-12f, curve.linear[c][v]));
    double sum = 0, weights = 0;
    for (const BracketFrames& stack : stacks) {
        if (stack.exposureValues != exposures || stack.frames.size() != exposures.size())
            continue;
        std::vector<QImage> frames;
        for (const QImage& frame : stack.frames)
            frames.push_back(frame.convertToFormat(QImage::Format_RGB888));
        for (std::size_t j = 0; j < frames.size(); ++j)
            for (std::size_t k = j + 1; k < frames.size(); ++k) {
                if (frames[j].size() != frames[k].size() || frames[j].isNull())
                    continue;
                // Hugin's exposure values: one stop more light for each step down.
                const double apart = exposures[j] - exposures[k];
                for (int y = 0; y < frames[j].height(); ++y) {
                    const uchar* a = frames[j].constScanLine(y);
                    const uchar* b = frames[k].constScanLine(y);
                    for (int i = 0; i < 3 * frames[j].width(); ++i) {
                        // Each value weighed as the merge weighs a pixel.
                        const float w = mergeWeight(a[i], a[i], a[i]) * mergeWeight(b[i], b[i], b[i]);
                        if (w <= 0.0f)
                            continue;
                        const std::size_t c = std::size_t(i % 3);
                        sum += w * std::abs(stops[c][b[i]] - stops[c][a[i]] - apart);
                        weights += w;
                    }
                }
            }
    }
    return weights > 0 ? sum / weights : -1;
}

ResponseEstimate measureResponse(const std::vector<BracketFrames>& stacks)
{
    ResponseEstimate estimate;
    if (stacks.empty() || stacks.front().frames.size() < 2) {
        estimate.why = QStringLiteral("a bracket of one frame holds no range to measure");
        return estimate;
    }
    const std::vector<double>& exposures = stacks.front().exposureValues;
    const auto [low, high] = std::minmax_element(exposures.begin(), exposures.end());
    if (*high - *low < kLeastMeasuredSpan) {
        estimate.why = QStringLiteral("the bracket spans %1 stops, too little to measure").arg(*high - *low, 0, 'f', 1);
        return estimate;
    }
    // Frames a little over 300 pixels wide: every stack's view fits side by side, and what is
    // taken is the pictures' own values (no value is blended).
    std::vector<std::vector<cv::Mat>> rows(exposures.size());
    for (const BracketFrames& stack : stacks) {
        if (stack.exposureValues != exposures || stack.frames.size() != exposures.size())
            continue;
        bool whole = true;
        std::vector<cv::Mat> mats;
        for (const QImage& frame : stack.frames) {
            if (frame.isNull()) {
                whole = false;
                break;
            }
            const QImage small = frame.width() > 320 ? frame.scaledToWidth(320, Qt::FastTransformation) : frame;
            const QImage rgb = small.convertToFormat(QImage::Format_BGR888);
            mats.push_back(cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()),
                                   static_cast<std::size_t>(rgb.bytesPerLine())).clone());
        }
        if (!whole || mats.front().size() != (rows.front().empty() ? mats.front().size() : rows.front().front().size()))
            continue;
        for (std::size_t k = 0; k < mats.size(); ++k)
            rows[k].push_back(mats[k]);
        ++estimate.stacks;
    }
    if (estimate.stacks == 0) {
        estimate.why = QStringLiteral("no stack holds every frame of the bracket");
        return estimate;
    }
    std::vector<cv::Mat> images;
    std::vector<float> times;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        cv::Mat side;
        cv::hconcat(rows[k], side);
        images.push_back(side);
        // Relative exposure: one stop more light for each step down in exposure value.
        times.push_back(static_cast<float>(std::exp2(*low - exposures[k])));
    }
    cv::Mat response;
    try {
        // Debevec's, on a fixed grid of samples (the same curve every run), strongly smoothed:
        // a scene holds some values on few pixels, and Robertson's or a lightly smoothed curve
        // then wanders by a third of a stop or more (measured against the simulated camera's sRGB).
        // Brackets closer than three stops tie the curve together with smaller steps of value, and
        // smoothing as strong as a wide bracket wants flattens it (measured against the simulated
        // camera's sRGB: 0.87 stops off at one stop apart, 0.93 at two); it is eased with the
        // square of the spacing (0.34 and 0.53).
        const float smoothness = float(kSmoothness * std::pow(std::min(1.0, widestStep(exposures) / kWideSpacing), 2));
        cv::createCalibrateDebevec(kSamples, smoothness, false)->process(images, response, times);
    } catch (const cv::Exception& e) {
        estimate.why = QStringLiteral("the calibration failed: %1").arg(QString::fromStdString(e.msg));
        return estimate;
    }
    if (response.rows != 256 || response.type() != CV_32FC3) {
        estimate.why = QStringLiteral("the calibration gave no curve");
        return estimate;
    }
    ResponseCurve curve;
    const float mid = standardResponse().linear[1][128];
    for (int v = 0; v < 256; ++v) {
        const cv::Vec3f bgr = response.at<cv::Vec3f>(v);
        const cv::Vec3f atMid = response.at<cv::Vec3f>(128);
        for (int c = 0; c < 3; ++c)
            curve.linear[static_cast<std::size_t>(c)][static_cast<std::size_t>(v)] = bgr[2 - c] / atMid[2 - c] * mid;
    }
    if (const QString why = unusableResponseReason(curve); !why.isEmpty()) {
        estimate.why = QStringLiteral("the measured curve is unusable: %1").arg(why);
        return estimate;
    }
    const double measured = bracketMismatchStops(stacks, curve), standard = bracketMismatchStops(stacks, standardResponse());
    if (standard >= 0 && measured > standard + kMismatchOverStandardStops) {
        estimate.why = QStringLiteral("the measured curve fits the brackets worse than the standard sRGB curve (their frames "
                                      "%1 stops apart through it, %2 through the standard)")
                           .arg(measured, 0, 'f', 2).arg(standard, 0, 'f', 2);
        return estimate;
    }
    estimate.curve = curve;
    return estimate;
}

}  // namespace quorbel::stitch
