#include "preview/PreviewWindow.h"

#include "preview/oglInterface.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QExposeEvent>
#include <QImage>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <algorithm>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcPreview)

namespace quorbel {

PreviewWindow::PreviewWindow(oglInterface& preview) : preview(preview)
{
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(preview.format());
    // The keyboard stays with the panel's widgets, as it does for any part of the panel that
    // takes no keys: a click here moves no focus, and Tab, Escape and Enter reach the panel.
    setFlag(Qt::WindowDoesNotAcceptFocus);
}

PreviewWindow::~PreviewWindow()
{
    delete glContext;
}

bool PreviewWindow::makeCurrent()
{
    if (contextFailed)
        return false;
    if (!handle())
        create();
    const bool fresh = glContext == nullptr;
    if (fresh) {
        glContext = new QOpenGLContext(this);
        glContext->setFormat(requestedFormat());
        if (!glContext->create()) {
            qCWarning(lcPreview) << "The preview cannot draw: the display refused an OpenGL context.";
            delete glContext;
            glContext = nullptr;
            contextFailed = true;
            return false;
        }
        // What the preview made in the context goes with it, while it can still be made current.
        connect(glContext, &QOpenGLContext::aboutToBeDestroyed, this, [this] {
            preview.releaseTextures(glContext->makeCurrent(this));
        }, Qt::DirectConnection);
    }
    if (!glContext->makeCurrent(this)) {
        qCWarning(lcPreview) << "The preview cannot draw: its OpenGL context cannot be used on its window.";
        contextFailed = true;
        return false;
    }
    if (fresh) {
        qCDebug(lcPreview) << "OpenGL context with" << glContext->format().samples() << "samples a pixel";
        preview.initializeGL();
    }
    return true;
}

bool PreviewWindow::makeContextCurrent()
{
    return glContext && !contextFailed && glContext->makeCurrent(this);
}

bool PreviewWindow::present()
{
    if (!isExposed() || !makeCurrent())
        return false;
    preview.paintGL();
    glContext->swapBuffers(this);
    emit frameSwapped();
    return true;
}

QImage PreviewWindow::grab()
{
    if (!makeCurrent())
        return {};
    const QSize pixels = preview.viewportSize * devicePixelRatio();
    if (pixels.isEmpty())
        return {};
    // As many samples as the window has, so the picture's edges are smoothed as on screen; a
    // context that cannot keep them off screen draws it without.
    QOpenGLFramebufferObjectFormat layout;
    layout.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    layout.setSamples(std::max(0, glContext->format().samples()));
    auto target = std::make_unique<QOpenGLFramebufferObject>(pixels, layout);
    if (!target->isValid() && layout.samples() > 0) {
        layout.setSamples(0);
        target = std::make_unique<QOpenGLFramebufferObject>(pixels, layout);
    }
    if (!target->isValid())
        return {};
    target->bind();
    preview.paintGL();
    QImage picture = target->toImage();
    target->release();
    picture.setDevicePixelRatio(devicePixelRatio());
    return picture;
}

void PreviewWindow::exposeEvent(QExposeEvent*)
{
    preview.windowExposed();
}

void PreviewWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    preview.handleMouseMove((event->buttons() & Qt::LeftButton) ? 0x0001u : 0u, at.x(), at.y());
}

void PreviewWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        preview.handleDoubleClick();
}

void PreviewWindow::mousePressEvent(QMouseEvent* event)
{
    // The panel's context menu opens over the preview too, as over the rest of the panel.
    if (event->button() == Qt::RightButton) {
        QContextMenuEvent menu(QContextMenuEvent::Mouse, event->position().toPoint(),
                               event->globalPosition().toPoint(), event->modifiers());
        QCoreApplication::sendEvent(&preview, &menu);
    }
}

}  // namespace quorbel
