/*
 * Turns the argument list into one CommandLine value in a single pass from left to right, and
 * holds the help text. An argument is split into a name and, where one belongs, a value, taken
 * from behind the equals sign or from the next argument; a chain of name tests then checks the
 * value and stores it. The first argument that breaks a rule ends the pass with Action::Error and
 * a message. Rules that tie two options together are tested after the loop, so they hold in
 * whatever order the options came.
 */
#include "app/CommandLine.h"

#include <cmath>

namespace quorbel {

QString usageText()
{
    // The limits and defaults quoted here are plain text, separate from the values the parser
    // tests, so a change to a limit such as 60000 has to be made in both places.
    return QStringLiteral(
        "Usage: quorbel [options]\n"
        "Shoots exposure-bracketed panoramas with a tethered camera.\n"
        "\n"
        "Options:\n"
        "  --camera PORT|MODEL  use this camera (as --list-cameras shows it); default: the first detected\n"
        "  --list-cameras       print the connected cameras, model and port, one a line, and exit\n"
        "  --simulate           use the simulated camera instead of a real one (any --sim- option too)\n"
        "  --sim-cameras N      simulated cameras connected (default 1; 0: none)\n"
        "  --sim-mode N         shooting mode the simulated camera reports (default 3, manual)\n"
        "  --sim-fail OP[:N[+]] the simulated operation OP fails: always, only at its Nth call,\n"
        "                       or from its Nth call on; may be given more than once\n"
        "  --sim-shot-latency MS  a simulated shot lasts its exposure time plus MS milliseconds\n"
        "                       (default 250; 0 to 60000)\n"
        "  --sim-head-ms MS     the simulated head takes MS milliseconds per ring position it turns\n"
        "                       (default 500; 0 to 60000)\n"
        "  --head merlin:PORT   turn a Merlin/Orion head on serial port PORT (9600 baud)\n"
        "  --head gcode:PORT[@BAUD]  turn a G-code head on serial port PORT (default 115200 baud);\n"
        "                       with --simulate the simulated camera looks where the head says it stands\n"
        "  --sim-tone srgb|filmic  the curve the simulated camera writes its JPEGs with: plain sRGB\n"
        "                       (default) or a picture style's S-curve with a toe and a soft shoulder\n"
        "  --sim-sun YAW,PITCH  place the simulated world's sun, in degrees: yaw 0 at the panorama's\n"
        "                       centre, growing to the right; pitch up, -90 to 90 (default 20,12);\n"
        "                       --export-scene writes the world under it too\n"
        "  --trace FILE         append one line per camera call to FILE\n"
        "  --export-scene FILE.exr  write the simulated camera's world as an equirectangular\n"
        "                       OpenEXR image (linear, half float) and exit\n"
        "  --export-width W     its width in pixels, even, 2 to 32768 (default 4096); height W/2\n"
        "  --help               show this help and exit\n"
        "  --version            show the version and exit\n"
        "\n"
        "\n"
        "Real cameras are reached through libgphoto2; the trace names the same operations for both.\n"
        "Operations: initialize terminate release getCameraList getChildCount getChildAtIndex\n"
        "  openSession closeSession sendCommand setPropertyData getPropertySize getPropertyData\n"
        "  setObjectEventHandler getDirectoryItemInfo createFileStream download downloadComplete\n");
}

namespace {

// Reads a decimal number, or a hexadecimal one after 0x, and leaves out untouched on failure.
// "0x10" gives 16; "010" is read in base 10 and gives 10.
bool toNumber(const QString& text, qulonglong max, qulonglong& out)
{
    bool ok = false;
    const qulonglong v = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                             ? text.mid(2).toULongLong(&ok, 16)
                             : text.toULongLong(&ok, 10);
    // toULongLong takes a leading plus sign, so "+5" would pass as 5 without the last test.
    if (!ok || v > max || text.startsWith(QLatin1Char('+')))
        return false;
    out = v;
    return true;
}

// "YAW,PITCH" in degrees: a sun the world can place, yaw taken round to -180..180.
bool toSun(const QString& text, sim::WorldPoint& sun)
{
    const QStringList parts = text.split(QLatin1Char(','));
    // The comma is the separator, so it cannot serve as a decimal sign: "20,5,12" makes three
    // parts and is refused, as is "20" alone.
    if (parts.size() != 2)
        return false;
    bool yawOk = false, pitchOk = false;
    const double yaw = parts[0].trimmed().toDouble(&yawOk);
    const double pitch = parts[1].trimmed().toDouble(&pitchOk);
    if (!yawOk || !pitchOk || !(std::abs(yaw) <= 360.0) || !(std::abs(pitch) <= 90.0))
        return false;
    sun = sim::World::placeableSun({yaw, pitch});
    return true;
}

}  // namespace

// Help, Version, ListCameras and ExportScene are only noted and do not stop the pass, so a mistake
// further on still counts: "--help --bogus" ends in Action::Error.
CommandLine parseCommandLine(const QStringList& arguments)
{
    CommandLine cl;
    // Returns a copy of cl, so that a failing branch can leave with one return statement. What
    // earlier options stored stays in it; the action is what marks the result as unusable.
    auto fail = [&cl](const QString& why) {
        cl.action = CommandLine::Action::Error;
        cl.error = why;
        return cl;
    };

    // exportWidth has a default, so its value alone cannot tell whether the option was given.
    bool exportWidthGiven = false;
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments[i];
        QString value;
        bool hasValue = false;
        // Only arguments with two dashes are split, so "-h=1" stays whole and ends as an unknown
        // option.
        if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
            // The split is at the first equals sign and the value keeps the later ones:
            // "--trace=a=b.txt" gives the name "--trace" and the value "a=b.txt".
            value = name.section(QLatin1Char('='), 1);
            name = name.section(QLatin1Char('='), 0, 0);
            // Kept apart from the value because "--trace=" has one that is empty: the next
            // argument must then not be taken in its place.
            hasValue = true;
        }
        // An option whose branch below reads value must be listed here; otherwise it would be
        // refused with an equals sign and see an empty value without one.
        const bool takesValue = name == QLatin1String("--sim-cameras") || name == QLatin1String("--sim-mode")
                                || name == QLatin1String("--sim-fail") || name == QLatin1String("--trace")
                                || name == QLatin1String("--sim-shot-latency") || name == QLatin1String("--camera")
                                || name == QLatin1String("--sim-head-ms") || name == QLatin1String("--export-scene")
                                || name == QLatin1String("--export-width") || name == QLatin1String("--sim-tone")
                                || name == QLatin1String("--sim-sun")
                                || name == QLatin1String("--head");
        if (takesValue && !hasValue) {
            // An option standing where the value goes means the value was left out
            // ("--export-scene --export-width 8"); "--export-scene=--x" names such a file.
            const bool fileName = name == QLatin1String("--export-scene") || name == QLatin1String("--trace");
            // Two dashes are needed to count as an option, so a negative value still works:
            // "--sim-sun -30,10" takes "-30,10".
            const bool optionNext = i + 1 < arguments.size() && arguments[i + 1].startsWith(QLatin1String("--"));
            if (fileName && optionNext)
                return fail(QStringLiteral("%1 needs a file name, and %2 is an option").arg(name, arguments[i + 1]));
            if (i + 1 >= arguments.size() || optionNext)
                return fail(QStringLiteral("option %1 needs a value").arg(name));
            // Moving i on here keeps the loop from reading the value as an option of its own.
            value = arguments[++i];
        } else if (!takesValue && hasValue) {
            return fail(QStringLiteral("option %1 takes no value").arg(name));
        }

        qulonglong number = 0;
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            cl.action = CommandLine::Action::Help;
        } else if (name == QLatin1String("--version")) {
            // Help outranks Version, and both replace ListCameras or ExportScene, whatever the
            // order. Between those last two the first one given wins, since each is set only while
            // the action is still Run.
            if (cl.action != CommandLine::Action::Help)
                cl.action = CommandLine::Action::Version;
        } else if (name == QLatin1String("--list-cameras")) {
            if (cl.action == CommandLine::Action::Run)
                cl.action = CommandLine::Action::ListCameras;
        } else if (name == QLatin1String("--camera")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--camera needs a port or a model, as --list-cameras prints them"));
            cl.backend.camera = value.toStdString();
        } else if (name == QLatin1String("--simulate")) {
            cl.backend.simulate = true;
        } else if (name == QLatin1String("--sim-cameras")) {
            if (!toNumber(value, 64, number))
                return fail(QStringLiteral("--sim-cameras takes a number from 0 to 64, not \"%1\"").arg(value));
            cl.backend.simCameras = static_cast<int>(number);
            cl.backend.simulate = true;
        } else if (name == QLatin1String("--sim-mode")) {
            // The limit is tested in 64 bits before the cast, so the cast loses nothing:
            // 0xFFFFFFFF passes and 4294967296 is refused.
            if (!toNumber(value, 0xFFFFFFFFull, number))
                return fail(QStringLiteral("--sim-mode takes a 32-bit number, not \"%1\"").arg(value));
            cl.backend.simMode = static_cast<std::uint32_t>(number);
            cl.backend.simulate = true;
        } else if (name == QLatin1String("--sim-fail")) {
            const auto rule = parseFaultRule(value.toStdString());
            if (!rule)
                return fail(QStringLiteral("--sim-fail takes OP, OP:N or OP:N+ with a known operation, not \"%1\"")
                                .arg(value));
            // Rules add up in the order given, whereas repeating an option that holds a single
            // value replaces the earlier one.
            cl.backend.simFaults.push_back(*rule);
            cl.backend.simulate = true;
        } else if (name == QLatin1String("--sim-shot-latency")) {
            if (!toNumber(value, 60000, number))
                return fail(QStringLiteral("--sim-shot-latency takes milliseconds from 0 to 60000, not \"%1\"").arg(value));
            cl.backend.simShotLatencyMs = static_cast<int>(number);
            cl.backend.simulate = true;
        } else if (name == QLatin1String("--sim-head-ms")) {
            if (!toNumber(value, 60000, number))
                return fail(QStringLiteral("--sim-head-ms takes milliseconds from 0 to 60000, not \"%1\"").arg(value));
            cl.simHeadMs = static_cast<int>(number);
            cl.backend.simulate = true;
        } else if (name == QLatin1String("--head")) {
            QString why;
            const std::optional<head::HeadChoice> choice = head::parseHeadChoice(value, why);
            if (!choice)
                return fail(why);
            // The simulation is left as it is here, so a head can be named with either kind of
            // camera. headGiven records that the choice came from the command line, which the
            // choice itself does not show.
            cl.head = *choice;
            cl.headGiven = true;
        } else if (name == QLatin1String("--sim-tone")) {
            if (!sim::toneFromName(value.toStdString(), cl.backend.simTone))
                return fail(QStringLiteral("--sim-tone takes srgb or filmic, not \"%1\"").arg(value));
            cl.backend.simulate = true;
        } else if (name == QLatin1String("--sim-sun")) {
            if (!toSun(value, cl.backend.simSun))
                return fail(QStringLiteral("--sim-sun takes YAW,PITCH in degrees, yaw from -360 to 360 and pitch "
                                           "from -90 to 90, not \"%1\"").arg(value));
            cl.backend.simulate = true;
        } else if (name == QLatin1String("--export-scene")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--export-scene needs a file name"));
            // The path is stored even when another action came first, so "--list-cameras
            // --export-scene a.exr --export-width 8" still passes the pairing test after the loop.
            cl.exportPath = value;
            if (cl.action == CommandLine::Action::Run)
                cl.action = CommandLine::Action::ExportScene;
        } else if (name == QLatin1String("--export-width")) {
            // The height is half the width, so an odd width such as 7 is refused. 0 gets through
            // toNumber and is caught by the lower limit.
            if (!toNumber(value, sim::kExportWidthMax, number) || number < 2 || number % 2 != 0)
                return fail(QStringLiteral("--export-width takes an even number from 2 to %1, not \"%2\"")
                                .arg(sim::kExportWidthMax)
                                .arg(value));
            exportWidthGiven = true;
            cl.exportWidth = static_cast<int>(number);
        } else if (name == QLatin1String("--trace")) {
            if (value.isEmpty())
                return fail(QStringLiteral("--trace needs a file name"));
            cl.backend.traceFile = value.toStdString();
        } else {
            // Bare words and unknown single-dash arguments end here too, as no option takes a
            // free-standing argument.
            return fail(QStringLiteral("unknown option \"%1\"").arg(arguments[i]));
        }
    }
    if (exportWidthGiven && cl.exportPath.isEmpty())
        return fail(QStringLiteral("--export-width goes with --export-scene"));
    // Any --sim- option has set simulate by now, so "--camera X --sim-mode 3" is refused even
    // without --simulate, and in either order.
    if (cl.backend.simulate && !cl.backend.camera.empty())
        return fail(QStringLiteral("--camera picks a real camera; it cannot go with the simulated one"));
    return cl;
}

}  // namespace quorbel
