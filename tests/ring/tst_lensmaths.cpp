// The ring's maths: how many pictures a full turn needs, from the text of the lens field; where
// each position looks; what a lens sees on the sensor.

#include "base/TextNumbers.h"
#include "ring/LensMaths.h"

#include <QtTest>

#include <cmath>

using namespace quorbel;

// Checks the functions that turn a lens into a picture count, a position into a yaw, and a focal
// length into an angle of view and a 35 mm equivalent. Each test takes its inputs and expected
// values from the rows of its _data partner. The first test chains two steps, reading the lens
// text and then counting pictures, and checks the number between them, so a failure shows which
// step went wrong. The angle tests allow a small fixed error because their expected values are
// rounded.
class TestLensMaths : public QObject {
    Q_OBJECT

private slots:
    void imageCountFromLensText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lensMm");
        QTest::addColumn<int>("imageCount");
        // An unreadable field reads as 0 mm: 11.1 / 0 is infinite, a right angle, 4 pictures.
        QTest::newRow("empty") << "" << 0 << 4;
        QTest::newRow("abc") << "abc" << 0 << 4;
        QTest::newRow("lone minus") << "-" << 0 << 4;
        QTest::newRow("0") << "0" << 0 << 4;
        QTest::newRow("1") << "1" << 1 << 4;
        QTest::newRow("2") << "2" << 2 << 5;
        // The half angle is atan(11.1 / 10), about 48 degrees. Taking off a tenth leaves 43.2, and
        // 360 / 43.2 is 8.3, cut down to 8.
        QTest::newRow("10") << "10" << 10 << 8;
        QTest::newRow("17") << "17" << 17 << 12;
        // About 31.7 degrees less a tenth is 28.5, and 360 / 28.5 is 12.6: the count is cut down,
        // not rounded to 13.
        QTest::newRow("18") << "18" << 18 << 12;
        QTest::newRow("18mm") << "18mm" << 18 << 12;
        QTest::newRow("20") << "20" << 20 << 13;
        QTest::newRow("24") << "24" << 24 << 16;
        // 180/pi in place of the program's degree factor would give 31 here.
        QTest::newRow("50") << "50" << 50 << 32;
        QTest::newRow("100") << "100" << 100 << 63;
        QTest::newRow("200") << "200" << 200 << 126;
        QTest::newRow("572") << "572" << 572 << 360;
        QTest::newRow("573") << "573" << 573 << 361;
        // A minus sign is kept when the text is read, and the count comes out negative too instead
        // of being raised to a smallest ring.
        QTest::newRow("-18") << "-18" << -18 << -12;
        // Extremes of the field still give a number, never a crash or an overflow.
        QTest::newRow("largest int") << "2147483647" << 2147483647 << 1352893270;
        // Reading stops at the largest int instead of wrapping round, so this row expects the same
        // count as the one above.
        QTest::newRow("beyond 32 bits") << "99999999999" << 2147483647 << 1352893270;
    }
    void imageCountFromLensText()
    {
        QFETCH(QString, text);
        QFETCH(int, lensMm);
        QFETCH(int, imageCount);
        const int readLens = leadingInt(text);
        QCOMPARE(readLens, lensMm);
        QCOMPARE(ring::imageCountForLens(readLens, 0.1f), imageCount);
    }

    // The head, the shoot record and the panorama's project all place a position by this one
    // yaw, the ring running to the left as the preview draws it; projects write it within
    // -180..180.
    void yawOfPosition_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("yaw");
        QTest::addColumn<double>("signedYaw");
        QTest::newRow("the first looks at the centre") << 0 << 12 << 0.0 << 0.0;
        // One step is 360 / 12 = 30 degrees and the ring runs left, so the yaw is 360 - 30 = 330,
        // or -30 when signed.
        QTest::newRow("the second, left of the first") << 1 << 12 << 330.0 << -30.0;
        QTest::newRow("a quarter turn to the left") << 3 << 12 << 270.0 << -90.0;
        // Half a turn is signed as -180, not 180, so the signed range includes its lower end and
        // leaves out its upper one.
        QTest::newRow("half way round") << 6 << 12 << 180.0 << -180.0;
        QTest::newRow("the last of the ring, right of the first") << 11 << 12 << 30.0 << 30.0;
        QTest::newRow("a ring that does not divide 360") << 1 << 7 << 360.0 - 360.0 / 7 << -360.0 / 7;
        // Positions outside the ring wrap: 360 + 30 is 390, brought back to 30.
        QTest::newRow("one before the first") << -1 << 12 << 30.0 << 30.0;
        // With a count of zero or below there is no step to divide by, and the yaw is 0 whatever
        // the position.
        QTest::newRow("no ring") << 5 << 0 << 0.0 << 0.0;
        QTest::newRow("a negative ring") << 2 << -4 << 0.0 << 0.0;
    }
    void yawOfPosition()
    {
        QFETCH(int, position);
        QFETCH(int, count);
        QFETCH(double, yaw);
        QFETCH(double, signedYaw);
        QCOMPARE(ring::yawOfPosition(position, count), yaw);
        QCOMPARE(ring::signedYaw(ring::yawOfPosition(position, count)), signedYaw);
        // Two whole turns less must change nothing: 330 - 720 is -390, which still has to come out
        // as -30. This covers input far outside 0..360.
        QCOMPARE(ring::signedYaw(yaw - 720.0), signedYaw);
    }

    void whatALensSees_data()
    {
        QTest::addColumn<double>("focalMm");
        QTest::addColumn<double>("fovDegrees");
        QTest::addColumn<int>("equivalent35mm");
        // A focal length of 0 means no view at all here, whereas the picture count above treats 0
        // mm as a right angle.
        QTest::newRow("no lens") << 0.0 << 0.0 << 0;
        QTest::newRow("11.1 mm: a right angle") << 11.1 << 90.0 << 18;
        // The full angle is 2 * atan(11.1 / 18), about 63.32 degrees. The equivalent scales by 36
        // / 22.2, the ratio of the frame widths: 18 * 1.62 is 29.2, given as 29.
        QTest::newRow("18 mm") << 18.0 << 63.3215 << 29;
        QTest::newRow("50 mm") << 50.0 << 25.033 << 81;
    }
    void whatALensSees()
    {
        QFETCH(double, focalMm);
        QFETCH(double, fovDegrees);
        QFETCH(int, equivalent35mm);
        // The expected angles are written to four decimals at most, so they need a fixed margin;
        // the relative check of QCOMPARE on doubles would be far too tight.
        QVERIFY2(std::abs(ring::fieldOfViewDegrees(focalMm) - fovDegrees) < 1e-3,
                 qPrintable(QString::number(ring::fieldOfViewDegrees(focalMm), 'f', 4)));
        QCOMPARE(ring::focalLength35mm(focalMm), equivalent35mm);
    }

    void whatEachLensTypeSees_data()
    {
        QTest::addColumn<double>("focalMm");
        QTest::addColumn<bool>("fisheye");
        QTest::addColumn<double>("halfSpanMm");
        QTest::addColumn<double>("fovDegrees");
        QTest::newRow("18 mm rectilinear, across") << 18.0 << false << ring::kSensorHalfWidthMm << 63.3215;
        // Only the half span changes from the row before: 2 * atan(7.4 / 18) is about 44.70
        // degrees.
        QTest::newRow("18 mm rectilinear, up") << 18.0 << false << ring::kSensorHalfHeightMm << 44.6962;
        // A fisheye's angle grows in step with the distance on the sensor, with no tangent: 2 *
        // 11.1 / 8 is 2.775 radians, about 159 degrees.
        QTest::newRow("8 mm fisheye, across") << 8.0 << true << ring::kSensorHalfWidthMm << 158.9958;
        QTest::newRow("10 mm fisheye, up") << 10.0 << true << ring::kSensorHalfHeightMm << 84.7978;
        // 2 * 11.1 / 1 is 22.2 radians, more than three turns, so the result has to be held at
        // 360.
        QTest::newRow("1 mm fisheye: a full turn at most") << 1.0 << true << ring::kSensorHalfWidthMm << 360.0;
        QTest::newRow("no lens") << 0.0 << true << ring::kSensorHalfWidthMm << 0.0;
    }
    void whatEachLensTypeSees()
    {
        QFETCH(double, focalMm);
        QFETCH(bool, fisheye);
        QFETCH(double, halfSpanMm);
        QFETCH(double, fovDegrees);
        const double fov = ring::fieldOfViewDegrees(
            focalMm, fisheye ? ring::LensType::Fisheye : ring::LensType::Rectilinear, halfSpanMm);
        QVERIFY2(std::abs(fov - fovDegrees) < 1e-3, qPrintable(QString::number(fov, 'f', 4)));
    }
};

QTEST_GUILESS_MAIN(TestLensMaths)
#include "tst_lensmaths.moc"
