/*
 * Measures how much of a picture is clipped, black or taken up by a clipped sun, and words the log
 * lines for the two ends of a bracketed set. The measures first bring the picture to one 32-bit
 * layout; the plain shares then test each pixel by itself, while the sun's share gathers touching
 * pixels into groups and judges each group's shape. The line writer sees no pixels, only shares
 * and labels already measured. Nothing is kept between calls.
 */
#include "shoot/BracketCheck.h"

#include <algorithm>
#include <vector>

namespace quorbel::shoot {

namespace {

// One layout for every source format: 8 bits a channel, alpha ignored.
QImage asRgb32(const QImage& image)
{
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
               ? image
               : image.convertToFormat(QImage::Format_RGB32);
}

bool isClipped(QRgb p)
{
    return qRed(p) >= kClippedLevel || qGreen(p) >= kClippedLevel || qBlue(p) >= kClippedLevel;
}

// Differs from isClipped in both directions: (255, 120, 40) is clipped but not white, (240, 235,
// 231) is white but not clipped.
bool isWhite(QRgb p)
{
    return qRed(p) >= kSunWhiteLevel && qGreen(p) >= kSunWhiteLevel && qBlue(p) >= kSunWhiteLevel;
}

template <class Test>
double percentOf(const QImage& image, Test test)
{
    // An empty picture has no pixels to divide by, so it answers 0 here.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return 0;
    const QImage rgb = asRgb32(image);
    qint64 hits = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            hits += test(qRed(line[x]), qGreen(line[x]), qBlue(line[x])) ? 1 : 0;
    }
    // The sides are multiplied as doubles, so a large picture cannot overflow an int.
    return 100.0 * double(hits) / (double(rgb.width()) * double(rgb.height()));
}

QString percentText(double percent)
{
    return QString::number(percent, 'f', 1) + QLatin1Char('%');
}

}  // namespace

double clippedSunPercent(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return 0;
    const QImage rgb = asRgb32(image);
    const int width = rgb.width(), height = rgb.height();
    const auto pixel = [&rgb](int x, int y) { return reinterpret_cast<const QRgb*>(rgb.constScanLine(y))[x]; };

    // Each group of touching clipped or white pixels (a JPEG's sun is clipped with a few
    // pixels just below the top inside it), found once by a flood from its first pixel.
    const auto member = [](QRgb p) { return isClipped(p) || isWhite(p); };
    // A pixel is marked when it is pushed, not when it is popped, so it enters the stack at most
    // once and is counted in one group only.
    std::vector<char> seen(std::size_t(width) * std::size_t(height), 0);
    std::vector<int> stack;
    qint64 sunPixels = 0;
    for (int y0 = 0; y0 < height; ++y0) {
        for (int x0 = 0; x0 < width; ++x0) {
            // Only a clipped pixel starts a flood; white ones merely join. A white area without a
            // clipped pixel would add nothing to the sum anyway.
            if (seen[std::size_t(y0) * width + x0] || !isClipped(pixel(x0, y0)))
                continue;
            seen[std::size_t(y0) * width + x0] = 1;
            // Positions are packed as y * width + x and unpacked below: at width 640, pixel (5, 2)
            // is 1285, and 1285 % 640 = 5, 1285 / 640 = 2.
            stack.assign(1, y0 * width + x0);
            qint64 members = 0, clipped = 0;
            bool white = false;
            int left = x0, right = x0, top = y0, bottom = y0;
            while (!stack.empty()) {
                const int at = stack.back();
                stack.pop_back();
                const int x = at % width, y = at / width;
                const QRgb p = pixel(x, y);
                ++members;
                clipped += isClipped(p) ? 1 : 0;
                white = white || isWhite(p);
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                for (int ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny) {
                    for (int nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
                        char& s = seen[std::size_t(ny) * width + nx];
                        if (!s && member(pixel(nx, ny))) {
                            s = 1;
                            stack.push_back(ny * width + nx);
                        }
                    }
                }
            }
            const int w = right - left + 1, h = bottom - top + 1;
            // A box of 10 x 10 needs 50 members: a disc of 78 passes, a diagonal line of 10 does
            // not. A box of 20 x 10 is still compact, one of 21 x 10 is not.
            const bool compact = 2 * members >= qint64(w) * h && w <= 2 * h && h <= 2 * w;
            // Multiplied rather than divided, so nothing is rounded: in a picture 642 wide, a
            // group 160 wide passes (640) and one 161 wide does not (644).
            const bool small = kSunMaxFraction * w <= width && kSunMaxFraction * h <= height;
            // White members shape the group but are not counted, so the result cannot exceed
            // clippedPercent of the same picture.
            if (white && compact && small)
                sunPixels += clipped;
        }
    }
    return 100.0 * double(sunPixels) / (double(width) * double(height));
}

double clippedPercent(const QImage& image)
{
    return percentOf(image, [](int r, int g, int b) { return r >= kClippedLevel || g >= kClippedLevel || b >= kClippedLevel; });
}

double blackPercent(const QImage& image)
{
    return percentOf(image, [](int r, int g, int b) { return r <= kBlackLevel && g <= kBlackLevel && b <= kBlackLevel; });
}

QStringList bracketLines(int shownPosition, const BracketEnd& shortest, const BracketEnd& longest)
{
    QStringList lines;
    if (shortest.sunClipped)
        lines << QStringLiteral("Position %1: the sun is clipped even at %2: add a shorter exposure, a smaller aperture "
                                "or an ND filter")
                     .arg(shownPosition)
                     .arg(shortest.shutter);
    // The unrounded share is compared: of 640 x 480 pixels, 307 clipped are 0.0999 % and pass, 308
    // are 0.1003 % and are said, as "0.1%".
    if (shortest.percent > kMaxClippedPercent)
        lines << QStringLiteral("Position %1: the shortest frame (%2) still clips %3 of the picture: add a shorter "
                                "exposure or an ND filter")
                     .arg(shownPosition)
                     .arg(shortest.shutter, percentText(shortest.percent));
    if (longest.percent > kMaxBlackPercent)
        lines << QStringLiteral("Position %1: the longest frame (%2) leaves %3 black: add a longer exposure")
                     .arg(shownPosition)
                     .arg(longest.shutter, percentText(longest.percent));
    return lines;
}

}  // namespace quorbel::shoot
