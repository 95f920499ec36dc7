#pragma once
// The application object: owns the camera for the whole run, starts and shuts down the camera
// library, and runs the control panel.

#include "camera/CameraSdk.h"
#include "panel/PanelSession.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace quorbel {

class CQuorbelApp {
public:
    CQuorbelApp() = default;
    ~CQuorbelApp() = default;

    CameraRef getCamera() const { return camera; }

    // Start-up, the control panel's modal run, and shutdown. Returns the process's exit status.
    int startUp();
    // Asked to end (the session is ending, or Ctrl+C): closes the open windows so that start-up
    // goes straight on to the ordinary shutdown.
    void requestQuit();

    // Hooks the start-up uses, replaceable by tests: the message box shown without an owner, the
    // control panel's modal run (its result, 1 for OK), and what is said when shutdown cannot
    // wait any longer for downloads.
    std::function<void(const QString& text)> showMessage;
    std::function<int()> runPanel;
    std::function<void(const QString& text)> warnShutdown;
    std::chrono::milliseconds shutdownWait{std::chrono::seconds(30)};

    SdkError sdkError = 0;    // result of the last start-up step that ran
    CameraRef camera = nullptr;
    QStringList startupLines; // what the start-up has to say in the panel's status log

    // What the control panel is given: the camera, the start-up's result and its lines.
    PanelSession panelSession() const { return {camera, sdkError, startupLines}; }

private:
    void shutDown();

    bool quitRequested = false;
};

extern CQuorbelApp theApp;

}  // namespace quorbel
