#pragma once
// What the application hands the control panel when it creates it: the camera every camera
// call of the panel goes to, the result of the start-up, and what the start-up has to say.

#include "camera/CameraSdk.h"

#include <QStringList>

namespace quorbel {

struct PanelSession {
    CameraRef camera = nullptr;
    SdkError sdkError = 0;      // result of the last start-up step that ran; 0: the camera is ready
    QStringList startupLines;   // written to the status log right after its first line
};

}  // namespace quorbel
