#pragma once
// The panoramic preview: an OpenGL view of the ring of pictures a full turn needs, with the
// picture in hand in green. The control panel owns one and reads and writes its panorama
// parameters directly; after changing one it calls update() so the next frame shows it.
//
// oglInterface is an ordinary widget in the panel. Once placed with createPreview it holds a
// native OpenGL window (PreviewWindow) that fills it, so only the preview goes through OpenGL;
// without createPreview no OpenGL is touched.
//
// The preview draws a frame only when something it shows has changed: its own operations ask
// for one, and once redrawing has started it also notices direct writes to imageCount and
// currentImage whenever the event loop is about to wait. Frames come at most once per display
// refresh, timed to the nanosecond; nothing is drawn while nothing changes or while the window
// cannot be seen.
//
// A second preview can follow the panel's in a window of its own (SceneWindow), drawing the same
// scene at its own size in its own OpenGL context.

#include "preview/FramePacer.h"
#include "preview/FrameTimer.h"
#include "ring/SpherePlan.h"

#include <QHash>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QSurfaceFormat>
#include <QWidget>

#include <vector>

class QOpenGLContext;
class QWindow;

namespace quorbel {

class PreviewWindow;
class SceneWindow;
struct SceneFrame;

class oglInterface : public QWidget {
    Q_OBJECT
public:
    explicit oglInterface(QWidget* parent = nullptr);
    ~oglInterface() override;

    // Places the preview in `parent` at `rect` (parent's client coordinates), creates its OpenGL
    // window and shows it.
    void createPreview(const QRect& rect, QWidget* parent);
    // Starts redrawing; returns the redraw timer's identifier (1).
    int startRedrawing();

    void applyView();
    void handleSize(int type, int cx, int cy);              // 0 restored, 1 minimised, 2 maximised
    void handleMouseMove(unsigned flags, int x, int y);     // flags: 0x0001 left button held
    void nextImage();
    void previousImage();
    void drawScene();
    // The picture in hand's frame again, as an outline a few pixels wide just inside its edges,
    // over what lies nearer: the same green over the frame seen face on, a green line where the
    // frame is seen edge on and would cover no pixel. Drawn after drawScene, under the same view.
    void drawHighlightOutline();

    // The same scene in a window of its own, made on the first call and raised on the next;
    // a double-click on the preview does the same. Null without an OpenGL window to follow, and
    // from a preview that is itself such a window's.
    SceneWindow* showInWindow();
    SceneWindow* sceneWindow() const;
    // Makes this preview show what `source` shows: its ring or plan, what was shot on each frame,
    // the picture in hand and the view, which turns in either and both follow. One preview
    // follows a source at a time.
    void follow(oglInterface& source);

    // The surface the preview asks for (with samples to smooth the frames' edges; a display gives
    // what it has, none at the least), its context once it has drawn (null before and without
    // OpenGL), and its OpenGL window once created.
    QSurfaceFormat format() const { return surfaceFormat; }
    QOpenGLContext* context() const;
    QWindow* glWindow() const;
    // Coverage: what each ring position shows. A picture (a thumbnail at most 256 px wide) is shown
    // on its position's frame and replaces the one before; an unreadable picture shows a grey
    // frame; a warning gives the frame a yellow outline. clearFrames starts an empty ring.
    //
    // A picture is drawn on its frame from a texture, whole and undistorted, reading correctly
    // from the ring's centre, where the camera stands. Pictures share a few large textures, each
    // picture a cell of one, so a ring of hundreds costs a few texture switches a frame. A
    // picture's cell is filled when the picture is first drawn, at no more pixels than the nearest
    // frame can show in the preview's present size (again, larger, when the preview grows); it is
    // freed when the picture is replaced or cleared, and a texture with no picture left goes, as
    // all do when the OpenGL context goes.
    // The plan drawn: a ring draws as it always has; a plan with rows draws each planned frame where
    // it lies on the sphere, its positions numbered as the plan's (imageCount of them).
    void setPlan(const ring::ShootPlan& plan);
    const ring::ShootPlan& plan() const { return plan_; }
    void setFramePicture(int position, const QImage& thumbnail);
    void setFrameUnreadable(int position);
    void setFrameWarning(int position, bool warning);
    void clearFrames();
    // The texture holding `position`'s picture (0 while it has none), how many textures the
    // preview holds, and how many pictures are in them.
    unsigned frameTexture(int position) const;
    int liveTextures() const;
    int picturesHeld() const;

    // Draws the current state off screen and returns the picture; a null image without OpenGL.
    QImage grabFramebuffer();

    int timerId = 0;
    float lastPointerX = 0;
    float lastPointerY = 0;
    float panX = 0;
    float panY = 0;
    float viewDistance = 120;
    float rotationX = 45;
    float rotationY = 45;
    bool isMaximised = false;
    int currentImage = 0;
    int imageCount = 12;
    float frameHalfWidth = 7;
    float frameHalfHeight = 10.5f;
    int stepSize = 2;
    int lensMm = 18;
    float overlap = 0.1f;
    QRect queriedRect;      // the window's rectangle as last read, in screen coordinates
    QRect restoreRect;      // where a restore of the panel puts the preview, in the panel
    QRect initialRect;      // the rectangle the preview was created with

    // The view that applyView last loaded; frames are drawn under it.
    struct View {
        float distance = 120;
        float panX = 0;
        float panY = 0;
        float rotationX = 45;
        float rotationY = 45;
        bool operator==(const View&) const = default;
    };
    View loadedView;
    // Viewport and projection as handleSize last set them: the size in pixels and the aspect
    // ratio of the perspective. Each frame is drawn with them.
    QSize viewportSize;
    double projectionAspect = 0;
    // Frames shown since creation.
    int framesDrawn = 0;

signals:
    // A frame has been handed to the display.
    void frameSwapped();

protected:
    // The OpenGL calls of the context's start and of a frame, for the current context.
    void initializeGL();
    void paintGL();
    // The context is about to go: its textures go with it, deleted first when it is `current`.
    void releaseTextures(bool current);

    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class PreviewWindow;
    void handleDoubleClick();
    void takeShared(const oglInterface& source);
    void takeCoverage(const oglInterface& source);
    struct Shown {
        int imageCount = 0;
        int currentImage = 0;
        View view;
        QSize viewport;
        double aspect = 0;
        int coverageVersion = 0;
        int planVersion = 0;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;
    void noticeChanges();
    void requestFrame();
    void presentFrame();
    void windowExposed();
    void followScreen();
    void loadView();

    struct FrameCoverage {
        QImage thumbnail;
        bool unreadable = false;
        bool warning = false;
        int atlas = -1;   // where its picture is held, once drawn
        int cell = -1;
    };
    // A texture holding pictures in cells of one size, row by row from its top left.
    struct Atlas {
        unsigned texture = 0;   // 0: a slot free for another
        int cellWidth = 0;
        int cellHeight = 0;
        int used = 0;
        std::vector<int> freeCells;
    };
    struct PlacedPicture {
        int angle;
        int atlas;
        int cell;
        float left, right, bottom, top;
        float pitch = 0;
    };
    void coverageChanged();
    void freeCell(FrameCoverage& frame, bool contextCurrent);
    int wantedTextureWidth() const;
    void makeTextures();
    int placeInAtlas(int cellWidth, int cellHeight);
    void drawCoveredFrame(const SceneFrame& frame, const FrameCoverage& shot);
    void drawPictures();

    ring::ShootPlan plan_;
    int planVersion = 0;
    QHash<int, FrameCoverage> coverage;
    std::vector<Atlas> atlases;
    std::vector<PlacedPicture> placed;   // this frame's pictures, drawn after the frames
    int coverageVersion = 0;
    bool texturesPending = false;   // some pictures wait for a later frame
    bool makeAllTextures = false;   // a grabbed picture shows every picture at once
    QSurfaceFormat surfaceFormat;
    PreviewWindow* window = nullptr;
    QWidget* container = nullptr;
    Shown presented;
    FramePacer pacer;
    FrameTimer frameTimer;
    bool watching = false;
    bool pointerSeen = false;
    bool placing = false;   // handleSize is moving the preview
    // Where drawScene last put the picture in hand's frame, for its outline.
    struct HighlightPlace {
        bool drawn = false;
        int angle = 0;
        float pitch = 0;
        float halfWidth = 0;
        float halfHeight = 0;
    };
    HighlightPlace highlightPlace;
    oglInterface* source_ = nullptr;     // the preview this one follows
    oglInterface* follower_ = nullptr;   // the preview following this one
    SceneWindow* sceneWindow_ = nullptr;
};

}  // namespace quorbel
