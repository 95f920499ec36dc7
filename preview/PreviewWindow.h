#pragma once
// The window the preview draws into: a native OpenGL window of its own, placed in the panel
// through a window container, so that only the preview goes through OpenGL and the rest of the
// panel paints as ordinary widgets. It holds the rendering context and presents the frames that
// oglInterface draws; pointer moves go back to oglInterface.

#include <QWindow>

#include <functional>

class QImage;
class QOpenGLContext;

namespace quorbel {

class oglInterface;

class PreviewWindow : public QWindow {
    Q_OBJECT
public:
    explicit PreviewWindow(oglInterface& preview);
    ~PreviewWindow() override;

    // Draws a frame and shows it. False when there is nothing to show it on.
    bool present();
    // Draws a frame off screen and returns its pixels; a null image without OpenGL.
    QImage grab();
    QOpenGLContext* context() const { return glContext; }
    // Makes the context current when there is one, without making one. False without a context.
    bool makeContextCurrent();
    // False once OpenGL has failed on this window; the failure is logged when it happens.
    bool canDraw() const { return !contextFailed; }

signals:
    void frameSwapped();

protected:
    void exposeEvent(QExposeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool makeCurrent();

    oglInterface& preview;
    QOpenGLContext* glContext = nullptr;
    bool contextFailed = false;
};

}  // namespace quorbel
