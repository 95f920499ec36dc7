#pragma once
// What a camera back-end has to tell the photographer outside the result of a call: the camera
// went away, or a setting was refused and why. Emitted from the back-end's own thread; the
// signals reach user-interface objects by queued delivery.

#include <QObject>
#include <QString>

namespace quorbel {

class CameraNotices : public QObject {
    Q_OBJECT
public:
    static CameraNotices& instance();

    void reportCameraLost(const QString& reason);
    void reportRefused(const QString& text);

signals:
    // Once per session: every later camera call fails at once until the program restarts.
    void cameraLost(const QString& reason);
    // A setting or command the camera refused, with the setting, the value and the reason.
    void refused(const QString& text);
};

}  // namespace quorbel
