// The simulated camera's world seen through its lens: pictures of neighbouring positions overlap as
// a pinhole says, a picture is the exported world seen through the same lens, and the world's
// range runs from a sun that still clips at 1/4000 s to a shadow that is black there.
// The pinhole maths here is written out on its own, not taken from the renderer.

#include "camera/sim/SceneExport.h"
#include "camera/sim/ShotRenderer.h"
#include "camera/sim/World.h"

#include <QImage>
#include <QPointF>
#include <QTemporaryDir>
#include <QtTest>

#include <ImfRgbaFile.h>
#include <ImathBox.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

using namespace quorbel;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
constexpr std::uint32_t kLargeRaw = 0x00640013;  // a JPEG and a 16-bit linear PNG
constexpr std::uint32_t kSpeed1_4000 = 0x98, kSpeed30s = 0x10, kSpeed1_40 = 0x63;
constexpr std::uint32_t kF5_6 = 0x30, kF22 = 0x50;

// The linear picture (the raw file) of one shot, values 0..1 per channel.
struct Linear {
    int width = 0, height = 0;
    std::vector<float> rgb;
    float at(int x, int y, int c) const { return rgb[(std::size_t(y) * width + x) * 3 + c]; }
    float grey(int x, int y) const { return (at(x, y, 0) + at(x, y, 1) + at(x, y, 2)) / 3.0f; }
};

Linear shoot(double yaw, double pitch, double focal, double scale, std::uint32_t shutter = kSpeed1_40,
             std::uint32_t aperture = kF5_6, ring::LensType lens = ring::LensType::Rectilinear,
             sim::WorldPoint sun = sim::World::sun())
{
    sim::ShotSettings s;
    s.lensType = lens;
    s.sun = sun;
    s.imageQuality = kLargeRaw;
    s.shutterSpeed = shutter;
    s.aperture = aperture;
    s.yawDegrees = yaw;
    s.pitchDegrees = pitch;
    s.focalMm = focal;
    s.taken = QDateTime::currentDateTime();
    const std::atomic<bool> cancel{false};
    QString error;
    const auto files = sim::recordShot(s, 1, scale, cancel, error);
    Linear out;
    if (files.size() != 2)
        return out;
    const QImage raw = QImage::fromData(files[1].content).convertToFormat(QImage::Format_RGBX64);
    out.width = raw.width();
    out.height = raw.height();
    out.rgb.resize(std::size_t(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        const auto* line = reinterpret_cast<const QRgba64*>(raw.constScanLine(y));
        for (int x = 0; x < out.width; ++x) {
            float* p = &out.rgb[(std::size_t(y) * out.width + x) * 3];
            p[0] = line[x].red() / 65535.0f;
            p[1] = line[x].green() / 65535.0f;
            p[2] = line[x].blue() / 65535.0f;
        }
    }
    return out;
}

// Pinhole of a sensor 22.2 mm wide, looking along (yaw, pitch): focal length in pixels, and where
// a direction lands in the picture (x from the left edge, y from the top, in pixel units).
double focalPixels(int width, double focal) { return width * focal / 22.2; }

struct Lens {
    double yaw, pitch, focal;
    int width, height;

    QPointF project(double yawOfPoint, double pitchOfPoint) const
    {
        // The point's direction, turned back by the camera's yaw, then tilted back by its pitch.
        const double dyaw = (yawOfPoint - yaw) * kRad, q = pitchOfPoint * kRad, p = pitch * kRad;
        const double x = std::sin(dyaw) * std::cos(q);
        const double y = std::sin(q);
        const double z = std::cos(dyaw) * std::cos(q);
        const double up = y * std::cos(p) - z * std::sin(p);
        const double ahead = y * std::sin(p) + z * std::cos(p);
        const double f = focalPixels(width, focal);
        return {0.5 * width + f * x / ahead, 0.5 * height - f * up / ahead};
    }
    // The direction seen at a point of the picture, as (yaw, pitch).
    QPointF direction(double column, double row) const
    {
        const double f = focalPixels(width, focal);
        const double cx = (column - 0.5 * width) / f, cy = (0.5 * height - row) / f;
        const double p = pitch * kRad;
        const double y = cy * std::cos(p) + std::sin(p);
        const double z = std::cos(p) - cy * std::sin(p);
        return {yaw + std::atan2(cx, z) / kRad, std::atan2(y, std::hypot(cx, z)) / kRad};
    }
    // Where the vertical line at `yawOfLine` crosses row `row`: its column.
    double columnOfVertical(double yawOfLine, double row) const
    {
        double low = -89.0, high = 89.0;  // rows grow as pitch falls
        for (int i = 0; i < 80; ++i) {
            const double mid = 0.5 * (low + high);
            (project(yawOfLine, mid).y() > row ? low : high) = mid;
        }
        return project(yawOfLine, 0.5 * (low + high)).x();
    }
};

// Centre of the dark post crossing row y, searched within `reach` pixels of `guess`: the mean
// column of the pixels darker than halfway between the post and the sky beside it.
double postColumn(const Linear& p, int y, double guess, int reach)
{
    const int from = std::max(0, int(guess) - reach);
    const int to = std::min(p.width - 1, int(guess) + reach);
    float darkest = 1.0f, brightest = 0.0f;
    for (int x = from; x <= to; ++x) {
        darkest = std::min(darkest, p.grey(x, y));
        brightest = std::max(brightest, p.grey(x, y));
    }
    const float threshold = 0.5f * (darkest + brightest);
    double sum = 0.0;
    int count = 0;
    for (int x = from; x <= to; ++x)
        if (p.grey(x, y) < threshold) {
            sum += x + 0.5;
            ++count;
        }
    return count ? sum / count : -1.0;
}

struct Equirect {
    int width = 0, height = 0;
    std::vector<float> rgb;
};

bool readExr(const QString& path, Equirect& out)
{
    try {
        Imf::RgbaInputFile file(QFile::encodeName(path).constData());
        const Imath::Box2i window = file.dataWindow();
        out.width = window.max.x - window.min.x + 1;
        out.height = window.max.y - window.min.y + 1;
        std::vector<Imf::Rgba> pixels(std::size_t(out.width) * out.height);
        file.setFrameBuffer(pixels.data() - window.min.x - std::ptrdiff_t(window.min.y) * out.width, 1, out.width);
        file.readPixels(window.min.y, window.max.y);
        out.rgb.resize(pixels.size() * 3);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            out.rgb[3 * i] = pixels[i].r;
            out.rgb[3 * i + 1] = pixels[i].g;
            out.rgb[3 * i + 2] = pixels[i].b;
        }
        return true;
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
        return false;
    }
}

// Bilinear look-up of the equirectangular world: yaw -180 at the left edge, pitch 90 at the top.
void lookUp(const Equirect& world, double yaw, double pitch, float rgb[3])
{
    const double fx = (yaw + 180.0) / 360.0 * world.width - 0.5;
    const double fy = (90.0 - pitch) / 180.0 * world.height - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const float tx = float(fx - x0), ty = float(fy - y0);
    auto texel = [&](int x, int y, int c) {
        x = ((x % world.width) + world.width) % world.width;
        y = std::clamp(y, 0, world.height - 1);
        return world.rgb[(std::size_t(y) * world.width + x) * 3 + c];
    };
    for (int c = 0; c < 3; ++c) {
        const float top = texel(x0, y0, c) + (texel(x0 + 1, y0, c) - texel(x0, y0, c)) * tx;
        const float bottom = texel(x0, y0 + 1, c) + (texel(x0 + 1, y0 + 1, c) - texel(x0, y0 + 1, c)) * tx;
        rgb[c] = top + (bottom - top) * ty;
    }
}

double srgb(double linear)
{
    linear = std::clamp(linear, 0.0, 1.0);
    return 255.0 * (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055);
}

}  // namespace

class TestWorld : public QObject {
    Q_OBJECT

private slots:
    // Two neighbouring positions of a ring, the landmark post in their overlap, the camera tilted
    // up so the post stands against the sky: where the world says it stands predicts its column
    // in both pictures, and its column in one predicts its column in the other, within a pixel.
    void neighboursOverlapAsGeometrySays_data()
    {
        QTest::addColumn<double>("focal");
        QTest::addColumn<double>("apart");  // degrees between the two positions
        QTest::addColumn<double>("pitch");
        QTest::newRow("18 mm, 30 degrees apart, level") << 18.0 << 30.0 << 0.0;
        QTest::newRow("18 mm, 30 degrees apart, 5 degrees up") << 18.0 << 30.0 << 5.0;
        QTest::newRow("50 mm, 12 degrees apart, 5 degrees up") << 50.0 << 12.0 << 5.0;
        QTest::newRow("200 mm, 3 degrees apart, 5 degrees up") << 200.0 << 3.0 << 5.0;
    }
    void neighboursOverlapAsGeometrySays()
    {
        QFETCH(double, focal);
        QFETCH(double, apart);
        QFETCH(double, pitch);
        const double postYaw = sim::World::landmarkPost().yawDegrees;
        const Linear a = shoot(postYaw - apart / 2, pitch, focal, 0.2);
        const Linear b = shoot(postYaw + apart / 2, pitch, focal, 0.2);
        QVERIFY(a.width > 0 && b.width > 0);
        const Lens lensA{postYaw - apart / 2, pitch, focal, a.width, a.height};
        const Lens lensB{postYaw + apart / 2, pitch, focal, b.width, b.height};
        // The post is 1.7 degrees wide: the search takes in sky on both sides of it.
        const int reach = int(focalPixels(a.width, focal) * std::tan(1.3 * kRad)) + 3;
        const double halfHeight = std::atan(7.4 / focal) / kRad;  // the sensor is 14.8 mm high
        for (const double above : {0.3 * halfHeight, 0.7 * halfHeight}) {
            const int rowA = int(lensA.project(postYaw, pitch + above).y());
            const int rowB = int(lensB.project(postYaw, pitch + above).y());
            QVERIFY(rowA >= 0 && rowA < a.height && rowB >= 0 && rowB < b.height);
            const double expectedA = lensA.columnOfVertical(postYaw, rowA + 0.5);
            const double expectedB = lensB.columnOfVertical(postYaw, rowB + 0.5);
            const double seenA = postColumn(a, rowA, expectedA, reach);
            const double seenB = postColumn(b, rowB, expectedB, reach);
            QVERIFY2(std::abs(seenA - expectedA) < 1.0, qPrintable(QString("A %1 vs %2").arg(seenA).arg(expectedA)));
            QVERIFY2(std::abs(seenB - expectedB) < 1.0, qPrintable(QString("B %1 vs %2").arg(seenB).arg(expectedB)));
            // From picture A alone: the column seen there gives the post's yaw, which gives B's column.
            const double yawSeen = lensA.direction(seenA, rowA + 0.5).x();
            const double predictedB = lensB.columnOfVertical(yawSeen, rowB + 0.5);
            QVERIFY2(std::abs(seenB - predictedB) < 1.0,
                     qPrintable(QString("B %1, predicted from A %2").arg(seenB).arg(predictedB)));
        }
    }

    // The exported world, looked up through a pinhole at the picture's pixels and exposed as the
    // picture was, gives the picture: the same within the sensor's noise nearly everywhere (sharp
    // edges fall a texel either way).
    void pictureIsTheExportedWorldThroughTheLens_data()
    {
        QTest::addColumn<double>("yaw");
        QTest::addColumn<double>("pitch");
        QTest::addColumn<double>("focal");
        QTest::newRow("the house, 18 mm") << 0.0 << 0.0 << 18.0;
        QTest::newRow("behind, 50 mm") << 170.0 << 0.0 << 50.0;
        QTest::newRow("round the back seam, looking up, 10 mm") << -175.0 << 25.0 << 10.0;
        QTest::newRow("the zenith, 18 mm") << 30.0 << 90.0 << 18.0;
        QTest::newRow("the nadir, 18 mm") << -60.0 << -90.0 << 18.0;
        QTest::newRow("fisheye, level at the house, 8 mm") << 0.0 << 0.0 << -8.0;
        QTest::newRow("fisheye, 45 degrees up, 8 mm") << 120.0 << 45.0 << -8.0;
        QTest::newRow("fisheye, the zenith, 10 mm") << 0.0 << 90.0 << -10.0;
        QTest::newRow("fisheye, the nadir, 8 mm") << 90.0 << -90.0 << -8.0;
    }
    // A negative focal length in the table stands for an equidistant fisheye of that length:
    // a pixel's distance from the centre over the focal length is its angle from the axis.
    void pictureIsTheExportedWorldThroughTheLens()
    {
        QFETCH(double, yaw);
        QFETCH(double, pitch);
        QFETCH(double, focal);
        const bool fisheye = focal < 0;
        focal = std::abs(focal);
        QTemporaryDir dir;
        const QString path = dir.filePath("world.exr");
        QString error;
        QVERIFY2(sim::exportScene(path, 2048, error), qPrintable(error));
        Equirect world;
        QVERIFY(readExr(path, world));
        QCOMPARE(world.width, 2048);
        QCOMPARE(world.height, 1024);

        const Linear picture = shoot(yaw, pitch, focal, 0.1, kSpeed1_40, kF5_6,
                                     fisheye ? ring::LensType::Fisheye : ring::LensType::Rectilinear);
        QVERIFY(picture.width > 0);
        const double f = focalPixels(picture.width, focal);
        const double exposure = (1.0 / 40.0) / (5.6 * 5.6) * sim::kExposureScale;  // ISO 100
        std::vector<double> differences;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                // Camera ray, tilted up by pitch, then turned by yaw.
                double cx = (x + 0.5 - 0.5 * picture.width) / f;
                double cy = (0.5 * picture.height - (y + 0.5)) / f;
                double cz = 1.0;
                if (fisheye) {
                    const double angle = std::hypot(cx, cy);
                    const double scale = angle > 0 ? std::sin(angle) / angle : 1.0;
                    cx *= scale;
                    cy *= scale;
                    cz = std::cos(angle);
                }
                const double p = pitch * kRad, w = yaw * kRad;
                const double ty = cy * std::cos(p) + cz * std::sin(p);
                const double tz = cz * std::cos(p) - cy * std::sin(p);
                const double wx = cx * std::cos(w) + tz * std::sin(w);
                const double wz = tz * std::cos(w) - cx * std::sin(w);
                const double rayYaw = std::atan2(wx, wz) / kRad;
                const double rayPitch = std::atan2(ty, std::hypot(wx, wz)) / kRad;
                float radiance[3];
                lookUp(world, rayYaw, rayPitch, radiance);
                for (int c = 0; c < 3; ++c)
                    differences.push_back(std::abs(srgb(radiance[c] * exposure) - srgb(picture.at(x, y, c))));
            }
        std::sort(differences.begin(), differences.end());
        const double median = differences[differences.size() / 2];
        const double p90 = differences[differences.size() * 9 / 10];
        QVERIFY2(median < 3.0 && p90 < 12.0,
                 qPrintable(QString("8-bit differences: median %1, 90th percentile %2").arg(median).arg(p90)));
    }

    // A 0.5 degree sun that 1/4000 s at f/5.6 still clips and f/22 does not; the open door, the
    // deepest shadow, black at 1/4000 s and clearly lit at 30 s.
    void rangeOfTheWorld_data()
    {
        QTest::addColumn<bool>("sun");  // or the deepest shadow
        QTest::addColumn<std::uint32_t>("shutter");
        QTest::addColumn<std::uint32_t>("aperture");
        QTest::addColumn<bool>("clipped");
        QTest::addColumn<bool>("black");
        QTest::newRow("sun, 1/4000 f/5.6: clipped") << true << kSpeed1_4000 << kF5_6 << true << false;
        QTest::newRow("sun, 1/4000 f/22: not clipped") << true << kSpeed1_4000 << kF22 << false << false;
        QTest::newRow("shadow, 1/4000 f/5.6: black") << false << kSpeed1_4000 << kF5_6 << false << true;
        QTest::newRow("shadow, 30 s f/5.6: not black") << false << kSpeed30s << kF5_6 << false << false;
    }
    void rangeOfTheWorld()
    {
        QFETCH(bool, sun);
        QFETCH(std::uint32_t, shutter);
        QFETCH(std::uint32_t, aperture);
        QFETCH(bool, clipped);
        QFETCH(bool, black);
        const sim::WorldPoint at = sun ? sim::World::sun() : sim::World::deepestShadow();
        const Linear p = shoot(at.yawDegrees, at.pitchDegrees, 18.0, 0.2, shutter, aperture);
        QVERIFY(p.width > 0);
        // The sun's disc is some 3 pixels across here: its centre pixel; the door: 5 x 5 around it.
        const int cx = p.width / 2, cy = p.height / 2;
        if (sun) {
            float least = 1.0f, most = 0.0f;
            for (int c = 0; c < 3; ++c) {
                least = std::min(least, p.at(cx, cy, c));
                most = std::max(most, p.at(cx, cy, c));
            }
            if (clipped)
                QVERIFY2(least == 1.0f, qPrintable(QString("dimmest channel %1").arg(least)));
            else
                QVERIFY2(most < 0.95f && most > 0.1f, qPrintable(QString("brightest channel %1").arg(most)));
            return;
        }
        double sum = 0.0;
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 2; x <= cx + 2; ++x)
                sum += p.grey(x, y);
        const double mean = sum / 25.0;
        if (black)  // nothing above the sensor's own noise, whose floor is 0.0008
            QVERIFY2(mean < 0.002, qPrintable(QString("mean %1").arg(mean)));
        else
            QVERIFY2(srgb(mean) > 100.0 && mean < 0.95, qPrintable(QString("mean %1 of 255").arg(srgb(mean))));
    }

    // A sun placed elsewhere shines there, through either lens, and no longer where it stood.
    void sunShinesWherePlaced_data()
    {
        QTest::addColumn<double>("yaw");
        QTest::addColumn<double>("pitch");
        QTest::addColumn<bool>("fisheye");
        QTest::newRow("high behind, 18 mm") << 160.0 << 70.0 << false;
        QTest::newRow("near the zenith, fisheye 8 mm") << -30.0 << 85.0 << true;
    }
    void sunShinesWherePlaced()
    {
        QFETCH(double, yaw);
        QFETCH(double, pitch);
        QFETCH(bool, fisheye);
        const sim::WorldPoint placed{yaw, pitch};
        const ring::LensType lens = fisheye ? ring::LensType::Fisheye : ring::LensType::Rectilinear;
        const double focal = fisheye ? 8.0 : 18.0;
        const Linear there = shoot(yaw, pitch, focal, 0.2, kSpeed1_4000, kF22, lens, placed);
        const Linear before = shoot(sim::World::sun().yawDegrees, sim::World::sun().pitchDegrees, focal, 0.2,
                                    kSpeed1_4000, kF22, lens, placed);
        QVERIFY(there.width > 0 && before.width > 0);
        const int cx = there.width / 2, cy = there.height / 2;
        float brightest = 0.0f;
        for (int y = cy - 1; y <= cy; ++y)
            for (int x = cx - 1; x <= cx; ++x)
                brightest = std::max(brightest, there.grey(x, y));
        QVERIFY2(brightest > 0.1f, qPrintable(QString("at the placed sun: %1").arg(brightest)));
        QVERIFY2(before.grey(cx, cy) < 0.01f, qPrintable(QString("where the sun stood: %1").arg(before.grey(cx, cy))));
        QCOMPARE(sim::World::instance(placed).sunPlace().yawDegrees, yaw);
        QCOMPARE(sim::World::instance(placed).sunPlace().pitchDegrees, pitch);
    }

    // A pixel holds the share of the sun's disc it covers, as a sensor's does: the light summed
    // round the sun is the same wherever the disc falls between pixels, at any pixel size. Sampled
    // with a hard edge it swung from 0.94 to 1.11 of the disc's light at 4096 wide, and from 0.86
    // to 1.20 where the disc is 3.5 pixels across.
    void sunsLightDoesNotHangOnWhereThePixelsFall_data()
    {
        QTest::addColumn<double>("step");        // degrees a pixel
        QTest::addColumn<double>("tolerance");   // of the light, either way
        QTest::newRow("0.05 degrees") << 0.05 << 0.02;
        QTest::newRow("4096 wide") << 360.0 / 4096 << 0.02;
        QTest::newRow("0.15 degrees: the disc 3.5 pixels across") << 0.15 << 0.04;
    }
    void sunsLightDoesNotHangOnWhereThePixelsFall()
    {
        QFETCH(double, step);
        QFETCH(double, tolerance);
        const sim::World& world = sim::World::instance();
        const sim::WorldPoint sun = sim::World::sun();
        // The light within 1.5 degrees of the sun's centre above the sky 2 to 3 degrees out.
        const auto lightAround = [&](double step, double phaseYaw, double phasePitch) {
            const sim::World::Detail detail = world.detailFor(step);
            const int reach = static_cast<int>(std::ceil(3.0 / step));
            std::vector<double> sky;
            std::vector<std::pair<double, double>> near;   // luminance and solid angle
            for (int j = -reach; j <= reach; ++j)
                for (int i = -reach; i <= reach; ++i) {
                    const double dy = (j + phasePitch) * step, dx = (i + phaseYaw) * step;
                    const double pitch = sun.pitchDegrees + dy;
                    const double across = std::hypot(dx * std::cos(pitch * M_PI / 180), dy);
                    if (across > 3.0 || (across > 1.5 && across < 2.0))
                        continue;
                    const sim::Radiance r = world.radiance(sim::rayFromAngles(sun.yawDegrees + dx, pitch), detail);
                    const double light = r.r + r.g + r.b;
                    if (across >= 2.0)
                        sky.push_back(light);
                    else
                        near.emplace_back(light, std::cos(pitch * M_PI / 180) * step * step);
                }
            std::nth_element(sky.begin(), sky.begin() + std::ptrdiff_t(sky.size() / 2), sky.end());
            double sum = 0;
            for (const auto& [light, solidAngle] : near)
                sum += (light - sky[sky.size() / 2]) * solidAngle;
            return sum;
        };
        const double fine = lightAround(0.01, 0.5, 0.5);
        double least = 1e300, most = 0;
        for (double py : {0.0, 0.25, 0.5, 0.8})
            for (double pp : {0.0, 0.4, 0.5, 0.9}) {
                const double ratio = lightAround(step, py, pp) / fine;
                least = std::min(least, ratio);
                most = std::max(most, ratio);
            }
        QVERIFY2(least >= 1 - tolerance && most <= 1 + tolerance, qPrintable(QStringLiteral("%1 .. %2 of the light").arg(least).arg(most)));
    }
};

QTEST_GUILESS_MAIN(TestWorld)
#include "tst_world.moc"
