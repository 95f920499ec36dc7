#include "preview/oglInterface.h"

#include "preview/PreviewWindow.h"
#include "preview/SceneWindow.h"
#include "preview/ScenePrimitives.h"

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScreen>

#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>

Q_LOGGING_CATEGORY(lcPreview, "quorbel.preview", QtWarningMsg)

namespace quorbel {

namespace {

constexpr int redrawIdentifier = 1;
constexpr unsigned leftButtonHeld = 0x0001;
constexpr int sizeMinimised = 1;
constexpr int sizeMaximised = 2;
constexpr int sizeRestored = 0;

// Textures are made within this much of a frame's time; the rest wait for the next frames.
constexpr qint64 textureBudgetNs = 4'000'000;
// Widest picture held: thumbnails are at most this wide. Cells are half as high as wide, which
// keeps a 3:2 picture's rows.
constexpr int widestTexture = 256;
constexpr int narrowestTexture = 16;
// Side of a texture of cells: 512 pictures at the preview's first size, 32 at the largest cells.
constexpr int atlasSide = 1024;
// Vertical field of view of the projection, in degrees.
constexpr double fieldOfView = 30;
// Samples per pixel asked for the preview's surface, to smooth the frames' edges; a display that
// offers fewer gives what it has, one that offers none draws as before.
constexpr int edgeSamples = 4;
// Width of the picture in hand's outline, in pixels: wide enough to see with the frame edge on.
constexpr float highlightLinePixels = 3;
// How far inside its frame's edges the outline runs, in the scene's units: off the camera
// pyramid's base, which lies on those edges, and within a covered frame's green band.
constexpr float highlightLineInset = frameOutlineWidth / 4;

int powerOfTwoAtLeast(double value)
{
    int power = 1;
    while (power < value && power < (1 << 20))
        power *= 2;
    return power;
}

void colour(const SceneColour& c)
{
    glColor3f(c.red, c.green, c.blue);
}

// A rectangle of a frame's plane, across the frame from left to right as seen from the ring's
// centre, and up it.
struct Span {
    float left, right, bottom, top;
    Span inset(float by) const { return {left + by, right - by, bottom + by, top - by}; }
};

// One quad inside glBegin(GL_QUADS), corners in the order every frame uses. Seen from the centre,
// the frame's +z runs to the right.
void quad(const Span& s)
{
    glVertex3f(0, s.bottom, s.right);
    glVertex3f(0, s.bottom, s.left);
    glVertex3f(0, s.top, s.left);
    glVertex3f(0, s.top, s.right);
}

// What lies inside `outer` but outside `inner`, as up to four quads that do not overlap.
void quadsAround(const Span& outer, const Span& inner)
{
    if (inner.bottom > outer.bottom)
        quad({outer.left, outer.right, outer.bottom, inner.bottom});
    if (outer.top > inner.top)
        quad({outer.left, outer.right, inner.top, outer.top});
    if (inner.left > outer.left)
        quad({outer.left, inner.left, inner.bottom, inner.top});
    if (outer.right > inner.right)
        quad({inner.right, outer.right, inner.bottom, inner.top});
}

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
    surfaceFormat.setSamples(edgeSamples);
    setWindowTitle(QStringLiteral("OpenGL"));
    setMouseTracking(true);

    connect(&frameTimer, &FrameTimer::timeout, this, &oglInterface::presentFrame);
}

oglInterface::~oglInterface()
{
    // The window showing this scene goes with it, and neither preview is followed any more.
    delete sceneWindow_;
    if (source_ != nullptr)
        source_->follower_ = nullptr;
    if (follower_ != nullptr)
        follower_->source_ = nullptr;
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
    if (source_ != nullptr) {
        // A turn here turns the view of the preview this one follows, and so both.
        source_->viewDistance = viewDistance;
        source_->panX = panX;
        source_->panY = panY;
        source_->rotationX = rotationX;
        source_->rotationY = rotationY;
        source_->applyView();
        return;
    }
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
    highlightPlace = {};
    frameHalfWidth = 7;
    frameHalfHeight = frameHalfWidth * 1.5f;
    // A plan with rows draws its frames on the sphere; a ring as it always has.
    const bool sphere = plan_.kind == ring::PanoramaKind::WholeSphere && plan_.isValid()
                        && plan_.positionCount() == imageCount;
    const ScenePrimitives scene = sphere ? planPrimitives(plan_, currentImage) : scenePrimitives(imageCount, currentImage);
    if (sphere) {
        frameHalfWidth = scene.frameHalfWidth;
        frameHalfHeight = scene.frameHalfHeight;
    }
    const float w = frameHalfWidth;
    const float h = frameHalfHeight;
    if (!coverage.isEmpty() && !scene.frames.empty())
        makeTextures();
    for (const SceneFrame& frame : scene.frames) {
        if (frame.highlighted)
            highlightPlace = {true, frame.angle, frame.pitch, w, h};
        glPushMatrix();
        glRotatef(static_cast<float>(frame.angle), 0, 1, 0);
        if (frame.pitch != 0)
            glRotatef(frame.pitch, 0, 0, 1);
        glTranslatef(ringRadius, 0, 0);
        // The frame after the last position, where the step does not divide the turn, is no
        // position of its own and shows nothing shot.
        const auto shot = frame.index < imageCount ? coverage.constFind(frame.index) : coverage.constEnd();
        if (shot != coverage.constEnd()) {
            drawCoveredFrame(frame, *shot);
        } else {
            glColor3f(frame.colour.red, frame.colour.green, frame.colour.blue);
            glBegin(GL_QUADS);
            glVertex3f(0, -h, w);
            glVertex3f(0, -h, -w);
            glVertex3f(0, h, -w);
            glVertex3f(0, h, w);
            glEnd();
        }
        glPopMatrix();
    }
    drawPictures();
    if (!scene.hasPyramid)
        return;
    glPushMatrix();
    glRotatef(scene.pyramidAngle, 0, 1, 0);
    if (scene.pyramidPitch != 0)
        glRotatef(scene.pyramidPitch, 0, 0, 1);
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

void oglInterface::drawHighlightOutline()
{
    if (!highlightPlace.drawn)
        return;
    const HighlightPlace& at = highlightPlace;
    glPushMatrix();
    glRotatef(static_cast<float>(at.angle), 0, 1, 0);
    if (at.pitch != 0)
        glRotatef(at.pitch, 0, 0, 1);
    glTranslatef(ringRadius, 0, 0);
    // Over whatever lies nearer: edge on, the neighbouring frame covers the rest of it.
    glDisable(GL_DEPTH_TEST);
    glLineWidth(highlightLinePixels * static_cast<float>(devicePixelRatioF()));
    colour(highlightColour);
    const Span edge = Span{-at.halfWidth, at.halfWidth, -at.halfHeight, at.halfHeight}.inset(highlightLineInset);
    glBegin(GL_LINE_LOOP);
    glVertex3f(0, edge.bottom, edge.right);
    glVertex3f(0, edge.bottom, edge.left);
    glVertex3f(0, edge.top, edge.left);
    glVertex3f(0, edge.top, edge.right);
    glEnd();
    glLineWidth(1);
    glEnable(GL_DEPTH_TEST);
    glPopMatrix();
}

SceneWindow* oglInterface::showInWindow()
{
    if (source_ != nullptr || window == nullptr || !window->canDraw())
        return nullptr;
    if (sceneWindow_ == nullptr) {
        sceneWindow_ = new SceneWindow(*this);
        connect(sceneWindow_, &QObject::destroyed, this, [this] { sceneWindow_ = nullptr; });
    }
    sceneWindow_->setWindowState(sceneWindow_->windowState() & ~Qt::WindowMinimized);
    sceneWindow_->show();
    sceneWindow_->raise();
    sceneWindow_->activateWindow();
    return sceneWindow_;
}

SceneWindow* oglInterface::sceneWindow() const
{
    return sceneWindow_;
}

void oglInterface::handleDoubleClick()
{
    if (source_ == nullptr)
        showInWindow();
}

void oglInterface::follow(oglInterface& source)
{
    if (&source == this || source_ == &source)
        return;
    if (source_ != nullptr)
        source_->follower_ = nullptr;
    if (source.follower_ != nullptr)
        source.follower_->source_ = nullptr;
    source_ = &source;
    source.follower_ = this;
    plan_ = source.plan_;
    ++planVersion;
    takeCoverage(source);
    noticeChanges();
}

void oglInterface::takeShared(const oglInterface& source)
{
    imageCount = source.imageCount;
    currentImage = source.currentImage;
    stepSize = source.stepSize;
    lensMm = source.lensMm;
    overlap = source.overlap;
    viewDistance = source.viewDistance;
    panX = source.panX;
    panY = source.panY;
    rotationX = source.rotationX;
    rotationY = source.rotationY;
    loadedView = source.loadedView;
}

void oglInterface::takeCoverage(const oglInterface& source)
{
    // Pictures are held again in this preview's own context; only what each frame shows is taken.
    for (FrameCoverage& frame : coverage)
        freeCell(frame, false);
    coverage.clear();
    for (auto it = source.coverage.constBegin(); it != source.coverage.constEnd(); ++it) {
        FrameCoverage& frame = coverage[it.key()];
        frame.thumbnail = it->thumbnail;
        frame.unreadable = it->unreadable;
        frame.warning = it->warning;
    }
    coverageChanged();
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
    const QScopedValueRollback<bool> everything(makeAllTextures, true);
    if (source_ != nullptr)
        takeShared(*source_);
    return window ? window->grab() : QImage();
}

void oglInterface::drawCoveredFrame(const SceneFrame& frame, const FrameCoverage& shot)
{
    const bool hasPicture = !shot.thumbnail.isNull();
    const bool held = hasPicture && shot.cell >= 0;
    // Outlines from the edge inwards: the picture in hand, then a warning.
    std::array<SceneColour, 2> outlines;
    int outlineCount = 0;
    if (frame.highlighted && (hasPicture || shot.unreadable))
        outlines[outlineCount++] = highlightColour;
    if (shot.warning)
        outlines[outlineCount++] = warningColour;

    Span area{-frameHalfWidth, frameHalfWidth, -frameHalfHeight, frameHalfHeight};
    glBegin(GL_QUADS);
    for (int i = 0; i < outlineCount; ++i) {
        colour(outlines[i]);
        const Span inner = area.inset(frameOutlineWidth);
        quadsAround(area, inner);
        area = inner;
    }
    if (held) {
        // The whole picture, undistorted, in the middle of what is left; the rest is dark.
        const float aspect = float(shot.thumbnail.width()) / float(shot.thumbnail.height());
        const float width = area.right - area.left;
        const float height = area.top - area.bottom;
        const float across = std::min(width, height * aspect) / 2;
        const float up = std::min(height, width / aspect) / 2;
        const float middle = (area.left + area.right) / 2;
        const float level = (area.bottom + area.top) / 2;
        const Span picture{middle - across, middle + across, level - up, level + up};
        colour(matColour);
        quadsAround(area, picture);
        placed.push_back(
            {frame.angle, shot.atlas, shot.cell, picture.left, picture.right, picture.bottom, picture.top, frame.pitch});
    } else {
        colour(shot.unreadable ? unreadableColour : hasPicture ? matColour : frame.colour);
        quad(area);
    }
    glEnd();
}

void oglInterface::drawPictures()
{
    // All pictures of one texture in one run, placed on their frames here rather than through
    // the matrix stack, which cannot change inside a run.
    if (placed.empty())
        return;
    std::sort(placed.begin(), placed.end(), [](const PlacedPicture& a, const PlacedPicture& b) { return a.atlas < b.atlas; });
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    int bound = -1;
    for (const PlacedPicture& p : placed) {
        const Atlas& atlas = atlases[size_t(p.atlas)];
        if (p.atlas != bound) {
            if (bound >= 0)
                glEnd();
            glBindTexture(GL_TEXTURE_2D, atlas.texture);
            glBegin(GL_QUADS);
            bound = p.atlas;
        }
        // The cell, half a texel in from its edges so its neighbours never blend in. Its rows
        // run from the picture's top; the picture's left is on the left seen from the centre.
        const int perRow = atlasSide / atlas.cellWidth;
        const float x = float((p.cell % perRow) * atlas.cellWidth);
        const float y = float((p.cell / perRow) * atlas.cellHeight);
        const float s0 = (x + 0.5f) / atlasSide, s1 = (x + atlas.cellWidth - 0.5f) / atlasSide;
        const float t0 = (y + 0.5f) / atlasSide, t1 = (y + atlas.cellHeight - 0.5f) / atlasSide;
        const float turn = float(p.angle) * float(M_PI / 180);
        const float c = std::cos(turn), sn = std::sin(turn);
        const float tilt = p.pitch * float(M_PI / 180);
        const float tc = std::cos(tilt), ts = std::sin(tilt);
        // The frame tilted up about its own horizontal axis, then turned about the vertical one.
        const auto vertex = [&](float s, float t, float up, float across) {
            glTexCoord2f(s, t);
            const float out = ringRadius * tc - up * ts;
            glVertex3f(out * c + across * sn, ringRadius * ts + up * tc, -out * sn + across * c);
        };
        vertex(s1, t1, p.bottom, p.right);
        vertex(s0, t1, p.bottom, p.left);
        vertex(s0, t0, p.top, p.left);
        vertex(s1, t0, p.top, p.right);
    }
    glEnd();
    glDisable(GL_TEXTURE_2D);
    placed.clear();
}

int oglInterface::wantedTextureWidth() const
{
    // The nearest a frame's corner comes to the eye, and how many pixels its width then covers.
    const double corner = std::hypot(double(ringRadius), double(sceneFrameHalfWidth), double(sceneFrameHalfHeight));
    const double nearest = std::max(std::abs(double(loadedView.distance)) - corner, 10.0);
    const double pixelsHigh = viewportSize.height() * devicePixelRatioF();
    const double unitsHigh = 2 * nearest * std::tan(fieldOfView / 2 * M_PI / 180);
    const double across = 2 * sceneFrameHalfWidth * pixelsHigh / unitsHigh;
    return std::clamp(powerOfTwoAtLeast(across), narrowestTexture, widestTexture);
}

void oglInterface::makeTextures()
{
    const int wanted = wantedTextureWidth();
    QElapsedTimer clock;
    clock.start();
    bool madeOne = false;
    texturesPending = false;
    for (auto it = coverage.begin(); it != coverage.end(); ++it) {
        FrameCoverage& frame = it.value();
        if (it.key() < 0 || it.key() >= imageCount || frame.thumbnail.isNull())
            continue;
        // No more pixels than the thumbnail has; a picture held for a smaller preview is held
        // again, larger, when the preview has grown.
        const int width = std::min(wanted, powerOfTwoAtLeast(frame.thumbnail.width()));
        if (frame.cell >= 0 && atlases[size_t(frame.atlas)].cellWidth >= width)
            continue;
        if (madeOne && !makeAllTextures && clock.nsecsElapsed() > textureBudgetNs) {
            texturesPending = true;
            break;
        }
        madeOne = true;
        const int height = std::max(width / 2, 1);
        const QImage pixels = frame.thumbnail.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGBA8888);
        const int atlas = pixels.isNull() ? -1 : placeInAtlas(width, height);
        if (atlas < 0)
            continue;
        Atlas& into = atlases[size_t(atlas)];
        const int cell = into.freeCells.back();
        into.freeCells.pop_back();
        ++into.used;
        const int perRow = atlasSide / width;
        glBindTexture(GL_TEXTURE_2D, into.texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, (cell % perRow) * width, (cell / perRow) * height, width, height, GL_RGBA,
                        GL_UNSIGNED_BYTE, pixels.constBits());
        glBindTexture(GL_TEXTURE_2D, 0);
        freeCell(frame, true);
        frame.atlas = atlas;
        frame.cell = cell;
    }
}

int oglInterface::placeInAtlas(int cellWidth, int cellHeight)
{
    int slot = -1;
    for (size_t i = 0; i < atlases.size(); ++i) {
        const Atlas& atlas = atlases[i];
        if (atlas.texture && atlas.cellWidth == cellWidth && !atlas.freeCells.empty())
            return int(i);
        if (!atlas.texture && slot < 0)
            slot = int(i);
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (!texture)
        return -1;
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, atlasSide, atlasSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    Atlas atlas{texture, cellWidth, cellHeight, 0, {}};
    const int cells = (atlasSide / cellWidth) * (atlasSide / cellHeight);
    // Taken from the back: the first cell first.
    for (int cell = cells - 1; cell >= 0; --cell)
        atlas.freeCells.push_back(cell);
    if (slot < 0) {
        atlases.push_back(std::move(atlas));
        return int(atlases.size()) - 1;
    }
    atlases[size_t(slot)] = std::move(atlas);
    return slot;
}

void oglInterface::freeCell(FrameCoverage& frame, bool contextCurrent)
{
    if (frame.cell < 0)
        return;
    Atlas& atlas = atlases[size_t(frame.atlas)];
    atlas.freeCells.push_back(frame.cell);
    frame.atlas = -1;
    frame.cell = -1;
    if (--atlas.used > 0)
        return;
    // A texture exists only while its context does; if that cannot be made current it goes with it.
    if (contextCurrent || (window && window->makeContextCurrent()))
        glDeleteTextures(1, &atlas.texture);
    atlas = Atlas();
}

void oglInterface::releaseTextures(bool current)
{
    for (Atlas& atlas : atlases)
        if (atlas.texture && current)
            glDeleteTextures(1, &atlas.texture);
    atlases.clear();
    for (FrameCoverage& frame : coverage) {
        frame.atlas = -1;
        frame.cell = -1;
    }
}

int oglInterface::liveTextures() const
{
    return int(std::count_if(atlases.begin(), atlases.end(), [](const Atlas& atlas) { return atlas.texture != 0; }));
}

int oglInterface::picturesHeld() const
{
    int held = 0;
    for (const Atlas& atlas : atlases)
        held += atlas.used;
    return held;
}

unsigned oglInterface::frameTexture(int position) const
{
    const auto frame = coverage.constFind(position);
    return frame == coverage.constEnd() || frame->cell < 0 ? 0 : atlases[size_t(frame->atlas)].texture;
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
    drawHighlightOutline();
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
    return {imageCount, currentImage, loadedView, viewportSize, projectionAspect, coverageVersion, planVersion};
}

void oglInterface::noticeChanges()
{
    if (source_ != nullptr)
        takeShared(*source_);
    if (follower_ != nullptr)
        follower_->noticeChanges();
    if (shown() != presented || texturesPending)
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
    if (source_ != nullptr)
        takeShared(*source_);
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
    freeCell(frame, false);
    frame.thumbnail = thumbnail;
    frame.unreadable = false;
    coverageChanged();
    if (follower_ != nullptr)
        follower_->setFramePicture(position, thumbnail);
}

void oglInterface::setFrameUnreadable(int position)
{
    FrameCoverage& frame = coverage[position];
    freeCell(frame, false);
    frame.thumbnail = QImage();
    frame.unreadable = true;
    coverageChanged();
    if (follower_ != nullptr)
        follower_->setFrameUnreadable(position);
}

void oglInterface::setFrameWarning(int position, bool warning)
{
    const auto found = coverage.find(position);
    if (found == coverage.end() ? !warning : found->warning == warning)
        return;
    coverage[position].warning = warning;
    coverageChanged();
    if (follower_ != nullptr)
        follower_->setFrameWarning(position, warning);
}

void oglInterface::clearFrames()
{
    for (FrameCoverage& frame : coverage)
        freeCell(frame, false);
    coverage.clear();
    coverageChanged();
    if (follower_ != nullptr)
        follower_->clearFrames();
}

void oglInterface::coverageChanged()
{
    ++coverageVersion;
    noticeChanges();
}

void oglInterface::setPlan(const ring::ShootPlan& plan)
{
    plan_ = plan;
    ++planVersion;
    requestFrame();
    if (follower_ != nullptr)
        follower_->setPlan(plan);
}

}  // namespace quorbel
