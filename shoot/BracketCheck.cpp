#include "shoot/BracketCheck.h"

namespace quorbel::shoot {

namespace {

template <class Test>
double percentOf(const QImage& image, Test test)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return 0;
    // One layout for every source format: 8 bits a channel, alpha ignored.
    const QImage rgb = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    qint64 hits = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            hits += test(qRed(line[x]), qGreen(line[x]), qBlue(line[x])) ? 1 : 0;
    }
    return 100.0 * double(hits) / (double(rgb.width()) * double(rgb.height()));
}

QString percentText(double percent)
{
    return QString::number(percent, 'f', 1) + QLatin1Char('%');
}

}  // namespace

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
