// Quorbel: shoots exposure-bracketed panoramas with a tethered camera.

#include "app/CQuorbelApp.h"
#include "app/CommandLine.h"
#include "camera/Backend.h"

#include <QApplication>

#include <cstdio>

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
    case quorbel::CommandLine::Action::Error:
        std::fprintf(stderr, "quorbel: %s\n%s", qPrintable(commandLine.error), qPrintable(quorbel::usageText()));
        return 2;
    case quorbel::CommandLine::Action::Run:
        break;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorbel"));
    QApplication::setApplicationVersion(QStringLiteral("0.1"));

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
