// The command line: every option, and what a mistake gets.

#include "app/CommandLine.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <ImathBox.h>
#include <ImfRgbaFile.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <sys/stat.h>

using namespace quorbel;

// Checks the parser in process through parseCommandLine, and the built program from outside
// through QProcess. Most tests are tables: Qt Test runs the slot ending in _data first, then the
// slot of the same name once per row, so a column's name and type must match the QFETCH that reads
// it. A new option usually needs rows in both kinds: one for the value it parses to, one for the
// message and exit status a user gets.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void parses_data()
    {
        // The faults column spells the expected rules in order, as operation:call with a + for
        // "from that call on", parted by spaces. Rows whose action is Error fill the later columns
        // too, but parses returns before comparing them.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("cameras");
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("trace");
        // Actions travel as int, a type the test table and QCOMPARE can hold and print without
        // further declarations.
        const int run = int(CommandLine::Action::Run), error = int(CommandLine::Action::Error);
        QTest::newRow("defaults") << QStringList{} << run << 1 << 3u << "" << "";
        QTest::newRow("simulate") << QStringList{"--simulate"} << run << 1 << 3u << "" << "";
        QTest::newRow("no camera") << QStringList{"--sim-cameras", "0"} << run << 0 << 3u << "" << "";
        QTest::newRow("two cameras, = form") << QStringList{"--sim-cameras=2"} << run << 2 << 3u << "" << "";
        QTest::newRow("mode 9") << QStringList{"--sim-mode", "9"} << run << 1 << 9u << "" << "";
        // The 0x prefix is honoured: 0x10 is 16, not 10 and not a refusal.
        QTest::newRow("mode in hex") << QStringList{"--sim-mode", "0x10"} << run << 1 << 16u << "" << "";
        // Repeated faults add up in the order given, unlike --sim-tone, where the last one counts.
        // A fault without a number comes back as call 0, meaning each call fails; "call 0" below
        // checks that a user cannot write that 0 out.
        QTest::newRow("faults repeat")
            << QStringList{"--sim-fail", "download", "--sim-fail", "sendCommand:2", "--sim-fail=openSession:3+"}
            << run << 1 << 3u << "download:0 sendCommand:2 openSession:3+" << "";
        QTest::newRow("trace") << QStringList{"--trace", "/tmp/t.txt"} << run << 1 << 3u << "" << "/tmp/t.txt";
        QTest::newRow("help") << QStringList{"--help"} << int(CommandLine::Action::Help) << 1 << 3u << "" << "";
        QTest::newRow("version") << QStringList{"--version"} << int(CommandLine::Action::Version) << 1 << 3u << ""
                                 << "";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << error << 1 << 3u << "" << "";
        QTest::newRow("stray argument") << QStringList{"IMG_0001.JPG"} << error << 1 << 3u << "" << "";
        QTest::newRow("missing value") << QStringList{"--sim-cameras"} << error << 1 << 3u << "" << "";
        QTest::newRow("negative cameras") << QStringList{"--sim-cameras", "-1"} << error << 1 << 3u << "" << "";
        QTest::newRow("word for a number") << QStringList{"--sim-mode", "manual"} << error << 1 << 3u << "" << "";
        // 4294967296 is 2^32, one more than the largest unsigned 32-bit number, so a parser that
        // cut it down to 32 bits would wrongly accept it as 0.
        QTest::newRow("mode beyond 32 bits") << QStringList{"--sim-mode", "4294967296"} << error << 1 << 3u << ""
                                             << "";
        QTest::newRow("unknown operation") << QStringList{"--sim-fail", "explode"} << error << 1 << 3u << "" << "";
        QTest::newRow("call 0") << QStringList{"--sim-fail", "download:0"} << error << 1 << 3u << "" << "";
        QTest::newRow("bad call number") << QStringList{"--sim-fail", "download:x+"} << error << 1 << 3u << "" << "";
        // A flag takes no value, so the = form is an error here rather than being ignored.
        QTest::newRow("value on a flag") << QStringList{"--simulate=yes"} << error << 1 << 3u << "" << "";
        QTest::newRow("empty trace name") << QStringList{"--trace="} << error << 1 << 3u << "" << "";
        QTest::newRow("export the world") << QStringList{"--export-scene", "w.exr"}
                                          << int(CommandLine::Action::ExportScene) << 1 << 3u << "" << "";
        // 0 is even, so it is the lower limit of 2 that refuses this width.
        QTest::newRow("export width of 0") << QStringList{"--export-scene", "w.exr", "--export-width=0"} << error << 1
                                           << 3u << "" << "";
        // 32770 is even and just over the limit of 32768, so the range alone can refuse it, not
        // the rule about odd widths.
        QTest::newRow("export width too large") << QStringList{"--export-scene", "w.exr", "--export-width", "32770"}
                                                << error << 1 << 3u << "" << "";
        QTest::newRow("export width, a word") << QStringList{"--export-scene", "w.exr", "--export-width", "wide"}
                                              << error << 1 << 3u << "" << "";
        QTest::newRow("empty export name") << QStringList{"--export-scene="} << error << 1 << 3u << "" << "";
    }
    void parses()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(int, cameras);
        QFETCH(quint32, mode);
        QFETCH(QString, faults);
        QFETCH(QString, trace);
        const CommandLine cl = parseCommandLine(args);
        QCOMPARE(int(cl.action), action);
        // Checked in both directions: a refusal must carry a reason, and an accepted command line
        // must leave the error text empty.
        QCOMPARE(cl.error.isEmpty(), action != int(CommandLine::Action::Error));
        if (action == int(CommandLine::Action::Error))
            return;
        QCOMPARE(cl.backend.simCameras, cameras);
        QCOMPARE(cl.backend.simMode, mode);
        QStringList f;
        // Writes each parsed rule back as text, so one string comparison covers the number of
        // rules, their order and their three fields. "openSession:3+" gives operation openSession,
        // call 3 and onwards true, and comes back the same; "download" comes back as "download:0".
        for (const auto& rule : cl.backend.simFaults)
            f << QString("%1:%2%3").arg(QString::fromStdString(rule.operation)).arg(rule.call).arg(rule.onwards ? "+" : "");
        QCOMPARE(f.join(' '), faults);
        QCOMPARE(QString::fromStdString(cl.backend.traceFile), trace);
    }

    // -1: the command line is refused.
    void simShotLatency_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("latency");
        QTest::newRow("default") << QStringList{} << 250;
        QTest::newRow("0") << QStringList{"--sim-shot-latency", "0"} << 0;
        // 60000 is the largest value taken and the next row's 60001 the smallest refused, so the
        // pair pins the limit from both sides.
        QTest::newRow("= form, the most") << QStringList{"--sim-shot-latency=60000"} << 60000;
        QTest::newRow("too long") << QStringList{"--sim-shot-latency", "60001"} << -1;
        QTest::newRow("negative") << QStringList{"--sim-shot-latency", "-5"} << -1;
        QTest::newRow("missing") << QStringList{"--sim-shot-latency"} << -1;
    }
    // A refusal is folded into -1, which no accepted row expects, so a single comparison tells a
    // wrong value from a wrong refusal.
    void simShotLatency()
    {
        QFETCH(QStringList, args);
        QFETCH(int, latency);
        const CommandLine cl = parseCommandLine(args);
        QCOMPARE(cl.action == CommandLine::Action::Error ? -1 : cl.backend.simShotLatencyMs, latency);
    }

    // The simulated head's time per position; -1: the command line is refused. It implies the
    // simulated camera, as every --sim- option does.
    void simHeadMs_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("ms");
        // With no option given the head takes 500 ms per position. 0 is a value of its own and
        // must not be read as "not set", which would bring back the 500.
        QTest::newRow("default") << QStringList{} << 500;
        QTest::newRow("0: turns at once") << QStringList{"--sim-head-ms", "0"} << 0;
        QTest::newRow("= form, the most") << QStringList{"--sim-head-ms=60000"} << 60000;
        QTest::newRow("too long") << QStringList{"--sim-head-ms", "60001"} << -1;
        QTest::newRow("negative") << QStringList{"--sim-head-ms", "-1"} << -1;
        QTest::newRow("a word") << QStringList{"--sim-head-ms", "slow"} << -1;
        QTest::newRow("missing") << QStringList{"--sim-head-ms"} << -1;
    }
    void simHeadMs()
    {
        QFETCH(QStringList, args);
        QFETCH(int, ms);
        const CommandLine cl = parseCommandLine(args);
        // The head's time sits on the command line itself, not in the back end's options as the
        // shot latency does.
        QCOMPARE(cl.action == CommandLine::Action::Error ? -1 : cl.simHeadMs, ms);
        // The row without arguments asks for no simulation, so it is left out; the row for 0 ms is
        // an accepted one and has to be checked, hence >= 0.
        if (!args.isEmpty() && ms >= 0)
            QVERIFY(cl.backend.simulate);
    }

    // A serial head: its protocol, port and baud rate as given back; "" : the command line is
    // refused, with a reason. It goes with a real camera and with the simulated one alike.
    void head_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("head");
        // -1 marks a refusal. 0 goes with no head at all, where the rate is not compared.
        QTest::addColumn<int>("baud");
        QTest::newRow("none") << QStringList{} << "" << 0;
        // No rate is written here, so the protocol's own applies: 9600 for merlin, and 115200 for
        // gcode in the next row. The text given back stays without a rate.
        QTest::newRow("merlin") << QStringList{"--head", "merlin:/dev/ttyUSB0"} << "merlin:/dev/ttyUSB0" << 9600;
        QTest::newRow("gcode, = form") << QStringList{"--head=gcode:/dev/ttyACM0"} << "gcode:/dev/ttyACM0" << 115200;
        // A rate after the @ replaces the protocol's own, and is kept in the text given back.
        QTest::newRow("gcode with a baud rate") << QStringList{"--head", "gcode:/dev/ttyACM0@250000"}
                                                << "gcode:/dev/ttyACM0@250000" << 250000;
        QTest::newRow("with the simulated camera") << QStringList{"--simulate", "--head", "merlin:/dev/pts/7"}
                                                   << "merlin:/dev/pts/7" << 9600;
        QTest::newRow("no port") << QStringList{"--head", "merlin"} << "" << -1;
        // The port is well formed, so the protocol's name is the one thing left to refuse.
        QTest::newRow("an unknown protocol") << QStringList{"--head", "orion:/dev/ttyUSB0"} << "" << -1;
        QTest::newRow("missing") << QStringList{"--head"} << "" << -1;
    }
    void head()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, head);
        QFETCH(int, baud);
        const CommandLine cl = parseCommandLine(args);
        // Compared as two truths, so a row fails both when a bad head is accepted and when a good
        // one is refused.
        QCOMPARE(cl.action == CommandLine::Action::Error, baud < 0);
        if (baud < 0) {
            // The reason has to name the option, or a user with a long command line could not tell
            // which part was wrong.
            QVERIFY(cl.error.contains("--head"));
            return;
        }
        QCOMPARE(cl.headGiven, !head.isEmpty());
        // Compared without a head too, where the text must be empty. With one, it must match what
        // the user typed, so a choice can be written out and read back without change.
        QCOMPARE(head::headChoiceText(cl.head), head);
        // The rate in use, not the one typed: "merlin:/dev/ttyUSB0" names none and still has to
        // give 9600.
        if (cl.headGiven)
            QCOMPARE(cl.head.effectiveBaud(), baud);
    }

    // The simulated camera's curve; "" : the command line is refused. It implies the simulated
    // camera, as every --sim- option does.
    void simTone_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("tone");
        QTest::newRow("default") << QStringList{} << "srgb";
        QTest::newRow("srgb") << QStringList{"--sim-tone", "srgb"} << "srgb";
        QTest::newRow("filmic, = form") << QStringList{"--sim-tone=filmic"} << "filmic";
        // A repeated option is no error: filmic is given first, then srgb, and srgb holds.
        QTest::newRow("the last one counts") << QStringList{"--sim-tone", "filmic", "--sim-tone", "srgb"} << "srgb";
        QTest::newRow("unknown curve") << QStringList{"--sim-tone", "linear"} << "";
        // The names are matched by exact case, so "Filmic" is refused although "filmic" is taken.
        QTest::newRow("capitals") << QStringList{"--sim-tone", "Filmic"} << "";
        QTest::newRow("empty") << QStringList{"--sim-tone="} << "";
        QTest::newRow("missing") << QStringList{"--sim-tone"} << "";
    }
    void simTone()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, tone);
        const CommandLine cl = parseCommandLine(args);
        // QString() is a null string, which compares equal to the empty one in the table; a
        // refused row therefore matches "".
        QCOMPARE(cl.action == CommandLine::Action::Error ? QString() : QString(sim::toneName(cl.backend.simTone)), tone);
        if (!args.isEmpty() && !tone.isEmpty())
            QVERIFY(cl.backend.simulate);
    }

    // The sun goes where it is asked, yaw taken round; a pitch beyond the poles or a lone number is refused.
    void simSun_data()
    {
        QTest::addColumn<QStringList>("args");
        // false: the command line is refused, and the yaw and pitch of that row are not compared.
        QTest::addColumn<bool>("taken");
        QTest::addColumn<double>("yaw");
        QTest::addColumn<double>("pitch");
        QTest::newRow("default: low over the house") << QStringList{} << true << 20.0 << 12.0;
        // Half a turn comes back as -180, not 180: the two are the same direction, and the
        // expected form is the negative one.
        QTest::newRow("high, behind") << QStringList{"--sim-sun", "180,60"} << true << -180.0 << 60.0;
        QTest::newRow("= form, fractions, negative yaw") << QStringList{"--sim-sun=-45.5,80.25"} << true << -45.5 << 80.25;
        // 270 - 360 = -90, the same direction within half a turn of 0.
        QTest::newRow("yaw taken round") << QStringList{"--sim-sun", "270,30"} << true << -90.0 << 30.0;
        // The limit itself is allowed; 91, further down, is the first whole degree refused.
        QTest::newRow("the zenith") << QStringList{"--sim-sun", "0,90"} << true << 0.0 << 90.0;
        QTest::newRow("with the world's export") << QStringList{"--export-scene", "w.exr", "--sim-sun", "10,45"} << true
                                                 << 10.0 << 45.0;
        QTest::newRow("beyond the zenith") << QStringList{"--sim-sun", "0,91"} << false << 0.0 << 0.0;
        // 361 is refused rather than taken round to 1: yaw wraps within a range, and a value past
        // it counts as a mistake.
        QTest::newRow("yaw too far") << QStringList{"--sim-sun", "361,10"} << false << 0.0 << 0.0;
        QTest::newRow("one number") << QStringList{"--sim-sun", "30"} << false << 0.0 << 0.0;
        QTest::newRow("three numbers") << QStringList{"--sim-sun", "30,10,5"} << false << 0.0 << 0.0;
        QTest::newRow("a word") << QStringList{"--sim-sun", "noon,10"} << false << 0.0 << 0.0;
        QTest::newRow("missing") << QStringList{"--sim-sun"} << false << 0.0 << 0.0;
    }
    void simSun()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, taken);
        QFETCH(double, yaw);
        QFETCH(double, pitch);
        const CommandLine cl = parseCommandLine(args);
        QCOMPARE(cl.action != CommandLine::Action::Error, taken);
        if (!taken) {
            // The second argument prints the message actually given, as a failed contains() alone
            // would show only that something was missing.
            QVERIFY2(cl.error.contains("--sim-sun"), qPrintable(cl.error));
            return;
        }
        // QCOMPARE on doubles allows a tiny relative difference, which is enough for yaw taken
        // round by adding or subtracting whole turns.
        QCOMPARE(cl.backend.simSun.yawDegrees, yaw);
        QCOMPARE(cl.backend.simSun.pitchDegrees, pitch);
    }

    // A real camera unless the simulation is asked for; which real camera; listing them.
    void choosesTheBackEnd_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("simulate");
        QTest::addColumn<QString>("camera");
        const int run = int(CommandLine::Action::Run), error = int(CommandLine::Action::Error);
        const int list = int(CommandLine::Action::ListCameras);
        QTest::newRow("real by default") << QStringList{} << run << false << "";
        QTest::newRow("simulate") << QStringList{"--simulate"} << run << true << "";
        // No --simulate here: asking for a setting of the simulated camera is enough to choose it.
        QTest::newRow("a sim option implies it") << QStringList{"--sim-mode", "9"} << run << true << "";
        QTest::newRow("faults imply it") << QStringList{"--sim-fail", "download"} << run << true << "";
        // The comma belongs to the port's name, so the value must come through whole and not be
        // split as the sun's two numbers are.
        QTest::newRow("camera by port") << QStringList{"--camera", "usb:001,004"} << run << false << "usb:001,004";
        QTest::newRow("camera by model, = form") << QStringList{"--camera=Nikon DSC D750"} << run << false
                                                 << "Nikon DSC D750";
        QTest::newRow("list cameras") << QStringList{"--list-cameras"} << list << false << "";
        // Help is given last and still wins, so the outcome is not simply that of the first option
        // found.
        QTest::newRow("help wins over the list") << QStringList{"--list-cameras", "--help"}
                                                 << int(CommandLine::Action::Help) << false << "";
        QTest::newRow("camera without a value") << QStringList{"--camera"} << error << false << "";
        QTest::newRow("empty camera") << QStringList{"--camera="} << error << false << "";
        // The two contradict each other: one asks for a simulated camera, the other picks a real
        // one. Neither is dropped in silence.
        QTest::newRow("camera with the simulation") << QStringList{"--simulate", "--camera", "usb:001,001"} << error
                                                    << true << "";
        QTest::newRow("value on the list flag") << QStringList{"--list-cameras=1"} << error << false << "";
    }
    void choosesTheBackEnd()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(bool, simulate);
        QFETCH(QString, camera);
        const CommandLine cl = parseCommandLine(args);
        QCOMPARE(int(cl.action), action);
        // After a refusal only the action counts; the other two columns of such a row are not
        // read.
        if (action == int(CommandLine::Action::Error))
            return;
        QCOMPARE(cl.backend.simulate, simulate);
        QCOMPARE(QString::fromStdString(cl.backend.camera), camera);
    }

    // Guards the help text against falling behind the options: it checks that the listed names
    // appear, not how they are described.
    void helpNamesBothBackEnds()
    {
        const QString help = usageText();
        // The option's own name is the failure message, so a miss says which one the help lacks.
        for (const char* option : {"--simulate", "--camera", "--list-cameras", "--trace", "--sim-head-ms", "--sim-tone"})
            QVERIFY2(help.contains(QLatin1String(option)), option);
        QVERIFY(help.contains(QLatin1String("libgphoto2")));
    }

    // The program itself, as a user starts it: what it says (first line) and its exit status, for
    // every way of getting the command line wrong, and for the failures that end it before any
    // window opens. %DIR% stands for a fresh directory holding "fifo", a pipe nobody reads from.
    void programAnswers_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("display");  // "offscreen", or "none": no display at all
        // 0: the program did what was asked. 1: the command line was understood, but the work or
        // the window failed. 2: the command line itself was wrong, and the usage must be printed
        // as well.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("firstLine");  // stderr's, or stdout's when stderr is empty
        const QString usage = "Usage: quorbel [options]";
        // With no display at all, this also proves that help is answered before a window system is
        // needed.
        QTest::newRow("help") << QStringList{"--help"} << "none" << 0 << usage;
        QTest::newRow("-h") << QStringList{"-h"} << "none" << 0 << usage;
        QTest::newRow("version") << QStringList{"--version"} << "none" << 0 << "Quorbel 0.1";
        QTest::newRow("unknown long option") << QStringList{"--bogus"} << "none" << 2
                                             << "quorbel: unknown option \"--bogus\"";
        // A single dash does not start a bundle of letters: the whole word is named in the
        // message, not just "-b".
        QTest::newRow("unknown single-dash option") << QStringList{"-bogus"} << "none" << 2
                                                    << "quorbel: unknown option \"-bogus\"";
        QTest::newRow("single letter") << QStringList{"-x"} << "none" << 2 << "quorbel: unknown option \"-x\"";
        QTest::newRow("lone dash") << QStringList{"-"} << "none" << 2 << "quorbel: unknown option \"-\"";
        // -platform takes "offscreen" as its value and -reverse stands alone. Both must be passed
        // over without a complaint, and without hiding the unknown option behind them.
        QTest::newRow("Qt's own option is Qt's; a mistake after it is still caught")
            << QStringList{"-platform", "offscreen", "-reverse", "-bogus"} << "none" << 2
            << "quorbel: unknown option \"-bogus\"";
        // A value that starts with a dash is still a value here, so the message speaks of the
        // range and not of a missing number.
        QTest::newRow("negative camera count: invalid, not missing")
            << QStringList{"--sim-cameras", "-1"} << "none" << 2
            << "quorbel: --sim-cameras takes a number from 0 to 64, not \"-1\"";
        QTest::newRow("negative mode") << QStringList{"--sim-mode", "-3"} << "none" << 2
                                       << "quorbel: --sim-mode takes a 32-bit number, not \"-3\"";
        QTest::newRow("missing value") << QStringList{"--sim-mode"} << "none" << 2
                                       << "quorbel: option --sim-mode needs a value";
        QTest::newRow("head time out of range") << QStringList{"--sim-head-ms", "70000"} << "none" << 2
                                                << "quorbel: --sim-head-ms takes milliseconds from 0 to 60000, not \"70000\"";
        QTest::newRow("unknown curve") << QStringList{"--sim-tone", "log"} << "none" << 2
                                       << "quorbel: --sim-tone takes srgb or filmic, not \"log\"";
        // Offscreen gives this row and the next a platform to start on, so a missing display
        // cannot be what ends the program.
        QTest::newRow("trace in a missing directory")
            << QStringList{"--simulate", "--trace", "%DIR%/missing/trace.txt"} << "offscreen" << 1
            << "quorbel: cannot open the trace file %DIR%/missing/trace.txt: No such file or directory";
        // Opening a pipe for writing normally blocks until a reader comes. Opened without blocking
        // it fails at once with "No such device or address", the system's text for this case. A
        // program that waited instead would run into the time limit in programAnswers.
        QTest::newRow("trace to a pipe nobody reads: said at once")
            << QStringList{"--simulate", "--trace", "%DIR%/fifo"} << "offscreen" << 1
            << "quorbel: cannot open the trace file %DIR%/fifo: No such device or address (a pipe that nothing "
               "reads from)";
        QTest::newRow("world to a missing directory")
            << QStringList{"--export-scene", "%DIR%/missing/world.exr", "--export-width", "64"} << "none" << 1
            << "quorbel: cannot write the world to %DIR%/missing/world.exr: No such file or directory";
        // The world is twice as wide as high, so an odd width has no whole height: 63 / 2 is 31.5
        // rows.
        QTest::newRow("odd world width") << QStringList{"--export-scene", "w.exr", "--export-width", "63"} << "none"
                                         << 2
                                         << "quorbel: --export-width takes an even number from 2 to 32768, not \"63\"";
        // A width without an export would have no effect, so it is refused rather than ignored.
        QTest::newRow("world width alone") << QStringList{"--export-width", "64"} << "none" << 2
                                           << "quorbel: --export-width goes with --export-scene";
        // The next argument looks like a file name to a simple parser, which would write a file
        // called "--export-width" and then trip over the 8. The message has to point at the
        // missing name instead.
        QTest::newRow("world without its file name")
            << QStringList{"--export-scene", "--export-width", "8"} << "none" << 2
            << "quorbel: --export-scene needs a file name, and --export-width is an option";
        // The pipe exists and could be replaced by a rename, so the program has to look at what is
        // there before it writes. The same goes for the folder in the next row.
        QTest::newRow("world over a pipe: refused, the pipe kept")
            << QStringList{"--export-scene", "%DIR%/fifo", "--export-width", "8"} << "none" << 1
            << "quorbel: cannot write the world to %DIR%/fifo: it is not a regular file (a folder, device, pipe or "
               "socket), and Quorbel replaces only files";
        QTest::newRow("world over a folder") << QStringList{"--export-scene", "%DIR%", "--export-width", "8"} << "none" << 1
                                             << "quorbel: cannot write the world to %DIR%: it is not a regular file (a "
                                                "folder, device, pipe or socket), and Quorbel replaces only files";
        // No arguments: the plain start, which needs a window. Qt's xcb platform aborts the
        // program when it finds no display, so the check has to come before the application object
        // is made.
        QTest::newRow("no display: one line, no abort")
            << QStringList{} << "none" << 1
            << "quorbel: cannot open a window: no display is set (DISPLAY and WAYLAND_DISPLAY are empty); start "
               "Quorbel from a desktop session";
    }
    // Runs the built program once per row, in a directory and an environment of its own, and
    // compares its first line and exit status. Nothing of the tester's own desktop should reach
    // it, or rows would pass on one machine and fail on another.
    void programAnswers()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, display);
        QFETCH(int, status);
        QFETCH(QString, firstLine);
        QTemporaryDir dir;
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600) == 0);
        // The directory's name is known only now, so %DIR% is filled in here, in the arguments and
        // in the expected line alike.
        for (QString& arg : args)
            arg.replace("%DIR%", dir.path());
        firstLine.replace("%DIR%", dir.path());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both must go: either one left over from the tester's session could give the program a
        // display, and it would open a window and stay running.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        // A Wayland client without WAYLAND_DISPLAY still looks for a default socket in this
        // directory; the fresh one holds none.
        env.insert("XDG_RUNTIME_DIR", dir.path());
        // "none" is this table's word and no platform of Qt's. It becomes xcb with no DISPLAY set,
        // a platform that cannot connect.
        if (display == "none")
            env.insert("QT_QPA_PLATFORM", "xcb");
        else
            env.insert("QT_QPA_PLATFORM", display);
        QProcess program;
        program.setProcessEnvironment(env);
        // Relative names such as "w.exr" resolve here, so a file written by mistake goes away with
        // the directory.
        program.setWorkingDirectory(dir.path());
        program.start(QUORBEL_EXECUTABLE, args);
        QVERIFY(program.waitForStarted());
        // Covers a program that hangs or opens its window after all. QFAIL returns from the slot
        // at once, so the process is killed and waited for before it.
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished();
            QFAIL("the program did not end by itself");
        }
        // Comes before the exit code, which means nothing after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        // stdout counts only when stderr is empty, so a stray warning on stderr takes the place of
        // the expected line and fails the row.
        QCOMPARE((err.isEmpty() ? out : err).section('\n', 0, 0), firstLine);
        QCOMPARE(program.exitCode(), status);
        // Looked for anywhere in stderr, as the first line is already taken by the reason.
        if (status == 2)
            QVERIFY(err.contains("Usage: quorbel [options]"));
    }

    // The version is followed by the program's licence, in a line of its own.
    void versionSaysTheLicence()
    {
        QProcess program;
        program.start(QUORBEL_EXECUTABLE, {"--version"});
        QVERIFY(program.waitForFinished(60000));
        const QStringList lines = QString::fromLocal8Bit(program.readAllStandardOutput()).split('\n');
        // value() gives an empty string for a line that is not there, so short output fails the
        // comparison instead of stopping the test on a bad index.
        QCOMPARE(lines.value(0), QString("Quorbel 0.1"));
        QVERIFY2(lines.value(1).startsWith("License: GPL-3.0-or-later"), qPrintable(lines.value(1)));
        QCOMPARE(program.exitCode(), 0);
    }

    // The world is written with no window system at all, and read back whole.
    void exportsTheWorld()
    {
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes too, or a tester's "offscreen" would hide a need for a display.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(dir.path());
        program.start(QUORBEL_EXECUTABLE, {"--export-scene", "world.exr", "--export-width", "128"});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        // Any output on stderr fails the test, even a mere warning.
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), QString());
        QCOMPARE(program.exitCode(), 0);
        // Hidden files are listed as well, so a temporary file left behind by the export would
        // show up here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"world.exr"});
        // OpenEXR reports a missing or damaged file by throwing; caught here, it becomes an
        // ordinary failure with the library's message.
        try {
            Imf::RgbaInputFile file(QFile::encodeName(dir.filePath("world.exr")).constData());
            const Imath::Box2i window = file.dataWindow();
            // The data window's max is inclusive, hence the + 1: columns 0 to 127 are 128 wide.
            QCOMPARE(window.max.x - window.min.x + 1, 128);
            QCOMPARE(window.max.y - window.min.y + 1, 64);
            QVERIFY(file.channels() & Imf::WRITE_RGB);
            std::vector<Imf::Rgba> pixels(128 * 64);
            // OpenEXR finds pixel (x, y) at base + x + y * 128, with x and y in the file's own
            // coordinates. Taking the window's corner off the base puts its first pixel at index 0
            // wherever the window starts.
            file.setFrameBuffer(pixels.data() - window.min.x - window.min.y * 128, 1, 128);
            file.readPixels(window.min.y, window.max.y);
            float brightest = 0.0f;
            for (const Imf::Rgba& p : pixels)
                brightest = std::max(brightest, float(p.g));
            QVERIFY2(brightest > 10.0f, "the sky, at least, is brighter than 10");  // in radiance units, not 0..1
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // --sim-sun moves the sun of the world written: its brightest pixel is where the sun was put.
    void exportsTheWorldUnderTheSunPlaced_data()
    {
        // Extra arguments for the export, empty for the default sun. yaw and pitch are where the
        // brightest pixel should then be, in degrees.
        QTest::addColumn<QStringList>("sun");
        QTest::addColumn<double>("yaw");
        QTest::addColumn<double>("pitch");
        QTest::newRow("default") << QStringList{} << 20.0 << 12.0;
        QTest::newRow("high, to the left") << QStringList{"--sim-sun", "-100,65"} << -100.0 << 65.0;
    }
    void exportsTheWorldUnderTheSunPlaced()
    {
        QFETCH(QStringList, sun);
        QFETCH(double, yaw);
        QFETCH(double, pitch);
        QTemporaryDir dir;
        QProcess program;
        program.setWorkingDirectory(dir.path());
        // 720 columns over 360 degrees and 360 rows over 180 both make half a degree a pixel,
        // which the tolerance below relies on. Change the width and the tolerance has to follow.
        constexpr int width = 720, height = width / 2;
        program.start(QUORBEL_EXECUTABLE, QStringList{"--export-scene", "world.exr", "--export-width", QString::number(width)} + sun);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), 0);
        try {
            Imf::RgbaInputFile file(QFile::encodeName(dir.filePath("world.exr")).constData());
            std::vector<Imf::Rgba> pixels(std::size_t(width) * height);
            // The base is not shifted as in exportsTheWorld, so this relies on a data window that
            // starts at 0, 0.
            file.setFrameBuffer(pixels.data(), 1, width);
            file.readPixels(0, height - 1);
            std::size_t brightest = 0;
            // Green stands for brightness. The comparison is strict, so among equal pixels the
            // first in row order is kept.
            for (std::size_t i = 0; i < pixels.size(); ++i)
                if (float(pixels[i].g) > float(pixels[brightest].g))
                    brightest = i;
            // Half a degree a pixel: the sun's disc, or its glare's peak, within a pixel of its centre.
            const double seenYaw = (double(brightest % width) + 0.5) * 360.0 / width - 180.0;
            // Row 0 is the top, at the zenith, so pitch falls as rows go down. For the default
            // sun, row 155 gives 90 - 155.5 * 0.5 = 12.25 and row 156 gives 11.75, either side of
            // 12.
            const double seenPitch = 90.0 - (double(brightest / width) + 0.5) * 180.0 / height;
            // 0.75 is one and a half pixels: a sun on the edge between two pixels is 0.25 from
            // each centre, plus one pixel of leeway. Yaw is compared without going round, so a row
            // with the sun near 180 could fail although the picture is right.
            QVERIFY2(std::abs(seenYaw - yaw) <= 0.75 && std::abs(seenPitch - pitch) <= 0.75,
                     qPrintable(QString("brightest at %1, %2").arg(seenYaw).arg(seenPitch)));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    void faultPlanCountsCalls_data()
    {
        QTest::addColumn<QString>("rule");
        // One digit per call, 1 for a failure: "00111" lets two calls through and fails the third
        // and those after it.
        QTest::addColumn<QString>("failingCalls");  // which of the first five calls fail
        QTest::newRow("always") << "download" << "11111";
        QTest::newRow("only the 2nd") << "download:2" << "01000";
        QTest::newRow("from the 3rd on") << "download:3+" << "00111";
    }
    void faultPlanCountsCalls()
    {
        QFETCH(QString, rule);
        QFETCH(QString, failingCalls);
        // The parsed rule is used without a check, so a row here must hold one that parses;
        // refused rules belong in parses_data.
        FaultPlan plan({*parseFaultRule(rule.toStdString())});
        QString seen;
        for (int i = 0; i < 5; ++i) {
            // Asked before each download, so a count shared between operations would show:
            // "download:2" would then meet its second call at the first download and give "10000"
            // instead of "01000".
            QVERIFY(!plan.fails("sendCommand"));  // other operations are counted apart
            seen += plan.fails("download") ? '1' : '0';
        }
        QCOMPARE(seen, failingCalls);
    }
};

// Makes a QCoreApplication, with no window system, so the tests run without a display. QProcess
// needs no more than that, and the programs it starts bring their own platform.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
