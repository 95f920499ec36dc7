// A small ring shot by the simulated camera made into a panorama with Hugin's real tools,
// measured against the world as the program exports it: features where they belong, radiance right after one global scale,
// linear in every decile of the truth's brightness the bracket exposes, the sun's energy kept, the camera's response measured,
// no seam where neighbouring frames meet. Skipped where Hugin's tools are not installed.

#include "PanoramaTruth.h"
#include "stitch/ChildSteps.h"
#include "stitch/ExrValues.h"
#include "stitch/ToneLevels.h"
#include "stitch/KeptResponse.h"
#include "stitch/PanoramaMaker.h"
#include "stitch/PanoramaTags.h"

#include <QTemporaryDir>
#include <QtTest>

#include <ImfEnvmapAttribute.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>

#include <exiv2/exiv2.hpp>

using namespace quorbel;

namespace {

// The brightness of a JPEG's covered pixels (any channel above 0; no picture covers the rest):
// the value below which each share of them lies, and the share at white.
struct JpegBrightness {
    int darkestDecile = 0;
    int median = 0;
    double white = 0;
};

JpegBrightness jpegBrightness(const QString& path)
{
    const QImage image = QImage(path).convertToFormat(QImage::Format_RGB888);
    std::vector<int> luma;
    qint64 white = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
            if (std::max({r, g, b}) == 0)
                continue;
            white += std::max({r, g, b}) >= 254;
            luma.push_back(int(std::lround(0.2126 * r + 0.7152 * g + 0.0722 * b)));
        }
    }
    if (luma.empty())
        return {};
    std::sort(luma.begin(), luma.end());
    return {luma[luma.size() / 10], luma[luma.size() / 2], double(white) / double(luma.size())};
}

// How far a seam may show where neighbouring frames meet, in stops (see truth::seamSteps): in
// luminance and in colour, the step nine rows in ten of each seam stay within that the truth
// does not have. Measured at most 0.27 and 0.08 over the ring's cases; a seam of a stop put in
// reads 0.55 to 1.0, one of half a stop of green 0.35 to 0.49 in colour, where the world is smooth.
constexpr double kSeamLuminanceStops = 0.5;
constexpr double kSeamColourStops = 0.2;

// Each seam of `ring` in `made`, one line each; `shows` when any passes the limits.
QStringList seamLines(const truth::FloatImage& made, const truth::FloatImage& expected, const shoot::Panorama& ring,
                      double band, const std::vector<double>& exposures, bool& shows)
{
    QStringList lines;
    shows = false;
    for (const truth::Seam& seam : truth::levelSeams(ring)) {
        const truth::SeamSteps s = truth::seamSteps(made, expected, seam, band, exposures);
        shows = shows || s.luminance > kSeamLuminanceStops || s.colour > kSeamColourStops;
        lines << QStringLiteral("seam at yaw %1: %2 rows, luminance %3 stops, colour %4 stops")
                     .arg(seam.yawDegrees, 6, 'f', 1).arg(s.rows).arg(s.luminance, 0, 'f', 2).arg(s.colour, 0, 'f', 2);
    }
    return lines;
}

}  // namespace

class TestPanoramaTruth : public QObject {
    Q_OBJECT

private slots:
    // The tags alone, on a small panorama JPEG and EXR beside a frame the simulated camera shot:
    // the JPEG takes the frame's Exif and the photo-sphere tags, the EXR the latitude-longitude
    // map, the date and the camera. A JPEG Exiv2 cannot read is said, not written over.
    void panoramaFilesCarryTheirTags()
    {
        QTemporaryDir dir;
        QString error;
        const shoot::Panorama ring = truth::shootRing(QDir(dir.path()), 6, 10, 0.05, {truth::fiveSlots().at(2)}, {0}, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString frame = QDir(dir.path()).filePath(ring.sets.front().pictures.front().fileName);
        try {  // the ring's frames carry no time; a camera's do
            auto stamped = Exiv2::ImageFactory::open(QFile::encodeName(frame).toStdString());
            stamped->readMetadata();
            stamped->exifData()["Exif.Photo.DateTimeOriginal"] = std::string("2026:12:14 11:35:14");
            stamped->writeMetadata();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        const QString jpegPath = dir.filePath("pano.jpg"), exrPath = dir.filePath("pano_hdr.exr");
        QVERIFY(QImage(64, 32, QImage::Format_RGB32).save(jpegPath, "JPEG"));
        {
            Imf::RgbaOutputFile out(QFile::encodeName(exrPath).constData(), Imf::Header(64, 32), Imf::WRITE_RGB);
            std::vector<Imf::Rgba> pixels(64 * 32, Imf::Rgba(0.5f, 0.5f, 0.5f));
            out.setFrameBuffer(pixels.data(), 1, 64);
            out.writePixels(32);
        }
        QVERIFY2(stitch::tagPanoramaJpeg(jpegPath, frame, error), qPrintable(error));
        const stitch::ShotTags shot = stitch::shotTagsOf(frame);
        stitch::FalseValues found;
        QVERIFY2(stitch::clampFalseValues(exrPath, found, error, [&shot](Imf::Header& h) { stitch::tagPanoramaExr(h, shot); }),
                 qPrintable(error));
        try {
            auto base = Exiv2::ImageFactory::open(QFile::encodeName(frame).toStdString());
            base->readMetadata();
            auto jpeg = Exiv2::ImageFactory::open(QFile::encodeName(jpegPath).toStdString());
            jpeg->readMetadata();
            const auto exif = [](Exiv2::Image& image, const char* key) {
                const auto it = image.exifData().findKey(Exiv2::ExifKey(key));
                return it == image.exifData().end() ? QString() : QString::fromStdString(it->toString());
            };
            const auto xmp = [&jpeg](const char* key) {
                const auto it = jpeg->xmpData().findKey(Exiv2::XmpKey(key));
                return it == jpeg->xmpData().end() ? QString() : QString::fromStdString(it->toString());
            };
            for (const char* key : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.DateTimeOriginal", "Exif.Photo.FocalLength",
                                    "Exif.Photo.ExposureTime"}) {
                QVERIFY2(!exif(*base, key).isEmpty(), key);
                QCOMPARE(exif(*jpeg, key), exif(*base, key));
            }
            QCOMPARE(exif(*jpeg, "Exif.Photo.PixelXDimension"), QString("64"));
            QCOMPARE(exif(*jpeg, "Exif.Photo.PixelYDimension"), QString("32"));
            QCOMPARE(xmp("Xmp.GPano.ProjectionType"), QString("equirectangular"));
            QCOMPARE(xmp("Xmp.GPano.UsePanoramaViewer"), QString("True"));
            QCOMPARE(xmp("Xmp.GPano.FullPanoWidthPixels"), QString("64"));
            QCOMPARE(xmp("Xmp.GPano.FullPanoHeightPixels"), QString("32"));
            QCOMPARE(xmp("Xmp.GPano.CroppedAreaImageWidthPixels"), QString("64"));
            QCOMPARE(xmp("Xmp.GPano.CroppedAreaImageHeightPixels"), QString("32"));
            QCOMPARE(xmp("Xmp.GPano.CroppedAreaLeftPixels"), QString("0"));
            QCOMPARE(xmp("Xmp.GPano.CroppedAreaTopPixels"), QString("0"));

            Imf::InputFile exr(QFile::encodeName(exrPath).constData());
            QVERIFY(Imf::hasEnvmap(exr.header()));
            QCOMPARE(Imf::envmap(exr.header()), Imf::ENVMAP_LATLONG);
            QVERIFY(Imf::hasCapDate(exr.header()));
            QCOMPARE(QString::fromStdString(Imf::capDate(exr.header())), QString("2026:12:14 11:35:14"));
            for (const auto& [name, key] : {std::pair{"cameraMake", "Exif.Image.Make"}, std::pair{"cameraModel", "Exif.Image.Model"}}) {
                const auto* attribute = exr.header().findTypedAttribute<Imf::StringAttribute>(name);
                QVERIFY2(attribute, name);
                QCOMPARE(QString::fromStdString(attribute->value()), exif(*base, key));
            }
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }

        // Not a JPEG (a stand-in's output): said, and the file left as it is.
        QFile odd(dir.filePath("odd.jpg"));
        QVERIFY(odd.open(QIODevice::WriteOnly));
        odd.write("layer");
        odd.close();
        error.clear();
        QVERIFY(!stitch::tagPanoramaJpeg(dir.filePath("odd.jpg"), frame, error));
        QVERIFY(!error.isEmpty());
        QVERIFY(odd.open(QIODevice::ReadOnly));
        QCOMPARE(odd.readAll(), QByteArray("layer"));
    }

    // The camera's JPEGs by picture style: the response is measured from the brackets, and the
    // curve measured is checked against the one the simulated camera wrote them with.
    void smallRingMatchesTheWorld_data()
    {
        QTest::addColumn<int>("tone");
        QTest::addColumn<int>("spacing");        // stops between the five frames
        QTest::addColumn<int>("shortest");       // the shortest frame's shutter code
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<bool>("sun");           // the sun is in view
        QTest::addColumn<int>("leastCounted");   // deciles of the truth's brightness the bracket exposes, at least
        QTest::addColumn<bool>("seamsTell");     // a seam put in at the overlaps' middles shows (see below)
        QTest::addColumn<bool>("curveHeld");     // the curve measured lies within a quarter stop of the camera's
        const QList<int> ring{0, 1, 2, 3, 4, 5};
        // Each a bracket the check calls sound (asserted below). Five frames 1 or 2 stops apart
        // cannot hold both this world's sun and its deep shade, so those hold the two views
        // without either; there the truth's darker deciles lie below what the comparison counts
        // as exposed (a fiftieth of white), though above the check's black. The filmic curve's
        // toe writes more of the shade black: its brackets start a stop longer, where the check
        // calls them sound.
        // The sRGB brackets 1 and 2 stops apart leave the views' darker half to their longest
        // frames, and the curve measured from them strays up to 0.55 stops above mid grey (0.15
        // and 0.23 stops from brackets a stop longer); the light of what they expose stays within
        // a tenth of a stop.
        QTest::newRow("sRGB, 3 stops apart") << int(sim::Tone::Srgb) << 3 << 0x98 << ring << true << 8 << true << true;
        QTest::newRow("filmic, 3 stops apart") << int(sim::Tone::Filmic) << 3 << 0x98 << ring << true << 8 << true << true;
        QTest::newRow("sRGB, 2 stops apart") << int(sim::Tone::Srgb) << 2 << 0x98 << QList<int>{2, 3} << false << 3 << false << false;
        QTest::newRow("sRGB, 1 stop apart") << int(sim::Tone::Srgb) << 1 << 0x78 << QList<int>{2, 3} << false << 3 << false << false;
        QTest::newRow("filmic, 2 stops apart") << int(sim::Tone::Filmic) << 2 << 0x90 << QList<int>{2, 3} << false << 5 << false << true;
        QTest::newRow("filmic, 1 stop apart") << int(sim::Tone::Filmic) << 1 << 0x70 << QList<int>{2, 3} << false << 5 << false << true;
    }
    void smallRingMatchesTheWorld()
    {
        QFETCH(int, tone);
        QFETCH(int, spacing);
        QFETCH(int, shortest);
        QFETCH(QList<int>, positions);
        QFETCH(bool, sun);
        QFETCH(int, leastCounted);
        QFETCH(bool, seamsTell);
        QFETCH(bool, curveHeld);
        if (!stitch::ToolFinder().missingLine(stitch::PanoramaMaker::tools()).isEmpty())
            QSKIP("Hugin's tools are not installed (Debian packages hugin-tools, enblend, enfuse)");
        QTemporaryDir dir;
        dir.setAutoRemove(!qEnvironmentVariableIsSet("QUORBEL_KEEP"));
        qInfo("%s", qPrintable(dir.path()));
        // Short enough a lens that a level ring of six holds the sun, 12 degrees up, in one view.
        const double focal = 10;
        const std::vector<truth::Frame> frames = truth::fiveSlotsApart(spacing, std::uint32_t(shortest));
        QString error;
        const shoot::Panorama ring = truth::shootRing(QDir(dir.path()), 6, focal, 0.2, frames,
                                                      std::vector<int>(positions.begin(), positions.end()), error, sim::Tone(tone));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QStringList check = truth::bracketCheck(QDir(dir.path()), ring);
        for (const QString& line : check)
            qInfo("bracket check: %s", qPrintable(line));
        // The filmic curve's shoulder writes the sun's core at 255 even unclipped, which the check takes as clipped.
        if (tone == int(sim::Tone::Srgb) || !sun)
            QVERIFY2(check.isEmpty(), qPrintable(check.join(QLatin1Char('\n'))));

        // The camera's response is kept where the test can read it, never in the user's folder.
        const QString responses = QDir(dir.path()).filePath(QStringLiteral("responses"));
        qputenv("QUORBEL_RESPONSE_DIR", QFile::encodeName(responses));
        stitch::PanoramaMaker maker;
        QStringList log;
        std::optional<stitch::PanoramaResult> result;
        connect(&maker, &stitch::PanoramaMaker::logLine, this, [&log](const QString& l) { log << l; });
        connect(&maker, &stitch::PanoramaMaker::finished, this, [&result](const stitch::PanoramaResult& r) { result = r; });
        QElapsedTimer clock;
        clock.start();
        connect(&maker, &stitch::PanoramaMaker::progress, this, [&clock](const QString& step, int) {
            if (qEnvironmentVariableIsSet("QUORBEL_STEPS"))
                qInfo("%6.1f s  %s", clock.elapsed() / 1000.0, qPrintable(step));
        });
        QVERIFY(maker.start(ring, dir.path()));
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 600000);
        QVERIFY2(result->outcome == stitch::PanoramaResult::Outcome::Made, qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY(!result->thumbnail.isNull());

        // No light is negative, and every value is a number: beside the sun the remapper's kernel rings.
        stitch::FalseValues falseValues;
        QVERIFY2(stitch::countFalseValues(result->hdrPath, falseValues, error), qPrintable(error));
        QVERIFY2(falseValues.total() == 0, qPrintable(QStringLiteral("%1 negative, %2 NaN, %3 infinite values")
                                                          .arg(falseValues.negative).arg(falseValues.notANumber)
                                                          .arg(falseValues.infinite)));
        // Both files tell viewers what they hold: the JPEG the base frame's Exif and the
        // photo-sphere tags, the EXR a latitude-longitude map with the camera (these frames
        // carry no time; see panoramaFilesCarryTheirTags).
        const QString baseFrame = QDir(dir.path()).filePath(ring.sets.front().pictures.at(2).fileName);
        try {
            auto base = Exiv2::ImageFactory::open(QFile::encodeName(baseFrame).toStdString());
            base->readMetadata();
            auto jpeg = Exiv2::ImageFactory::open(QFile::encodeName(result->jpegPath).toStdString());
            jpeg->readMetadata();
            const auto exif = [](Exiv2::Image& image, const char* key) {
                const auto it = image.exifData().findKey(Exiv2::ExifKey(key));
                return it == image.exifData().end() ? QString() : QString::fromStdString(it->toString());
            };
            const auto xmp = [&jpeg](const char* key) {
                const auto it = jpeg->xmpData().findKey(Exiv2::XmpKey(key));
                return it == jpeg->xmpData().end() ? QString() : QString::fromStdString(it->toString());
            };
            for (const char* key : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.FocalLength"}) {
                QVERIFY2(!exif(*base, key).isEmpty(), key);
                QCOMPARE(exif(*jpeg, key), exif(*base, key));
            }
            const QString width = QString::number(jpeg->pixelWidth()), height = QString::number(jpeg->pixelHeight());
            QCOMPARE(exif(*jpeg, "Exif.Photo.PixelXDimension"), width);
            QCOMPARE(xmp("Xmp.GPano.ProjectionType"), QString("equirectangular"));
            QCOMPARE(xmp("Xmp.GPano.UsePanoramaViewer"), QString("True"));
            QCOMPARE(xmp("Xmp.GPano.FullPanoWidthPixels"), width);
            QCOMPARE(xmp("Xmp.GPano.FullPanoHeightPixels"), height);
            QCOMPARE(xmp("Xmp.GPano.CroppedAreaImageWidthPixels"), width);
            QCOMPARE(xmp("Xmp.GPano.CroppedAreaLeftPixels"), QString("0"));
            QCOMPARE(xmp("Xmp.GPano.CroppedAreaTopPixels"), QString("0"));

            Imf::InputFile exr(QFile::encodeName(result->hdrPath).constData());
            QVERIFY(Imf::hasEnvmap(exr.header()));
            QCOMPARE(Imf::envmap(exr.header()), Imf::ENVMAP_LATLONG);
            const auto* model = exr.header().findTypedAttribute<Imf::StringAttribute>("cameraModel");
            QVERIFY(model);
            QCOMPARE(QString::fromStdString(model->value()), exif(*base, "Exif.Image.Model"));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }

        // The JPEG looks like a well-exposed photograph: its middle near the middle of the
        // range, its darkest tenth above black, its sky not blown (only the sun's glare at white).
        const JpegBrightness jpeg = jpegBrightness(result->jpegPath);
        const QString looks = QStringLiteral("JPEG: darkest decile below %1, median %2 of 255; %3% at white")
                                  .arg(jpeg.darkestDecile).arg(jpeg.median).arg(100 * jpeg.white, 0, 'f', 2);
        qInfo("%s", qPrintable(looks));
        QVERIFY2(jpeg.median >= 95 && jpeg.median <= 160, qPrintable(looks));
        QVERIFY2(jpeg.darkestDecile >= 16, qPrintable(looks));
        QVERIFY2(jpeg.white <= 2 * stitch::kToneWhiteShare, qPrintable(looks));

        truth::FloatImage made;
        QVERIFY2(truth::readExr(result->hdrPath, made, error), qPrintable(error));
        QVERIFY(made.halfFloat);
        QCOMPARE(made.width, 2 * made.height);
        truth::FloatImage expected;
        QVERIFY2(truth::worldTruth(QDir(dir.path()), made.width, expected, error), qPrintable(error));
        const double band = truth::ringBand(focal);
        const truth::Comparison c = truth::compare(made, expected, band, truth::exposureFactors(frames));
        const QString figures = QStringLiteral("%1 × %2; shift median %3 px (x %9, y %10), 95% %4 px over %5 tiles; error median %6 EV "
                                               "over %7 pixels; sun peak ratio %8")
                                    .arg(made.width).arg(made.height).arg(c.medianShiftPx).arg(c.maxShiftPx).arg(c.tiles)
                                    .arg(c.medianErrorEv).arg(c.pixels).arg(c.sunPeakRatio).arg(c.medianDx).arg(c.medianDy);
        qInfo("%s", qPrintable(figures));
        qInfo("%s", qPrintable(truth::decileTable(c)));
        for (const QString& line : log)
            if (line.contains(QLatin1String("response")))
                qInfo("%s", qPrintable(line));
        // No seam or colour fringe where neighbouring frames meet; a copy of the result with a
        // seam put in at the middle of each overlap, a stop of light or half a stop of green
        // beyond it, shows one. The two views of the narrower brackets meet only across the
        // trees and the ground, whose own steps are a stop or more, with much of the sky above
        // them unexposed: a stop put in there reads 0.25 to 0.33 stops, under the limit.
        struct Alteration {
            const char* name;
            std::array<float, 3> factor;
            bool seamed;
        };
        for (const Alteration& a : {Alteration{"as made", {1, 1, 1}, false}, Alteration{"a stop brighter beyond each seam", {2, 2, 2}, true},
                                    Alteration{"half a stop greener beyond each seam", {1, 1.41f, 1}, true}}) {
            truth::FloatImage altered = made;
            for (const truth::Seam& seam : truth::levelSeams(ring)) {
                const int from = static_cast<int>(std::lround((seam.yawDegrees + 180.0) / 360.0 * made.width));
                for (int y = 0; y < made.height; ++y)
                    for (int x = from; x < from + made.width / 12; ++x)
                        for (int k = 0; k < 3; ++k)
                            altered.at(x % made.width, y)[k] *= a.factor[k];
            }
            bool shows = false;
            const QString seams = seamLines(altered, expected, ring, band, truth::exposureFactors(frames), shows).join(QLatin1Char('\n'));
            qInfo("seams, %s:\n%s", a.name, qPrintable(seams));
            if (a.seamed && !seamsTell)
                continue;
            QVERIFY2(shows == a.seamed, qPrintable(seams));
        }

        // The curve measured from the brackets is the one the simulated camera wrote them with.
        const QStringList kept = QDir(responses).entryList(QDir::Files);
        QCOMPARE(kept.size(), 1);
        const stitch::KeptCurve curve = stitch::readKeptResponse(QDir(responses).filePath(kept.front()));
        QVERIFY2(curve.curve.has_value(), qPrintable(curve.unreadable));
        stitch::ResponseCurve written;
        for (int v = 0; v < 256; ++v) {
            // The camera's curve inverted by bisection, scaled to meet sRGB at mid grey as a measured curve is.
            double lo = 0, hi = 1;
            for (int i = 0; i < 60; ++i)
                (sim::tonedValue(sim::Tone(tone), (lo + hi) / 2) < v / 255.0 ? lo : hi) = (lo + hi) / 2;
            for (auto& channel : written.linear)
                channel[static_cast<std::size_t>(v)] = static_cast<float>((lo + hi) / 2);
        }
        const float atMid = stitch::standardResponse().linear[1][128] / written.linear[1][128];
        for (auto& channel : written.linear)
            for (float& value : channel)
                value *= atMid;
        const double apart = stitch::responseDifferenceStops(*curve.curve, written);
        qInfo("measured response against the camera's: at most %.3f stops apart over 16..240", apart);
        if (!curveHeld)
            QEXPECT_FAIL("", "sRGB brackets 1 or 2 stops apart over these views measure the curve up to 0.55 stops off above mid grey", Continue);
        QVERIFY2(apart <= 0.25, qPrintable(QString::number(apart)));
        QVERIFY2(c.tiles > 20, qPrintable(figures));
        // The result is 1738 px wide here, a pixel at 4096 wide some 0.42 of one. Matched in the
        // pictures themselves, the six-position ring's points carried a bias the optimiser turned
        // into a tilt: the whole image lay 0.47-0.50 px low, its median shift 0.66-0.72 px. Matched
        // in a view of each overlap (see OverlapViews), the median offsets are within 0.06 px (0.11
        // for the two-position rows), the median shifts 0.14-0.22 px and the tails 0.82-0.90 px
        // over three runs, against 0.10 and 0.82 px with the head's exact positions standing: the
        // whole image is held within half a pixel at 4096 wide, the median shift to 0.3 px and
        // single tiles of pictures this small, which scatter by most of a pixel, to 1.2 px.
        const double atFullSize = made.width / 4096.0;
        QVERIFY2(std::abs(c.medianDx) <= 0.5 * atFullSize && std::abs(c.medianDy) <= 0.5 * atFullSize, qPrintable(figures));
        QVERIFY2(c.medianShiftPx <= 0.3, qPrintable(figures));
        QVERIFY2(c.maxShiftPx <= 1.2, qPrintable(figures));
        QVERIFY2(c.medianErrorEv <= 0.1, qPrintable(figures));
        if (sun)
            QVERIFY2(c.sunPeakRatio >= 0.5 && c.sunPeakRatio <= 2.0, qPrintable(figures));
        // Linear across the range: every decile of the truth's brightness the bracket exposes
        // within a tenth of a stop, and the sun's whole energy within a quarter of one.
        const QString table = truth::decileTable(c);
        int counted = 0;
        for (const truth::Comparison::Decile& d : c.deciles)
            if (d.counted()) {
                ++counted;
                QVERIFY2(std::abs(d.medianEv) <= 0.1, qPrintable(table));
            }
        QVERIFY2(counted >= leastCounted, qPrintable(table));
        if (sun)
            QVERIFY2(std::abs(std::log2(c.sunEnergyRatio)) <= 0.25, qPrintable(table));
    }

    // The whole sphere through an 8 mm fisheye: four positions round the level ring, the zenith
    // and the nadir, the sun high above the ring. In every 30 degree band of pitch the features
    // lie where the world has them and the radiance is right; nothing the bracket sees is left
    // empty. (A sphere not all shot, and what it says, is tested without the tools in tst_stitch.)
    void wholeSphereMatchesTheWorld_data()
    {
        QTest::addColumn<QList<int>>("shot");   // positions shot, of the plan's six
        QTest::newRow("all six") << QList<int>{0, 1, 2, 3, 4, 5};
    }
    void wholeSphereMatchesTheWorld()
    {
        QFETCH(QList<int>, shot);
        if (!stitch::ToolFinder().missingLine(stitch::PanoramaMaker::tools()).isEmpty())
            QSKIP("Hugin's tools are not installed (Debian packages hugin-tools, enblend, enfuse)");
        QTemporaryDir dir;
        dir.setAutoRemove(!qEnvironmentVariableIsSet("QUORBEL_KEEP"));
        qInfo("%s", qPrintable(dir.path()));
        qputenv("QUORBEL_RESPONSE_DIR", QFile::encodeName(QDir(dir.path()).filePath(QStringLiteral("responses"))));
        const double focal = 8;
        const ring::LensType lens = ring::LensType::Fisheye;
        std::vector<head::Aim> aims;
        for (int k = 0; k < 4; ++k)
            aims.push_back({ring::signedYaw(ring::yawOfPosition(k, 4)), 0});
        aims.push_back({0, 90});
        aims.push_back({0, -90});
        const sim::WorldPoint sun{50, 62};
        const std::vector<truth::Frame> frames = truth::fiveSlots();
        QString error;
        const shoot::Panorama sphere = truth::shootSphere(QDir(dir.path()), aims, focal, lens, 0.3, frames,
                                                          std::vector<int>(shot.begin(), shot.end()), sun, error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        stitch::PanoramaMaker maker;
        QStringList log;
        std::optional<stitch::PanoramaResult> result;
        connect(&maker, &stitch::PanoramaMaker::logLine, this, [&log](const QString& l) { log << l; });
        connect(&maker, &stitch::PanoramaMaker::finished, this, [&result](const stitch::PanoramaResult& r) { result = r; });
        QElapsedTimer clock;
        clock.start();
        connect(&maker, &stitch::PanoramaMaker::progress, this, [&clock](const QString& step, int) {
            if (qEnvironmentVariableIsSet("QUORBEL_STEPS"))
                qInfo("%6.1f s  %s", clock.elapsed() / 1000.0, qPrintable(step));
        });
        QVERIFY(maker.start(sphere, dir.path()));
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 600000);
        const QString said = log.join(QLatin1Char('\n'));
        QVERIFY2(result->outcome == stitch::PanoramaResult::Outcome::Made, qPrintable(said));
        for (const QString& line : log)
            qInfo("log: %s", qPrintable(line));

        truth::FloatImage made;
        QVERIFY2(truth::readExr(result->hdrPath, made, error), qPrintable(error));
        QCOMPARE(made.width, 2 * made.height);
        truth::FloatImage expected;
        QVERIFY2(truth::worldTruth(QDir(dir.path()), made.width, expected, error, sun), qPrintable(error));

        // Empty where the world is not black to this bracket.
        const double emptyShare = truth::emptyShare(made, expected, truth::exposureFactor(frames.back()));
        qInfo("empty: %.4f%% of the sphere; the maker measured %.4f%%", 100 * emptyShare, 100 * result->emptySphereShare);
        // The maker counts every pixel without light; the world's blackest corners among them.
        // Where the world is lit, what is left empty is a few stray pixels (0.07% measured): a
        // dark pole or roof against the sky is not blended away to nothing.
        QVERIFY2(result->emptySphereShare >= emptyShare - 1e-9 && result->emptySphereShare <= emptyShare + 0.01,
                 qPrintable(QString::number(result->emptySphereShare)));
        QVERIFY2(emptyShare <= 0.0025, qPrintable(QString::number(emptyShare)));

        const std::vector<truth::BandComparison> bands = truth::compareBands(made, expected, truth::exposureFactors(frames));
        const QString table = truth::bandTable(bands, made.width);
        const truth::Comparison whole3 = truth::compare(made, expected, 90.5, truth::exposureFactors(frames));
        qInfo("%d × %d\n%s\nsun peak ratio %.3f", made.width, made.height, qPrintable(table), whole3.sunPeakRatio);
        // No seam where the level ring's neighbours meet, up to the pitch the zenith's and the
        // nadir's pictures reach (their long sides 79.5 degrees off their axes).
        bool shows = false;
        const QString seams = seamLines(made, expected, sphere, 90 - ring::fieldOfViewDegrees(focal, lens) / 2,
                                        truth::exposureFactors(frames), shows).join(QLatin1Char('\n'));
        qInfo("seams of the level ring:\n%s", qPrintable(seams));
        QVERIFY2(!shows, qPrintable(seams));
        // Shifts at 4096 wide, as the bench says them: the result is 2088 wide here, a pixel of
        // it some 0.17 degrees. The open sky near the zenith has two tiles with texture in both
        // directions. Measured: band medians 0.12-0.42 px, the band from the horizon up the most,
        // its tail 1.7 px where dark poles stand against the sky; every other tail within 0.5 px;
        // offsets within 0.13 px.
        const double toWidth = 4096.0 / made.width;
        for (const truth::BandComparison& band : bands) {
            const bool zenith = band.high >= 90;
            QVERIFY2(band.shifts.size() >= (zenith ? 2u : 20u), qPrintable(table));
            QVERIFY2(std::abs(band.medianDx()) * toWidth <= 0.4 && std::abs(band.medianDy()) * toWidth <= 0.4, qPrintable(table));
            QVERIFY2(band.medianShift() * toWidth <= 0.5, qPrintable(table));
            QVERIFY2(band.shift95() * toWidth <= 2.0, qPrintable(table));
            QVERIFY2(band.pixels > 1000 && band.medianErrorEv <= 0.15, qPrintable(table));
        }
        // The sun's disc is some two pixels across here and the remapper's kernel rings beside it.
        QVERIFY2(whole3.sunPeakRatio >= 0.5 && whole3.sunPeakRatio <= 2.0, qPrintable(QString::number(whole3.sunPeakRatio)));
    }
};

QTEST_GUILESS_MAIN(TestPanoramaTruth)
#include "tst_panoramatruth.moc"
