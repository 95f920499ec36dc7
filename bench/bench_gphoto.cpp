// The real-camera back-end against libgphoto2's virtual camera (IOLIBS must point at it):
//  - time from Capture to the picture complete on disk, through the access layer, against
//    `gphoto2 --capture-image-and-download` on the same camera in the same run, rounds taking
//    turns. The command-line tool starts, loads its drivers and opens the camera each time, so
//    its time for a cheap call (`--get-config f-number`) is also measured and taken off;
//  - the user-interface thread's longest stall while a capture runs, with the capture called
//    from a thread of its own, as the capture sequence does, and (for comparison) from the
//    user-interface thread itself.
//
//   bench_gphoto [ROUNDS]

#include "camera/AccessLayer.h"
#include "camera/DownloadMonitor.h"
#include "camera/gphoto/GphotoCamera.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace quorbel;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct ToolRun {
    double whole = -1.0;   // the run from start to exit
    double file = -1.0;    // from start until a file of `fileSize` bytes stood in `dir`
};

// One gphoto2 run in `dir`; `whole` stays negative when it failed.
ToolRun runTool(const QString& dir, const QStringList& arguments, qint64 fileSize = -1)
{
    QProcess tool;
    tool.setWorkingDirectory(dir);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    ToolRun run;
    const auto start = Clock::now();
    tool.start(QStringLiteral("gphoto2"), arguments);
    while (!tool.waitForFinished(2)) {
        if (tool.state() == QProcess::NotRunning)
            break;
        if (fileSize >= 0 && run.file < 0) {
            for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files))
                if (info.size() == fileSize)
                    run.file = seconds(Clock::now() - start);
        }
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        std::fprintf(stderr, "gphoto2 %s failed:\n%s\n", qPrintable(arguments.join(' ')), tool.readAll().constData());
        return run;
    }
    run.whole = seconds(Clock::now() - start);
    if (fileSize >= 0 && run.file < 0)
        run.file = run.whole;
    return run;
}

// Runs `work` while the calling (user-interface) thread ticks a 1 ms timer; returns the longest
// gap between two ticks, in milliseconds.
template <typename Work>
double longestStall(Work work)
{
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    clock.start();
    tick.start();
    work(clock, last, longest);
    tick.stop();
    return static_cast<double>(longest) / 1e6;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const qint64 pictureSize = QFileInfo(qEnvironmentVariable("QUORBEL_VCAMERA_PICTURE")).size();
    if (qEnvironmentVariableIsEmpty("IOLIBS")) {
        std::fprintf(stderr, "bench_gphoto: IOLIBS must point at the virtual camera (bench/gphoto_capture.sh does)\n");
        return 2;
    }

    QTemporaryDir ours;
    QTemporaryDir theirs;
    const QString oldCwd = QDir::currentPath();
    QDir::setCurrent(ours.path());

    std::atomic<long long> savedAt{0};
    QObject::connect(&DownloadMonitor::instance(), &DownloadMonitor::saved, &DownloadMonitor::instance(),
                     [&savedAt](const QString&) { savedAt = Clock::now().time_since_epoch().count(); },
                     Qt::DirectConnection);

    std::vector<double> oursSeconds, toolFile, toolWhole, toolBase, stallIdle, stallThread, stallUi;
    for (int round = 0; round < rounds; ++round) {
        // The tool first, then Quorbel: the tool opens and closes the camera itself.
        const ToolRun tool = runTool(theirs.path(), {"--capture-image-and-download", "--filename", "%f.%C"},
                                     pictureSize);
        const ToolRun base = runTool(theirs.path(), {"--get-config", "f-number"});
        if (tool.whole < 0 || base.whole < 0)
            return 1;
        toolFile.push_back(tool.file);
        toolWhole.push_back(tool.whole);
        toolBase.push_back(base.whole);

        GphotoCamera camera({});
        setActiveSdk(&camera);
        CameraRef ref = nullptr;
        SdkError result = camera.initialize();
        if (result == err::Ok)
            result = findFirstCamera(ref);
        if (result == err::Ok)
            result = camera.setObjectEventHandler(ref, kObjectEventAll, &handleObjectEvent, nullptr);
        if (result == err::Ok)
            result = camera.openSession(ref);
        if (result != err::Ok) {
            std::fprintf(stderr, "bench_gphoto: the camera did not open: %s\n", sdkErrorText(result));
            return 1;
        }

        // The machine's own noise: the same ticking with nothing else going on.
        stallIdle.push_back(longestStall([](QElapsedTimer& clock, qint64&, qint64&) {
            while (clock.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }));

        // Capture from a thread of its own; the user-interface thread keeps ticking.
        double captureToFile = 0;
        stallThread.push_back(longestStall([&](QElapsedTimer&, qint64&, qint64&) {
            savedAt = 0;
            const auto start = Clock::now();
            std::atomic<bool> done{false};
            std::thread shooter([&] {
                takePicture(ref);
                camera.waitForPendingEvents(std::chrono::seconds(60));
                DownloadMonitor::instance().waitIdle(std::chrono::seconds(60));
                done = true;
            });
            while (!done)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            shooter.join();
            captureToFile = seconds(Clock::duration(savedAt.load()) - start.time_since_epoch());
        }));
        oursSeconds.push_back(captureToFile);

        // The same capture called on the user-interface thread itself.
        stallUi.push_back(longestStall([&](QElapsedTimer& clock, qint64& last, qint64& longest) {
            QCoreApplication::processEvents();
            const qint64 before = clock.nsecsElapsed();
            takePicture(ref);
            const qint64 after = clock.nsecsElapsed();
            longest = std::max(longest, after - std::max(before, last));
            last = after;
            camera.waitForPendingEvents(std::chrono::seconds(60));
            DownloadMonitor::instance().waitIdle(std::chrono::seconds(60));
        }));

        camera.closeSession(ref);
        camera.terminate();
        setActiveSdk(nullptr);
        std::printf("round %d: Quorbel %.3f s; gphoto2 file complete after %.3f s, exit after %.3f s, its start and "
                    "camera opening %.3f s; UI stall %.1f ms idle, %.1f ms capture on its own thread, %.1f ms capture "
                    "on the UI thread\n",
                    round + 1, captureToFile, tool.file, tool.whole, base.whole, stallIdle.back(), stallThread.back(),
                    stallUi.back());
        std::fflush(stdout);
        for (const QString& name : QDir(ours.path()).entryList(QDir::Files))
            QFile::remove(ours.filePath(name));
        for (const QString& name : QDir(theirs.path()).entryList(QDir::Files))
            QFile::remove(theirs.filePath(name));
    }
    QDir::setCurrent(oldCwd);

    const double q = median(oursSeconds);
    const double f = median(toolFile);
    const double w = median(toolWhole);
    const double b = median(toolBase);
    std::printf("\nmedians over %d rounds:\n", rounds);
    std::printf("  Capture to file complete, Quorbel (session open):       %.3f s\n", q);
    std::printf("  gphoto2 --capture-image-and-download, file complete:    %.3f s  ratio %.2f\n", f, f > 0 ? q / f : 0.0);
    std::printf("    the same less its start and camera opening (%.3f s): %.3f s  ratio %.2f\n", b, f - b,
                f - b > 0 ? q / (f - b) : 0.0);
    std::printf("    its whole run, to exit:                               %.3f s\n", w);
    std::printf("  longest UI-thread stall, nothing running:              %.1f ms\n", median(stallIdle));
    std::printf("  longest UI-thread stall, capture on its own thread:    %.1f ms (worst round %.1f ms)\n",
                median(stallThread), *std::max_element(stallThread.begin(), stallThread.end()));
    std::printf("  longest UI-thread stall, capture on the UI thread:     %.1f ms\n", median(stallUi));
    return 0;
}
