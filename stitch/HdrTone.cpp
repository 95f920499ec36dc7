#include "stitch/HdrTone.h"

#include "base/WholeFile.h"
#include "stitch/ToneLevels.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <ImathBox.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

namespace quorbel::stitch {

namespace {

// Rows read at a time: a full-size panorama does not fit in memory as floats.
constexpr int kRows = 64;
// The luminance histogram's range and steps, in stops: far past any camera's.
constexpr double kLeastStop = -48, kMostStop = 48;
constexpr int kStepsPerStop = 16;
constexpr int kBins = int((kMostStop - kLeastStop) * kStepsPerStop);
// Below this no light is told apart from black.
constexpr double kLeastLight = 1e-12;

double luminance(const float rgb[3])
{
    return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

int binOf(double light)
{
    return std::clamp(int(std::floor((std::log2(std::max(light, kLeastLight)) - kLeastStop) * kStepsPerStop)), 0, kBins - 1);
}

double encodeSrgb(double linear)
{
    linear = std::clamp(linear, 0.0, 1.0);
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// The EXR's colour channels and alpha (when it has one), a block of rows at a time, as floats.
class RowBlocks {
public:
    explicit RowBlocks(Imf::InputFile& in) : in_(in), window_(in.header().dataWindow())
    {
        width_ = window_.max.x - window_.min.x + 1;
        alpha_ = in.header().channels().findChannel("A") != nullptr;
        for (auto& c : values_)
            c.assign(std::size_t(width_) * kRows, 0.0f);
    }

    // Calls `row(y, r, g, b, a)` for every row of the data window; `a` is null without alpha.
    // `tick` is called `ticks` times, evenly over the rows.
    template <class Row>
    void each(Row row, const std::function<void()>& tick, int ticks)
    {
        const int rows = window_.max.y - window_.min.y + 1;
        int ticked = 0;
        static const char* names[4] = {"R", "G", "B", "A"};
        for (int top = window_.min.y; top <= window_.max.y; top += kRows) {
            const int last = std::min(window_.max.y, top + kRows - 1);
            Imf::FrameBuffer frame;
            for (std::size_t c = 0; c < (alpha_ ? 4u : 3u); ++c) {
                char* origin = reinterpret_cast<char*>(values_[c].data())
                               - (std::ptrdiff_t(top) * width_ + window_.min.x) * std::ptrdiff_t(sizeof(float));
                // A channel the file lacks reads as 0 (the fill value).
                frame.insert(names[c], Imf::Slice(Imf::FLOAT, origin, sizeof(float), sizeof(float) * std::size_t(width_), 1, 1, 0.0));
            }
            in_.setFrameBuffer(frame);
            in_.readPixels(top, last);
            for (int y = top; y <= last; ++y) {
                const std::size_t at = std::size_t(y - top) * std::size_t(width_);
                row(y, values_[0].data() + at, values_[1].data() + at, values_[2].data() + at, alpha_ ? values_[3].data() + at : nullptr);
            }
            for (; ticked < ticks && std::int64_t(ticked + 1) * rows <= std::int64_t(last - window_.min.y + 1) * ticks; ++ticked)
                if (tick)
                    tick();
        }
        for (; ticked < ticks; ++ticked)
            if (tick)
                tick();
    }

    const Imath::Box2i& window() const { return window_; }
    int width() const { return width_; }

private:
    Imf::InputFile& in_;
    Imath::Box2i window_;
    int width_ = 0;
    bool alpha_ = false;
    std::array<std::vector<float>, 4> values_;
};

// What the tone map reads of the radiance, in one pass: the log-average luminance and the
// luminance below which all but `kToneSunShare` of the covered pixels lie.
struct ToneKey {
    double logAverage = 0;   // exp(mean(log(luminance)))
    double white = 0;        // all but the sun's share lie below this
    std::int64_t covered = 0;
};

bool covered(const float rgb[3], const float* alpha)
{
    if (alpha)
        return *alpha > 0;
    return rgb[0] > 0 || rgb[1] > 0 || rgb[2] > 0;
}

// The 8-bit value of a covered pixel's linear light, by `key`, before the levels; the sRGB curve
// encodes it. A covered pixel never comes out as pure black: black is what no picture covers.
void toneMapPixel(const float rgb[3], const ToneKey& key, std::uint8_t out[3])
{
    const double light = std::max(luminance(rgb), kLeastLight);
    const double scaled = kToneKey * light / std::max(key.logAverage, kLeastLight);
    const double white = std::max(kToneKey * key.white / std::max(key.logAverage, kLeastLight), 1.0);
    // Reinhard's global curve with a white point: linear in the shadows, a soft shoulder that
    // reaches 1 at `white`.
    const double mapped = std::min(1.0, scaled * (1 + scaled / (white * white)) / (1 + scaled));
    bool black = true;
    for (std::size_t c = 0; c < 3; ++c) {
        const double ratio = std::max(0.0, double(rgb[c])) / light;
        const double v = std::lround(255 * encodeSrgb(std::pow(ratio, kToneSaturation) * mapped));
        out[c] = std::uint8_t(v);
        black = black && out[c] == 0;
    }
    if (black)
        out[0] = out[1] = out[2] = 1;
}

}  // namespace

bool toneMapToJpeg(const QString& exrPath, const QString& jpegPath, QString& error, const std::function<void()>& tick)
{
    QImage picture;
    try {
        Imf::InputFile in(QFile::encodeName(exrPath).constData());
        const Imath::Box2i canvas = in.header().displayWindow();
        RowBlocks blocks(in);
        const Imath::Box2i& window = blocks.window();
        const int width = blocks.width();

        // The key: the log-average and the histogram of the covered pixels' luminance.
        ToneKey key;
        std::vector<std::int64_t> histogram(kBins, 0);
        double logSum = 0;
        blocks.each([&](int, const float* r, const float* g, const float* b, const float* a) {
            for (int x = 0; x < width; ++x) {
                const float rgb[3] = {r[x], g[x], b[x]};
                if (!covered(rgb, a ? a + x : nullptr))
                    continue;
                const double light = std::max(luminance(rgb), kLeastLight);
                logSum += std::log(light);
                ++histogram[std::size_t(binOf(light))];
                ++key.covered;
            }
        }, tick, kToneTicks / 2);
        if (key.covered > 0) {
            key.logAverage = std::exp(logSum / double(key.covered));
            const double wanted = (1.0 - kToneSunShare) * double(key.covered);
            std::int64_t below = 0;
            int bin = 0;
            for (; bin < kBins - 1; ++bin) {
                below += histogram[std::size_t(bin)];
                if (double(below) >= wanted)
                    break;
            }
            key.white = std::exp2(kLeastStop + double(bin + 1) / kStepsPerStop);
        }

        picture = QImage(canvas.max.x - canvas.min.x + 1, canvas.max.y - canvas.min.y + 1, QImage::Format_RGB888);
        if (picture.isNull()) {
            error = QStringLiteral("a picture of %1 × %2 does not fit in memory")
                        .arg(canvas.max.x - canvas.min.x + 1).arg(canvas.max.y - canvas.min.y + 1);
            return false;
        }
        picture.fill(Qt::black);
        blocks.each([&](int y, const float* r, const float* g, const float* b, const float* a) {
            if (y < canvas.min.y || y > canvas.max.y)
                return;
            uchar* line = picture.scanLine(y - canvas.min.y);
            for (int x = 0; x < width; ++x) {
                const int cx = window.min.x + x;
                if (cx < canvas.min.x || cx > canvas.max.x)
                    continue;
                const float rgb[3] = {r[x], g[x], b[x]};
                if (!covered(rgb, a ? a + x : nullptr))
                    continue;
                toneMapPixel(rgb, key, line + 3 * (cx - canvas.min.x));
            }
        }, tick, kToneTicks - kToneTicks / 2);
    } catch (const std::exception& e) {
        error = QStringLiteral("%1 cannot be read: %2").arg(QFileInfo(exrPath).fileName(), QString::fromLocal8Bit(e.what()));
        return false;
    }
    applyToneLevels(picture, measureToneLevels(picture));

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    if (!writer.write(picture)) {
        error = QStringLiteral("the JPEG cannot be encoded: %1").arg(writer.errorString());
        return false;
    }
    picture = QImage();
    if (const int failed = base::writeWhole(jpegPath, bytes, base::Existing::Replace); failed != 0) {
        error = QStringLiteral("%1 cannot be written: %2").arg(QFileInfo(jpegPath).fileName(), base::errorWords(failed));
        return false;
    }
    return true;
}

}  // namespace quorbel::stitch
