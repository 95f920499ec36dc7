// What the coverage ring costs: the control panel as the program runs it (simulated camera),
// its preview showing a thumbnail on every frame shot. Every figure comes from separate processes
// run in alternating order.
//
//   coverage_bench [rounds] [--idle-seconds S] [--moves N] [--only MODE,...]
//       runs every measurement (or those of the modes named) `rounds` (5) times and prints
//       medians and [min - max]
//   coverage_bench measure MODE [same options]
//       one measurement in this process, printed as one RESULT line
//
// Modes:
//   idle12      a 12-position ring (18 mm), every position shot: CPU share of a core while nothing
//               changes, read from the kernel's per-thread run times from outside the process
//   drag0       a 360-position ring (572 mm), nothing shot: pointer moves 1 ms apart with the left
//               button held; frames a second and CPU per frame, the whole process's
//   drag360     the same ring with all 360 positions shot
//   drag0max, drag360max   the same with the panel maximised (the textures are made larger)
//   show360     360 thumbnails handed over at once: time until every one is on screen, frames it
//               took, and the longest frame meanwhile
// Thumbnails are 256 x 171 pictures with detail all over, a different one per position.

#include "BenchFigures.h"
#include "app/CQuorbelApp.h"
#include "camera/Backend.h"
#include "panel/CQuorbelDlg.h"
#include "preview/oglInterface.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using namespace quorbel;

namespace {

struct Options {
    double idleSeconds = 10;
    int moves = 2000;
};

using bench::clockSeconds;
using bench::settle;

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

// A thumbnail with detail all over, as a photograph has: bands of sky and ground, and a grid of
// blocks whose colours follow the position.
QImage thumbnailFor(int position)
{
    QImage picture(256, 171, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 171);
    sky.setColorAt(0, QColor::fromHsv((position * 7) % 360, 120, 230));
    sky.setColorAt(1, QColor::fromHsv((position * 7 + 120) % 360, 200, 90));
    painter.fillRect(picture.rect(), sky);
    for (int y = 0; y < 171; y += 9)
        for (int x = (y / 9 % 2) * 8; x < 256; x += 16)
            painter.fillRect(x, y, 7, 5, QColor::fromHsv((position * 13 + x + y) % 360, 180, 60 + (x * y) % 190));
    return picture;
}

void printResult(const QString& mode, const QMap<QString, double>& values)
{
    QString line = QStringLiteral("RESULT %1").arg(mode);
    for (auto it = values.begin(); it != values.end(); ++it)
        line += QStringLiteral(" %1=%2").arg(it.key()).arg(it.value(), 0, 'f', 4);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int measure(const QString& mode, CQuorbelDlg& panel, const Options& options)
{
    oglInterface& preview = *panel.preview;
    const bool dense = mode != QLatin1String("idle12");
    const bool shot = mode == QLatin1String("idle12") || mode.startsWith(QLatin1String("drag360"));
    if (mode.endsWith(QLatin1String("max"))) {
        panel.showMaximized();
        settle(500);
    }
    panel.lensEdit->setText(dense ? QStringLiteral("572") : QStringLiteral("18"));
    settle(500);
    if (preview.imageCount != (dense ? 360 : 12)) {
        std::fprintf(stderr, "coverage_bench: the ring has %d positions\n", preview.imageCount);
        return 1;
    }
    std::vector<QImage> thumbnails;
    for (int position = 0; position < preview.imageCount; ++position)
        thumbnails.push_back(thumbnailFor(position));

    if (mode == QLatin1String("show360")) {
        std::vector<double> frameAt;
        QObject::connect(&preview, &oglInterface::frameSwapped, [&] { frameAt.push_back(clockSeconds(CLOCK_MONOTONIC)); });
        const double start = clockSeconds(CLOCK_MONOTONIC);
        for (int position = 0; position < preview.imageCount; ++position)
            preview.setFramePicture(position, thumbnails[size_t(position)]);
        double doneAt = 0;
        for (int i = 0; i < 500 && !doneAt; ++i) {
            settle(10);
            if (preview.picturesHeld() == preview.imageCount && !frameAt.empty())
                doneAt = frameAt.back();
        }
        double longest = 0;
        for (size_t i = 0; i < frameAt.size(); ++i)
            longest = std::max(longest, frameAt[i] - (i ? frameAt[i - 1] : start));
        printResult(mode, {{QStringLiteral("all_shown_ms"), doneAt ? 1000 * (doneAt - start) : -1},
                           {QStringLiteral("frames"), double(frameAt.size())},
                           {QStringLiteral("longest_frame_ms"), 1000 * longest}});
        return 0;
    }

    if (shot)
        for (int position = 0; position < preview.imageCount; ++position)
            preview.setFramePicture(position, thumbnails[size_t(position)]);
    settle(500);
    for (int i = 0; i < 200 && shot && preview.picturesHeld() != preview.imageCount; ++i)
        settle(50);
    settle(1000);
    if (shot && preview.picturesHeld() != preview.imageCount) {
        std::fprintf(stderr, "coverage_bench: %d of %d pictures on screen\n", preview.picturesHeld(), preview.imageCount);
        return 1;
    }

    if (mode == QLatin1String("idle12")) {
        // The comparing process reads this process's CPU time from outside from here on.
        std::printf("IDLE\n");
        std::fflush(stdout);
        const int frames0 = preview.framesDrawn;
        const double cpu0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wall0 = clockSeconds(CLOCK_MONOTONIC);
        settle(int(options.idleSeconds * 1000));
        const double cpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double wall = clockSeconds(CLOCK_MONOTONIC) - wall0;
        printResult(mode, {{QStringLiteral("cpu_percent_inside"), 100 * cpu / wall},
                           {QStringLiteral("frames_while_idle"), double(preview.framesDrawn - frames0)}});
        return 0;
    }

    // Drag.
    QObject* target = preview.glWindow() ? static_cast<QObject*>(preview.glWindow()) : &preview;
    const QPoint origin = preview.mapToGlobal(QPoint(0, 0));
    int frames = 0;
    QObject::connect(&preview, &oglInterface::frameSwapped, [&] { ++frames; });
    QTimer pointer;
    pointer.setTimerType(Qt::PreciseTimer);
    int moved = 0;
    QEventLoop loop;
    QObject::connect(&pointer, &QTimer::timeout, &loop, [&] {
        const QPoint at(10 + moved % 200, 10 + moved % 50);
        QMouseEvent event(QEvent::MouseMove, at, origin + at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        if (++moved == options.moves)
            loop.quit();
    });
    const double cpu0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double wall0 = clockSeconds(CLOCK_MONOTONIC);
    pointer.start(1);
    loop.exec();
    pointer.stop();
    const double cpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const double wall = clockSeconds(CLOCK_MONOTONIC) - wall0;
    printResult(mode, {{QStringLiteral("fps"), frames / wall},
                       {QStringLiteral("cpu_ms_per_frame"), frames > 0 ? 1000 * cpu / frames : 0},
                       {QStringLiteral("cpu_percent"), 100 * cpu / wall},
                       {QStringLiteral("viewport_h"), double(preview.viewportSize.height())}});
    return 0;
}

int measureOne(const QString& mode, const Options& options)
{
    std::string error;
    std::unique_ptr<CameraSdk> backend = createBackend(BackendOptions{}, error);
    if (!backend) {
        std::fprintf(stderr, "coverage_bench: %s\n", error.c_str());
        return 1;
    }
    setActiveSdk(backend.get());
    int status = 0;
    theApp.runPanel = [&] {
        CQuorbelDlg panel(theApp.panelSession());
        panel.show();
        if (!QTest::qWaitForWindowExposed(&panel)) {
            status = 1;
            return 1;
        }
        status = measure(mode, panel, options);
        return 1;
    };
    theApp.startUp();
    setActiveSdk(nullptr);
    return status;
}

int compare(const QString& program, int rounds, double idleSeconds, QStringList modes, const QStringList& passOn)
{
    QMap<QString, QMap<QString, std::vector<double>>> values;   // mode -> key -> runs
    for (int round = 0; round < rounds; ++round) {
        QStringList order = modes;
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (const QString& mode : order) {
            QProcess run;
            run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            run.start(program, QStringList{QStringLiteral("measure"), mode} + passOn);
            QByteArray output;
            if (mode == QLatin1String("idle12")) {
                while (!output.contains("IDLE\n") && run.waitForReadyRead(60000))
                    output += run.readAllStandardOutput();
                // A little inside the window the process measures itself.
                QThread::msleep(250);
                const double cpu0 = bench::threadsCpuSeconds(run.processId());
                QElapsedTimer wall;
                wall.start();
                QThread::msleep(qMax(qint64(100), qint64(idleSeconds * 1000) - 500));
                const double cpu = bench::threadsCpuSeconds(run.processId()) - cpu0;
                values[mode][QStringLiteral("cpu_percent")].push_back(100 * cpu / (wall.nsecsElapsed() / 1e9));
            }
            run.waitForFinished(-1);
            output += run.readAllStandardOutput();
            for (const QString& line : QString::fromLocal8Bit(output).split(u'\n')) {
                if (!line.startsWith(QLatin1String("RESULT ")))
                    continue;
                for (const QString& pair : line.split(u' ').mid(2)) {
                    const qsizetype eq = pair.indexOf(u'=');
                    values[mode][pair.left(eq)].push_back(pair.mid(eq + 1).toDouble());
                }
            }
        }
    }
    std::printf("\n%d rounds, alternating order: median [min - max]\n", rounds);
    for (const QString& mode : modes) {
        std::printf("  %-11s", qPrintable(mode));
        for (auto it = values[mode].begin(); it != values[mode].end(); ++it) {
            const std::vector<double>& v = it.value();
            std::printf("  %s %.3f [%.3f - %.3f]", qPrintable(it.key()), quantile(v, 0.5),
                        *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        }
        if (values[mode].isEmpty())
            std::printf("  no result");
        std::printf("\n");
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    QStringList passOn;
    QStringList modes{QStringLiteral("idle12"),  QStringLiteral("drag0"),      QStringLiteral("drag360"),
                      QStringLiteral("drag0max"), QStringLiteral("drag360max"), QStringLiteral("show360")};
    bench::takeFlags(arguments,
                     {
                         {QStringLiteral("--idle-seconds"), [&](const QString& v) { options.idleSeconds = v.toDouble(); }},
                         {QStringLiteral("--moves"), [&](const QString& v) { options.moves = v.toInt(); }},
                         {QStringLiteral("--only"), [&](const QString& v) { modes = v.split(u','); }}},
                     passOn, QStringLiteral("--only"));
    if (arguments.value(0) == QLatin1String("measure") && arguments.size() == 2) {
        QApplication application(argc, argv);
        return measureOne(arguments[1], options);
    }
    bool ok = arguments.isEmpty();
    const int rounds = ok ? 5 : arguments.value(0).toInt(&ok);
    if (!ok || rounds < 1 || arguments.size() > 1) {
        std::fprintf(stderr, "usage: coverage_bench [rounds] [--idle-seconds S] [--moves N] [--only MODE,...]\n"
                             "       coverage_bench measure idle12|drag0|drag360|drag0max|drag360max|show360 [...]\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    return compare(QCoreApplication::applicationFilePath(), rounds, options.idleSeconds, modes, passOn);
}
