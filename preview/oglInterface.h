#pragma once
// The panoramic preview: an OpenGL view of the ring of pictures a full turn needs, with the
// picture in hand in green. The control panel owns one and reads and writes its panorama
// parameters directly; after changing one it calls update() so the next frame shows it.

#include <QOpenGLWidget>
#include <QRect>

namespace quorbel {

class oglInterface : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit oglInterface(QWidget* parent = nullptr);
    ~oglInterface() override;

    // Places the preview in `parent` at `rect` (parent's client coordinates) and shows it.
    void createPreview(const QRect& rect, QWidget* parent);
    // Starts redrawing; returns the redraw timer's identifier (1).
    int startRedrawing();

    void applyView();
    void handleSize(int type, int cx, int cy);              // 0 restored, 1 minimised, 2 maximised
    void handleMouseMove(unsigned flags, int x, int y);     // flags: 0x0001 left button held
    void nextImage();
    void previousImage();
    void drawScene();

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
    QRect queriedRect;
    QRect restoreRect;
    QRect initialRect;
};

}  // namespace quorbel
