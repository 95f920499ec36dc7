#include "preview/SceneWindow.h"

#include "preview/oglInterface.h"

#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>

namespace quorbel {

namespace {

// Large enough to see each frame's picture, small enough to sit beside the panel.
constexpr QSize firstSize(960, 640);

}  // namespace

SceneWindow::SceneWindow(oglInterface& source)
    : QWidget(&source, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                           | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Panoramic Preview"));
    setAccessibleName(QStringLiteral("Panoramic Preview"));
    setMinimumSize(160, 120);
    QSize size = firstSize;
    if (const QScreen* display = source.screen())
        size = size.boundedTo(display->availableGeometry().size() * 9 / 10);
    resize(size);

    scene = new oglInterface(nullptr);
    scene->setAccessibleName(accessibleName());
    scene->createPreview(rect(), this);
    scene->follow(source);
    scene->startRedrawing();

    // The panel closed (not minimised) closes this window too.
    watchedPanel = static_cast<QWidget&>(source).window();
    if (watchedPanel != nullptr && watchedPanel != this)
        watchedPanel->installEventFilter(this);
}

SceneWindow::~SceneWindow()
{
    // The preview in it stops following first: the one it follows may be going at the same time.
    delete scene;
}

bool SceneWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == watchedPanel && event->type() == QEvent::Hide && !event->spontaneous())
        close();
    return QWidget::eventFilter(watched, event);
}

void SceneWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (scene != nullptr)
        scene->setGeometry(QRect(QPoint(0, 0), event->size()));
}

}  // namespace quorbel
