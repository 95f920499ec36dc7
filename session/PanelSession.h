#pragma once
// What the application hands the control panel when it creates it: the camera every camera
// call of the panel goes to, the result of the start-up, what the start-up has to say, the head
// the camera stands on, the simulated camera's lens, and the folder pictures are saved in.

#include "camera/AccessLayer.h"
#include "camera/CameraSdk.h"
#include "camera/sim/SimulatedOptics.h"
#include "head/HeadChoice.h"
#include "head/PanoramicHead.h"

#include <QStringList>

#include <memory>
#include <optional>

namespace quorbel {

struct PanelSession {
    CameraRef camera = nullptr;
    SdkError sdkError = 0;      // result of the last start-up step that ran; 0: the camera is ready
    QStringList startupLines;   // written to the status log right after its first line
    std::shared_ptr<head::PanoramicHead> head;  // null: a head turned by hand
    sim::SimulatedOptics* optics = nullptr;     // the simulated camera's lens; null with a real camera
    // The one folder of the shoot: pictures are saved, recorded and read there, and the panorama
    // is made there. Decided once at start-up.
    DownloadTarget downloads;
    // The serial head the command line named (--head), which the Head dialog then opens on; none:
    // the dialog opens on the one chosen last.
    std::optional<head::HeadChoice> headGiven;
};

}  // namespace quorbel
