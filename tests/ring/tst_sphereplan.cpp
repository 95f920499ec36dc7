// The plan of a shoot: a ring is the level ring as always; a whole sphere leaves no direction
// unseen and every picture overlaps its neighbours, checked here with the lens's own projection,
// worked out afresh, over thousands of directions.

#include "ring/SpherePlan.h"

#include <QtTest>

#include <array>
#include <cmath>

using namespace quorbel;

namespace {

using Vec = std::array<double, 3>;
constexpr double kRad = M_PI / 180.0;

Vec unit(double yawDeg, double pitchDeg)
{
    return {std::cos(pitchDeg * kRad) * std::cos(yawDeg * kRad), std::cos(pitchDeg * kRad) * std::sin(yawDeg * kRad),
            std::sin(pitchDeg * kRad)};
}

// The camera's axes for a level, landscape camera aimed at a planned position: forward, right, up.
struct Camera {
    Vec forward, right, up;
    double focalMm;
    ring::LensType type;

    Camera(const ring::PlannedPosition& p, double f, ring::LensType t) : focalMm(f), type(t)
    {
        forward = unit(p.yawDegrees, p.pitchDegrees);
        right = {std::sin(p.yawDegrees * kRad), -std::cos(p.yawDegrees * kRad), 0};
        up = {right[1] * forward[2] - right[2] * forward[1], right[2] * forward[0] - right[0] * forward[2],
              right[0] * forward[1] - right[1] * forward[0]};
    }

    // Where a direction lands on the sensor, in mm from its centre; false when behind the lens.
    bool project(const Vec& d, double& x, double& y) const
    {
        const double cx = d[0] * right[0] + d[1] * right[1] + d[2] * right[2];
        const double cy = d[0] * up[0] + d[1] * up[1] + d[2] * up[2];
        const double cz = d[0] * forward[0] + d[1] * forward[1] + d[2] * forward[2];
        if (type == ring::LensType::Rectilinear) {
            if (cz <= 0)
                return false;
            x = focalMm * cx / cz;
            y = focalMm * cy / cz;
            return true;
        }
        const double off = std::sqrt(cx * cx + cy * cy);
        const double theta = std::acos(std::clamp(cz, -1.0, 1.0));
        x = off > 0 ? focalMm * theta * cx / off : 0;
        y = off > 0 ? focalMm * theta * cy / off : 0;
        return true;
    }
    bool sees(const Vec& d) const
    {
        double x = 0, y = 0;
        return project(d, x, y) && std::abs(x) <= ring::kSensorWidthMm / 2 && std::abs(y) <= ring::kSensorHeightMm / 2;
    }
    // The direction that lands on a point of the sensor.
    Vec through(double x, double y) const
    {
        double cx = x, cy = y, cz = focalMm;
        if (type == ring::LensType::Fisheye) {
            const double r = std::hypot(x, y);
            const double theta = r / focalMm;
            cx = r > 0 ? std::sin(theta) * x / r : 0;
            cy = r > 0 ? std::sin(theta) * y / r : 0;
            cz = std::cos(theta);
        }
        Vec d;
        for (int i = 0; i < 3; ++i)
            d[static_cast<size_t>(i)] = cx * right[static_cast<size_t>(i)] + cy * up[static_cast<size_t>(i)]
                                        + cz * forward[static_cast<size_t>(i)];
        return d;
    }
};

// The share of picture a's points (a grid over its sensor) that picture b also holds.
double overlapShare(const Camera& a, const Camera& b)
{
    int shared = 0, all = 0;
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 14; ++j) {
            ++all;
            const Vec d = a.through(-ring::kSensorWidthMm / 2 + ring::kSensorWidthMm * i / 20,
                                    -ring::kSensorHeightMm / 2 + ring::kSensorHeightMm * j / 14);
            shared += b.sees(d) ? 1 : 0;
        }
    return static_cast<double>(shared) / all;
}

}  // namespace

Q_DECLARE_METATYPE(ring::LensType)

class TestSpherePlan : public QObject {
    Q_OBJECT

private slots:
    void ringIsTheLevelRing_data()
    {
        QTest::addColumn<double>("focalMm");
        QTest::addColumn<int>("count");
        QTest::newRow("10 mm") << 10.0 << 8;
        QTest::newRow("18 mm") << 18.0 << 12;
        QTest::newRow("18.7 mm reads as 18") << 18.7 << 12;
        QTest::newRow("50 mm") << 50.0 << 32;
    }
    void ringIsTheLevelRing()
    {
        QFETCH(double, focalMm);
        QFETCH(int, count);
        for (const auto type : {ring::LensType::Rectilinear, ring::LensType::Fisheye}) {
            const ring::ShootPlan plan = ring::planShoot(ring::PanoramaKind::Ring, focalMm, type);
            QVERIFY(plan.isValid());
            QCOMPARE(plan.positionCount(), count);
            QCOMPARE(plan.rowPitches, std::vector<double>{0.0});
            QVERIFY(!plan.zenith && !plan.nadir);
            for (int k = 0; k < count; ++k) {
                QCOMPARE(plan.positions[static_cast<size_t>(k)].yawDegrees, ring::yawOfPosition(k, count));
                QCOMPARE(plan.positions[static_cast<size_t>(k)].pitchDegrees, 0.0);
                QCOMPARE(plan.positions[static_cast<size_t>(k)].row, 0);
            }
            QCOMPARE(plan.summary(), QStringLiteral("Ring: %1 positions").arg(count));
        }
    }

    // Every direction of the sphere is seen by at least one planned picture; every picture shares
    // a good part of itself with its neighbours in its row and with one in each row beside it.
    void sphereIsWholeAndOverlaps_data()
    {
        QTest::addColumn<double>("focalMm");
        QTest::addColumn<ring::LensType>("type");
        QTest::addColumn<int>("most");
        QTest::newRow("rectilinear 10 mm") << 10.0 << ring::LensType::Rectilinear << 30;
        QTest::newRow("rectilinear 18 mm") << 18.0 << ring::LensType::Rectilinear << 50;
        QTest::newRow("rectilinear 50 mm") << 50.0 << ring::LensType::Rectilinear << 200;
        // A fisheye: a handful around, a zenith and a nadir, not dozens.
        QTest::newRow("fisheye 8 mm") << 8.0 << ring::LensType::Fisheye << 12;
        QTest::newRow("fisheye 10 mm") << 10.0 << ring::LensType::Fisheye << 20;
    }
    void sphereIsWholeAndOverlaps()
    {
        QFETCH(double, focalMm);
        QFETCH(ring::LensType, type);
        QFETCH(int, most);
        const ring::ShootPlan plan = ring::planShoot(ring::PanoramaKind::WholeSphere, focalMm, type);
        QVERIFY2(plan.isValid(), qPrintable(plan.refusal));
        QVERIFY2(plan.positionCount() <= most, qPrintable(plan.summary()));
        QVERIFY(plan.zenith && plan.nadir);

        // The level ring first, as a ring shoot has it; then up, the zenith, down, the nadir.
        const ring::ShootPlan levelRing = ring::planShoot(ring::PanoramaKind::Ring, focalMm, type);
        for (int k = 0; k < levelRing.positionCount(); ++k) {
            QCOMPARE(plan.positions[static_cast<size_t>(k)].yawDegrees, levelRing.positions[static_cast<size_t>(k)].yawDegrees);
            QCOMPARE(plan.positions[static_cast<size_t>(k)].pitchDegrees, 0.0);
        }
        int lastRow = 0;
        for (const auto& p : plan.positions) {
            QVERIFY(p.row == lastRow || p.row == lastRow + 1);
            lastRow = p.row;
            QCOMPARE(p.pitchDegrees, plan.rowPitches[static_cast<size_t>(p.row)]);
        }
        QCOMPARE(plan.rowPitches.front(), 0.0);
        const auto zenithAt = std::find(plan.rowPitches.begin(), plan.rowPitches.end(), 90.0);
        QVERIFY(zenithAt != plan.rowPitches.end());
        QVERIFY(std::all_of(plan.rowPitches.begin() + 1, zenithAt, [](double p) { return p > 0 && p < 90; }));
        QVERIFY(std::all_of(zenithAt + 1, plan.rowPitches.end() - 1, [](double p) { return p < 0 && p > -90; }));
        QCOMPARE(plan.rowPitches.back(), -90.0);
        const size_t rows = plan.rowPitches.size() - 2;
        QCOMPARE(plan.summary(), QStringLiteral("Whole sphere: %1 positions in %2 %3, zenith and nadir")
                                     .arg(plan.positionCount())
                                     .arg(rows)
                                     .arg(rows == 1 ? "row" : "rows"));

        std::vector<Camera> cameras;
        for (const auto& p : plan.positions)
            cameras.emplace_back(p, focalMm, type);

        // Coverage: a Fibonacci lattice of directions spreads evenly over the sphere, poles included.
        constexpr int kDirections = 6000;
        const double golden = M_PI * (3.0 - std::sqrt(5.0));
        for (int i = 0; i < kDirections; ++i) {
            const double z = 1.0 - 2.0 * (i + 0.5) / kDirections;
            const double r = std::sqrt(1.0 - z * z);
            const Vec d{r * std::cos(golden * i), r * std::sin(golden * i), z};
            const bool seen = std::any_of(cameras.begin(), cameras.end(), [&](const Camera& c) { return c.sees(d); });
            QVERIFY2(seen, qPrintable(QStringLiteral("no picture of %1 sees yaw %2, pitch %3")
                                          .arg(plan.summary())
                                          .arg(std::atan2(d[1], d[0]) / kRad, 0, 'f', 2)
                                          .arg(std::asin(z) / kRad, 0, 'f', 2)));
        }
        for (const int poleZ : {1, -1}) {
            const Vec pole{0, 0, static_cast<double>(poleZ)};
            QVERIFY(std::any_of(cameras.begin(), cameras.end(), [&](const Camera& c) { return c.sees(pole); }));
        }

        // Overlap: with both neighbours in the row, and with some picture of each neighbouring row
        // (rows sorted by pitch, the zenith and the nadir included).
        constexpr double kLeast = 0.05;
        std::vector<double> byPitch = plan.rowPitches;
        std::sort(byPitch.begin(), byPitch.end());
        for (size_t a = 0; a < plan.positions.size(); ++a) {
            const auto& p = plan.positions[a];
            std::vector<size_t> row;
            for (size_t b = 0; b < plan.positions.size(); ++b)
                if (plan.positions[b].row == p.row)
                    row.push_back(b);
            if (row.size() > 1) {
                const size_t at = static_cast<size_t>(std::find(row.begin(), row.end(), a) - row.begin());
                for (const size_t n : {row[(at + 1) % row.size()], row[(at + row.size() - 1) % row.size()]})
                    QVERIFY2(overlapShare(cameras[a], cameras[n]) >= kLeast,
                             qPrintable(QStringLiteral("positions %1 and %2 barely overlap").arg(a + 1).arg(n + 1)));
            }
            const auto here = std::find(byPitch.begin(), byPitch.end(), p.pitchDegrees) - byPitch.begin();
            for (const auto beside : {here - 1, here + 1}) {
                if (beside < 0 || beside >= static_cast<long>(byPitch.size()))
                    continue;
                const double pitch = byPitch[static_cast<size_t>(beside)];
                double best = 0;
                for (size_t b = 0; b < plan.positions.size(); ++b)
                    if (plan.positions[b].pitchDegrees == pitch)
                        best = std::max(best, overlapShare(cameras[a], cameras[b]));
                QVERIFY2(best >= kLeast, qPrintable(QStringLiteral("position %1 barely overlaps the row at %2°")
                                                        .arg(a + 1)
                                                        .arg(pitch)));
            }
        }
    }

    // No lens, or a lens so long the sphere would take more than 1,000 pictures: no plan, and why.
    void refusals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("focalMm");
        QTest::addColumn<QString>("reasonHolds");
        QTest::newRow("no lens") << 1 << 0.0 << "more than 0";
        QTest::newRow("negative lens") << 0 << -18.0 << "more than 0";
        QTest::newRow("not a number") << 1 << std::nan("") << "more than 0";
        QTest::newRow("a sphere at 200 mm") << 1 << 200.0 << "more than 1,000 positions";
        QTest::newRow("a ring at 2000 mm") << 0 << 2000.0 << "more than 1,000 positions";
        QTest::newRow("an endless lens") << 1 << 1e300 << "more than 1,000 positions";
    }
    void refusals()
    {
        QFETCH(int, kind);
        QFETCH(double, focalMm);
        QFETCH(QString, reasonHolds);
        const ring::ShootPlan plan = ring::planShoot(static_cast<ring::PanoramaKind>(kind), focalMm, ring::LensType::Rectilinear);
        QVERIFY(!plan.isValid());
        QVERIFY2(plan.refusal.contains(reasonHolds), qPrintable(plan.refusal));
        QVERIFY(plan.positions.empty());
    }
};

QTEST_GUILESS_MAIN(TestSpherePlan)
#include "tst_sphereplan.moc"
