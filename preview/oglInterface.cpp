#include "preview/oglInterface.h"

#include "preview/PreviewWindow.h"
#include "preview/ScenePrimitives.h"

#include <QAbstractEventDispatcher>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScreen>

#include <GL/glu.h>

Q_LOGGING_CATEGORY(lcPreview, "quorbel.preview", QtWarningMsg)

namespace quorbel {

namespace {

constexpr int redrawIdentifier = 1;
constexpr unsigned leftButtonHeld = 0x0001;
constexpr int sizeMinimised = 1;
constexpr int sizeMaximised = 2;
constexpr int sizeRestored = 0;

}  // namespace

oglInterface::oglInterface(QWidget* parent)
    : QWidget(parent)
{
    // Fixed-function drawing with the matrix stack needs a compatibility context; a swap waits for
    // the display's refresh where the driver can.
    surfaceFormat.setRenderableType(QSurfaceFormat::OpenGL);
    surfaceFormat.setProfile(QSurfaceFormat::CompatibilityProfile);
    surfaceFormat.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    surfaceFormat.setSwapInterval(1);
    surfaceFormat.setRedBufferSize(8);
    surfaceFormat.setGreenBufferSize(8);
    surfaceFormat.setBlueBufferSize(8);
    surfaceFormat.setDepthBufferSize(16);
    setWindowTitle(QStringLiteral("OpenGL"));
    setMouseTracking(true);

    connect(&frameTimer, &FrameTimer::timeout, this, &oglInterface::presentFrame);
}

oglInterface::~oglInterface()
{
    // The OpenGL window calls back into this object while it is taken down; it goes first.
    delete container;
}

void oglInterface::createPreview(const QRect& rect, QWidget* parent)
{
    setParent(parent);
    setGeometry(rect);
    restoreRect = rect;
    initialRect = rect;
    if (!window) {
        window = new PreviewWindow(*this);
        connect(window, &PreviewWindow::frameSwapped, this, &oglInterface::frameSwapped);
        connect(window, &QWindow::screenChanged, this, &oglInterface::followScreen);
        container = QWidget::createWindowContainer(window, this);
        container->setFocusPolicy(Qt::NoFocus);
        container->setAccessibleName(accessibleName());
        container->setGeometry(QRect(QPoint(0, 0), size()));
        followScreen();
    }
    show();
}

int oglInterface::startRedrawing()
{
    if (!watching) {
        watching = true;
        // Handlers write imageCount and currentImage directly; any such write is seen before
        // the event loop next waits, at the cost of a few comparisons.
        if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &oglInterface::noticeChanges);
    }
    noticeChanges();
    return redrawIdentifier;
}

void oglInterface::applyView()
{
    loadedView = {viewDistance, panX, panY, rotationX, rotationY};
    noticeChanges();
}

void oglInterface::loadView()
{
    glLoadIdentity();
    glTranslatef(0, 0, -loadedView.distance);
    glTranslatef(loadedView.panX, loadedView.panY, 0);
    glRotatef(loadedView.rotationX, 1, 0, 0);
    glRotatef(loadedView.rotationY, 0, 1, 0);
}

void oglInterface::handleSize(int type, int cx, int cy)
{
    if (cx <= 0 || cy <= 0 || type == sizeMinimised)
        return;
    viewportSize = QSize(cx, cy);
    projectionAspect = static_cast<double>(cx) / static_cast<double>(cy);
    noticeChanges();
    // The preview's own size event from a move below changes the viewport and nothing else: while
    // the panel stays maximised and grows or shrinks, it must not take the preview back.
    if (placing)
        return;

    const auto screenRect = [this] { return QRect(mapToGlobal(QPoint(0, 0)), size()); };
    const auto place = [this](const QRect& rect) {
        const QScopedValueRollback<bool> moving(placing, true);
        setGeometry(rect);
    };
    if (type == sizeMaximised) {
        // Only the first maximise remembers the place to come back to.
        if (!isMaximised)
            restoreRect = geometry();
        queriedRect = screenRect();
        place(QRect(6, 6, cx - 14, cy - 14));
        queriedRect = screenRect();
    } else if (type == sizeRestored && isMaximised) {
        // Back over the placeholder it was created on, at the size it had there.
        queriedRect = screenRect();
        place(restoreRect);
        queriedRect = screenRect();
    } else {
        return;
    }
    // The move's own size event normally does this already; a move to the size the preview
    // already had raises none, and the viewport must still be the preview's own.
    if (width() > 0 && height() > 0) {
        viewportSize = size();
        projectionAspect = static_cast<double>(width()) / static_cast<double>(height());
        noticeChanges();
    }
}

void oglInterface::handleMouseMove(unsigned flags, int x, int y)
{
    // The first pointer event is its own reference, so a drag never jumps from an unset place.
    if (!pointerSeen) {
        pointerSeen = true;
        lastPointerX = static_cast<float>(x);
        lastPointerY = static_cast<float>(y);
    }
    const int dx = static_cast<int>(static_cast<float>(x) - lastPointerX);
    const int dy = static_cast<int>(static_cast<float>(y) - lastPointerY);
    lastPointerX = static_cast<float>(x);
    lastPointerY = static_cast<float>(y);
    if (flags & leftButtonHeld) {
        rotationX += 0.5f * static_cast<float>(dy);
        rotationY += 0.5f * static_cast<float>(dx);
    }
    applyView();
}

void oglInterface::nextImage()
{
    currentImage = nextImageIndex(currentImage, imageCount);
    noticeChanges();
}

void oglInterface::previousImage()
{
    currentImage = previousImageIndex(currentImage, imageCount);
    noticeChanges();
}

void oglInterface::drawScene()
{
    frameHalfWidth = 7;
    frameHalfHeight = frameHalfWidth * 1.5f;
    const float w = frameHalfWidth;
    const float h = frameHalfHeight;
    const ScenePrimitives scene = scenePrimitives(imageCount, currentImage);
    for (const SceneFrame& frame : scene.frames) {
        glPushMatrix();
        glRotatef(static_cast<float>(frame.angle), 0, 1, 0);
        glTranslatef(ringRadius, 0, 0);
        glColor3f(frame.colour.red, frame.colour.green, frame.colour.blue);
        glBegin(GL_QUADS);
        glVertex3f(0, -h, w);
        glVertex3f(0, -h, -w);
        glVertex3f(0, h, -w);
        glVertex3f(0, h, w);
        glEnd();
        glPopMatrix();
    }
    if (!scene.hasPyramid)
        return;
    glPushMatrix();
    glRotatef(scene.pyramidAngle, 0, 1, 0);
    glColor3f(pyramidColour.red, pyramidColour.green, pyramidColour.blue);
    const float r = ringRadius;
    glBegin(GL_LINE_LOOP);
    glVertex3f(0, 0, 0);
    glVertex3f(r, -h, w);
    glVertex3f(r, -h, -w);
    glVertex3f(0, 0, 0);
    glVertex3f(r, h, w);
    glVertex3f(r, h, -w);
    glVertex3f(0, 0, 0);
    glEnd();
    glBegin(GL_LINES);
    glVertex3f(r, h, w);
    glVertex3f(r, -h, w);
    glVertex3f(r, h, -w);
    glVertex3f(r, -h, -w);
    glEnd();
    glPopMatrix();
}

QOpenGLContext* oglInterface::context() const
{
    return window ? window->context() : nullptr;
}

QWindow* oglInterface::glWindow() const
{
    return window;
}

QImage oglInterface::grabFramebuffer()
{
    return window ? window->grab() : QImage();
}

void oglInterface::initializeGL()
{
    glClearColor(0.623f, 0.623f, 0.623f, 1.0f);
    glClearDepth(1.0);
    glFrontFace(GL_CCW);
    glCullFace(GL_BACK);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
}

void oglInterface::paintGL()
{
    const qreal ratio = devicePixelRatioF();
    glViewport(0, 0, qRound(viewportSize.width() * ratio), qRound(viewportSize.height() * ratio));
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (projectionAspect > 0)
        gluPerspective(30, projectionAspect, 0.01f, 2000);
    glMatrixMode(GL_MODELVIEW);
    loadView();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawScene();
}

void oglInterface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (container)
        container->setGeometry(QRect(QPoint(0, 0), event->size()));
    handleSize(sizeRestored, event->size().width(), event->size().height());
}

void oglInterface::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    handleMouseMove((event->buttons() & Qt::LeftButton) ? leftButtonHeld : 0u, at.x(), at.y());
    QWidget::mouseMoveEvent(event);
}

void oglInterface::paintEvent(QPaintEvent*)
{
    // The OpenGL window covers this widget; a repaint asked for after a change brings a frame.
    noticeChanges();
}

oglInterface::Shown oglInterface::shown() const
{
    return {imageCount, currentImage, loadedView, viewportSize, projectionAspect};
}

void oglInterface::noticeChanges()
{
    if (shown() != presented)
        requestFrame();
}

void oglInterface::requestFrame()
{
    // A window that cannot be seen draws nothing; it draws when it is exposed again. One that
    // has lost its OpenGL has said so once and is not asked again.
    if (!window || !window->isExposed() || !window->canDraw() || frameTimer.isActive())
        return;
    frameTimer.startAt(pacer.nextFrameAt(FrameTimer::now()));
}

void oglInterface::presentFrame()
{
    frameTimer.stop();
    const std::int64_t startedAt = FrameTimer::now();
    const Shown drawing = shown();
    if (!window || !window->present())
        return;
    pacer.frameDrawn(startedAt);
    presented = drawing;
    ++framesDrawn;
    qCDebug(lcPreview) << "frame shown";
    // A change made while the frame was drawn gets the next one.
    noticeChanges();
}

void oglInterface::windowExposed()
{
    // Uncovered or shown: the display needs the picture now, not at the next turn.
    if (window && window->isExposed())
        presentFrame();
}

void oglInterface::followScreen()
{
    // Reads the rate of the screen the window is on now; a connection left on a former screen
    // reads the same.
    if (QScreen* display = window ? window->screen() : nullptr) {
        pacer.setRefreshRate(display->refreshRate());
        connect(display, &QScreen::refreshRateChanged, this, &oglInterface::followScreen, Qt::UniqueConnection);
    }
}

void oglInterface::setFramePicture(int position, const QImage& thumbnail)
{
    FrameCoverage& frame = coverage[position];
    frame.thumbnail = thumbnail;
    frame.unreadable = false;
    update();
}

void oglInterface::setFrameUnreadable(int position)
{
    FrameCoverage& frame = coverage[position];
    frame.thumbnail = QImage();
    frame.unreadable = true;
    update();
}

void oglInterface::setFrameWarning(int position, bool warning)
{
    coverage[position].warning = warning;
    update();
}

void oglInterface::clearFrames()
{
    coverage.clear();
    update();
}

}  // namespace quorbel
