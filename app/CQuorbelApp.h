#pragma once
// The application object: owns the camera for the whole run, starts and shuts down the camera
// library, and runs the control panel.

#include "base/FreeSpace.h"
#include "camera/AccessLayer.h"
#include "camera/CameraSdk.h"
#include "session/PanelSession.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace quorbel {

class CQuorbelApp {
public:
    CQuorbelApp() = default;
    ~CQuorbelApp() = default;

    CameraRef getCamera() const { return camera; }

    // Start-up, the control panel's modal run, and shutdown. Returns the process's exit status.
    int startUp();
    // Asked to end (a quit signal, the session is ending): closes whatever is open, innermost
    // first (a menu, a box, the About box, the panel), so that start-up goes straight on to the
    // ordinary shutdown; nothing opens after it.
    void requestQuit();
    bool quitting();

    // Hooks the start-up uses, replaceable by tests: the message box shown without an owner, the
    // control panel's modal run (its result, 1 for OK), what is said when shutdown cannot wait
    // any longer for downloads, and where failures of start-up and shutdown are printed (stderr).
    std::function<void(const QString& text)> showMessage;
    std::function<int()> runPanel;
    std::function<void(const QString& text)> warnShutdown;
    std::function<void(const QString& line)> printError;
    std::chrono::milliseconds shutdownWait{std::chrono::seconds(30)};

    SdkError sdkError = 0;    // result of the last start-up step that ran
    CameraRef camera = nullptr;
    QStringList startupLines; // what the start-up has to say in the panel's status log
    // Chosen with the back-end before start-up: the head the camera stands on (null: turned by
    // hand) and the simulated camera's lens (null with a real camera).
    std::shared_ptr<head::PanoramicHead> head;
    sim::SimulatedOptics* optics = nullptr;
    std::optional<head::HeadChoice> headGiven;  // the serial head --head named
    // Where pictures are saved: the working directory, read once when the application starts,
    // handed to the camera's downloads and to the panel. Tests name a folder of their own.
    DownloadTarget downloads{base::workingDirectory(), {}};

    // What the control panel is given: the camera, the start-up's result and its lines, the head,
    // the simulated lens and the folder pictures are saved in.
    PanelSession panelSession() const { return {camera, sdkError, startupLines, head, optics, downloads, headGiven}; }

private:
    void shutDown();
    void startupFailed(const QString& step, SdkError error);
    void sayError(const QString& line);
    void printLine(const QString& line);

    bool quitRequested = false;
    bool libraryStarted = false;
    bool sessionOpen = false;
};

extern CQuorbelApp theApp;

}  // namespace quorbel
