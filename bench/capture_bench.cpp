// What a capture costs the window and the processor, and how well a time lapse keeps its
// schedule, with the simulated camera (full-size pictures, downloads into a temporary directory).
// Every mode prints the load average at its start and end, and medians with ranges.
//
//   capture_bench stall [rounds] [latency ms] [scale]
//       the control panel shoots a five-box set; a 10 ms timer on the window's thread, started
//       before Capture is clicked, measures how late it fires (longest and 99th percentile). The
//       reference is the same timer in the same process with the window idle, as long as the set
//       lasted; the two alternate in order, `rounds` (3) times each. scale < 1 shrinks the
//       pictures the simulated camera renders in this process (a real camera renders its own)
//   capture_bench waits [rounds]
//       the control panel runs a set with no box ticked, so all it does is wait; its CPU use is
//       read from outside its process (/proc/PID/stat), against the same time with the window
//       idle, alternating, `rounds` (3) times each
//   capture_bench timelapse [sets] [seconds] [quorbel]
//       the program itself (quorbel --simulate --trace FILE) driven through the X server with
//       xdotool: base box and Time Lapse ticked, `sets` (10) sets `seconds` (10) apart; each
//       set's start is read from the trace, and the error is against the first set's start
//   capture_bench                         all three
//
// Run through bench/capture.sh, which starts it under xvfb-run so the preview draws as it does
// on a desktop.

#include "BenchFigures.h"

#include "camera/AccessLayer.h"
#include "camera/CameraCodes.h"
#include "camera/sim/SimulatedCamera.h"
#include "panel/CQuorbelDlg.h"
#include "session/PanelTables.h"
#include "res/ControlNumbers.h"
#include "panel/DialogBuilder.h"
#include "res/DialogTemplate.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

using namespace quorbel;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Camera {
    SimulatedCamera sim;
    CameraRef handle = nullptr;

    explicit Camera(int latencyMs, double scale = 1.0) : sim(options(latencyMs, scale))
    {
        setActiveSdk(&sim);
        if (sim.initialize() != err::Ok || findFirstCamera(handle) != err::Ok
            || sim.setObjectEventHandler(handle, kObjectEventAll, &handleObjectEvent, nullptr) != err::Ok
            || sim.openSession(handle) != err::Ok) {
            std::fprintf(stderr, "capture_bench: the simulated camera did not start\n");
            std::exit(1);
        }
    }
    ~Camera()
    {
        sim.waitForPendingEvents(std::chrono::seconds(60));
        sim.closeSession(handle);
        sim.terminate();
        setActiveSdk(nullptr);
    }
    static SimulatedCamera::Options options(int latencyMs, double scale)
    {
        SimulatedCamera::Options o;
        o.shotLatency = std::chrono::milliseconds(latencyMs);
        o.pixelScale = scale;
        return o;
    }
};

// Quits `loop` when `button` is enabled again: the panel's run is over. Nothing polls.
struct WhenEnabled : QObject {
    QEventLoop* loop = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled() && loop)
            loop->quit();
        return false;
    }
};

// The control panel as the program shows it, with the given boxes ticked.
struct Panel {
    CQuorbelDlg dlg;
    QPushButton* captureButton = nullptr;

    Panel(CameraRef camera, const char* ticked) : dlg(PanelSession{camera, 0, {}})
    {
        dlg.initialiseDialog();
        dlg.show();
        if (!QTest::qWaitForWindowExposed(&dlg)) {
            std::fprintf(stderr, "capture_bench: the window was not shown\n");
            std::exit(1);
        }
        for (int slot = 0; slot < 5; ++slot)
            if (ticked[slot] == '1')
                dlg.useCheck[std::size_t(slot)]->click();
        captureButton = qobject_cast<QPushButton*>(dlg.control(ctl::kCapture));
    }
    // Presses Capture and runs the event loop until the set is over.
    void capture(const std::function<void()>& beforeClick = {})
    {
        QEventLoop loop;
        WhenEnabled over;
        over.loop = &loop;
        captureButton->installEventFilter(&over);
        if (beforeClick)
            beforeClick();
        captureButton->click();
        loop.exec();
        captureButton->removeEventFilter(&over);
    }
};

// Lateness of a 10 ms timer on the window's thread, started before `run`, until `run` returns.
std::vector<double> timerLateness(const std::function<void()>& run)
{
    QElapsedTimer clock;
    std::vector<double> lateMs;
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateMs.push_back(std::max(0.0, double(now - last) / 1e6 - 10.0));
        last = now;
    });
    clock.start();
    tick.start(10);
    run();
    tick.stop();
    return lateMs;
}

void idleFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

int stall(int rounds, int latencyMs, double scale)
{
    bench::printLoad("start");
    Camera camera(latencyMs, scale);
    Panel panel(camera.handle, "11111");
    QTest::qWait(1000);  // the window settles first
    std::vector<double> idleLongest, idleP99, setLongest, setP99, setSeconds;
    double lastSet = 15;
    int shots = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto idle = [&] {
            const std::vector<double> late = timerLateness([&] { idleFor(lastSet); });
            idleLongest.push_back(*std::max_element(late.begin(), late.end()));
            idleP99.push_back(bench::quantile(late, 0.99));
        };
        if (round % 2)
            idle();
        const auto start = Clock::now();
        const std::vector<double> late = timerLateness([&] { panel.capture(); });
        lastSet = since(start);
        setSeconds.push_back(lastSet);
        setLongest.push_back(*std::max_element(late.begin(), late.end()));
        setP99.push_back(bench::quantile(late, 0.99));
        if (round % 2 == 0)
            idle();
        std::printf("round %d (%s first): 10 ms timer late by, longest / 99th percentile: set %.1f / %.1f ms, "
                    "idle %.1f / %.1f ms (%.1f s each)\n",
                    round + 1, round % 2 ? "idle" : "set", setLongest.back(), setP99.back(), idleLongest.back(),
                    idleP99.back(), lastSet);
        std::fflush(stdout);
    }
    for (const QString& l : panel.dlg.logLines.lines())
        shots += l.contains(QLatin1String("Taken")) ? 1 : 0;
    std::printf("UI thread, lateness of a 10 ms timer started before the click (shot latency %d ms, pictures at %.2f of "
                "full size), %d rounds in alternating order: median [min - max]; target < 50 ms during the set\n",
                latencyMs, scale, rounds);
    std::printf("  five-box set (%s s):  longest %s ms, 99th percentile %s ms\n", qPrintable(bench::spread(setSeconds, 1)),
                qPrintable(bench::spread(setLongest, 1)), qPrintable(bench::spread(setP99, 1)));
    std::printf("  window idle, as long: longest %s ms, 99th percentile %s ms\n", qPrintable(bench::spread(idleLongest, 1)),
                qPrintable(bench::spread(idleP99, 1)));
    std::printf("  (the log's last lines say \"Taken\" %d times; on two shared cores the longest is mostly other "
                "processes' turn)\n",
                shots);
    bench::printLoad("end");
    return 0;
}

// In its own process, measured from outside: says START before it clicks Capture (or before it
// idles as long), END when the set is over, and nothing in between.
int waitsChild(bool capture, double idleSeconds)
{
    Camera camera(250);
    Panel panel(camera.handle, "00000");
    QTest::qWait(1500);  // the window settles first
    std::printf("START\n");
    std::fflush(stdout);
    if (capture)
        panel.capture();
    else
        idleFor(idleSeconds);
    std::printf("END\n");
    std::fflush(stdout);
    return 0;
}

// Reads a line from `child`, blocking; empty at its end.
QByteArray lineFrom(QProcess& child)
{
    while (!child.canReadLine())
        if (!child.waitForReadyRead(120000))
            return {};
    return child.readLine().trimmed();
}

int waits(const QString& program, int rounds)
{
    bench::printLoad("start");
    std::vector<double> setPercent, idlePercent, setFine, idleFine;
    double lastSet = 8;
    for (int round = 0; round < 2 * rounds; ++round) {
        const bool capture = (round % 4 == 0 || round % 4 == 3);  // set, idle, idle, set, ...
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(program, {QStringLiteral("waits-child"), capture ? QStringLiteral("set") : QStringLiteral("idle"),
                              QString::number(lastSet)});
        if (lineFrom(child) != "START") {
            std::fprintf(stderr, "capture_bench: the measured panel did not start\n");
            return 1;
        }
        const double cpu0 = bench::processCpuSeconds(child.processId());
        const double fine0 = bench::threadsCpuSeconds(child.processId());
        const auto start = Clock::now();
        if (lineFrom(child) != "END") {
            std::fprintf(stderr, "capture_bench: the measured panel did not finish\n");
            return 1;
        }
        const double cpu = bench::processCpuSeconds(child.processId()) - cpu0;
        const double fine = bench::threadsCpuSeconds(child.processId()) - fine0;
        const double seconds = since(start);
        child.waitForFinished(-1);
        (capture ? setPercent : idlePercent).push_back(100 * cpu / seconds);
        (capture ? setFine : idleFine).push_back(100 * fine / seconds);
        if (capture)
            lastSet = seconds;
        std::printf("  %s: %.2f%% of a core (%.2f s CPU in %.1f s; %.3f%% by the scheduler's run times)\n",
                    capture ? "set's waits" : "idle window", 100 * cpu / seconds, cpu, seconds, 100 * fine / seconds);
        std::fflush(stdout);
    }
    std::printf("CPU of the panel's process, read from outside it (/proc/PID/stat, 10 ms ticks), %d rounds each in "
                "alternating order: median [min - max]\n",
                rounds);
    std::printf("  a set with no box ticked (its 8 waits of 1 s): %s %% of a core; target <= 2%%\n",
                qPrintable(bench::spread(setPercent, 2)));
    std::printf("  the window idle, as long:                      %s %% of a core\n",
                qPrintable(bench::spread(idlePercent, 2)));
    std::printf("  the same from the scheduler's run times (/proc/PID/task/*/schedstat, to the nanosecond):\n");
    std::printf("    set's waits %s %%, idle %s %% of a core\n", qPrintable(bench::spread(setFine, 3)),
                qPrintable(bench::spread(idleFine, 3)));
    bench::printLoad("end");
    return 0;
}

// --- time lapse: the program itself, driven through the X server ---------------------------

bool xdotool(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        std::fprintf(stderr, "capture_bench: xdotool %s failed\n", qPrintable(arguments.join(u' ')));
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return true;
}

// Where the panel's controls sit in its window: the template's own layout.
QHash<int, QRect> panelLayout()
{
    QDialog scratch;
    const res::BuiltDialog built = res::buildDialog(scratch, res::panelTemplate);
    QHash<int, QRect> rects;
    for (auto it = built.byNumber.cbegin(); it != built.byNumber.cend(); ++it)
        rects.insert(it.key(), it.value()->geometry());
    return rects;
}

// How long the simulated camera takes over a shutter-speed write, the call whose trace line
// marks a set's start: the trace stamps a call when it returns.
double shutterWriteSeconds()
{
    Camera camera(250);
    std::vector<double> took;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        setShutterSpeed(camera.handle, codes::shutterIndexToTv(session::shutterDefaults[session::kBaseSlot]));
        took.push_back(since(start));
    }
    return bench::median(took);
}

int timelapse(int sets, int interval, const QString& quorbel)
{
    bench::printLoad("start");
    const double writeSeconds = shutterWriteSeconds();
    QTemporaryDir dir;
    const QString trace = dir.filePath(QStringLiteral("trace.txt"));
    QProcess program;
    program.setWorkingDirectory(dir.path());
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(quorbel, {QStringLiteral("--simulate"), QStringLiteral("--trace"), trace});
    if (!program.waitForStarted()) {
        std::fprintf(stderr, "capture_bench: %s did not start\n", qPrintable(quorbel));
        return 1;
    }
    QByteArray found;
    if (!xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                  QString::number(program.processId()), QStringLiteral("--name"), QStringLiteral("Panoramic")},
                 &found))
        return 1;
    const QString window = QString::fromLatin1(found).split(u'\n', Qt::SkipEmptyParts).value(0);
    QThread::msleep(1500);  // the panel settles, as a photographer's first look does
    const QHash<int, QRect> at = panelLayout();
    const auto click = [&](int control) {
        const QPoint c = at.value(control).center();
        return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(c.x()),
                        QString::number(c.y()), QStringLiteral("click"), QStringLiteral("1")});
    };
    const auto type = [&](int control, const QString& text) {
        return click(control)
               && xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a"),
                           QStringLiteral("BackSpace")})
               && xdotool({QStringLiteral("type"), text});
    };
    if (!xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}) || !click(ctl::kUseBase)
        || !click(ctl::kTimeLapse) || !type(ctl::kShotCount, QString::number(sets))
        || !type(ctl::kIntervalMinutes, QStringLiteral("0")) || !type(ctl::kIntervalSeconds, QString::number(interval))) {
        program.kill();
        return 1;
    }
    QThread::msleep(500);
    QFile traceFile(trace);
    const auto before = [&] {
        return traceFile.open(QIODevice::ReadOnly) ? QString::fromLatin1(traceFile.readAll()).count(u'\n') : 0;
    };
    const qsizetype linesBeforeCapture = before();
    traceFile.close();
    if (!click(ctl::kCapture)) {
        program.kill();
        return 1;
    }
    // Each set writes the base speed once a pass, two passes a set.
    const QRegularExpression shutterWrite(QStringLiteral("^([0-9.]+) setPropertyData 0x406 "));
    std::vector<double> starts;
    const auto deadline = Clock::now() + std::chrono::seconds(sets * interval + 60);
    while (Clock::now() < deadline && int(starts.size()) < sets) {
        QThread::msleep(500);
        starts.clear();
        if (!traceFile.open(QIODevice::ReadOnly))
            continue;
        const QStringList lines = QString::fromLatin1(traceFile.readAll()).split(u'\n');
        traceFile.close();
        int writes = 0;
        for (qsizetype i = linesBeforeCapture; i < lines.size(); ++i) {
            const QRegularExpressionMatch m = shutterWrite.match(lines[i]);
            if (m.hasMatch() && writes++ % 2 == 0)
                starts.push_back(m.captured(1).toDouble() - writeSeconds);
        }
    }
    QThread::msleep(3000);  // the last set's second shot and its download
    program.terminate();
    program.waitForFinished(60000);
    if (int(starts.size()) < sets) {
        std::fprintf(stderr, "capture_bench: the trace shows %zu of %d sets\n", starts.size(), sets);
        return 1;
    }
    std::printf("Time lapse in the program itself (quorbel --simulate --trace), %d sets %d s apart, base box ticked.\n"
                "Each set is marked by its first shutter-speed write in the trace, which comes two waits of 1 s\n"
                "into the set, the same in every set. The trace stamps a call when it returns, to the millisecond,\n"
                "so the write's own time on the simulated camera (%.1f µs, measured here) is taken off, and each\n"
                "mark is known to +-0.5 ms. Error of each set against the first, in ms:\n ",
                sets, interval, writeSeconds * 1e6);
    std::vector<double> errors;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        errors.push_back((starts[k] - starts[0] - double(k) * interval) * 1e3);
        std::printf(" %.1f", errors.back());
    }
    std::vector<double> magnitudes;
    for (std::size_t k = 1; k < errors.size(); ++k)
        magnitudes.push_back(std::abs(errors[k]));
    // A schedule that drifted would show as a slope: the error growing from set to set.
    double slope = 0;
    if (errors.size() > 1) {
        const double n = double(errors.size());
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t k = 0; k < errors.size(); ++k) {
            sx += double(k);
            sy += errors[k];
            sxx += double(k) * double(k);
            sxy += double(k) * errors[k];
        }
        slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    }
    std::printf("\n  sets 2 to %d: error %s ms (median [min - max] of the magnitudes; target: every set within 50 ms);"
                " last %.1f ms; drift %+.3f ms a set\n",
                sets, qPrintable(bench::spread(magnitudes, 1)), errors.back(), slope);
    bench::printLoad("end");
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir::setCurrent(dir.path())) {
        std::fprintf(stderr, "capture_bench: no temporary directory for the pictures\n");
        return 1;
    }
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    const QString self = QCoreApplication::applicationFilePath();
    const QString quorbel = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../app/quorbel"));
    if (mode == "stall")
        return stall(args.value(1, "3").toInt(), args.value(2, "250").toInt(), args.value(3, "1").toDouble());
    if (mode == "waits")
        return waits(self, args.value(1, "3").toInt());
    if (mode == "waits-child")
        return waitsChild(args.value(1) == "set", args.value(2, "8").toDouble());
    if (mode == "timelapse")
        return timelapse(args.value(1, "10").toInt(), args.value(2, "10").toInt(), args.value(3, quorbel));
    if (!mode.isEmpty()) {
        std::fprintf(stderr, "capture_bench: unknown mode %s\n", qPrintable(mode));
        return 2;
    }
    stall(3, 250, 1.0);
    waits(self, 3);
    return timelapse(10, 10, quorbel);
}
