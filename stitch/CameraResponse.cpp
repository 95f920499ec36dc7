#include "stitch/CameraResponse.h"

#include <QBuffer>

#include <algorithm>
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

QByteArray linearFrame(const QImage& picture, const ResponseCurve& curve, float white)
{
    const QImage in = picture.convertToFormat(QImage::Format_RGB888);
    QImage out(in.size(), QImage::Format_RGBX64);
    std::array<std::array<quint16, 256>, 3> table{};
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t v = 0; v < 256; ++v)
            table[c][v] = static_cast<quint16>(std::lround(std::clamp(curve.linear[c][v] / white, 0.0f, 1.0f) * 65535.0f));
    for (int y = 0; y < in.height(); ++y) {
        const uchar* src = in.constScanLine(y);
        auto* dst = reinterpret_cast<QRgba64*>(out.scanLine(y));
        for (int x = 0; x < in.width(); ++x)
            dst[x] = QRgba64::fromRgba64(table[0][src[3 * x]], table[1][src[3 * x + 1]], table[2][src[3 * x + 2]], 65535);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Fast over small: the file lives only as long as the merge.
    out.save(&buffer, "PNG", 90);
    return bytes;
}

}  // namespace quorbel::stitch
