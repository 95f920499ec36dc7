#include "app/CQuorbelApp.h"

#include "camera/AccessLayer.h"
#include "camera/DownloadMonitor.h"
#include "panel/CQuorbelDlg.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace quorbel {

CQuorbelApp theApp;

int CQuorbelApp::startUp()
{
    CameraSdk& sdk = activeSdk();

    sdkError = sdk.initialize();
    if (sdkError == err::Ok)
        sdkError = findFirstCamera(camera);
    if (sdkError == err::Ok)
        sdkError = sdk.setObjectEventHandler(camera, kObjectEventAll, &handleObjectEvent, nullptr);
    if (sdkError != err::Ok) {
        if (showMessage) {
            showMessage(QStringLiteral("Cannot open Session"));
        } else {
            QMessageBox box(QMessageBox::NoIcon, QString(), QStringLiteral("Cannot open Session"), QMessageBox::Ok);
            box.exec();
        }
    } else {
        sdkError = sdk.openSession(camera);  // a failure here shows no box
    }

    if (quitRequested) {
        // Asked to end before the panel ran.
    } else if (runPanel) {
        runPanel();
    } else {
        CQuorbelDlg panel(panelSession());
        panel.exec();
    }

    shutDown();
    return 0;
}

void CQuorbelApp::requestQuit()
{
    quitRequested = true;
    QApplication::closeAllWindows();
}

// However the panel was closed, pictures on their way from the camera are saved first, then the
// session is closed and the library shut down, so the camera is never left locked.
void CQuorbelApp::shutDown()
{
    CameraSdk& sdk = activeSdk();
    const auto deadline = std::chrono::steady_clock::now() + shutdownWait;
    bool finished = sdk.waitForPendingEvents(shutdownWait);
    if (finished) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        finished = DownloadMonitor::instance().waitIdle(std::max(left, std::chrono::milliseconds(0)));
    }
    if (!finished) {
        const QString text = QStringLiteral(
            "Quorbel waited %1 seconds for pictures still coming from the camera and is closing without them. "
            "They remain on the camera's card.")
                                 .arg(std::chrono::duration_cast<std::chrono::seconds>(shutdownWait).count());
        std::fprintf(stderr, "quorbel: %s\n", qPrintable(text));
        if (warnShutdown)
            warnShutdown(text);
        else
            QMessageBox::warning(nullptr, QStringLiteral("Quorbel"), text);
    }
    if (sdkError == err::Ok && camera != nullptr)
        sdk.closeSession(camera);
    sdk.terminate();
}

}  // namespace quorbel
