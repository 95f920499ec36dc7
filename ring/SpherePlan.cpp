/*
 * Works out where the camera must look to cover a ring or a whole sphere with a given lens.
 * planShoot takes the level count from imageCountForLens, spaces further rows evenly up to the
 * pole, and sizes each row by how far one picture reaches along its band. That reach is measured,
 * not solved by formula: narrowestHalfWidth samples the band, halfWidthAlong searches each circle,
 * and frameSees decides for a single direction. Every refusal returns before the first row is
 * added, so a refused plan has a reason and no positions.
 */
#include "ring/SpherePlan.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace quorbel::ring {

namespace {

constexpr double kRadians = M_PI / 180.0;

using Vec = std::array<double, 3>;

// A unit vector with the third axis pointing up: yaw 0, pitch 0 gives (1, 0, 0), and pitch 90
// gives (0, 0, 1) whatever the yaw, apart from rounding.
Vec direction(double yawDegrees, double pitchDegrees)
{
    const double y = yawDegrees * kRadians;
    const double p = pitchDegrees * kRadians;
    return {std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), std::sin(p)};
}

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// How far (in yaw degrees, each way) the picture of a camera at yaw 0 and `aimPitch` reaches along
// the circle of pitch `pitch`; 180 when it holds the whole circle. The picture holds yaw 0 there.
double halfWidthAlong(double aimPitch, double pitch, double focalMm, LensType type, double stepDegrees)
{
    // Steps outward to the first miss, then halves the gap between the last hit and that miss.
    // Only the unbroken stretch from yaw 0 counts; anything seen again further out is ignored.
    double inside = 0;
    double outside = -1;
    for (double yaw = stepDegrees; yaw < 180.0 + stepDegrees; yaw += stepDegrees) {
        // Clamped so that 180 itself is tested when the step does not divide it: a step of 50
        // tries 50, 100, 150 and 180.
        const double y = std::min(yaw, 180.0);
        if (!frameSees(0, aimPitch, focalMm, type, y, pitch)) {
            outside = y;
            break;
        }
        inside = y;
    }
    if (outside < 0)
        return 180.0;
    // Thirty halvings shrink the gap to about a billionth of the step. The result is the inner
    // side, a yaw known to be on the picture.
    for (int i = 0; i < 30; ++i) {
        const double mid = (inside + outside) / 2;
        (frameSees(0, aimPitch, focalMm, type, mid, pitch) ? inside : outside) = mid;
    }
    return inside;
}

// The narrowest reach of a row's pictures over the band of pitches [low, high] it must hold.
double narrowestHalfWidth(double rowPitch, double low, double high, double focalMm, LensType type)
{
    // Forty steps to the picture's full width on the horizon. The lower limit keeps the step above
    // zero for very long lenses, so the scan moves on.
    const double step = std::max(fieldOfViewDegrees(focalMm, type) / 40.0, 1e-4);
    constexpr int kSamples = 17;
    double narrowest = 180.0;
    for (int i = 0; i < kSamples; ++i) {
        // Dividing by one less than the sample count puts samples on both edges of the band.
        const double pitch = low + (high - low) * i / (kSamples - 1);
        narrowest = std::min(narrowest, halfWidthAlong(rowPitch, pitch, focalMm, type, step));
    }
    return narrowest;
}

QString tooMany(double focalMm, const QString& what)
{
    return QStringLiteral("a %1 mm lens would need more than %2 positions for %3; choose a shorter lens")
        .arg(focalMm, 0, 'g', 6)
        .arg(QLocale(QLocale::English).toString(kMostPlannedPositions), what);
}

}  // namespace

// Turns the direction into the camera's own axes, projects it onto the sensor in mm and compares
// it with the half sizes; a point on the edge counts as seen.
bool frameSees(double aimYaw, double aimPitch, double focalMm, LensType type, double yaw, double pitch)
{
    if (!(focalMm > 0))
        return false;
    const double ay = aimYaw * kRadians;
    // Depends on yaw alone, so it stays defined when the camera aims straight up or down.
    const Vec forward = direction(aimYaw, aimPitch);
    // Held level: the picture's horizontal axis stays in the horizon's plane.
    const Vec right{std::sin(ay), -std::cos(ay), 0.0};
    const Vec up{right[1] * forward[2] - right[2] * forward[1], right[2] * forward[0] - right[0] * forward[2],
                 right[0] * forward[1] - right[1] * forward[0]};
    const Vec d = direction(yaw, pitch);
    const double cx = dot(d, right);
    const double cy = dot(d, up);
    const double cz = dot(d, forward);
    double x = 0;
    double y = 0;
    if (type == LensType::Fisheye) {
        const double off = std::hypot(cx, cy);
        // Guards the division by off. Straight ahead, x and y stay 0 and the point is seen;
        // straight behind has no single place on the picture.
        if (off > 1e-12) {
            const double r = focalMm * std::atan2(off, cz);
            x = r * cx / off;
            y = r * cy / off;
        } else if (cz < 0) {
            return false;
        }
    } else {
        // Without this a direction behind the camera would be projected through the centre and
        // seem to lie on the picture.
        if (!(cz > 1e-12))
            return false;
        x = focalMm * cx / cz;
        y = focalMm * cy / cz;
    }
    return std::abs(x) <= kSensorHalfWidthMm && std::abs(y) <= kSensorHalfHeightMm;
}

// The level row counts too; only the two pole rows, at exactly 90 degrees up or down, are left
// out.
int ShootPlan::ringRowCount() const
{
    return static_cast<int>(std::count_if(rowPitches.begin(), rowPitches.end(),
                                          [](double p) { return std::abs(p) < 90.0; }));
}

QString ShootPlan::summary() const
{
    if (!isValid())
        return QStringLiteral("No plan: %1").arg(refusal);
    if (kind == PanoramaKind::Ring)
        return QStringLiteral("Ring: %1 positions").arg(positionCount());
    const int rows = ringRowCount();
    QString text = QStringLiteral("Whole sphere: %1 positions in %2 %3")
                       .arg(positionCount())
                       .arg(rows)
                       .arg(rows == 1 ? QStringLiteral("row") : QStringLiteral("rows"));
    if (zenith && nadir)
        text += QStringLiteral(", zenith and nadir");
    else if (zenith)
        text += QStringLiteral(", zenith");
    else if (nadir)
        text += QStringLiteral(", nadir");
    return text;
}

// These words also stand in itemLabels in res/Templates.cpp; change both together.
QString panoramaKindName(PanoramaKind kind)
{
    return kind == PanoramaKind::WholeSphere ? QStringLiteral("Whole sphere") : QStringLiteral("Ring");
}

QString lensTypeName(LensType type)
{
    return type == LensType::Fisheye ? QStringLiteral("Fisheye") : QStringLiteral("Rectilinear");
}

ShootPlan planShoot(PanoramaKind kind, double focalMm, LensType type)
{
    ShootPlan plan;
    plan.kind = kind;
    plan.lensType = type;
    plan.focalMm = focalMm;
    // Written as a negation so that NaN is refused as well.
    if (!(focalMm > 0)) {
        plan.refusal = QStringLiteral("a lens of %1 mm sees nothing; enter the lens's focal length in mm, more than 0")
                           .arg(std::isfinite(focalMm) ? QString::number(focalMm, 'g', 6) : QStringLiteral("no"));
        return plan;
    }
    // The lens field has always been read as whole millimetres.
    const int levelCount = imageCountForLens(static_cast<int>(std::min(focalMm, static_cast<double>(INT_MAX))),
                                             kPlanOverlap);
    if (levelCount > kMostPlannedPositions) {
        plan.refusal = tooMany(focalMm, kind == PanoramaKind::Ring ? QStringLiteral("a ring")
                                                                   : QStringLiteral("the whole sphere"));
        return plan;
    }

    // Must be called in shooting order, because the row index is the number of rows added so far.
    // At a pole yaw has no meaning and is set to 0.
    const auto addRow = [&plan](double pitch, int count) {
        const int row = static_cast<int>(plan.rowPitches.size());
        plan.rowPitches.push_back(pitch);
        for (int i = 0; i < count; ++i)
            plan.positions.push_back({std::abs(pitch) >= 90.0 ? 0.0 : yawOfPosition(i, count), pitch, row});
    };

    if (kind == PanoramaKind::Ring) {
        addRow(0.0, levelCount);
        return plan;
    }

    const double overlap = kPlanOverlap;
    const double vertical = fieldOfViewDegrees(focalMm, type, kSensorHalfHeightMm);
    const double widest = vertical * (1.0 - overlap);
    // A picture that holds the pole with room to spare leaves no need for rows or poles.
    const bool levelHoldsPoles = vertical / 2 * (1.0 - overlap) >= 90.0;

    // Rows evenly spaced from the horizon to the pole, as few as keep each gap within `widest`;
    // one more whenever the level ring would not hold its own band.
    int rowsAbove = levelHoldsPoles ? 0 : static_cast<int>(std::ceil(90.0 / widest)) - 1;
    std::vector<int> counts;
    while (!levelHoldsPoles) {
        // Refuses before the costly measuring, and also ends the loop, since rowsAbove grows with
        // each retry.
        if (2 * rowsAbove + 1 + 2 + levelCount > kMostPlannedPositions) {
            plan.refusal = tooMany(focalMm, QStringLiteral("the whole sphere"));
            return plan;
        }
        // An 18 mm rectilinear lens sees about 44.7 degrees vertically, so widest is about 40.2;
        // that gives two rows above the horizon, 30 degrees apart.
        const double spacing = 90.0 / (rowsAbove + 1);
        // The level count is fixed by the lens, so a gap between its pictures can only be cured by
        // more rows, which narrow the band. The upper half of the band suffices, as the level
        // picture is symmetric about the horizon.
        if (narrowestHalfWidth(0.0, 0.0, spacing / 2, focalMm, type) * 2 * (1.0 - overlap) < 360.0 / levelCount) {
            ++rowsAbove;
            continue;
        }
        counts.clear();
        // Starts with the level ring and both poles; each row then counts twice, for its mirror
        // below.
        int total = levelCount + 2;
        for (int j = 1; j <= rowsAbove; ++j) {
            const double pitch = spacing * j;
            const double reach = narrowestHalfWidth(pitch, pitch - spacing / 2, pitch + spacing / 2, focalMm, type);
            // A reach of 30 degrees each way gives 360 / 54 = 6.67, so 7 positions. The tiny
            // subtraction absorbs rounding noise just above a whole number.
            const int count = std::max(1, static_cast<int>(std::ceil(360.0 / (2 * reach * (1.0 - overlap)) - 1e-9)));
            counts.push_back(count);
            total += 2 * count;
            if (total > kMostPlannedPositions) {
                plan.refusal = tooMany(focalMm, QStringLiteral("the whole sphere"));
                return plan;
            }
        }
        break;
    }

    addRow(0.0, levelCount);
    const double spacing = 90.0 / (rowsAbove + 1);
    for (int j = 1; j <= rowsAbove; ++j)
        addRow(spacing * j, counts[static_cast<size_t>(j - 1)]);
    plan.zenith = !levelHoldsPoles;
    if (plan.zenith)
        addRow(90.0, 1);
    // Mirrors the upper rows, starting again nearest the horizon and reusing their counts.
    for (int j = 1; j <= rowsAbove; ++j)
        addRow(-spacing * j, counts[static_cast<size_t>(j - 1)]);
    plan.nadir = !levelHoldsPoles;
    if (plan.nadir)
        addRow(-90.0, 1);
    return plan;
}

}  // namespace quorbel::ring
