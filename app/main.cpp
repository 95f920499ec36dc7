// Quorbel: shoots exposure-bracketed panoramas with a tethered camera.

#include "app/CQuorbelApp.h"
#include "app/CommandLine.h"
#include "camera/Backend.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorbel"));
    QApplication::setApplicationVersion(QStringLiteral("0.1"));

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    const quorbel::CommandLine commandLine = quorbel::parseCommandLine(arguments);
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
