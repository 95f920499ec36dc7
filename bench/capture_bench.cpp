// What a capture costs the window and the processor, and how well a time lapse keeps its
// schedule, with the simulated camera as the program starts it (full-size pictures, downloads
// into a temporary directory).
//
//   capture_bench stall [latency ms] [scale]
//                                         the control panel shoots a set with all five boxes
//                                         ticked; a 10 ms timer on the window's thread measures
//                                         how late it fires: the longest stall of that thread.
//                                         scale < 1 shrinks the pictures the simulated camera
//                                         renders in this process (a real camera renders its own)
//   capture_bench waits                   the control panel runs a set with no box ticked, so
//                                         all it does is wait: the process's CPU use meanwhile
//   capture_bench timelapse [sets] [s]    a time lapse, one box ticked (default 10 sets, 10 s
//                                         apart): how far each set starts from its scheduled time
//   capture_bench                         all three
//
// Run through bench/capture.sh, which starts it under xvfb-run so the preview draws as it does
// on a desktop.

#include "camera/AccessLayer.h"
#include "camera/sim/SimulatedCamera.h"
#include "panel/CQuorbelDlg.h"
#include "panel/CaptureRunner.h"
#include "res/ControlNumbers.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

#include <sys/resource.h>

using namespace quorbel;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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

// The control panel as the program shows it, with the given boxes ticked.
struct Panel {
    CQuorbelDlg dlg;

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
    }
    // Presses Capture and runs the event loop until the set is over.
    void capture(const std::function<void()>& whileRunning = {})
    {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!dlg.isCapturing())
                loop.quit();
        });
        poll.start(50);
        qobject_cast<QPushButton*>(dlg.control(ctl::kCapture))->click();
        if (whileRunning)
            whileRunning();
        loop.exec();
    }
};

// Lateness of a 10 ms timer on the window's thread while `during` runs, sorted.
std::vector<double> timerLateness(const std::function<void(QTimer&, QElapsedTimer&)>& during)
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
    during(tick, clock);
    tick.stop();
    std::sort(lateMs.begin(), lateMs.end());
    return lateMs;
}

void printLateness(const char* what, const std::vector<double>& lateMs)
{
    const double worst = lateMs.empty() ? 0 : lateMs.back();
    const double p99 = lateMs.empty() ? 0 : lateMs[std::size_t(double(lateMs.size() - 1) * 0.99)];
    std::printf("  %s: longest stall %.1f ms, 99th percentile %.1f ms, over %zu ticks\n", what, worst, p99,
                lateMs.size());
}

int stall(int latencyMs, double scale)
{
    Camera camera(latencyMs, scale);
    Panel panel(camera.handle, "11111");
    // The same timer with the window idle, for comparison: what the display and the machine cost.
    const std::vector<double> idle = timerLateness([](QTimer& tick, QElapsedTimer& clock) {
        clock.start();
        tick.start(10);
        QTest::qWait(5000);
    });
    const auto start = Clock::now();
    const std::vector<double> set = timerLateness([&](QTimer& tick, QElapsedTimer& clock) {
        panel.capture([&] {
            clock.start();
            tick.start(10);
        });
    });
    const double seconds = since(start);
    const int shots = int(std::count_if(panel.dlg.logLines.lines().begin(), panel.dlg.logLines.lines().end(),
                                        [](const QString& l) { return l.contains("Taken"); }));
    std::printf("UI thread, lateness of a 10 ms timer (shot latency %d ms, pictures at %.2f of full size);"
                " target < 50 ms during the set\n",
                latencyMs, scale);
    printLateness("window idle, 5 s", idle);
    printLateness(qPrintable(QString("five-box set, %1 shots, %2 s").arg(shots).arg(seconds, 0, 'f', 1)), set);
    return 0;
}

int waits()
{
    Camera camera(250);
    Panel panel(camera.handle, "00000");
    QTest::qWait(1000);  // the window settles first
    const double cpuBefore = cpuSeconds();
    const auto start = Clock::now();
    panel.capture();
    const double cpu = cpuSeconds() - cpuBefore;
    const double seconds = since(start);
    std::printf("CPU during a set's waits (no box ticked, 8 waits of 1 s):\n"
                "  %.2f%% of one core (%.3f s CPU in %.1f s, whole process); target <= 2%%\n",
                100 * cpu / seconds, cpu, seconds);
    return 0;
}

int timelapse(int sets, int interval)
{
    Camera camera(250);
    panel::CaptureRunner runner(camera.handle, std::make_shared<panel::SteadyClock>());
    std::array<panel::SlotState, panel::kSlots> states{};
    states[2] = {true, 0x63};  // base, 1/40
    runner.setSlots(states);

    std::mutex mutex;
    std::vector<double> starts;
    Clock::time_point t0;
    // Stamped on the run's own thread, as each set begins.
    QObject::connect(&runner, &panel::CaptureRunner::logLine, &runner, [&](const QString& line) {
        if (line.startsWith("Time lapse: set") && line.endsWith("..."))
            if (!line.contains("late")) {
                std::lock_guard lock(mutex);
                starts.push_back(since(t0));
            }
    }, Qt::DirectConnection);
    QEventLoop loop;
    QObject::connect(&runner, &panel::CaptureRunner::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    t0 = Clock::now();
    runner.startTimeLapse(panel::TimeLapsePlan{sets, interval}, 1);
    loop.exec();
    runner.wait();

    std::printf("Time lapse, %d sets %d s apart, one box ticked: start error of each set (ms)\n ", sets, interval);
    double worst = 0;
    std::vector<double> errors;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const double e = (starts[k] - double(k) * interval) * 1e3;
        errors.push_back(e);
        worst = std::max(worst, std::abs(e));
        std::printf(" %.2f", e);
    }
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
    std::printf("\n  largest %.2f ms (target: every set within 50 ms); first %.2f ms, last %.2f ms"
                " (target: last no larger than first); drift %+.3f ms a set\n",
                worst, errors.empty() ? 0 : errors.front(), errors.empty() ? 0 : errors.back(), slope);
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
    if (mode == "stall")
        return stall(args.value(1, "250").toInt(), args.value(2, "1").toDouble());
    if (mode == "waits")
        return waits();
    if (mode == "timelapse")
        return timelapse(args.value(1, "10").toInt(), args.value(2, "10").toInt());
    if (!mode.isEmpty()) {
        std::fprintf(stderr, "capture_bench: unknown mode %s\n", qPrintable(mode));
        return 2;
    }
    stall(250, 1.0);
    waits();
    return timelapse(10, 10);
}
