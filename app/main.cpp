// Quorbel: shoots exposure-bracketed panoramas with a tethered camera.

#include "app/CQuorbelApp.h"
#include "app/CommandLine.h"
#include "app/QuitSignals.h"
#include "camera/Backend.h"
#include "camera/gphoto/GphotoCamera.h"
#include "camera/sim/PictureNumbering.h"
#include "camera/sim/SceneExport.h"
#include "head/HeadFactory.h"
#include "head/SerialLine.h"

#include <QApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// Qt's own window-system options, which Qt takes from the command line; every other argument,
// single dash or double, is the program's to judge.
const QStringList qtOptionsWithValue{
    "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowtitle",
    "-qwindowicon", "-display", "-geometry", "-style", "-stylesheet", "-session", "-name", "-title", "-visual",
    "-qmljsdebugger", "-dialogs", "-fontengine"};
const QStringList qtFlags{"-reverse", "-nograb", "-dograb", "-sync", "-widgetcount", "-testability"};

QStringList ownArguments(int argc, char* argv[])
{
    QStringList own;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (qtFlags.contains(arg))
            continue;
        if (qtOptionsWithValue.contains(arg) && i + 1 < argc) {
            ++i;
            continue;
        }
        if (qtOptionsWithValue.contains(arg.section(QLatin1Char('='), 0, 0)) && arg.contains(QLatin1Char('=')))
            continue;
        own << arg;
    }
    return own;
}

// While the window system is being reached: Qt ends the process when no platform can be used.
// One clear line and status 1 take the place of that abort; the platform's own warnings are held
// back until it is known whether they matter.
QtMessageHandler qtHandler = nullptr;
QStringList heldBack;

void whileOpeningTheDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        heldBack << message;
        return;
    }
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool windowSystem = platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
    QString why;
    if (windowSystem && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        why = QStringLiteral("no display is set (DISPLAY and WAYLAND_DISPLAY are empty); start Quorbel from a "
                             "desktop session");
    else
        why = QStringLiteral("the window system could not be used (%1)")
                  .arg(heldBack.isEmpty() ? message.section(QLatin1Char('\n'), 0, 0) : heldBack.first());
    std::fprintf(stderr, "quorbel: cannot open a window: %s\n", qPrintable(why));
    std::fflush(stderr);
    Q_UNUSED(context);
    ::_exit(1);
}

}  // namespace

int main(int argc, char* argv[])
{
    const quorbel::CommandLine commandLine = quorbel::parseCommandLine(ownArguments(argc, argv));
    switch (commandLine.action) {
    case quorbel::CommandLine::Action::Help:
        std::fputs(qPrintable(quorbel::usageText()), stdout);
        return 0;
    case quorbel::CommandLine::Action::Version:
        std::puts("Quorbel 0.1\n"
                  "License: GPL-3.0-or-later (GNU General Public License, version 3 or later); free software, "
                  "with no warranty.");
        return 0;
    case quorbel::CommandLine::Action::ListCameras: {
        std::vector<quorbel::DetectedCamera> cameras;
        std::string error;
        if (!quorbel::detectCameras(cameras, error)) {
            std::fprintf(stderr, "quorbel: %s\n", error.c_str());
            return 1;
        }
        for (const auto& camera : cameras)
            std::printf("%s\t%s\n", camera.model.c_str(), camera.port.c_str());
        if (cameras.empty())
            std::fputs("quorbel: no camera detected\n", stderr);
        return 0;
    }
    case quorbel::CommandLine::Action::ExportScene: {
        // No window and no display: the world is computed and written from here.
        QString error;
        if (!quorbel::sim::exportScene(commandLine.exportPath, commandLine.exportWidth, error, commandLine.backend.simSun)) {
            std::fprintf(stderr, "quorbel: cannot write the world to %s: %s\n", qPrintable(commandLine.exportPath),
                         qPrintable(error));
            return 1;
        }
        return 0;
    }
    case quorbel::CommandLine::Action::Error:
        std::fprintf(stderr, "quorbel: %s\n%s", qPrintable(commandLine.error), qPrintable(quorbel::usageText()));
        return 2;
    case quorbel::CommandLine::Action::Run:
        break;
    }

    qtHandler = qInstallMessageHandler(whileOpeningTheDisplay);
    QApplication application(argc, argv);
    qInstallMessageHandler(qtHandler);
    for (const QString& message : std::as_const(heldBack))
        qWarning().noquote() << message;
    heldBack.clear();

    QApplication::setApplicationName(QStringLiteral("Quorbel"));
    QApplication::setApplicationVersion(QStringLiteral("0.1"));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORBEL_APP_ID));
    quorbel::endOnQuitSignals(&application, [] { quorbel::theApp.requestQuit(); });

    std::string error;
    quorbel::sim::SimulatedOptics* optics = nullptr;
    // The simulated camera goes on numbering from the pictures already in the folder, as a camera does.
    quorbel::BackendOptions backendOptions = commandLine.backend;
    if (backendOptions.simulate)
        backendOptions.simFirstNumber = quorbel::sim::continuedPictureNumber(quorbel::theApp.downloads.folder);
    std::unique_ptr<quorbel::CameraSdk> backend = quorbel::createBackend(backendOptions, error, &optics);
    if (!backend) {
        std::fprintf(stderr, "quorbel: %s\n", error.c_str());
        return 1;
    }
    quorbel::setActiveSdk(backend.get());
    // The simulated camera stands on the simulated, motorised head; a real one on a head turned by hand.
    quorbel::head::HeadOptions headOptions;
    headOptions.simulatedOptics = optics;
    headOptions.simPerPosition = std::chrono::milliseconds(commandLine.simHeadMs);
    // A head on a serial line: the one --head names, or with a real camera the one chosen last in
    // the Head dialog; its settle delay and speed are the ones last chosen there.
    const quorbel::head::HeadChoice remembered = quorbel::head::rememberedHead();
    if (commandLine.headGiven) {
        headOptions.serial = commandLine.head;
        headOptions.serial.settleSeconds = remembered.settleSeconds;
        headOptions.serial.degreesPerSecond = remembered.degreesPerSecond;
        headOptions.serial.countsPerTurn = remembered.countsPerTurn;
        headOptions.serial.yawLetter = remembered.yawLetter;
        headOptions.serial.pitchLetter = remembered.pitchLetter;
    } else if (optics == nullptr) {
        headOptions.serial = remembered;
    }
    if (headOptions.serial.isSerial()) {
        // Said at start, not at the first shot: a port that cannot be opened, and how to fix it.
        const QString problem = quorbel::head::SerialLine::probe(headOptions.serial.port);
        quorbel::theApp.startupLines
            << (problem.isEmpty() ? QStringLiteral("Head: %1 on %2, settle delay %3 s")
                                        .arg(quorbel::head::protocolName(headOptions.serial.protocol),
                                             headOptions.serial.port)
                                        .arg(headOptions.serial.settleSeconds)
                                  : QStringLiteral("Error: The head on %1 cannot be reached: %2")
                                        .arg(headOptions.serial.port, problem));
    }
    if (commandLine.headGiven)
        quorbel::theApp.headGiven = headOptions.serial;
    quorbel::theApp.head = quorbel::head::createHead(headOptions);
    quorbel::theApp.optics = optics;
    const int status = quorbel::theApp.startUp();
    // Stopped while still the SDK in use: calls its own thread makes as it stops reach it (and its
    // trace), not a stand-in.
    quorbel::theApp.head.reset();  // it looks through the simulated camera's optics
    quorbel::theApp.optics = nullptr;
    backend.reset();
    quorbel::setActiveSdk(nullptr);
    return status;
}
