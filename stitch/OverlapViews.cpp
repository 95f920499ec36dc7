/*
 * Gives each overlapping pair of neighbouring stacks a common rectilinear view in which features
 * can be matched, and brings the matches back to the pictures. overlapViews aims and sizes a view
 * for each pair, remapIntoView draws a stack's middle picture in it, and overlapViewProject
 * describes the two drawn pictures as a Hugin project. pointsFromView then takes the points found
 * there back through the same view, so view and layout must be unchanged since the remapping. The
 * geometry uses continuous coordinates, with a pixel's centre at a half; Hugin's points have it at
 * a whole number, hence the half-pixel shifts.
 */
#include "stitch/OverlapViews.h"

#include <QRgb>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorbel::stitch {

using shoot::ControlPoint;
using shoot::ProjectLayout;

namespace {

using Vec = std::array<double, 3>;

// Degrees in a radian: multiply to get degrees, divide to get radians.
constexpr double kDegrees = 180.0 / std::numbers::pi;
// The overlap is sampled on a grid this fine over each picture of the pair.
constexpr int kGridColumns = 32, kGridRows = 24;
// A view reaches at most this far either side of its middle: beyond, a rectilinear view
// stretches what it shows more than the pictures do, and a fisheye's overlaps, far wider, hold
// points enough within it.
constexpr double kMostReachDegrees = 45;

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The order of the arguments sets the sign: up (0,1,0) by ahead (0,0,1) gives right (1,0,0).
Vec cross(const Vec& a, const Vec& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A zero vector comes back unchanged instead of being divided by zero.
Vec unit(const Vec& a)
{
    const double n = std::sqrt(dot(a, a));
    return n > 0 ? Vec{a[0] / n, a[1] / n, a[2] / n} : a;
}

const shoot::ProjectImage& middleOf(const ProjectLayout& layout, int stack)
{
    return layout.images[static_cast<std::size_t>(layout.stacks[static_cast<std::size_t>(stack)].middle)];
}

// In continuous coordinates, where a picture spans 0 to its width and height, both edges included.
bool within(const shoot::ProjectImage& image, double x, double y)
{
    return x >= 0 && y >= 0 && x <= image.width && y <= image.height;
}

// Directions both stacks' middle pictures see, from a grid over each.
std::vector<Vec> sharedDirections(const ProjectLayout& layout, int a, int b)
{
    // Sampled from both pictures, so the shared directions, and the mean taken of them, do not
    // lean on one picture's grid. Each grid gives at most 768 directions.
    std::vector<Vec> shared;
    for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
        const shoot::ProjectImage& image = middleOf(layout, from);
        const shoot::ProjectImage& other = middleOf(layout, to);
        for (int j = 0; j < kGridRows; ++j)
            for (int i = 0; i < kGridColumns; ++i) {
                // The half puts each sample in the middle of its cell: a picture 3200 wide is
                // sampled at 50, 150 and so on to 3150.
                const Vec d = layout.directionAt(from, image.width * (i + 0.5) / kGridColumns, image.height * (j + 0.5) / kGridRows);
                const auto there = layout.pixelOf(to, d);
                if (there && within(other, there->first, there->second))
                    shared.push_back(d);
            }
    }
    return shared;
}

// Keys' cubic weights (a = -0.5) for the four samples around a point t of the way past the second.
std::array<float, 4> cubicWeights(float t)
{
    // The weights add up to 1. At t = 0 they are 0, 1, 0, 0, the sample itself; at t = 0.5 they
    // are -0.0625, 0.5625, 0.5625, -0.0625.
    const auto w = [](float x) {
        x = std::abs(x);
        if (x < 1)
            return (1.5f * x - 2.5f) * x * x + 1;
        if (x < 2)
            return ((-0.5f * x + 2.5f) * x - 4) * x + 2;
        return 0.0f;
    };
    return {w(1 + t), w(t), w(1 - t), w(2 - t)};
}

}  // namespace

std::array<double, 3> OverlapView::directionAt(double x, double y) const
{
    // Rows count downwards while `up` points upwards, so y is turned round. The view's middle
    // gives `ahead` itself.
    const double across = x - width / 2.0, upward = height / 2.0 - y;
    return unit({right[0] * across + up[0] * upward + ahead[0] * focal, right[1] * across + up[1] * upward + ahead[1] * focal,
                 right[2] * across + up[2] * upward + ahead[2] * focal});
}

std::optional<std::pair<double, double>> OverlapView::pixelOf(const std::array<double, 3>& direction) const
{
    // The inverse of directionAt. A direction at or behind the plane of the lens has no place in a
    // rectilinear view; one in front may still fall outside the view's edges, and callers test for
    // that. With a focal length of 1000 and a width of 800, 10 degrees to the right lands at about
    // x = 576.
    const double z = dot(direction, ahead);
    if (z <= 1e-9)
        return std::nullopt;
    return std::pair(width / 2.0 + focal * dot(direction, right) / z, height / 2.0 - focal * dot(direction, up) / z);
}

double OverlapView::hfovDegrees() const
{
    // A view twice as wide as its focal length spans 90 degrees.
    return 2 * std::atan(width / 2.0 / focal) * kDegrees;
}

std::vector<OverlapView> overlapViews(const ProjectLayout& layout)
{
    std::vector<OverlapView> views;
    if (layout.images.empty() || layout.focalPixels() <= 0)
        return views;
    const double most = std::tan(kMostReachDegrees / kDegrees);
    for (const auto& [a, b] : layout.neighbourStacks()) {
        const std::vector<Vec> shared = sharedDirections(layout, a, b);
        // Such a pair gets no view, so the result can be shorter than neighbourStacks(). Use a
        // view's own `first` and `second`, not its index.
        if (shared.empty())
            continue;
        Vec sum{0, 0, 0};
        for (const Vec& d : shared)
            for (std::size_t k = 0; k < 3; ++k)
                sum[k] += d[k];
        OverlapView view;
        view.first = a;
        view.second = b;
        view.ahead = unit(sum);
        // Level where it can be: the world's up stays up in the view, as in a level ring's pictures.
        Vec right = cross({0, 1, 0}, view.ahead);
        // Looking straight up or down, the world's up gives no sideways direction and the product
        // vanishes. The z axis stands in: looking straight up, right becomes (1,0,0).
        if (dot(right, right) < 1e-12)
            right = cross(view.ahead, {0, 0, 1});
        view.right = unit(right);
        // In this order up points to the world's up side. It needs no scaling, being the product
        // of two perpendicular unit vectors.
        view.up = cross(view.ahead, view.right);
        view.focal = layout.focalPixels();
        double reachAcross = 0, reachUp = 0;
        // The reach is the tangent of the widest angle from the middle, on either side, because
        // the view is symmetric about `ahead`. Directions with no usable tangent are passed over.
        for (const Vec& d : shared) {
            const double z = dot(d, view.ahead);
            if (z <= 1e-6)
                continue;
            reachAcross = std::max(reachAcross, std::abs(dot(d, view.right)) / z);
            reachUp = std::max(reachUp, std::abs(dot(d, view.up)) / z);
        }
        // The grid's last samples lie up to a step inside the overlap's edge.
        const shoot::ProjectImage& image = middleOf(layout, a);
        const double margin = std::max(image.width / double(kGridColumns), image.height / double(kGridRows)) + 2;
        // Half the width is rounded up and doubled, so sizes are even. For a picture of 3200 by
        // 2400 the margin is 102; a focal length of 3000 and a reach of 0.3 then give 2 * (900 +
        // 102) = 2004. The cap limits the reach, and the margin comes on top.
        view.width = 2 * static_cast<int>(std::ceil(view.focal * std::min(reachAcross, most) + margin));
        view.height = 2 * static_cast<int>(std::ceil(view.focal * std::min(reachUp, most) + margin));
        views.push_back(view);
    }
    return views;
}

QImage remapIntoView(const ProjectLayout& layout, const OverlapView& view, int stack, const QImage& picture)
{
    QImage out(view.width, view.height, QImage::Format_ARGB32);
    // Pixels the picture does not reach stay transparent, and those drawn below are opaque, so
    // alpha tells covered from empty.
    out.fill(Qt::transparent);
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    const shoot::ProjectImage& image = middleOf(layout, stack);
    // The layout's geometry holds only at the size it was made for. A null picture or one of
    // another size gives a wholly transparent view, not an error.
    if (source.isNull() || source.width() != image.width || source.height() != image.height)
        return out;
    const int w = source.width(), h = source.height();
    // Goes from each pixel of the view back to the picture, so the drawn area has no holes.
    for (int y = 0; y < view.height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < view.width; ++x) {
            const auto at = layout.pixelOf(stack, view.directionAt(x + 0.5, y + 0.5));
            if (!at)
                continue;
            // From continuous coordinates to the pixels' own, a pixel's centre at a whole number.
            const double sx = at->first - 0.5, sy = at->second - 0.5;
            // Written as a negated test so that a coordinate that is not a number is skipped too,
            // before it is turned into an index.
            if (!(sx >= 0 && sy >= 0 && sx <= w - 1 && sy <= h - 1))
                continue;
            // For sx = 10.25 the fraction is 0.25 and the samples are columns 9 to 12. At the
            // picture's border the missing neighbours repeat the edge pixel through the clamps
            // below.
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const std::array<float, 4> wx = cubicWeights(static_cast<float>(sx - x0));
            const std::array<float, 4> wy = cubicWeights(static_cast<float>(sy - y0));
            float sum[3] = {0, 0, 0};
            for (int j = 0; j < 4; ++j) {
                const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(std::clamp(y0 - 1 + j, 0, h - 1)));
                for (int i = 0; i < 4; ++i) {
                    const QRgb p = line[std::clamp(x0 - 1 + i, 0, w - 1)];
                    const float weight = wx[i] * wy[j];
                    sum[0] += weight * qRed(p);
                    sum[1] += weight * qGreen(p);
                    sum[2] += weight * qBlue(p);
                }
            }
            // The negative cubic weights can carry a sum below 0 or above 255 beside a hard edge,
            // so it is clamped before it is packed.
            const auto byte = [](float v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
            row[x] = qRgba(byte(sum[0]), byte(sum[1]), byte(sum[2]), 255);
        }
    }
    return out;
}

QByteArray overlapViewProject(const OverlapView& view, const QString& firstPicture, const QString& secondPicture)
{
    // Both pictures are already drawn in this view, so they share its size and field of view and
    // sit at yaw, pitch and roll 0.
    const QString hfov = QString::number(view.hfovDegrees(), 'f', 6);
    QByteArray out = "# hugin project file\n#hugin_ptoversion 2\n";
    out += QStringLiteral("p f0 w%1 h%2 v%3 k0 E0 R0 n\"TIFF_m c:LZW\"\nm i0\n\n").arg(view.width).arg(view.height).arg(hfov).toUtf8();
    bool first = true;
    for (const QString& picture : {firstPicture, secondPicture}) {
        // The second picture's field of view is "=0", a link to image 0. The names go in with the
        // last arg call, so a percent sign in one is left alone; they must hold no double quote,
        // which would end the quoted name.
        out += QStringLiteral("i w%1 h%2 f0 v%3 Ra0 Rb0 Rc0 Rd0 Re0 Eev0 Er1 Eb1 r0 p0 y0 TrX0 TrY0 TrZ0 Tpy0 Tpp0 j0 "
                              "a0 b0 c0 d0 e0 g0 t0 Va1 Vb0 Vc0 Vd0 Vx0 Vy0 Vm5 n\"%4\"\n")
                   .arg(view.width).arg(view.height).arg(first ? hfov : QStringLiteral("=0"), picture).toUtf8();
        first = false;
    }
    out += "\nv\n";
    return out;
}

std::vector<ControlPoint> pointsFromView(const ProjectLayout& layout, const OverlapView& view, const std::vector<ControlPoint>& found)
{
    std::vector<ControlPoint> points;
    // A point of the view (Hugin's coordinates) where it lies in a stack's middle picture, in the same coordinates.
    const auto inPicture = [&](int stack, double x, double y) -> std::optional<std::pair<double, double>> {
        // Half a pixel is added to reach continuous coordinates and taken off again on return. A
        // point in the view's margin can fall outside the picture and is dropped.
        const auto at = layout.pixelOf(stack, view.directionAt(x + 0.5, y + 0.5));
        const shoot::ProjectImage& image = middleOf(layout, stack);
        if (!at || !within(image, at->first, at->second))
            return std::nullopt;
        return std::pair(at->first - 0.5, at->second - 0.5);
    };
    for (const ControlPoint& p : found) {
        // Image 0 of the view's project is `first` and image 1 is `second`. A pair found the other
        // way round is swapped, and a pair within one image is dropped.
        const bool forward = p.first == 0 && p.second == 1;
        if (!forward && !(p.first == 1 && p.second == 0))
            continue;
        const auto a = inPicture(view.first, forward ? p.x1 : p.x2, forward ? p.y1 : p.y2);
        const auto b = inPicture(view.second, forward ? p.x2 : p.x1, forward ? p.y2 : p.y1);
        // Kept only when both ends lie in their pictures. The indices written are stack numbers,
        // as in a project with one image per stack, not places in layout.images.
        if (a && b)
            points.push_back({view.first, view.second, a->first, a->second, b->first, b->second});
    }
    return points;
}

}  // namespace quorbel::stitch
