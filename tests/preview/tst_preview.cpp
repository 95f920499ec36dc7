// The preview window: its start view, dragging, sizing with the panel, what it draws (the ring
// and what was shot on each frame), that it draws only when something it shows has changed, and
// that its OpenGL window leaves the keyboard and the context menu to the panel; its smoothed
// edges, the picture in hand seen edge on, and the same scene in a window of its own. Runs under
// xvfb with Mesa.

#include "ring/LensMaths.h"
#include "preview/SceneWindow.h"
#include "preview/oglInterface.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMatrix4x4>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <GL/gl.h>

#include <memory>

using namespace quorbel;

namespace {

// Runs the event loop the way the program's own does, letting it wait for events, until the
// preview has drawn `frames` frames or a generous limit passes. QTRY's loop never waits, so the
// preview's check that runs just before the event loop waits would not run under it.
bool waitForFrames(const quorbel::oglInterface& preview, int frames)
{
    for (int i = 0; i < 250 && preview.framesDrawn < frames; ++i) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return preview.framesDrawn == frames;
}

// Lets the event loop run and wait for `ms` milliseconds, several display refreshes.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

const QRect placeholder(200, 20, 240, 160);

// A panel that counts the context-menu requests that reach it.
struct PanelWindow : QWidget {
    int menus = 0;
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        ++menus;
        event->accept();
    }
};

// The panel around the preview, shown, with the preview created over its placeholder and a text
// field beside it.
struct Panel {
    PanelWindow window;
    QLineEdit field{&window};
    oglInterface preview;
    explicit Panel(QSize size = QSize(480, 300))
    {
        window.resize(size);
        field.setGeometry(10, 10, 150, 24);
        window.show();
        preview.createPreview(placeholder, &window);
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&window) && QTest::qWaitForWindowExposed(preview.glWindow()); }
};

bool isGrey(QRgb pixel)
{
    // 0.623 of 255 is 158.9.
    return qAbs(qRed(pixel) - 159) <= 1 && qAbs(qGreen(pixel) - 159) <= 1 && qAbs(qBlue(pixel) - 159) <= 1;
}

// How many pixels show the picture in hand's green, or a blend of it, where its edges are smoothed.
int greenishPixels(const QImage& picture)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            count += qGreen(pixel) > 150 && qRed(pixel) < 60 && qBlue(pixel) < 60;
        }
    return count;
}

// Lets the preview draw what it has to and waits until it has drawn nothing for a while.
int settledFrames(const oglInterface& preview)
{
    int frames = -1;
    for (int i = 0; i < 50 && frames != preview.framesDrawn; ++i) {
        frames = preview.framesDrawn;
        idle(100);
    }
    return preview.framesDrawn;
}

// Where the view puts a point of the frame standing at `angle` degrees, in window pixels; the
// point is given across the frame (-1 to 1 from its centre, along the ring) and up it.
QPoint framePoint(const oglInterface& preview, float angle, float across = 0, float up = 0)
{
    QMatrix4x4 matrix;
    matrix.perspective(30, float(preview.width()) / float(preview.height()), 0.01f, 2000);
    matrix.translate(0, 0, -preview.viewDistance);
    matrix.translate(preview.panX, preview.panY, 0);
    matrix.rotate(preview.rotationX, 1, 0, 0);
    matrix.rotate(preview.rotationY, 0, 1, 0);
    matrix.rotate(angle, 0, 1, 0);
    const QVector3D ndc = matrix.map(QVector3D(30, up * 10.5f, -across * 7));
    return QPoint(int((ndc.x() + 1) / 2 * preview.width()), int((1 - ndc.y()) / 2 * preview.height()));
}

const QList<QPointF> frameSpots{{0, 0}, {-0.5, -0.5}, {0.5, -0.5}, {-0.5, 0.5}, {0.5, 0.5}};
// Inside a landscape picture, which fills its frame's width and two fifths of its height.
const QList<QPointF> pictureSpots{{0, 0}, {-0.5, -0.2}, {0.5, -0.2}, {-0.5, 0.2}, {0.5, 0.2}};

// How many of five points spread over the frame at `angle` show `colour`: the pyramid's edges
// and nearer frames may cover a few of them.
int pointsOfColour(const QImage& picture, const oglInterface& preview, float angle, QColor colour,
                   const QList<QPointF>& spots = frameSpots)
{
    int count = 0;
    for (const QPointF& at : spots) {
        const QColor pixel = picture.pixelColor(framePoint(preview, angle, float(at.x()), float(at.y())));
        count += qAbs(pixel.red() - colour.red()) <= 1 && qAbs(pixel.green() - colour.green()) <= 1
                 && qAbs(pixel.blue() - colour.blue()) <= 1;
    }
    return count;
}

int pixelsOfColour(const QImage& picture, QColor colour)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            count += qAbs(pixel.red() - colour.red()) <= 1 && qAbs(pixel.green() - colour.green()) <= 1
                     && qAbs(pixel.blue() - colour.blue()) <= 1;
        }
    return count;
}

// A thumbnail as the decoder gives one: 3:2, 256 pixels wide, of one colour.
QImage filled(QColor colour)
{
    QImage thumbnail(256, 171, QImage::Format_RGB32);
    thumbnail.fill(colour);
    return thumbnail;
}

}  // namespace

class TestPreview : public QObject {
    Q_OBJECT

private slots:
    void startsWithTheViewFromAbove()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        QCOMPARE(panel.preview.geometry(), placeholder);
        QCOMPARE(panel.preview.startRedrawing(), 1);
        const oglInterface::View expected{120, 0, 0, 45, 45};
        QCOMPARE(panel.preview.loadedView, expected);
        QCOMPARE(panel.preview.viewportSize, placeholder.size());
        QCOMPARE(panel.preview.format().profile(), QSurfaceFormat::CompatibilityProfile);
        QCOMPARE(panel.preview.format().swapBehavior(), QSurfaceFormat::DoubleBuffer);
        // Smoothed edges are asked for; the display gives what it has, none at the least.
        QVERIFY(panel.preview.format().samples() >= 4);
        QVERIFY(panel.preview.context()->format().samples() <= 4 * 4);
        QVERIFY(panel.preview.context()->format().depthBufferSize() >= 16);
        // Only the preview is an OpenGL window; the panel around it paints as plain widgets.
        QCOMPARE(panel.preview.glWindow()->surfaceType(), QSurface::OpenGLSurface);
        QCOMPARE(panel.window.windowHandle()->surfaceType(), QSurface::RasterSurface);
        QCOMPARE(panel.preview.glWindow()->geometry().size(), placeholder.size());
        const QImage picture = panel.preview.grabFramebuffer();
        QCOMPARE(picture.size(), placeholder.size());
        QVERIFY2(isGrey(picture.pixel(1, 1)), qPrintable(QColor(picture.pixel(1, 1)).name()));
    }

    // Pointer moves given as (left button held, x, y); the rotations they leave.
    void dragging_data()
    {
        QTest::addColumn<QList<int>>("moves");
        QTest::addColumn<float>("rotationX");
        QTest::addColumn<float>("rotationY");
        QTest::newRow("10 right and 4 down") << QList<int>{0, 100, 100, 1, 110, 104} << 47.0f << 50.0f;
        QTest::newRow("3 right") << QList<int>{0, 100, 100, 1, 103, 100} << 45.0f << 46.5f;
        QTest::newRow("a move without the button only records the place")
            << QList<int>{0, 100, 100, 0, 150, 180, 1, 153, 180} << 45.0f << 46.5f;
        QTest::newRow("a first move with the button held starts there") << QList<int>{1, 300, 200} << 45.0f << 45.0f;
        QTest::newRow("no bound") << QList<int>{0, 0, 0, 1, 710, 0} << 45.0f << 400.0f;
        QTest::newRow("back past zero") << QList<int>{0, 200, 200, 1, 0, 0} << -55.0f << -55.0f;
    }
    void dragging()
    {
        QFETCH(QList<int>, moves);
        QFETCH(float, rotationX);
        QFETCH(float, rotationY);
        oglInterface preview;
        for (qsizetype i = 0; i + 2 < moves.size(); i += 3)
            preview.handleMouseMove(moves[i] ? 0x0001u : 0u, moves[i + 1], moves[i + 2]);
        QCOMPARE(preview.rotationX, rotationX);
        QCOMPARE(preview.rotationY, rotationY);
        // The view follows at once.
        QCOMPARE(preview.loadedView.rotationX, rotationX);
        QCOMPARE(preview.loadedView.rotationY, rotationY);
    }

    void stepsThePictureInHandAcrossALensChange()
    {
        oglInterface preview;
        preview.nextImage();
        QCOMPARE(preview.currentImage, 1);
        preview.currentImage = 12;
        // A 10 mm lens needs 8 pictures; the picture in hand stays where it was.
        preview.imageCount = ring::imageCountForLens(10, preview.overlap);
        preview.nextImage();
        QCOMPARE(preview.currentImage, 1);
        preview.currentImage = 12;
        preview.previousImage();
        QCOMPARE(preview.currentImage, 11);
    }

    void dragsWithTheLeftButtonOnly()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        // The pointer's moves arrive at the OpenGL window.
        const auto move = [&](QPoint at, Qt::MouseButtons held) {
            QMouseEvent event(QEvent::MouseMove, at, panel.preview.mapToGlobal(at), Qt::NoButton, held, Qt::NoModifier);
            QApplication::sendEvent(panel.preview.glWindow(), &event);
        };
        move(QPoint(10, 10), Qt::NoButton);
        move(QPoint(20, 14), Qt::RightButton);
        QCOMPARE(panel.preview.rotationY, 45.0f);
        move(QPoint(30, 18), Qt::LeftButton);
        QCOMPARE(panel.preview.rotationY, 50.0f);
        QCOMPARE(panel.preview.rotationX, 47.0f);
    }

    void sizesThatLeaveTheViewportAlone_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("cx");
        QTest::addColumn<int>("cy");
        QTest::newRow("width 0") << 0 << 0 << 300;
        QTest::newRow("height 0") << 0 << 300 << 0;
        QTest::newRow("negative") << 0 << -5 << 300;
        QTest::newRow("minimised") << 1 << 800 << 600;
        QTest::newRow("minimised with nothing") << 1 << 0 << 0;
    }
    void sizesThatLeaveTheViewportAlone()
    {
        QFETCH(int, type);
        QFETCH(int, cx);
        QFETCH(int, cy);
        Panel panel;
        QVERIFY(panel.exposed());
        const QSize viewport = panel.preview.viewportSize;
        const double aspect = panel.preview.projectionAspect;
        panel.preview.handleSize(type, cx, cy);
        QCOMPARE(panel.preview.viewportSize, viewport);
        QCOMPARE(panel.preview.projectionAspect, aspect);
        QCOMPARE(panel.preview.geometry(), placeholder);
    }

    // The panel's client sizes while maximised, each forwarded by its size handler; a window
    // system may report a maximise first at the old size and then at the new one.
    void followsThePanelMaximisedAndRestored_data()
    {
        QTest::addColumn<QList<QSize>>("maximised");
        QTest::newRow("once") << QList<QSize>{{1000, 700}};
        QTest::newRow("twice at one size") << QList<QSize>{{1000, 700}, {1000, 700}};
        QTest::newRow("then grows") << QList<QSize>{{480, 300}, {1000, 700}};
        QTest::newRow("then shrinks") << QList<QSize>{{1200, 800}, {1000, 700}};
    }
    void followsThePanelMaximisedAndRestored()
    {
        QFETCH(QList<QSize>, maximised);
        Panel panel;
        QVERIFY(panel.exposed());
        for (const QSize& size : maximised) {
            // The panel's size handler forwards a maximise, then raises the flag.
            panel.window.resize(size);
            panel.preview.handleSize(2, size.width(), size.height());
            panel.preview.isMaximised = true;
        }
        QCOMPARE(panel.preview.geometry(), QRect(6, 6, 986, 686));
        QCOMPARE(panel.preview.viewportSize, QSize(986, 686));
        // The OpenGL window goes with it.
        QWindow* surface = panel.preview.glWindow();
        QTRY_COMPARE(QRect(surface->mapToGlobal(QPoint(0, 0)), surface->size()),
                     QRect(panel.window.mapToGlobal(QPoint(6, 6)), QSize(986, 686)));
        QCOMPARE(panel.preview.projectionAspect, 986.0 / 686.0);

        // A restore puts the preview back over its placeholder.
        panel.window.resize(480, 300);
        panel.preview.handleSize(0, 480, 300);
        panel.preview.isMaximised = false;
        QCOMPARE(panel.preview.geometry(), placeholder);
        QCOMPARE(panel.preview.viewportSize, placeholder.size());
        QTRY_COMPARE(QRect(surface->mapToGlobal(QPoint(0, 0)), surface->size()),
                     QRect(panel.window.mapToGlobal(placeholder.topLeft()), placeholder.size()));
    }

    void restoreWithoutMaximiseStaysPut()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        panel.preview.handleSize(0, 480, 300);
        QCOMPARE(panel.preview.geometry(), placeholder);
    }

    // Which frame the picture shows in green, at the place the view puts it.
    void drawsTheGreenFrameWhereTheViewPutsIt_data()
    {
        QTest::addColumn<int>("imageCount");
        QTest::addColumn<int>("currentImage");
        QTest::addColumn<int>("angle");
        QTest::newRow("start, frame 0") << 12 << 0 << 0;
        QTest::newRow("12, frame 1") << 12 << 1 << 30;
        QTest::newRow("12, frame 11") << 12 << 11 << 330;
        QTest::newRow("12 at 12: round to frame 0") << 12 << 12 << 0;
        QTest::newRow("12 at 13, after a capture passed the ring") << 12 << 13 << 30;
        QTest::newRow("7 at 13: frame 6, the last position") << 7 << 13 << 306;
        QTest::newRow("4, frame 3") << 4 << 3 << 270;
    }
    void drawsTheGreenFrameWhereTheViewPutsIt()
    {
        QFETCH(int, imageCount);
        QFETCH(int, currentImage);
        QFETCH(int, angle);
        Panel panel;
        QVERIFY(panel.exposed());
        panel.preview.imageCount = imageCount;
        panel.preview.currentImage = currentImage;
        const QImage picture = panel.preview.grabFramebuffer();
        QVERIFY(picture.rect().contains(framePoint(panel.preview, float(angle))));
        QVERIFY(pointsOfColour(picture, panel.preview, float(angle), QColor(0, 204, 0)) >= 3);
        QVERIFY(isGrey(picture.pixel(1, 1)));
    }

    // Past the last position the picture in hand comes round: one frame is green, the rest red.
    void redFramesBesideThePictureInHandPastTheRing()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        panel.preview.currentImage = 13;
        const QImage picture = panel.preview.grabFramebuffer();
        int red = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                red += qRed(picture.pixel(x, y)) == 255 && qGreen(picture.pixel(x, y)) == 0;
        QVERIFY(red > 100);
        QVERIFY(pointsOfColour(picture, panel.preview, 30, QColor(0, 204, 0)) >= 3);
        QVERIFY(pointsOfColour(picture, panel.preview, 0, QColor(255, 0, 0)) >= 3);
        QVERIFY(pointsOfColour(picture, panel.preview, 330, QColor(255, 0, 0)) >= 3);
    }

    // Each frame shows what was shot at its position: the picture, grey for one that could not be
    // read, red where nothing was shot; a yellow outline for a warning, green for the picture in hand.
    void showsWhatWasShotOnEachFrame()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        const QColor teal(20, 150, 140), blue(40, 90, 200), violet(140, 60, 170);
        panel.preview.setFramePicture(0, filled(teal));     // the picture in hand
        panel.preview.setFramePicture(1, filled(blue));
        panel.preview.setFrameUnreadable(11);
        panel.preview.setFramePicture(9, filled(violet));
        QImage picture = panel.preview.grabFramebuffer();
        QVERIFY(pointsOfColour(picture, panel.preview, 0, teal, pictureSpots) >= 3);
        QVERIFY(pointsOfColour(picture, panel.preview, 30, blue, pictureSpots) >= 3);
        QVERIFY(pointsOfColour(picture, panel.preview, 270, violet, pictureSpots) >= 3);
        // 0.35 of 255.
        QVERIFY(pointsOfColour(picture, panel.preview, 330, QColor(89, 89, 89)) >= 3);
        QVERIFY(pointsOfColour(picture, panel.preview, 60, QColor(255, 0, 0)) >= 3);
        // The picture in hand keeps its green outline round its picture; no frame is yellow yet.
        QVERIFY(pixelsOfColour(picture, QColor(0, 204, 0)) > 20);
        QCOMPARE(pixelsOfColour(picture, QColor(255, 255, 0)), 0);

        panel.preview.setFrameWarning(9, true);
        picture = panel.preview.grabFramebuffer();
        QVERIFY(pixelsOfColour(picture, QColor(255, 255, 0)) > 20);
        QVERIFY(pointsOfColour(picture, panel.preview, 270, violet, pictureSpots) >= 3);
        panel.preview.setFrameWarning(9, false);
        QCOMPARE(pixelsOfColour(panel.preview.grabFramebuffer(), QColor(255, 255, 0)), 0);

        // A picture shot again replaces the one before; a new panorama shows an empty ring.
        panel.preview.setFramePicture(1, filled(violet));
        QVERIFY(pointsOfColour(panel.preview.grabFramebuffer(), panel.preview, 30, violet, pictureSpots) >= 3);
        panel.preview.clearFrames();
        picture = panel.preview.grabFramebuffer();
        QVERIFY(pointsOfColour(picture, panel.preview, 30, QColor(255, 0, 0)) >= 3);
        QVERIFY(pointsOfColour(picture, panel.preview, 0, QColor(0, 204, 0)) >= 3);
    }

    // Seen from the ring's centre, where the camera stands, a picture reads as it was taken: its
    // top up and its left on the left.
    void picturesReadFromTheCentre()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        const QColor topLeft(30, 60, 220), topRight(230, 140, 20), bottomLeft(240, 240, 240), bottomRight(20, 120, 40);
        QImage quarters(240, 160, QImage::Format_RGB32);
        quarters.fill(topLeft);
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 240; ++x)
                if (x >= 120 || y >= 80)
                    quarters.setPixelColor(x, y, y < 80 ? topRight : x < 120 ? bottomLeft : bottomRight);
        panel.preview.setFramePicture(0, quarters);
        // From the centre, looking at frame 0.
        panel.preview.viewDistance = 0;
        panel.preview.rotationX = 0;
        panel.preview.rotationY = 90;
        panel.preview.applyView();
        const QImage picture = panel.preview.grabFramebuffer();
        const QPoint middle(picture.width() / 2, picture.height() / 2);
        const auto near = [&](QPoint offset, QColor colour) {
            const QColor pixel = picture.pixelColor(middle + offset);
            return qAbs(pixel.red() - colour.red()) <= 2 && qAbs(pixel.green() - colour.green()) <= 2
                   && qAbs(pixel.blue() - colour.blue()) <= 2;
        };
        QVERIFY2(near({-30, -20}, topLeft), qPrintable(picture.pixelColor(middle + QPoint(-30, -20)).name()));
        QVERIFY(near({30, -20}, topRight));
        QVERIFY(near({-30, 20}, bottomLeft));
        QVERIFY(near({30, 20}, bottomRight));
    }

    // A picture is held in a texture from its first frame on, and let go when it is replaced or
    // cleared; a texture goes when no picture is left in it, and all go with the OpenGL context.
    void texturesFollowThePictures()
    {
        auto panel = std::make_unique<Panel>();
        QVERIFY(panel->exposed());
        oglInterface& preview = panel->preview;
        preview.setFramePicture(0, filled(Qt::blue));
        preview.setFramePicture(1, filled(Qt::cyan));
        QCOMPARE(preview.picturesHeld(), 0);
        preview.grabFramebuffer();
        QCOMPARE(preview.picturesHeld(), 2);
        QCOMPARE(preview.liveTextures(), 1);
        const unsigned texture = preview.frameTexture(0);
        QVERIFY(texture != 0);
        QCOMPARE(preview.frameTexture(1), texture);
        preview.grabFramebuffer();
        QCOMPARE(preview.picturesHeld(), 2);
        QVERIFY(glIsTexture(texture));

        preview.setFramePicture(0, filled(Qt::magenta));
        QCOMPARE(preview.picturesHeld(), 1);
        QCOMPARE(preview.frameTexture(0), 0u);
        preview.grabFramebuffer();
        QCOMPARE(preview.picturesHeld(), 2);
        preview.setFrameUnreadable(1);
        QCOMPARE(preview.picturesHeld(), 1);
        QCOMPARE(preview.frameTexture(1), 0u);

        preview.clearFrames();
        QCOMPARE(preview.picturesHeld(), 0);
        QCOMPARE(preview.liveTextures(), 0);
        QVERIFY(!glIsTexture(texture));

        preview.setFramePicture(3, filled(Qt::blue));
        preview.grabFramebuffer();
        const unsigned last = preview.frameTexture(3);
        QVERIFY(glIsTexture(last));
        int atContextEnd = -1;
        bool stillThere = true;
        QObject::connect(preview.context(), &QOpenGLContext::aboutToBeDestroyed, [&] {
            atContextEnd = preview.liveTextures();
            stillThere = glIsTexture(last);
        });
        panel.reset();
        QCOMPARE(atContextEnd, 0);
        QVERIFY(!stillThere);
    }

    // A full ring of 360 pictures shows them all, in few textures; a run of like pictures shows
    // as one stretch of the ring.
    void showsAFullRingOfPictures()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        panel.preview.imageCount = 360;
        for (int position = 0; position < 360; ++position)
            panel.preview.setFramePicture(position, filled(position >= 90 && position < 120 ? QColor(40, 90, 200) : QColor(150, 120, 60)));
        const QImage picture = panel.preview.grabFramebuffer();
        QCOMPARE(panel.preview.picturesHeld(), 360);
        QVERIFY(panel.preview.liveTextures() <= 2);
        QVERIFY(pixelsOfColour(picture, QColor(150, 120, 60)) > 1000);
        QVERIFY(pixelsOfColour(picture, QColor(40, 90, 200)) > 100);
        QCOMPARE(pixelsOfColour(picture, QColor(255, 0, 0)), 0);
    }

    // A coverage change asks for one frame, and nothing more while nothing changes.
    void drawsOneFramePerCoverageChange()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        panel.preview.startRedrawing();
        QTRY_VERIFY(panel.preview.framesDrawn > 0);
        idle(100);
        const int settled = panel.preview.framesDrawn;
        panel.preview.setFramePicture(2, filled(Qt::blue));
        QVERIFY(waitForFrames(panel.preview, settled + 1));
        QVERIFY(panel.preview.frameTexture(2) != 0);
        idle(100);
        QCOMPARE(panel.preview.framesDrawn, settled + 1);
        panel.preview.setFrameWarning(2, true);
        QVERIFY(waitForFrames(panel.preview, settled + 2));
        // The same warning again shows nothing new.
        panel.preview.setFrameWarning(2, true);
        idle(100);
        QCOMPARE(panel.preview.framesDrawn, settled + 2);
    }

    // Where the display offers multisampling the frames' edges blend into the background; where it
    // offers none the preview draws as it always has.
    void smoothsTheFramesEdges()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        const QImage picture = panel.preview.grabFramebuffer();
        QVERIFY(pointsOfColour(picture, panel.preview, 60, QColor(255, 0, 0)) >= 3);
        const int samples = panel.preview.context()->format().samples();
        qInfo("The display gives the preview %d samples a pixel.", samples);
        if (samples < 2)
            QSKIP("This display offers no multisampling; the edges are drawn unsmoothed.");
        // Red over the grey background, part covered: more red than grey, the other two equal.
        int blended = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                blended += qRed(pixel) > 170 && qRed(pixel) < 250 && qAbs(qGreen(pixel) - qBlue(pixel)) <= 2
                           && qGreen(pixel) > 10 && qGreen(pixel) < 150;
            }
        QVERIFY2(blended > 50, qPrintable(QString::number(blended)));
    }

    // The picture in hand stays visible however its frame is turned: edge on too, where the frame
    // itself covers no pixel and its nearer neighbour would hide what is left.
    void highlightSeenEdgeOn_data()
    {
        QTest::addColumn<bool>("sphere");
        QTest::addColumn<int>("currentImage");
        QTest::addColumn<float>("distance");
        QTest::addColumn<float>("rotationX");
        QTest::addColumn<float>("rotationY");
        // The eye in the frame's plane: 30 units from the axis, seen from 120 away.
        const float side = float(qRadiansToDegrees(std::asin(30.0 / 120.0)));
        QTest::newRow("face on, as it starts") << false << 0 << 120.0f << 45.0f << 45.0f;
        QTest::newRow("from above") << false << 0 << 120.0f << 90.0f << 45.0f;
        QTest::newRow("level, at the ring's side") << false << 0 << 120.0f << 0.0f << -side;
        QTest::newRow("level, at the other side") << false << 3 << 120.0f << 0.0f << 90.0f + side;
        // The zenith's frame lies flat 30 units over the camera: seen from level with it.
        QTest::newRow("sphere's zenith, level with it") << true << 11 << 200.0f
                                                        << float(qRadiansToDegrees(std::asin(30.0 / 200.0))) << 45.0f;
    }
    void highlightSeenEdgeOn()
    {
        QFETCH(bool, sphere);
        QFETCH(int, currentImage);
        QFETCH(float, distance);
        QFETCH(float, rotationX);
        QFETCH(float, rotationY);
        Panel panel;
        QVERIFY(panel.exposed());
        if (sphere) {
            const ring::ShootPlan plan = ring::planShoot(ring::PanoramaKind::WholeSphere, 10, ring::LensType::Fisheye);
            panel.preview.setPlan(plan);
            panel.preview.imageCount = plan.positionCount();
            QCOMPARE(plan.positions[std::size_t(currentImage)].pitchDegrees, 90.0);
        }
        panel.preview.currentImage = currentImage;
        panel.preview.viewDistance = distance;
        panel.preview.rotationX = rotationX;
        panel.preview.rotationY = rotationY;
        panel.preview.applyView();
        const int green = greenishPixels(panel.preview.grabFramebuffer());
        QVERIFY2(green >= 30, qPrintable(QString::number(green)));
    }

    // A double-click on the preview opens its scene in a window of its own, which can be resized
    // and maximised and turned by dragging while the panel runs modally; opening it again raises
    // the same window, and closing the panel closes it.
    void opensTheSceneInAWindowOfItsOwn()
    {
        Panel panel;
        panel.window.hide();
        panel.window.setWindowModality(Qt::ApplicationModal);
        panel.window.show();
        QVERIFY(panel.exposed());
        panel.preview.startRedrawing();
        panel.preview.currentImage = 2;
        QCOMPARE(panel.preview.sceneWindow(), nullptr);
        QTest::mouseDClick(panel.preview.glWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
        QPointer<SceneWindow> opened = panel.preview.sceneWindow();
        QVERIFY(opened);
        QVERIFY(opened->isWindow());
        QVERIFY(opened->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(QTest::qWaitForWindowExposed(opened));
        QVERIFY(QTest::qWaitForWindowExposed(opened->view().glWindow()));
        QVERIFY(opened->width() > placeholder.width() && opened->height() > placeholder.height());
        QCOMPARE(opened->view().viewportSize, opened->size());
        QVERIFY(opened->view().format().samples() >= 4);
        // The panel's preview keeps its place and size.
        QCOMPARE(panel.preview.geometry(), placeholder);
        QCOMPARE(panel.preview.viewportSize, placeholder.size());

        oglInterface& view = opened->view();
        QImage picture = view.grabFramebuffer();
        QCOMPARE(picture.size(), opened->size());
        QVERIFY(pointsOfColour(picture, view, 60, QColor(0, 204, 0)) >= 3);
        QVERIFY(pointsOfColour(picture, view, 0, QColor(255, 0, 0)) >= 3);

        // Again, from the panel's menu: the same window.
        QCOMPARE(panel.preview.showInWindow(), opened.data());
        QTest::mouseDClick(panel.preview.glWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
        QCOMPARE(panel.preview.sceneWindow(), opened.data());
        QCOMPARE(panel.window.findChildren<SceneWindow*>().size(), 1);
        // A double-click in the window itself opens nothing more.
        QTest::mouseDClick(view.glWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
        QCOMPARE(view.sceneWindow(), nullptr);

        // The pointer reaches it through the display, as a modal panel lets it.
        QTest::mousePress(view.glWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
        QTest::mouseMove(view.glWindow(), QPoint(120, 100));
        QTest::mouseRelease(view.glWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 100));
        QTRY_COMPARE(panel.preview.rotationY, 55.0f);

        opened->resize(700, 380);
        QTRY_COMPARE(view.viewportSize, QSize(700, 380));
        QCOMPARE(view.projectionAspect, 700.0 / 380.0);
        picture = view.grabFramebuffer();
        QCOMPARE(picture.size(), QSize(700, 380));
        QVERIFY(pointsOfColour(picture, view, 60, QColor(0, 204, 0)) >= 3);
        opened->showMaximized();
        QVERIFY(opened->isMaximized());
        opened->showNormal();

        // Closing the panel closes it; the panel going takes it away.
        panel.window.close();
        QVERIFY(!opened->isVisible());
        QVERIFY(opened);
        panel.window.show();
        QVERIFY(panel.exposed());
        QVERIFY(!opened->isVisible());
        QCOMPARE(panel.preview.showInWindow(), opened.data());
        QVERIFY(QTest::qWaitForWindowExposed(opened));
    }

    // The window shows what the panel's preview shows, after any change, with one frame a change
    // and none while nothing changes; a turn in either window turns both.
    void theWindowFollowsThePreview_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("picture in hand, written by a handler") << "current";
        QTest::newRow(">") << "next";
        QTest::newRow("lens, written by a handler") << "count";
        QTest::newRow("a thumbnail") << "picture";
        QTest::newRow("an unreadable picture") << "unreadable";
        QTest::newRow("a warning") << "warning";
        QTest::newRow("new panorama") << "clear";
        QTest::newRow("sphere plan") << "plan";
        QTest::newRow("turned in the panel") << "turnPanel";
        QTest::newRow("turned in the window") << "turnWindow";
    }
    void theWindowFollowsThePreview()
    {
        QFETCH(QString, change);
        Panel panel;
        QVERIFY(panel.exposed());
        oglInterface& preview = panel.preview;
        preview.startRedrawing();
        preview.setFramePicture(9, filled(QColor(20, 150, 140)));
        SceneWindow* opened = preview.showInWindow();
        QVERIFY(opened);
        oglInterface& view = opened->view();
        QVERIFY(QTest::qWaitForWindowExposed(view.glWindow()));
        // What was shot before the window opened shows in it.
        QVERIFY(!view.grabFramebuffer().isNull());
        QVERIFY(view.frameTexture(9) != 0);
        const int settled = settledFrames(view);
        QVERIFY(settled > 0);

        const ring::ShootPlan sphere = ring::planShoot(ring::PanoramaKind::WholeSphere, 10, ring::LensType::Fisheye);
        if (change == "current") {
            preview.currentImage = 11;
        } else if (change == "next") {
            preview.nextImage();
        } else if (change == "count") {
            preview.imageCount = 16;
        } else if (change == "picture") {
            preview.setFramePicture(1, filled(QColor(40, 90, 200)));
        } else if (change == "unreadable") {
            preview.setFrameUnreadable(9);
        } else if (change == "warning") {
            preview.setFrameWarning(9, true);
        } else if (change == "clear") {
            preview.clearFrames();
        } else if (change == "plan") {
            preview.setPlan(sphere);
            preview.imageCount = sphere.positionCount();
        } else if (change == "turnPanel") {
            preview.handleMouseMove(0, 50, 50);
            preview.handleMouseMove(0x0001, 70, 40);
        } else if (change == "turnWindow") {
            view.handleMouseMove(0, 50, 50);
            view.handleMouseMove(0x0001, 70, 40);
        }
        QVERIFY(waitForFrames(view, settled + 1));
        idle(100);
        QCOMPARE(view.framesDrawn, settled + 1);

        QCOMPARE(view.imageCount, preview.imageCount);
        QCOMPARE(view.currentImage, preview.currentImage);
        QCOMPARE(view.loadedView, preview.loadedView);
        QCOMPARE(view.plan().positionCount(), preview.plan().positionCount());
        const QImage picture = view.grabFramebuffer();
        if (change == "picture") {
            QVERIFY(view.frameTexture(1) != 0);
            QVERIFY(pointsOfColour(picture, view, 30, QColor(40, 90, 200), pictureSpots) >= 3);
        } else if (change == "unreadable") {
            QCOMPARE(view.frameTexture(9), 0u);
            QVERIFY(pointsOfColour(picture, view, 270, QColor(89, 89, 89)) >= 3);
        } else if (change == "warning") {
            QVERIFY(pixelsOfColour(picture, QColor(255, 255, 0)) > 20);
        } else if (change == "clear") {
            QCOMPARE(view.picturesHeld(), 0);
            QVERIFY(pointsOfColour(picture, view, 270, QColor(255, 0, 0)) >= 3);
        } else if (change == "plan") {
            QCOMPARE(view.plan().kind, ring::PanoramaKind::WholeSphere);
        } else if (change == "turnPanel" || change == "turnWindow") {
            QCOMPARE(preview.rotationY, 55.0f);
            QCOMPARE(preview.rotationX, 40.0f);
            QCOMPARE(view.rotationY, 55.0f);
        } else {
            // The frame now in hand is the green one: 11 of 12, 1 of 12, or the first of 16.
            const int angle = change == "current" ? 330 : change == "next" ? 30 : 0;
            QVERIFY(pointsOfColour(picture, view, float(angle), QColor(0, 204, 0)) >= 3);
        }
    }

    // Counts no step closes into a ring show the background alone.
    void backgroundOnlyOutsideOneTo360_data()
    {
        QTest::addColumn<int>("imageCount");
        QTest::newRow("361, lens 573") << 361;
        QTest::newRow("-12, lens -18") << -12;
        QTest::newRow("0") << 0;
    }
    void backgroundOnlyOutsideOneTo360()
    {
        QFETCH(int, imageCount);
        Panel panel;
        QVERIFY(panel.exposed());
        panel.preview.imageCount = imageCount;
        const QImage picture = panel.preview.grabFramebuffer();
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                QVERIFY2(isGrey(picture.pixel(x, y)), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }

    void drawsOnlyWhenSomethingShownChanges()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        panel.preview.startRedrawing();
        QTRY_VERIFY(panel.preview.framesDrawn > 0);
        idle(100);
        const int settled = panel.preview.framesDrawn;
        idle(100);
        QCOMPARE(panel.preview.framesDrawn, settled);

        // A handler writes the picture in hand directly and does not ask for a frame.
        panel.preview.currentImage = 3;
        QVERIFY(waitForFrames(panel.preview, settled + 1));
        idle(100);
        QCOMPARE(panel.preview.framesDrawn, settled + 1);

        panel.preview.nextImage();
        QVERIFY(waitForFrames(panel.preview, settled + 2));
        panel.preview.handleMouseMove(0x0001, 50, 50);
        panel.preview.handleMouseMove(0x0001, 60, 50);
        QVERIFY(waitForFrames(panel.preview, settled + 3));
        // A move that turns nothing shows nothing new.
        panel.preview.handleMouseMove(0, 70, 50);
        idle(100);
        QCOMPARE(panel.preview.framesDrawn, settled + 3);
    }

    // A preview that cannot be seen draws nothing, and shows the change when it is seen again.
    void drawsNothingWhileHidden()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        panel.preview.startRedrawing();
        idle(100);
        panel.window.hide();
        QTRY_VERIFY(!panel.preview.glWindow()->isExposed());
        const int hidden = panel.preview.framesDrawn;
        panel.preview.nextImage();
        idle(100);
        QCOMPARE(panel.preview.framesDrawn, hidden);

        panel.window.show();
        QVERIFY(panel.exposed());
        QTRY_VERIFY(panel.preview.framesDrawn > hidden);
        const QImage picture = panel.preview.grabFramebuffer();
        QVERIFY(pointsOfColour(picture, panel.preview, 30, QColor(0, 204, 0)) >= 3);
    }

    // Clicks and drags over the preview leave the keyboard where it was, so typing, Tab, Escape
    // and Enter go on reaching the panel; a right click opens the panel's menu.
    void leavesTheKeyboardAndMenuToThePanel()
    {
        Panel panel;
        QVERIFY(panel.exposed());
        panel.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&panel.window));
        panel.field.setFocus();
        QWindow* surface = panel.preview.glWindow();
        // On a click the display asks for the clicked window to become active.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("requestActivate")));
        surface->requestActivate();
        QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        QTest::mouseMove(surface, QPoint(60, 54));
        QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, QPoint(60, 54));
        QTest::qWait(50);
        QCOMPARE(QApplication::focusWidget(), &panel.field);
        QCOMPARE(QGuiApplication::focusWindow(), panel.window.windowHandle());
        QTest::keyClick(panel.window.windowHandle(), Qt::Key_1);
        QTest::keyClick(panel.window.windowHandle(), Qt::Key_8);
        QCOMPARE(panel.field.text(), QStringLiteral("18"));

        // The panel puts the keyboard on the preview itself when it opens; it is still a widget of
        // the panel's window.
        panel.preview.setFocus();
        QCOMPARE(QApplication::focusWidget(), &panel.preview);
        QCOMPARE(QGuiApplication::focusWindow(), panel.window.windowHandle());

        QTest::mouseClick(surface, Qt::RightButton, Qt::NoModifier, QPoint(40, 40));
        QCOMPARE(panel.window.menus, 1);
    }
};

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
