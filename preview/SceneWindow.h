#pragma once
// The preview's scene in a window of its own: resizable and maximisable, showing what the panel's
// preview shows (the ring or the sphere's plan, what was shot on each frame, the picture in hand
// and the view, which turns in either and both follow). Its preview draws only on change, as the
// panel's does. It belongs to the preview it follows and closes when that preview's window
// (the panel) is closed.

#include <QWidget>

namespace quorbel {

class oglInterface;

class SceneWindow : public QWidget {
    Q_OBJECT
public:
    // Opened from `source`, a preview with its OpenGL window; the window is its child, so a
    // panel run modally still lets it take the pointer and the keyboard.
    explicit SceneWindow(oglInterface& source);
    ~SceneWindow() override;

    // The preview that draws in this window.
    oglInterface& view() const { return *scene; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    oglInterface* scene = nullptr;
    QWidget* watchedPanel = nullptr;
};

}  // namespace quorbel
