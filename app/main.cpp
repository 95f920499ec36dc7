// Quorbel: shoots exposure-bracketed panoramas with a tethered camera.

#include "app/CQuorbelApp.h"
#include "app/CommandLine.h"
#include "camera/Backend.h"
#include "camera/gphoto/GphotoCamera.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The program's own arguments: Qt's window-system options (single dash, some with a value) are
// Qt's to take, so help, version and mistakes are answered without a display.
QStringList ownArguments(int argc, char* argv[])
{
    static const QStringList qtOptionsWithValue{
        "-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry", "-qwindowtitle",
        "-qwindowicon", "-display", "-geometry", "-style", "-stylesheet", "-session", "-name", "-title",
        "-visual", "-qmljsdebugger", "-dialogs", "-fontengine"};
    QStringList own;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--")) && arg != QLatin1String("-h")) {
            if (qtOptionsWithValue.contains(arg) && i + 1 < argc)
                ++i;
            continue;
        }
        own << arg;
    }
    return own;
}

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}

// A terminating signal ends the program the ordinary way: pictures on their way are saved, the
// camera's session is closed and the library shut down.
void endOnSignals(QObject* owner)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char byte;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &byte, 1);
        quorbel::theApp.requestQuit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &action, nullptr);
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
        std::puts("Quorbel 0.1");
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
    case quorbel::CommandLine::Action::Error:
        std::fprintf(stderr, "quorbel: %s\n%s", qPrintable(commandLine.error), qPrintable(quorbel::usageText()));
        return 2;
    case quorbel::CommandLine::Action::Run:
        break;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorbel"));
    QApplication::setApplicationVersion(QStringLiteral("0.1"));
    endOnSignals(&application);

    std::string error;
    std::unique_ptr<quorbel::CameraSdk> backend = quorbel::createBackend(commandLine.backend, error);
    if (!backend) {
        std::fprintf(stderr, "quorbel: %s\n", error.c_str());
        return 1;
    }
    quorbel::setActiveSdk(backend.get());
    const int status = quorbel::theApp.startUp();
    quorbel::setActiveSdk(nullptr);
    return status;
}
