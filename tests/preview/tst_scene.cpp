// The ring the preview draws, and how ">" and "<" move the picture in hand.

#include "preview/ScenePrimitives.h"

#include <QtTest>

using namespace quorbel;

// Checks, from tables of rows, the frames and pyramid that scenePrimitives lays out and the
// picture numbers that nextImageIndex and previousImageIndex give. Qt Test runs a test once for
// each row built by the function of the same name ending in _data, and QFETCH reads that row's
// values by column name. The ring tests pass a picture count and a picture number and read back
// the layout. The stepping test feeds each result into the next press, so one row checks a whole
// run.
class TestScene : public QObject {
    Q_OBJECT

private slots:
    void ring_data()
    {
        QTest::addColumn<int>("imageCount");
        QTest::addColumn<int>("currentImage");
        QTest::addColumn<int>("framesDrawn");
        QTest::addColumn<int>("lastAngle");
        QTest::addColumn<int>("greenFrame");   // -1: none
        QTest::addColumn<float>("pyramidAngle");
        // The expected angles are whole degrees: 360 / count cut down gives the step, and frames
        // go on while the angle stays below 360. Here the step is 90 and the last frame stands at
        // 270.
        QTest::newRow("4, start") << 4 << 0 << 4 << 270 << 0 << 0.0f;
        // The picture in hand is a ring position: the frame beyond the last position is never green.
        QTest::newRow("7 at 7: round to frame 0, not the extra frame") << 7 << 7 << 8 << 357 << 0 << 0.0f;
        // 360 / 7 cuts down to 51, which leaves room for an eighth frame at 7 * 51 = 357. Position
        // 6 stands at 6 * 51 = 306.
        QTest::newRow("7 at 6: the last position") << 7 << 6 << 8 << 357 << 6 << 306.0f;
        QTest::newRow("12, after one >") << 12 << 1 << 12 << 330 << 1 << 30.0f;
        QTest::newRow("12 at 12: round to frame 0") << 12 << 12 << 12 << 330 << 0 << 0.0f;
        QTest::newRow("12, past the ring after a capture") << 12 << 13 << 12 << 330 << 1 << 30.0f;
        QTest::newRow("12, a second turn past the ring") << 12 << 35 << 12 << 330 << 11 << 330.0f;
        QTest::newRow("13") << 13 << 5 << 14 << 351 << 5 << 135.0f;
        QTest::newRow("16 at 16") << 16 << 16 << 17 << 352 << 0 << 0.0f;
        QTest::newRow("32 at 31") << 32 << 31 << 33 << 352 << 31 << 341.0f;
        // A step of 5 draws 72 frames, but the picture number wraps by the 63 pictures, not by the
        // frames: 71 mod 63 is 8, at 8 * 5 = 40 degrees.
        QTest::newRow("63 at 71") << 63 << 71 << 72 << 355 << 8 << 40.0f;
        QTest::newRow("181") << 181 << 180 << 360 << 359 << 180 << 180.0f;
        QTest::newRow("360") << 360 << 359 << 360 << 359 << 359 << 359.0f;
        // In C++ -1 % 12 is -1, which matches no frame; the expected position is -1 + 12 = 11.
        QTest::newRow("negative picture: counted back from the end") << 12 << -1 << 12 << 330 << 11 << 330.0f;
        // 2147483647 mod 12 is 7, at 7 * 30 = 210 degrees. Adding the count before taking the
        // remainder would overflow an int.
        QTest::newRow("largest picture") << 12 << INT_MAX << 12 << 330 << 7 << 210.0f;
    }
    void ring()
    {
        QFETCH(int, imageCount);
        QFETCH(int, currentImage);
        QFETCH(int, framesDrawn);
        QFETCH(int, lastAngle);
        QFETCH(int, greenFrame);
        QFETCH(float, pyramidAngle);
        const ScenePrimitives scene = scenePrimitives(imageCount, currentImage);
        // Stays ahead of front() and back(): a failed QCOMPARE leaves the function, and no row
        // expects 0 frames, so an empty list never reaches those calls.
        QCOMPARE(int(scene.frames.size()), framesDrawn);
        QCOMPARE(scene.frames.front().angle, 0);
        QCOMPARE(scene.frames.back().angle, lastAngle);
        int green = -1;
        for (const SceneFrame& frame : scene.frames) {
            QCOMPARE(frame.colour, frame.highlighted ? highlightColour : frameColour);
            if (frame.highlighted) {
                // Green is still -1 only until the first highlighted frame, so a second one fails
                // here.
                QCOMPARE(green, -1);
                green = frame.index;
                // The pyramid points at the green frame.
                QCOMPARE(float(frame.angle), scene.pyramidAngle);
            }
        }
        QCOMPARE(green, greenFrame);
        QVERIFY(scene.hasPyramid);
        QCOMPARE(scene.pyramidAngle, pyramidAngle);
    }

    // Counts that no step closes into a ring draw nothing at all.
    void noRingOutsideOneTo360_data()
    {
        QTest::addColumn<int>("imageCount");
        QTest::newRow("0") << 0;
        // In whole degrees 360 / 361 is 0, a step that would never move on from the first frame.
        QTest::newRow("361, lens 573") << 361;
        QTest::newRow("-12, lens -18") << -12;
        QTest::newRow("largest") << INT_MAX;
        QTest::newRow("smallest") << INT_MIN;
    }
    void noRingOutsideOneTo360()
    {
        QFETCH(int, imageCount);
        const ScenePrimitives scene = scenePrimitives(imageCount, 0);
        QVERIFY(scene.frames.empty());
        QVERIFY(!scene.hasPyramid);
    }

    void stepping_data()
    {
        QTest::addColumn<int>("imageCount");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("presses");
        QTest::addColumn<QList<int>>("seen");
        // 0 is only a starting value: presses give 1 to 12, and 12 is followed by 1.
        QTest::newRow("> from the start") << 12 << 0 << ">>>>>>>>>>>>>>"
                                          << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2};
        QTest::newRow("< from the start") << 12 << 0 << "<<<<<<<<<<<<<<"
                                          << QList<int>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 12, 11};
        // A lens change to 10 mm (8 pictures) leaves the picture in hand at 12.
        QTest::newRow("> after the ring shrank") << 8 << 12 << ">" << QList<int>{1};
        // At or beyond the count ">" goes straight to 1, but "<" just takes one off, so 12 becomes
        // 11 although the ring now holds 8.
        QTest::newRow("< after the ring shrank") << 8 << 12 << "<" << QList<int>{11};
        QTest::newRow("> after a capture passed the ring") << 12 << 13 << ">" << QList<int>{1};
        QTest::newRow("> and < with one picture") << 1 << 0 << "><><" << QList<int>{1, 1, 1, 1};
    }
    void stepping()
    {
        QFETCH(int, imageCount);
        QFETCH(int, start);
        QFETCH(QString, presses);
        QFETCH(QList<int>, seen);
        QList<int> got;
        int current = start;
        for (QChar press : presses) {
            current = press == u'>' ? nextImageIndex(current, imageCount) : previousImageIndex(current, imageCount);
            got << current;
        }
        QCOMPARE(got, seen);
    }
};

QTEST_GUILESS_MAIN(TestScene)
#include "tst_scene.moc"
