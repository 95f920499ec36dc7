/*
 * Gives the program one shared object, made on first use, whose report methods emit the matching
 * signal.
 */
#include "camera/CameraNotices.h"

namespace quorbel {

CameraNotices& CameraNotices::instance()
{
    static CameraNotices notices;
    return notices;
}

void CameraNotices::reportCameraLost(const QString& reason) { emit cameraLost(reason); }

void CameraNotices::reportRefused(const QString& text) { emit refused(text); }

}  // namespace quorbel
