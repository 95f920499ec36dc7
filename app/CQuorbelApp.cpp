#include "app/CQuorbelApp.h"

#include "app/QuitSignals.h"
#include "camera/AccessLayer.h"
#include "panel/CQuorbelDlg.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QScreen>

#include <cstdio>

namespace quorbel {

CQuorbelApp theApp;

namespace {

// "the camera is busy (0x81)": the reason in words, then the code the camera library gave.
QString describe(SdkError error)
{
    return QStringLiteral("%1 (0x%2)").arg(QString::fromUtf8(sdkErrorText(error))).arg(error, 0, 16);
}

// The panel opens in the middle of the screen, where its first box (the shooting-mode warning,
// shown while it is being set up) is centred on it.
void placeCentred(QWidget& window)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
}

}  // namespace

int CQuorbelApp::startUp()
{
    CameraSdk& sdk = activeSdk();
    if (quitting())
        return 0;  // asked to end before anything was opened

    // What the back-end says about the calls that open the camera (no camera matches the one
    // asked for, the camera is held by another program) goes to the status log as well as to
    // stderr; it comes back with each call, on this thread.
    QStringList heard;
    const auto takeHeard = [&] {
        const QString words = takeCallWords();
        if (!words.isEmpty() && !heard.contains(words))
            startupLines << QStringLiteral("Error: ") + words;
        if (!words.isEmpty())
            heard << words;
        return !words.isEmpty();
    };

    takeCallWords();  // nothing said before start-up belongs to it
    sdkError = sdk.initialize();
    libraryStarted = sdkError == err::Ok;
    if (!libraryStarted)
        startupFailed(QStringLiteral("The camera library failed to start"), sdkError);
    if (sdkError == err::Ok) {
        sdkError = findFirstCamera(camera);
        // A camera that is connected but not the one asked for has been named by the back-end.
        const bool named = takeHeard();
        if (sdkError == err::DeviceNotFound && !named)
            sayError(QStringLiteral("No camera connected (0x80)"));
        else if (sdkError != err::Ok && sdkError != err::DeviceNotFound)
            startupFailed(QStringLiteral("The camera could not be found"), sdkError);
    }
    if (sdkError == err::Ok) {
        sdkError = sdk.setObjectEventHandler(camera, kObjectEventAll, &handleObjectEvent, &downloads);
        if (sdkError != err::Ok)
            startupFailed(QStringLiteral("The camera's pictures could not be asked for"), sdkError);
    }
    if (sdkError != err::Ok) {
        if (quitting()) {
            // Asked to end: no box.
        } else if (showMessage) {
            showMessage(QStringLiteral("Cannot open Session"));
        } else {
            QMessageBox box(QMessageBox::NoIcon, QString(), QStringLiteral("Cannot open Session"), QMessageBox::Ok);
            box.exec();
        }
    } else {
        sdkError = sdk.openSession(camera);  // a failure here shows no box, but is said in the log
        sessionOpen = sdkError == err::Ok;
        takeHeard();  // the back-end's reason (the camera is held by another program) comes first
        if (!sessionOpen)
            startupFailed(QStringLiteral("No session could be opened on the camera"), sdkError);
    }
    takeHeard();

    // A folder the pictures cannot go to is said now, not at the first shot: on stderr here; the
    // panel's status log says it once, in its line about where pictures are saved.
    const std::string folderProblem = workingFolderProblem(downloads);
    if (!folderProblem.empty())
        printLine(QString::fromStdString(folderProblem));

    if (quitting()) {
        // Asked to end before the panel ran.
    } else if (runPanel) {
        runPanel();
    } else {
        CQuorbelDlg panel(panelSession());
        placeCentred(panel);
        // Whole before anyone sees it: the shooting-mode box, if any, opens before the panel does.
        panel.initialiseDialog();
        if (!quitting())
            panel.exec();
    }

    shutDown();
    return 0;
}

bool CQuorbelApp::quitting()
{
    if (takeQuitSignal())
        requestQuit();
    return quitRequested;
}

void CQuorbelApp::requestQuit()
{
    quitRequested = true;
    // Closing the panel during a run asks first; a quit signal ends the program without asking.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<CQuorbelDlg*>(window))
            panel->endWithoutAsking();
    // Each modal run ends when its window closes; the innermost is closed first, so the runs
    // around it end in turn. A bounded number of rounds: a window that refuses stays open.
    for (int round = 0; round < 64; ++round) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        } else if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
        } else {
            break;
        }
    }
    QApplication::closeAllWindows();
}

void CQuorbelApp::startupFailed(const QString& step, SdkError error)
{
    sayError(QStringLiteral("%1: %2").arg(step, describe(error)));
}

// Said in the status log, after its first line, and on stderr.
void CQuorbelApp::sayError(const QString& line)
{
    startupLines << QStringLiteral("Error: ") + line;
    printLine(line);
}

void CQuorbelApp::printLine(const QString& line)
{
    if (printError)
        printError(line);
    else
        std::fprintf(stderr, "quorbel: %s\n", qPrintable(line));
}

// However the panel was closed, pictures on their way from the camera are saved first, then the
// session is closed and the library shut down, so the camera is never left locked.
void CQuorbelApp::shutDown()
{
    CameraSdk& sdk = activeSdk();
    const auto deadline = std::chrono::steady_clock::now() + shutdownWait;
    // Pictures the camera holds only in memory whose download failed get a last try.
    sdk.offerUnsavedAgain();
    bool finished = sdk.waitForPendingEvents(shutdownWait);
    if (finished) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        finished = sdk.events().waitIdle(std::max(left, std::chrono::milliseconds(0)));
    }
    QStringList onCard;
    QStringList lost;
    for (const UnsavedPicture& picture : sdk.unsavedPictures()) {
        const QString name = QString::fromStdString(picture.fileName);
        if (picture.kept == PictureKept::OnCard)
            onCard << name;
        else
            lost << name;
    }
    QStringList said;
    if (!finished) {
        said << QStringLiteral("Quorbel waited %1 seconds for pictures still coming from the camera and is closing "
                               "without them.")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(shutdownWait).count());
        // A camera that reports none of them (or has a card) keeps them there.
        if (!onCard.isEmpty() || lost.isEmpty())
            said << QStringLiteral("They remain on the camera's card.");
    }
    if (!lost.isEmpty())
        said << QStringLiteral("%1 %2 lost: the camera held %3 only in its memory and %4 could not be saved (%5).")
                    .arg(lost.size())
                    .arg(lost.size() == 1 ? QStringLiteral("picture is") : QStringLiteral("pictures are"))
                    .arg(lost.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"))
                    .arg(lost.size() == 1 ? QStringLiteral("it") : QStringLiteral("they"))
                    .arg(lost.join(QStringLiteral(", ")));
    if (!said.isEmpty()) {
        const QString text = said.join(QLatin1Char(' '));
        printLine(text);
        // Asked to end by a quit signal, no box holds the end up: stderr alone says it.
        if (!quitting()) {
            if (warnShutdown)
                warnShutdown(text);
            else
                QMessageBox::warning(nullptr, QStringLiteral("Quorbel"), text);
        }
    }
    if (sessionOpen) {
        const SdkError closed = sdk.closeSession(camera);
        if (closed != err::Ok)
            printLine(QStringLiteral("Closing the camera's session failed: %1").arg(describe(closed)));
    }
    // Also when the library never started; then its answer tells nothing new.
    const SdkError terminated = sdk.terminate();
    if (terminated != err::Ok && libraryStarted)
        printLine(QStringLiteral("Shutting down the camera library failed: %1").arg(describe(terminated)));
}

}  // namespace quorbel
