// The camera's response: measured from brackets of a known curve, and kept between panoramas
// under the camera's model and picture style (measured, reused, refined, replaced, set aside);
// a stack's frames merged through it to their light, and what the bracket did not reach said.

#include "base/WholeFile.h"
#include "stitch/CameraResponse.h"
#include "stitch/KeptResponse.h"
#include "stitch/StackMerge.h"

#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>

using namespace quorbel::stitch;

namespace {

using Encode = std::function<double(double)>;   // linear 0..1 to the picture's 0..1

double srgb(double l)
{
    l = std::clamp(l, 0.0, 1.0);
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

// A scene of many brightnesses: a ramp of 14 stops across, some texture down, seen by frames
// `spacing` stops apart (exposure values 10, 10 - spacing, ...).
std::vector<BracketFrames> brackets(const Encode& encode, int frames, double spacing, int stacks = 2)
{
    std::vector<BracketFrames> out;
    for (int s = 0; s < stacks; ++s) {
        BracketFrames bracket;
        for (int k = 0; k < frames; ++k) {
            const double ev = 10 - k * spacing;
            QImage image(240, 60, QImage::Format_RGB888);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const double stops = -14.0 + 14.0 * x / image.width() + 0.5 * std::sin(y * 0.7 + s) ;
                    const double light = std::exp2(stops) * std::exp2(10 - ev) / 4;
                    const int v = static_cast<int>(std::lround(encode(light) * 255));
                    image.setPixel(x, y, qRgb(v, v, v));
                }
            bracket.frames.push_back(image);
            bracket.exposureValues.push_back(ev);
        }
        out.push_back(bracket);
    }
    return out;
}

ResponseCurve curveOf(const Encode& encode)
{
    // The inverse of `encode`, found by bisection, scaled to meet sRGB at mid grey as measured curves are.
    ResponseCurve curve;
    const auto inverse = [&encode](double c) {
        double lo = 0, hi = 1;
        for (int i = 0; i < 60; ++i)
            (encode((lo + hi) / 2) < c ? lo : hi) = (lo + hi) / 2;
        return (lo + hi) / 2;
    };
    const double scale = standardResponse().linear[1][128] / inverse(128 / 255.0);
    for (auto& channel : curve.linear)
        for (int v = 0; v < 256; ++v)
            channel[static_cast<std::size_t>(v)] = static_cast<float>(std::max(1e-6, inverse(v / 255.0) * scale) + v * 1e-7);
    return curve;
}

ResponseEstimate measured(const ResponseCurve& curve, int stacks)
{
    ResponseEstimate e;
    e.curve = curve;
    e.stacks = stacks;
    return e;
}

ResponseEstimate notMeasured(const QString& why)
{
    ResponseEstimate e;
    e.why = why;
    return e;
}

const CameraStyle kCamera{QStringLiteral("Quorbel Simulated Camera"), QStringLiteral("standard")};

}  // namespace

class TestCameraResponse : public QObject {
    Q_OBJECT

private slots:
    // Brackets of a known curve give that curve back, within a tenth of a stop over the values
    // the scene fills; brackets that span too little are not measured, and say why.
    void measuresTheCurveOfTheBrackets_data()
    {
        QTest::addColumn<bool>("filmic");
        QTest::newRow("sRGB") << false;
        QTest::newRow("gamma 1.6") << true;
    }
    void measuresTheCurveOfTheBrackets()
    {
        QFETCH(bool, filmic);
        const Encode encode = filmic ? Encode([](double l) { return std::pow(std::clamp(l, 0.0, 1.0), 1 / 1.6); }) : Encode(srgb);
        const ResponseEstimate estimate = measureResponse(brackets(encode, 5, 2));
        QVERIFY2(estimate.curve.has_value(), qPrintable(estimate.why));
        QCOMPARE(estimate.stacks, 2);
        const ResponseCurve truth = curveOf(encode);
        double most = 0;
        for (std::size_t v = 32; v <= 224; ++v) {
            const double off = std::abs(std::log2(double(estimate.curve->linear[1][v]) / truth.linear[1][v]));
            if (qEnvironmentVariableIsSet("QUORBEL_CURVES"))
                qInfo("%zu %.3f", v, off);
            most = std::max(most, off);
        }
        QVERIFY2(most <= 0.1, qPrintable(QString::number(most)));

        const ResponseEstimate narrow = measureResponse(brackets(encode, 2, 1));
        QVERIFY(!narrow.curve);
        QCOMPARE(narrow.why, QStringLiteral("the bracket spans 1.0 stops, too little to measure"));
    }

    // The frames of a stack agree on their light through the camera's own curve, not through
    // one bent above mid grey; a calibration that bends the curve where the brackets hold too
    // little (two frames five stops apart) fits them worse than the standard curve and is not
    // used. Such a curve, half a stop to 2.5 stops off, had been measured from a fisheye sphere
    // of three frames four stops apart, used and kept.
    void curveFittingTheBracketsWorseThanTheStandardIsNotUsed()
    {
        const std::vector<BracketFrames> sound = brackets(Encode(srgb), 5, 2);
        ResponseCurve bent = standardResponse();
        for (auto& channel : bent.linear)
            for (std::size_t v = 129; v < 256; ++v)
                channel[v] *= static_cast<float>(std::exp2(0.5 * double(v - 128) / 127.0));
        const double standard = bracketMismatchStops(sound, standardResponse());
        QVERIFY2(standard >= 0 && standard < 0.05, qPrintable(QString::number(standard)));
        QVERIFY(bracketMismatchStops(sound, bent) > standard + kMismatchOverStandardStops);

        const ResponseEstimate wide = measureResponse(brackets(Encode(srgb), 2, 5, 3));
        QVERIFY(!wide.curve);
        QVERIFY2(wide.why.startsWith(QStringLiteral("the measured curve fits the brackets worse than the standard sRGB curve")),
                 qPrintable(wide.why));

        // Such a curve kept by an earlier Quorbel is not reused on brackets it fits worse either;
        // the file stays.
        QTemporaryDir dir;
        const QString file = QDir(dir.path()).filePath(kCamera.fileName());
        QCOMPARE(quorbel::base::writeWhole(file, keptResponseText(kCamera, bent, 9), quorbel::base::Existing::Replace), 0);
        const auto mismatch = [&sound](const ResponseCurve& curve) { return bracketMismatchStops(sound, curve); };
        const ChosenResponse chosen = chooseResponse(wide, kCamera, dir.path(), mismatch);
        QCOMPARE(chosen.lines.size(), 1);
        QVERIFY2(chosen.lines.front().contains(QStringLiteral("; the kept curve of the Quorbel Simulated Camera, standard style fits "
                                                              "these brackets worse than the standard sRGB curve")),
                 qPrintable(chosen.lines.front()));
        QVERIFY(chosen.lines.front().endsWith(QStringLiteral(": the standard sRGB curve is used")));
        QVERIFY(responseDifferenceStops(chosen.curve, standardResponse()) < 1e-6);
        QVERIFY(readKeptResponse(file).curve.has_value());
        // The brackets it fits are no worse through it: there it is reused.
        ResponseCurve gentle = standardResponse();
        for (auto& channel : gentle.linear)
            for (float& v : channel)
                v *= 1.02f;
        QCOMPARE(quorbel::base::writeWhole(file, keptResponseText(kCamera, gentle, 9), quorbel::base::Existing::Replace), 0);
        QVERIFY(chooseResponse(wide, kCamera, dir.path(), mismatch).lines.front().endsWith(QStringLiteral("is reused")));
    }

    // A curve that falls or stays flat where the light grows is never used.
    void aFallingCurveIsUnusable()
    {
        QVERIFY(unusableResponseReason(standardResponse()).isEmpty());
        ResponseCurve bent = standardResponse();
        bent.linear[2][100] = bent.linear[2][99];
        QCOMPARE(unusableResponseReason(bent), QStringLiteral("its blue channel does not rise with the light (at 100 of 255)"));
    }

    // Measured and kept; reused when the next shoot cannot be measured; refined by one that
    // agrees; replaced by one that does not; the standard curve where nothing is kept.
    void keptCurveIsReusedRefinedOrReplaced()
    {
        QTemporaryDir dir;
        const ResponseCurve standard = standardResponse();
        const ResponseCurve other = curveOf([](double l) { return std::pow(std::clamp(l, 0.0, 1.0), 1 / 1.6); });
        const QString file = QDir(dir.path()).filePath(kCamera.fileName());

        ChosenResponse chosen = chooseResponse(notMeasured(QStringLiteral("the bracket spans 1.0 stops, too little to measure")),
                                               kCamera, dir.path());
        QCOMPARE(chosen.lines, QStringList{QStringLiteral("Camera response not measured (the bracket spans 1.0 stops, too little to "
                                                          "measure) and none is kept for the Quorbel Simulated Camera, standard "
                                                          "style: the standard sRGB curve is used")});
        QVERIFY(!QFile::exists(file));

        chosen = chooseResponse(measured(standard, 6), kCamera, dir.path());
        QCOMPARE(chosen.lines, QStringList{QStringLiteral("Camera response measured from 6 stacks for the Quorbel Simulated Camera, "
                                                          "standard style: kept for later panoramas")});
        QCOMPARE(readKeptResponse(file).stacks, 6);

        chosen = chooseResponse(notMeasured(QStringLiteral("a bracket of one frame holds no range to measure")), kCamera, dir.path());
        QCOMPARE(chosen.lines, QStringList{QStringLiteral("Camera response not measured (a bracket of one frame holds no range to "
                                                          "measure): the kept curve of the Quorbel Simulated Camera, standard style "
                                                          "is reused")});
        QVERIFY(responseDifferenceStops(chosen.curve, standard) < 1e-5);

        ResponseCurve near = standard;
        for (auto& channel : near.linear)
            for (float& v : channel)
                v *= 1.05f;
        chosen = chooseResponse(measured(near, 6), kCamera, dir.path());
        QCOMPARE(chosen.lines, QStringList{QStringLiteral("Camera response measured from 6 stacks and refined with the kept curve of "
                                                          "the Quorbel Simulated Camera, standard style: kept for later panoramas")});
        // Halfway in stops: both were measured from as many stacks.
        QVERIFY(std::abs(responseDifferenceStops(chosen.curve, standard) - std::log2(1.05) / 2) < 1e-3);
        QCOMPARE(readKeptResponse(file).stacks, 12);

        chosen = chooseResponse(measured(other, 4), kCamera, dir.path());
        QCOMPARE(chosen.lines.size(), 1);
        QVERIFY2(chosen.lines.front().startsWith(QStringLiteral("Camera response measured from 4 stacks; it differs from the kept "
                                                                "curve of the Quorbel Simulated Camera, standard style by up to ")),
                 qPrintable(chosen.lines.front()));
        QVERIFY(chosen.lines.front().endsWith(QStringLiteral("stops, so it replaces it: kept for later panoramas")));
        QVERIFY(responseDifferenceStops(chosen.curve, other) < 1e-5);
        QCOMPARE(readKeptResponse(file).stacks, 4);
    }

    // A kept file that cannot be read is set aside with the reason, and the shoot goes on
    // as if none were kept.
    void unreadableKeptCurveIsSetAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("not ours") << QByteArray("hello\n") << QStringLiteral("it is not a camera response Quorbel wrote");
        QByteArray cut = keptResponseText(kCamera, standardResponse(), 3);
        cut.chop(200);
        QTest::newRow("cut short") << cut << QStringLiteral("its blue curve is damaged");
        ResponseCurve bent = standardResponse();
        bent.linear[0][10] = bent.linear[0][9];
        QTest::newRow("falling") << keptResponseText(kCamera, bent, 3)
                                 << QStringLiteral("its red channel does not rise with the light (at 10 of 255)");
    }
    void unreadableKeptCurveIsSetAside()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString file = QDir(dir.path()).filePath(kCamera.fileName());
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        const ChosenResponse chosen = chooseResponse(notMeasured(QStringLiteral("the bracket spans 1.0 stops, too little to measure")),
                                                     kCamera, dir.path());
        QCOMPARE(chosen.lines.size(), 2);
        QCOMPARE(chosen.lines.front(), QStringLiteral("The kept camera response %1 cannot be read (%2): set aside as %1.unreadable-1")
                                           .arg(kCamera.fileName(), reason));
        QVERIFY(chosen.lines.back().endsWith(QStringLiteral("the standard sRGB curve is used")));
        QVERIFY(QFile::exists(file + QStringLiteral(".unreadable-1")));
        QVERIFY(!QFile::exists(file));
    }

    // A stack merged pixel by pixel: every pixel some frame holds is its light to within the
    // pictures' rounding, whatever the frames' spacing; what no frame holds is counted as black
    // even in the longest frame or clipped even in the shortest, and given as a bound.
    void stackMergedToItsLight_data()
    {
        QTest::addColumn<double>("spacing");
        QTest::addColumn<double>("brighter");   // stops the scene is brighter than the shortest frame's white
        QTest::newRow("1 stop apart") << 1.0 << 0.0;
        QTest::newRow("2 stops apart") << 2.0 << 0.0;
        QTest::newRow("3 stops apart") << 3.0 << 0.0;
        QTest::newRow("3 stops, clipped in the shortest") << 3.0 << 4.0;
    }
    void stackMergedToItsLight()
    {
        QFETCH(double, spacing);
        QFETCH(double, brighter);
        QTemporaryDir dir;
        const Encode encode = [brighter](double l) { return srgb(l * std::exp2(brighter)); };
        const BracketFrames bracket = brackets(encode, 3, spacing, 1).front();
        std::vector<StackFrame> frames;
        for (std::size_t k = 0; k < bracket.frames.size(); ++k) {
            const QString path = QDir(dir.path()).filePath(QStringLiteral("frame%1.png").arg(k));
            QVERIFY(bracket.frames[k].save(path));
            frames.push_back({path, bracket.exposureValues[k]});
        }
        const QString exr = QDir(dir.path()).filePath(QStringLiteral("merged.exr"));
        const MergedStack merged = mergeStack(frames, standardResponse(), 10, exr);
        QVERIFY2(merged.error.isEmpty(), qPrintable(merged.error));
        QCOMPARE(merged.shortest, QStringLiteral("frame0.png"));

        const QImage& shortest = bracket.frames.front();
        const QImage& longest = bracket.frames.back();
        const int w = shortest.width(), h = shortest.height();
        // Read as written, in float: the deepest shadows lie below half float's normal range.
        std::vector<float> green(std::size_t(w) * std::size_t(h));
        Imf::InputFile file(QFile::encodeName(exr).constData());
        Imf::FrameBuffer buffer;
        buffer.insert("G", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(green.data()), sizeof(float), sizeof(float) * std::size_t(w)));
        file.setFrameBuffer(buffer);
        file.readPixels(0, h - 1);
        qint64 dark = 0, clipped = 0;
        double worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The scene as the frames were drawn: at exposure value 10 the shortest frame's light.
                const double stops = -14.0 + 14.0 * x / w + 0.5 * std::sin(y * 0.7);
                const double light = std::exp2(stops) / 4 * std::exp2(brighter);
                const double made = green[std::size_t(y) * std::size_t(w) + std::size_t(x)];
                if (qGreen(longest.pixel(x, y)) <= kMergeBlackCode) {
                    ++dark;
                    QVERIFY(made <= standardResponse().linear[1][kMergeBlackCode] * std::exp2(-2 * spacing) * 1.001);
                } else if (qGreen(shortest.pixel(x, y)) >= kMergeClipCode) {
                    ++clipped;
                    QVERIFY(made <= light * 1.02);
                } else if (qGreen(longest.pixel(x, y)) >= 32) {
                    // Held well by some frame: a lower value's rounding is a larger share of it.
                    worst = std::max(worst, std::abs(std::log2(made / light)));
                }
            }
        QVERIFY2(worst < 0.05, qPrintable(QString::number(worst)));
        QCOMPARE(merged.coverage.pixels, qint64(w) * h);
        QCOMPARE(dark > 0, brighter == 0);
        QCOMPARE(merged.coverage.dark, dark);
        QCOMPARE(merged.coverage.clipped, clipped);
        QCOMPARE(clipped > 0, brighter > 0);
    }

    // A frame's pixel counts most in the middle of its values, not at all where clipped or black.
    void mergeWeightsByThePicturesValues()
    {
        QCOMPARE(mergeWeight(128, 60, 20), 1.0f);
        QCOMPARE(mergeWeight(255, 100, 100), 0.0f);
        QCOMPARE(mergeWeight(kMergeClipCode, 0, 0), 0.0f);
        QCOMPARE(mergeWeight(kMergeBlackCode, 1, 0), 0.0f);
        QVERIFY(mergeWeight(20, 5, 5) < mergeWeight(60, 5, 5));
        QVERIFY(mergeWeight(240, 200, 200) < mergeWeight(200, 200, 200));
    }

    // What the brackets did not reach is said as what it is: a clipped sun at once, with its
    // frame; shares of a view black or clipped in every frame, with the bound the panorama holds.
    void unreachedLightIsSaid()
    {
        std::vector<StackReach> reaches{{0, {10000, 500, 0, 0}, QStringLiteral("IMG_0001.JPG")},
                                        {1, {10000, 0, 40, 12}, QStringLiteral("IMG_0006.JPG")},
                                        {2, {10000, 5, 200, 0}, QStringLiteral("IMG_0011.JPG")}};
        QCOMPARE(stackReachLines(reaches),
                 (QStringList{QStringLiteral("Position 2: the sun is clipped even in the shortest frame (IMG_0006.JPG) on 12 pixels: "
                                             "the panorama holds its light only up to the clip, too dark by the light above it, "
                                             "which no frame measured; add a shorter exposure, a smaller aperture or an ND filter"),
                              QStringLiteral("Black even in the longest frame: 5.0% of position 1; the bracket does not reach there, "
                                             "and the panorama holds at most the light shown"),
                              QStringLiteral("Clipped even in the shortest frame: 0.28% of position 2, 2.0% of position 3; the bracket "
                                             "does not reach there, and the panorama holds at least the light shown")}));
        QVERIFY(stackReachLines({{0, {10000, 5, 5, 0}, QStringLiteral("IMG_0001.JPG")}}).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCameraResponse)
#include "tst_cameraresponse.moc"
