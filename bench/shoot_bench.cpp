// What a picture costs between its download and the ring: the control panel as the program
// starts it (with its OpenGL preview, under xvfb-run), a Large JPEG of the simulated camera
// (3072x2048, with Exif) saved for a shot of a run, and the times from "download complete" to
// the thumbnail handed to the preview and to the next frame the preview swaps after it; the
// window thread's longest stall meanwhile; and the processor time one picture's decode and
// bracket measures take on the reading thread.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/shoot_bench [pictures] [detailed]
//
// or: shoot_bench set [record]   (a whole set through the simulated camera; prints the log, and
//     with "record" the record it wrote)
//
// pictures: how many (default 12); "detailed": an 18 MP JPEG of fine grain, as big as a real
// camera's, in place of the simulated camera's smooth 3072x2048 one.

#include "camera/AccessLayer.h"
#include "camera/sim/SimulatedCamera.h"
#include "camera/sim/ShotRenderer.h"
#include "panel/CQuorbelDlg.h"
#include "session/ShootKeeper.h"
#include "preview/oglInterface.h"
#include "res/ControlNumbers.h"
#include "shoot/PictureReader.h"
#include "shoot/RecordFile.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QBuffer>
#include <QImageReader>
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

// Runs the event loop until `done` holds or `limitMs` passes, sleeping while nothing happens.
template <class Done>
void spin(Done done, int limitMs)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(limitMs);
    while (!done() && deadline.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace

// A camera's Large JPEG of a detailed scene: 5184x3456 (18 MP) with fine grain everywhere, so
// it is as big and as slow to decode as a real one, unlike the simulated camera's smooth sky.
QByteArray detailedJpeg()
{
    QImage image(5184, 3456, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 27);
            const int base = (x * 255 / image.width() + y * 255 / image.height()) / 2;
            line[x] = qRgb(std::min(255, base + grain), std::min(255, base / 2 + grain), std::min(255, 255 - base + grain));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 92);
    return bytes;
}

// A whole set through the simulated camera, as the program shoots it: the log from Capture to
// the last picture's bracket check, and the record written. Prints the log.
int shootSet(bool printRecord)
{
    QTemporaryDir dir;
    DownloadTarget downloads{dir.path(), {}};  // the set's one folder: pictures and record
    SimulatedCamera sim{SimulatedCamera::Options{}};
    setActiveSdk(&sim);
    CameraRef camera = nullptr;
    if (sim.initialize() != err::Ok || findFirstCamera(camera) != err::Ok ||
        sim.setObjectEventHandler(camera, kObjectEventAll, &handleObjectEvent, &downloads) != err::Ok ||
        sim.openSession(camera) != err::Ok) {
        std::fprintf(stderr, "shoot_bench: the simulated camera did not start\n");
        return 1;
    }
    int status = 0;
    {
        CQuorbelDlg panel(PanelSession{camera, 0, {}, {}, nullptr, downloads});
        panel.initialiseDialog();
        panel.show();
        for (int slot = 0; slot < 5; ++slot)
            if (!panel.useCheck[std::size_t(slot)]->isChecked())
                panel.useCheck[std::size_t(slot)]->click();
        QElapsedTimer t;
        t.start();
        qobject_cast<QAbstractButton*>(panel.control(ctl::kCapture))->click();
        spin([&] { return !panel.isCapturing(); }, 120000);
        sim.waitForPendingEvents(std::chrono::seconds(60));
        spin([] { return false; }, 500);
        panel.shootKeeper().waitForWork();
        spin([] { return false; }, 500);
        for (const QString& line : panel.logLines.lines())
            std::printf("  %s\n", qPrintable(line.chopped(2)));
        std::printf("set shot and checked in %.1f s; record %s\n", t.elapsed() / 1000.0,
                    QFile::exists(dir.filePath("quorbel-shoot.json")) ? "written" : "MISSING");
        status = QFile::exists(dir.filePath("quorbel-shoot.json")) ? 0 : 1;
        if (printRecord) {
            QFile record(dir.filePath("quorbel-shoot.json"));
            if (record.open(QIODevice::ReadOnly))
                std::printf("%s", record.readAll().constData());
        }
    }
    sim.closeSession(camera);
    sim.terminate();
    setActiveSdk(nullptr);
    return status;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "set")
        return shootSet(argc > 2 && QByteArray(argv[2]) == "record");
    const int pictures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    const bool detailed = argc > 2 && QByteArray(argv[2]) == "detailed";

    QTemporaryDir dir;

    // The pictures, made before the clock starts.
    std::atomic<bool> cancel{false};
    std::vector<QString> names;
    const QByteArray grain = detailed ? detailedJpeg() : QByteArray();
    for (int i = 1; i <= pictures; ++i) {
        QByteArray content = grain;
        QString name = QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        if (!detailed) {
            sim::ShotSettings settings;
            settings.yawDegrees = 30.0 * (i - 1);
            QString error;
            const auto files = sim::recordShot(settings, i, 1.0, cancel, error);
            if (files.empty()) {
                std::fprintf(stderr, "no picture: %s\n", qPrintable(error));
                return 1;
            }
            content = files[0].content;
        }
        QFile out(dir.filePath(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            return 1;
        names.push_back(name);
    }
    const QImageReader probe(dir.filePath(names[0]));
    std::printf("picture: %s, %dx%d, %lld bytes (%s)\n", qPrintable(names[0]), probe.size().width(), probe.size().height(),
                QFileInfo(dir.filePath(names[0])).size(), detailed ? "detailed 18 MP" : "simulated camera's Large JPEG");

    // Processor time of one picture's read on the reading thread: decode, measures and Exif.
    std::vector<double> cpu;
    for (const QString& name : names) {
        const double before = threadCpuMs();
        const shoot::PictureLook look = shoot::readPicture(dir.filePath(name));
        cpu.push_back(threadCpuMs() - before);
        if (look.thumbnail.isNull())
            std::fprintf(stderr, "%s did not decode: %s\n", qPrintable(name), qPrintable(look.unreadableReason));
    }

    CQuorbelDlg panel(PanelSession{nullptr, 0, {}, {}, nullptr, DownloadTarget{dir.path(), {}}});
    panel.show();
    spin([&] { return panel.isInitialised(); }, 5000);
    QDir(dir.path()).remove(QString::fromLatin1(shoot::kRecordFileName));

    QElapsedTimer clock;
    clock.start();
    qint64 savedAt = -1;
    qint64 handedAt = -1;
    qint64 drawnAt = -1;
    QObject::connect(&panel.shootKeeper(), &session::ShootKeeper::framePicture, &panel, [&] {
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

    // The same gaps with nothing to do: what the machine itself costs the timer.
    std::vector<double> idle, idleCpu;
    for (int i = 0; i < pictures; ++i) {
        lastTick = clock.nsecsElapsed();
        longest = 0;
        const double before = threadCpuMs();
        ticker.start(1);
        spin([] { return false; }, 100);
        ticker.stop();
        idleCpu.push_back(threadCpuMs() - before);
        idle.push_back(longest / 1e6);
    }

    std::vector<double> handed, drawn, stall, windowCpu;
    for (int i = 0; i < pictures; ++i) {
        shoot::ShotTaken shot;
        shot.position = i % 12;
        shot.imageCount = 12;
        shot.slot = 2;
        shot.pass = i;
        shot.shutterCode = 0x63;
        shot.taken = QDateTime::currentDateTime();
        panel.shootKeeper().shotTaken(shot, {});
        panel.shootKeeper().passDone();
        spin([] { return false; }, 50);

        handedAt = drawnAt = -1;
        lastTick = clock.nsecsElapsed();
        longest = 0;
        const double cpuBefore = threadCpuMs();
        ticker.start(1);
        // The camera's thread says the picture is saved, as the download's last step does.
        std::thread camera([&, name = names[std::size_t(i)]] {
            savedAt = clock.nsecsElapsed();
            activeSdk().events().reportSaved(SavedFile{{}, name, name});
        });
        camera.join();
        spin([&] { return drawnAt >= 0 || (handedAt >= 0 && clock.nsecsElapsed() - handedAt > 500'000'000); }, 5000);
        spin([] { return false; }, 30);
        ticker.stop();
        windowCpu.push_back(threadCpuMs() - cpuBefore);
        if (handedAt >= 0)
            handed.push_back((handedAt - savedAt) / 1e6);
        if (drawnAt >= 0)
            drawn.push_back((drawnAt - savedAt) / 1e6);
        stall.push_back(longest / 1e6);
    }
    panel.shootKeeper().waitForWork();

    std::printf("%d pictures, one reading thread:\n", pictures);
    report("download complete -> thumbnail handed to ring", handed);
    report("download complete -> next frame swapped", drawn);
    report("window thread's longest gap (1 ms timer)", stall);
    report("the same gap, idle, nothing arriving", idle);
    report("window thread CPU while a picture arrives", windowCpu);
    report("window thread CPU idle, 100 ms of the same loop", idleCpu);
    report("CPU per picture: decode + measures + Exif", cpu);
    return 0;
}
