// What a picture costs between its download and the ring: the control panel as the program
// starts it (with its OpenGL preview, under xvfb-run), a Large JPEG of the simulated camera
// (3072x2048, with Exif) saved for a shot of a run, and the times from "download complete" to
// the thumbnail handed to the preview and to the next frame the preview swaps after it; the
// window thread's longest stall meanwhile; and the processor time one picture's decode and
// bracket measures take on the reading thread.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/shoot_bench [pictures]   (default 12)

#include "camera/DownloadMonitor.h"
#include "camera/sim/ShotRenderer.h"
#include "panel/CQuorbelDlg.h"
#include "panel/ShootKeeper.h"
#include "preview/oglInterface.h"
#include "shoot/PictureReader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

using namespace quorbel;

namespace {

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

void report(const char* what, std::vector<double> v)
{
    if (v.empty()) {
        std::printf("%-46s (none)\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%-46s median %8.2f ms   range %8.2f .. %8.2f ms   (n=%zu)\n", what, v[v.size() / 2], v.front(), v.back(),
                v.size());
}

// Runs the event loop until `done` holds or `limitMs` passes.
template <class Done>
void spin(Done done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int pictures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());

    // The pictures, made before the clock starts: the simulated camera's Large JPEG.
    std::atomic<bool> cancel{false};
    std::vector<QString> names;
    for (int i = 1; i <= pictures; ++i) {
        sim::ShotSettings settings;
        settings.yawDegrees = 30.0 * (i - 1);
        QString error;
        const auto files = sim::recordShot(settings, i, 1.0, cancel, error);
        if (files.empty()) {
            std::fprintf(stderr, "no picture: %s\n", qPrintable(error));
            return 1;
        }
        QFile out(dir.filePath(QString::fromStdString(files[0].name)));
        if (!out.open(QIODevice::WriteOnly) || out.write(files[0].content) != files[0].content.size())
            return 1;
        names.push_back(QString::fromStdString(files[0].name));
    }
    std::printf("picture: %s, %lld bytes\n", qPrintable(names[0]), QFileInfo(dir.filePath(names[0])).size());

    // Processor time of one picture's read on the reading thread: decode, measures and Exif.
    std::vector<double> cpu;
    for (const QString& name : names) {
        const double before = threadCpuMs();
        const shoot::PictureLook look = shoot::readPicture(dir.filePath(name));
        cpu.push_back(threadCpuMs() - before);
        if (look.thumbnail.isNull())
            std::fprintf(stderr, "%s did not decode: %s\n", qPrintable(name), qPrintable(look.unreadableReason));
    }

    CQuorbelDlg panel;
    panel.shootFolder = dir.path();
    panel.show();
    spin([&] { return panel.isInitialised(); }, 5000);
    QDir(dir.path()).remove(QString::fromLatin1(shoot::kRecordFileName));

    QElapsedTimer clock;
    clock.start();
    qint64 savedAt = -1;
    qint64 handedAt = -1;
    qint64 drawnAt = -1;
    QObject::connect(&panel.shootKeeper(), &panel::ShootKeeper::framePicture, &panel, [&] {
        if (handedAt < 0)
            handedAt = clock.nsecsElapsed();
    });
    QObject::connect(panel.preview, &oglInterface::frameSwapped, &panel, [&] {
        if (handedAt >= 0 && drawnAt < 0)
            drawnAt = clock.nsecsElapsed();
    });
    // The window thread's stalls: a 1 ms timer and the longest gap between its ticks.
    qint64 lastTick = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });

    std::vector<double> handed, drawn, stall;
    for (int i = 0; i < pictures; ++i) {
        shoot::ShotTaken shot;
        shot.position = i % 12;
        shot.imageCount = 12;
        shot.slot = 2;
        shot.pass = i;
        shot.shutterCode = 0x63;
        shot.taken = QDateTime::currentDateTime();
        panel.shootKeeper().shotTaken(shot, {});
        panel.shootKeeper().shotLineSaid();
        panel.shootKeeper().passDone();
        spin([] { return false; }, 50);

        handedAt = drawnAt = -1;
        lastTick = clock.nsecsElapsed();
        longest = 0;
        ticker.start(1);
        // The camera's thread says the picture is saved, as the download's last step does.
        std::thread camera([&, name = names[std::size_t(i)]] {
            savedAt = clock.nsecsElapsed();
            DownloadMonitor::instance().reportSaved(name);
        });
        camera.join();
        spin([&] { return drawnAt >= 0 || (handedAt >= 0 && clock.nsecsElapsed() - handedAt > 500'000'000); }, 5000);
        spin([] { return false; }, 30);
        ticker.stop();
        if (handedAt >= 0)
            handed.push_back((handedAt - savedAt) / 1e6);
        if (drawnAt >= 0)
            drawn.push_back((drawnAt - savedAt) / 1e6);
        stall.push_back(longest / 1e6);
    }
    panel.shootKeeper().waitForWork();

    std::printf("Large JPEG (%d pictures), one reading thread:\n", pictures);
    report("download complete -> thumbnail handed to ring", handed);
    report("download complete -> next frame swapped", drawn);
    report("window thread's longest gap (1 ms timer)", stall);
    report("CPU per picture: decode + measures + Exif", cpu);
    return 0;
}
