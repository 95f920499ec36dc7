// What the preview asks of OpenGL: the start state, the viewport, projection and view of a frame,
// and the ring and camera pyramid that drawScene issues. The OpenGL and GLU entry points the
// preview calls are defined here, so its calls land in a list instead of a driver; no rendering
// context is made. Pixels are checked under xvfb in tst_preview.

#include "preview/oglInterface.h"
#include "ring/LensMaths.h"

#include <QMatrix4x4>
#include <QtTest>

#include <GL/gl.h>

#include <climits>

using namespace quorbel;

namespace {

struct Call {
    QByteArray name;
    QList<double> args;
};
QList<Call> calls;

void record(const char* name, QList<double> args = {})
{
    calls.append({name, std::move(args)});
}

}  // namespace

extern "C" {
void glBegin(GLenum mode) { record("glBegin", {double(mode)}); }
void glEnd() { record("glEnd"); }
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) { record("glVertex3f", {x, y, z}); }
void glColor3f(GLfloat r, GLfloat g, GLfloat b) { record("glColor3f", {r, g, b}); }
void glPushMatrix() { record("glPushMatrix"); }
void glPopMatrix() { record("glPopMatrix"); }
void glLoadIdentity() { record("glLoadIdentity"); }
void glMatrixMode(GLenum mode) { record("glMatrixMode", {double(mode)}); }
void glRotatef(GLfloat angle, GLfloat x, GLfloat y, GLfloat z) { record("glRotatef", {angle, x, y, z}); }
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) { record("glTranslatef", {x, y, z}); }
void glViewport(GLint x, GLint y, GLsizei w, GLsizei h) { record("glViewport", {double(x), double(y), double(w), double(h)}); }
void glClear(GLbitfield mask) { record("glClear", {double(mask)}); }
void glClearColor(GLclampf r, GLclampf g, GLclampf b, GLclampf a) { record("glClearColor", {r, g, b, a}); }
void glClearDepth(GLclampd depth) { record("glClearDepth", {depth}); }
void glFrontFace(GLenum mode) { record("glFrontFace", {double(mode)}); }
void glCullFace(GLenum mode) { record("glCullFace", {double(mode)}); }
void glEnable(GLenum cap) { record("glEnable", {double(cap)}); }
void glDisable(GLenum cap) { record("glDisable", {double(cap)}); }
void glDepthFunc(GLenum func) { record("glDepthFunc", {double(func)}); }
void glLineWidth(GLfloat width) { record("glLineWidth", {width}); }
void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar)
{
    record("gluPerspective", {fovy, aspect, zNear, zFar});
}
}

namespace {

// The preview with its OpenGL callbacks reachable, as its widget base calls them.
struct RecordedPreview : oglInterface {
    using oglInterface::initializeGL;
    using oglInterface::paintGL;
};

struct Segment {
    QVector3D from, to;
    QVector3D colour;
};
struct Quad {
    QVector3D corners[4];
    QVector3D colour;
};

// The scene as the recorded calls place it: every vertex through the modelview matrix stack the
// calls build, starting from the identity.
struct Scene {
    QList<Quad> quads;
    QList<Segment> segments;
    int depthAtEnd = 0;
    bool balanced = true;
    bool touchesOtherState = false;
};

Scene interpret(const QList<Call>& recorded)
{
    Scene scene;
    QList<QMatrix4x4> stack{QMatrix4x4()};
    QVector3D colour;
    int mode = -1;
    QList<QVector3D> vertices;
    for (const Call& call : recorded) {
        const QList<double>& a = call.args;
        if (call.name == "glPushMatrix") {
            stack.append(stack.last());
        } else if (call.name == "glPopMatrix") {
            if (stack.size() == 1)
                scene.balanced = false;
            else
                stack.removeLast();
        } else if (call.name == "glRotatef") {
            stack.last().rotate(float(a[0]), float(a[1]), float(a[2]), float(a[3]));
        } else if (call.name == "glTranslatef") {
            stack.last().translate(float(a[0]), float(a[1]), float(a[2]));
        } else if (call.name == "glColor3f") {
            colour = QVector3D(float(a[0]), float(a[1]), float(a[2]));
        } else if (call.name == "glBegin") {
            if (mode != -1)
                scene.balanced = false;
            mode = int(a[0]);
            vertices.clear();
        } else if (call.name == "glVertex3f") {
            vertices.append(stack.last().map(QVector3D(float(a[0]), float(a[1]), float(a[2]))));
        } else if (call.name == "glEnd") {
            if (mode == GL_QUADS) {
                for (qsizetype i = 0; i + 3 < vertices.size(); i += 4)
                    scene.quads.append({{vertices[i], vertices[i + 1], vertices[i + 2], vertices[i + 3]}, colour});
                scene.balanced = scene.balanced && vertices.size() % 4 == 0;
            } else if (mode == GL_LINES) {
                for (qsizetype i = 0; i + 1 < vertices.size(); i += 2)
                    scene.segments.append({vertices[i], vertices[i + 1], colour});
                scene.balanced = scene.balanced && vertices.size() % 2 == 0;
            } else if (mode == GL_LINE_LOOP) {
                for (qsizetype i = 0; i < vertices.size(); ++i)
                    scene.segments.append({vertices[i], vertices[(i + 1) % vertices.size()], colour});
            } else {
                scene.balanced = false;
            }
            mode = -1;
        } else {
            scene.touchesOtherState = true;
        }
    }
    scene.balanced = scene.balanced && mode == -1;
    scene.depthAtEnd = int(stack.size()) - 1;
    return scene;
}

QVector3D turned(float angle, QVector3D point)
{
    QMatrix4x4 matrix;
    matrix.rotate(angle, 0, 1, 0);
    return matrix.map(point);
}

bool samePoint(QVector3D a, QVector3D b)
{
    return (a - b).length() < 1e-3f;
}

// An edge without its direction, in hundredths of a unit, for comparing sets of edges.
QString edgeKey(QVector3D a, QVector3D b)
{
    const auto point = [](QVector3D p) {
        return QStringLiteral("(%1,%2,%3)").arg(qRound(p.x() * 100)).arg(qRound(p.y() * 100)).arg(qRound(p.z() * 100));
    };
    const QString from = point(a), to = point(b);
    return from < to ? from + to : to + from;
}

QString describeCall(const Call& call)
{
    QStringList args;
    for (double value : call.args)
        args << QString::number(value, 'g', 17);
    return QString::fromLatin1(call.name) + u'(' + args.join(u',') + u')';
}

QStringList describe(const QList<Call>& recorded)
{
    QStringList out;
    for (const Call& call : recorded)
        out << describeCall(call);
    return out;
}

const float halfWidth = 7;
const float halfHeight = 10.5f;

}  // namespace

class TestDrawCalls : public QObject {
    Q_OBJECT

private slots:
    void init() { calls.clear(); }

    void startState()
    {
        RecordedPreview preview;
        preview.initializeGL();
        QStringList got = describe(calls);
        got.sort();
        // Light grey, a depth test that lets equal depths through, both sides of every polygon
        // drawn (culling set up but never enabled) and no lighting, so frames show their colour.
        QStringList expected{describeCall({"glClearColor", {0.623f, 0.623f, 0.623f, 1.0}}),
                             describeCall({"glClearDepth", {1.0}}),
                             describeCall({"glFrontFace", {GL_CCW}}),
                             describeCall({"glCullFace", {GL_BACK}}),
                             describeCall({"glEnable", {GL_DEPTH_TEST}}),
                             describeCall({"glDepthFunc", {GL_LEQUAL}})};
        expected.sort();
        QCOMPARE(got, expected);
    }

    // The viewport and projection that the size handler chose, then the view, then the scene.
    void frameSetUp_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("aspect");
        QTest::newRow("placeholder") << QSize(240, 160) << 1.5;
        QTest::newRow("maximised") << QSize(986, 686) << 986.0 / 686.0;
        QTest::newRow("one third") << QSize(300, 900) << 1.0 / 3.0;
    }
    void frameSetUp()
    {
        QFETCH(QSize, size);
        QFETCH(double, aspect);
        RecordedPreview preview;
        preview.handleSize(0, size.width(), size.height());
        // Values no one sets in the program, so each step of the view shows which member it uses.
        preview.viewDistance = 100;
        preview.panX = 3;
        preview.panY = 4;
        preview.rotationX = 10;
        preview.rotationY = 20;
        preview.applyView();
        calls.clear();
        preview.paintGL();

        qsizetype sceneStart = 0;
        while (sceneStart < calls.size() && calls[sceneStart].name != "glPushMatrix")
            ++sceneStart;
        QList<Call> setUp = calls.mid(0, sceneStart);
        // Both buffers cleared once before the scene; where among the set-up is free.
        QCOMPARE(describe(setUp).filter(QStringLiteral("glClear(")),
                 QStringList{describeCall({"glClear", {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}})});
        setUp.removeIf([](const Call& c) { return c.name == "glClear"; });
        // The near plane is 0.01 as a float, widened.
        const QList<Call> expected{
            {"glViewport", {0, 0, double(size.width()), double(size.height())}},
            {"glMatrixMode", {GL_PROJECTION}},
            {"glLoadIdentity", {}},
            {"gluPerspective", {30, aspect, 0.009999999776482582, 2000}},
            {"glMatrixMode", {GL_MODELVIEW}},
            {"glLoadIdentity", {}},
            {"glTranslatef", {0, 0, -100}},
            {"glTranslatef", {3, 4, 0}},
            {"glRotatef", {10, 1, 0, 0}},
            {"glRotatef", {20, 0, 1, 0}},
        };
        QCOMPARE(describe(setUp), describe(expected));
    }

    // The ring for each count: the frames drawn, where the last stands, which is green and where
    // the pyramid points.
    void ring_data()
    {
        QTest::addColumn<int>("imageCount");
        QTest::addColumn<int>("currentImage");
        QTest::addColumn<int>("framesDrawn");
        QTest::addColumn<int>("lastAngle");
        QTest::addColumn<int>("greenFrame");   // -1: none
        QTest::addColumn<float>("pyramidAngle");
        QTest::newRow("4") << 4 << 0 << 4 << 270 << 0 << 0.0f;
        QTest::newRow("7 at 7: frame 0, the extra frame stays red") << 7 << 7 << 8 << 357 << 0 << 0.0f;
        QTest::newRow("7 at 6") << 7 << 6 << 8 << 357 << 6 << 306.0f;
        QTest::newRow("12") << 12 << 1 << 12 << 330 << 1 << 30.0f;
        QTest::newRow("12 at 12: round to frame 0") << 12 << 12 << 12 << 330 << 0 << 0.0f;
        QTest::newRow("13") << 13 << 5 << 14 << 351 << 5 << 135.0f;
        QTest::newRow("16 at 15") << 16 << 15 << 17 << 352 << 15 << 330.0f;
        QTest::newRow("32") << 32 << 3 << 33 << 352 << 3 << 33.0f;
        QTest::newRow("63 at 62") << 63 << 62 << 72 << 355 << 62 << 310.0f;
        QTest::newRow("63 at 71: past the positions, round to frame 8") << 63 << 71 << 72 << 355 << 8 << 40.0f;
        QTest::newRow("181") << 181 << 181 << 360 << 359 << 0 << 0.0f;
        QTest::newRow("360") << 360 << 359 << 360 << 359 << 359 << 359.0f;
        QTest::newRow("negative picture") << 12 << -1 << 12 << 330 << 11 << 330.0f;
    }
    void ring()
    {
        QFETCH(int, imageCount);
        QFETCH(int, currentImage);
        QFETCH(int, framesDrawn);
        QFETCH(int, lastAngle);
        QFETCH(int, greenFrame);
        QFETCH(float, pyramidAngle);
        RecordedPreview preview;
        preview.imageCount = imageCount;
        preview.currentImage = currentImage;
        preview.drawScene();
        const Scene scene = interpret(calls);
        QVERIFY(scene.balanced);
        QVERIFY2(!scene.touchesOtherState, qPrintable(describe(calls).join(u' ')));
        QCOMPARE(scene.depthAtEnd, 0);

        QCOMPARE(scene.quads.size(), framesDrawn);
        const float step = float(lastAngle) / float(framesDrawn - 1);
        for (int i = 0; i < framesDrawn; ++i) {
            const Quad& quad = scene.quads[i];
            // An upright 14 by 21 rectangle at radius 30 facing the axis, corners in this order.
            const QVector3D corners[4] = {{30, -halfHeight, halfWidth}, {30, -halfHeight, -halfWidth},
                                          {30, halfHeight, -halfWidth}, {30, halfHeight, halfWidth}};
            for (int c = 0; c < 4; ++c)
                QVERIFY2(samePoint(quad.corners[c], turned(float(i) * step, corners[c])),
                         qPrintable(QStringLiteral("frame %1 corner %2").arg(i).arg(c)));
            QCOMPARE(quad.colour, i == greenFrame ? QVector3D(0, 0.8f, 0) : QVector3D(8, 0, 0));
        }

        // Four edges from the ring's centre to the corners of a frame-sized rectangle at radius
        // 30, and its four sides, in black, turned to pyramidAngle.
        const QVector3D centre(0, 0, 0);
        const QVector3D lowNear = turned(pyramidAngle, {30, -halfHeight, halfWidth});
        const QVector3D lowFar = turned(pyramidAngle, {30, -halfHeight, -halfWidth});
        const QVector3D highNear = turned(pyramidAngle, {30, halfHeight, halfWidth});
        const QVector3D highFar = turned(pyramidAngle, {30, halfHeight, -halfWidth});
        const QSet<QString> expected{edgeKey(centre, lowNear),   edgeKey(centre, lowFar),
                                     edgeKey(centre, highNear),  edgeKey(centre, highFar),
                                     edgeKey(lowNear, lowFar),   edgeKey(highNear, highFar),
                                     edgeKey(lowNear, highNear), edgeKey(lowFar, highFar)};
        QSet<QString> drawn;
        for (const Segment& segment : scene.segments) {
            QCOMPARE(segment.colour, QVector3D(0, 0, 0));
            if (!samePoint(segment.from, segment.to))
                drawn << edgeKey(segment.from, segment.to);
        }
        QCOMPARE(drawn, expected);
    }

    // Each frame stands where the head turns the camera for its position: seen from the ring's
    // centre, looking at position 0's frame along x with +z to the right, position k's frame lies
    // in the direction of its yaw, so position 1's frame, like its picture, is left of position 0's.
    // The pyramid turned to a position points the same way.
    void framesStandWhereTheHeadLooks_data()
    {
        QTest::addColumn<int>("imageCount");
        QTest::addColumn<int>("currentImage");
        QTest::newRow("4, at 1") << 4 << 1;
        QTest::newRow("6, at 2") << 6 << 2;
        QTest::newRow("12, at 1") << 12 << 1;
        QTest::newRow("12, at 11") << 12 << 11;
        QTest::newRow("36, at 20") << 36 << 20;
    }
    void framesStandWhereTheHeadLooks()
    {
        QFETCH(int, imageCount);
        QFETCH(int, currentImage);
        RecordedPreview preview;
        preview.imageCount = imageCount;
        preview.currentImage = currentImage;
        preview.drawScene();
        const Scene scene = interpret(calls);
        QCOMPARE(scene.quads.size(), imageCount);
        const auto looking = [](int position, int count) {
            const float yaw = qDegreesToRadians(float(ring::yawOfPosition(position, count)));
            return QVector3D(30 * std::cos(yaw), 0, 30 * std::sin(yaw));
        };
        const auto centre = [](const Quad& quad) {
            return (quad.corners[0] + quad.corners[1] + quad.corners[2] + quad.corners[3]) / 4;
        };
        for (int position = 0; position < imageCount; ++position)
            QVERIFY2(samePoint(centre(scene.quads[position]), looking(position, imageCount)),
                     qPrintable(QStringLiteral("frame %1").arg(position)));
        QVERIFY(centre(scene.quads[1]).z() < centre(scene.quads[0]).z());
        QVERIFY(ring::signedYaw(ring::yawOfPosition(1, imageCount)) < 0);

        // The pyramid's far side: the midpoint of its four corners at radius 30.
        QVector3D far;
        int corners = 0;
        for (const Segment& segment : scene.segments)
            for (const QVector3D& end : {segment.from, segment.to})
                if (end.length() > 1) {
                    far += end;
                    ++corners;
                }
        QVERIFY(corners > 0);
        QVERIFY(samePoint(far / float(corners), looking(currentImage, imageCount)));
    }

    // A plan with rows: every planned frame stands where it lies on the sphere (turned to its yaw,
    // tilted to its pitch, the zenith's and the nadir's flat over and under the camera), the
    // highlighted one green on a tilted row, and the camera pyramid points at it.
    void sphereFrames()
    {
        const ring::ShootPlan plan = ring::planShoot(ring::PanoramaKind::WholeSphere, 10, ring::LensType::Fisheye);
        const int tilted = 9;
        QVERIFY(plan.positions[tilted].pitchDegrees > 0 && plan.positions[tilted].pitchDegrees < 90);
        RecordedPreview preview;
        preview.setPlan(plan);
        preview.imageCount = plan.positionCount();
        preview.currentImage = tilted;
        preview.drawScene();
        const Scene scene = interpret(calls);
        QVERIFY(scene.balanced);
        QVERIFY2(!scene.touchesOtherState, qPrintable(describe(calls).join(u' ')));
        QCOMPARE(scene.depthAtEnd, 0);
        QCOMPARE(scene.quads.size(), plan.positionCount());
        const auto towards = [](double yaw, double pitch) {
            QMatrix4x4 m;
            m.rotate(-float(std::lround(yaw)), 0, 1, 0);   // a yaw grows to the right: clockwise from above
            m.rotate(float(pitch), 0, 0, 1);
            return m.map(QVector3D(30, 0, 0));
        };
        for (int i = 0; i < plan.positionCount(); ++i) {
            const Quad& quad = scene.quads[i];
            const auto& p = plan.positions[std::size_t(i)];
            const QVector3D centre = (quad.corners[0] + quad.corners[1] + quad.corners[2] + quad.corners[3]) / 4;
            QVERIFY2(samePoint(centre, towards(p.yawDegrees, p.pitchDegrees)), qPrintable(QStringLiteral("frame %1").arg(i)));
            // Each frame faces the camera: its corners lie equally far from it.
            for (const QVector3D& corner : quad.corners)
                QVERIFY(std::abs(corner.length() - quad.corners[0].length()) < 1e-3f);
            QCOMPARE(quad.colour, i == tilted ? QVector3D(0, 0.8f, 0) : QVector3D(8, 0, 0));
        }
        // The zenith's frame lies flat above the camera, the nadir's below.
        QVERIFY(samePoint((scene.quads[11].corners[0] + scene.quads[11].corners[2]) / 2, {0, 30, 0}));
        QVERIFY(samePoint((scene.quads[15].corners[0] + scene.quads[15].corners[2]) / 2, {0, -30, 0}));
        // The pyramid's base is centred on the highlighted frame.
        QVector3D base;
        int far = 0;
        for (const Segment& segment : scene.segments)
            for (const QVector3D& end : {segment.from, segment.to})
                if (end.length() > 1) {
                    base += end;
                    ++far;
                }
        QVERIFY(far > 0);
        const auto& h = plan.positions[std::size_t(tilted)];
        QVERIFY(samePoint(base / float(far), towards(h.yawDegrees, h.pitchDegrees)));
        // The level row runs the ring's way: position 2's frame is to the left of position 1's.
        QVERIFY(plan.positions[1].pitchDegrees == 0 && scene.quads[1].corners[0].z() < scene.quads[0].corners[0].z());
    }

    // The picture in hand's frame again as a green line loop a few pixels wide, on the frame's own
    // plane just inside its edges, over what lies nearer: seen edge on, where the frame covers no
    // pixel, the line still does. The width and the depth test are set back after it.
    void highlightOutline_data()
    {
        QTest::addColumn<bool>("sphere");
        QTest::addColumn<int>("currentImage");
        QTest::addColumn<int>("frame");   // the green frame, in drawing order
        QTest::newRow("12 at 1") << false << 1 << 1;
        QTest::newRow("12 at 13, past the ring") << false << 13 << 1;
        QTest::newRow("12 at 11") << false << 11 << 11;
        QTest::newRow("sphere, a tilted row") << true << 9 << 9;
        QTest::newRow("sphere, the zenith lying flat") << true << 11 << 11;
    }
    void highlightOutline()
    {
        QFETCH(bool, sphere);
        QFETCH(int, currentImage);
        QFETCH(int, frame);
        RecordedPreview preview;
        if (sphere) {
            const ring::ShootPlan plan = ring::planShoot(ring::PanoramaKind::WholeSphere, 10, ring::LensType::Fisheye);
            preview.setPlan(plan);
            preview.imageCount = plan.positionCount();
        }
        preview.currentImage = currentImage;
        preview.drawScene();
        const Scene scene = interpret(calls);
        QVERIFY(frame < scene.quads.size());
        const Quad green = scene.quads[frame];
        QCOMPARE(green.colour, QVector3D(0, 0.8f, 0));

        calls.clear();
        preview.drawHighlightOutline();
        QList<Call> state;
        QList<Call> drawing;
        for (const Call& call : std::as_const(calls))
            (call.name.startsWith("glLineWidth") || call.name.startsWith("glEnable") || call.name.startsWith("glDisable")
                 ? state
                 : drawing)
                .append(call);
        QCOMPARE(state.size(), 4);
        QCOMPARE(describeCall(state[0]), describeCall({"glDisable", {GL_DEPTH_TEST}}));
        QCOMPARE(state[1].name, QByteArray("glLineWidth"));
        QVERIFY(state[1].args.value(0) >= 2);
        QCOMPARE(describeCall(state[2]), describeCall({"glLineWidth", {1}}));
        QCOMPARE(describeCall(state[3]), describeCall({"glEnable", {GL_DEPTH_TEST}}));
        const QStringList order = describe(calls);
        QVERIFY(order.indexOf(describeCall(state[1])) < order.indexOf(QRegularExpression("glBegin.*")));
        QVERIFY(order.indexOf(describeCall(state[2])) > order.lastIndexOf(QRegularExpression("glEnd.*")));
        const Scene outline = interpret(drawing);
        QVERIFY(outline.balanced);
        QVERIFY2(!outline.touchesOtherState, qPrintable(describe(calls).join(u' ')));
        QCOMPARE(outline.depthAtEnd, 0);
        QCOMPARE(outline.quads.size(), 0);
        QCOMPARE(outline.segments.size(), 4);
        const QVector3D centre = (green.corners[0] + green.corners[1] + green.corners[2] + green.corners[3]) / 4;
        const QVector3D normal = QVector3D::crossProduct(green.corners[1] - green.corners[0], green.corners[2] - green.corners[1]).normalized();
        for (int i = 0; i < 4; ++i) {
            const Segment& side = outline.segments[i];
            QCOMPARE(side.colour, QVector3D(0, 0.8f, 0));
            // Each corner on the frame's plane, a little inside the frame's own corner.
            const QVector3D corner = green.corners[i];
            QVERIFY(std::abs(QVector3D::dotProduct(side.from - centre, normal)) < 1e-3f);
            QVERIFY2((side.from - corner).length() < 0.5f, qPrintable(QStringLiteral("corner %1").arg(i)));
            QVERIFY((side.from - centre).length() < (corner - centre).length());
        }
    }

    // Counts that no step closes into a ring: the frame is cleared and nothing is drawn on it.
    void noRingOutsideOneTo360_data()
    {
        QTest::addColumn<int>("imageCount");
        QTest::newRow("0") << 0;
        QTest::newRow("361, lens 573") << 361;
        QTest::newRow("-12, lens -18") << -12;
        QTest::newRow("largest") << INT_MAX;
        QTest::newRow("smallest") << INT_MIN;
    }
    void noRingOutsideOneTo360()
    {
        QFETCH(int, imageCount);
        RecordedPreview preview;
        preview.handleSize(0, 240, 160);
        preview.imageCount = imageCount;
        preview.paintGL();
        const QStringList issued = describe(calls);
        QVERIFY(issued.contains(describeCall({"glClear", {GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT}})));
        QVERIFY2(issued.filter(QStringLiteral("glBegin")).isEmpty(), qPrintable(issued.join(u' ')));
    }
};

QTEST_MAIN(TestDrawCalls)
#include "tst_drawcalls.moc"
