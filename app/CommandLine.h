#pragma once
// Quorbel's command line: which camera to use and what to record of its use.

#include "camera/Backend.h"
#include "camera/sim/SceneExport.h"
#include "head/HeadChoice.h"

#include <QString>
#include <QStringList>

namespace quorbel {

struct CommandLine {
    enum class Action { Run, Help, Version, ListCameras, ExportScene, Error };
    Action action = Action::Run;
    // A real camera unless the simulation is asked for.
    BackendOptions backend = [] {
        BackendOptions options;
        options.simulate = false;
        return options;
    }();
    int simHeadMs = 500;  // the simulated head's time per ring position moved
    // A motorised head on a serial line (--head merlin:PORT, --head gcode:PORT[@BAUD]); none given:
    // the one chosen last in the Head dialog.
    head::HeadChoice head;
    bool headGiven = false;
    QString exportPath;       // with Action::ExportScene: the OpenEXR file to write
    int exportWidth = sim::kExportWidthDefault;  // its width in pixels; the height is half of it
    QString error;  // with Action::Error: what was wrong
};

// Parses the arguments after the program's name (Qt's own options already taken out).
CommandLine parseCommandLine(const QStringList& arguments);
QString usageText();

}  // namespace quorbel
